// Checked filesystem operations of run publication: containment checks that
// never follow a link out of a root, a rename that never replaces, a tree
// removal that walks directory descriptors, and a strict directory flush.
// Every failure is one text that starts from the caller's label.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sk_reruraro {

using PublishResult = std::expected<void, std::string>;
using PathResult = std::expected<std::filesystem::path, std::string>;

// The canonical path when it lies strictly below the canonical root; links
// and ".." are resolved first, so the path itself may be a link.
PathResult checked_existing_descendant(const std::filesystem::path& root, const std::filesystem::path& path,
                                       std::string_view label);
// As checked_existing_descendant, for a regular file that is not a link.
PathResult checked_regular_file_descendant(const std::filesystem::path& root, const std::filesystem::path& path,
                                           std::string_view label);
// As checked_existing_descendant, for a directory that is not a link.
PathResult checked_real_directory(const std::filesystem::path& root, const std::filesystem::path& path,
                                  std::string_view label);
// A path that does not exist yet, in a valid location below root.
PublishResult checked_destination(const std::filesystem::path& root, const std::filesystem::path& path,
                                  std::string_view label);
// The path's parent lies at or below root and its name is one store component.
PublishResult checked_destination_location(const std::filesystem::path& root, const std::filesystem::path& path,
                                           std::string_view label);
// false when absent, true for a real directory, an error for anything else.
std::expected<bool, std::string> existing_real_directory(const std::filesystem::path& path, std::string_view label);

// Makes a directory's entries durable; every failure is returned (its text
// is the system error's).
PublishResult sync_directory(const std::filesystem::path& dir);

// Moves a checked source below source_root to a new destination below
// destination_root with renameat2(RENAME_NOREPLACE); nothing moves on failure.
PublishResult checked_rename(const std::filesystem::path& source_root, const std::filesystem::path& source,
                             const std::filesystem::path& destination_root, const std::filesystem::path& destination,
                             std::string_view label);

// Removes a real directory strictly below root with everything in it,
// walking directory descriptors (links inside are unlinked, never followed).
// An absent target is success.
PublishResult safe_remove_tree(const std::filesystem::path& root, const std::filesystem::path& target);

// Whether the path resolves, links followed (a dangling link does not exist).
bool exists_following_links(const std::filesystem::path& p) noexcept;

// The display form of a path.
std::string shown(const std::filesystem::path& p);

}  // namespace sk_reruraro
