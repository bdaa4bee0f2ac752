// Re-proving a frame's bundle: the hour, grid and run manifest against the
// frame receipt, the pinned file list, the committed receipt, and the
// viewer fields of a viewer result.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sk_reruraro/requests/process_records.hpp"
#include "sk_reruraro/requests/viewer_profile.hpp"

namespace sk_reruraro {

// SHA-256 of a file streamed through one 1 MiB buffer, 64 lower-case digits.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// The file's digest, then its length.
std::expected<BundleFile, std::string> bundle_file_for(const std::filesystem::path& path);
// The member index entry of one bundle file: its path below the store root
// as "/"-joined components ("prefix not found" when it does not lie below
// the root, "Non-UTF-8 store member path" for a component that is not
// UTF-8), with the given key and kind and the frame's grid hash.
std::expected<StoreMember, std::string> store_member_for(const BundleFile& file, std::string_view key,
                                                         std::string_view kind, const std::filesystem::path& store_root,
                                                         std::string_view grid_sha256);

std::expected<void, std::string> verify_native(const ProcessedFrame& frame, const std::filesystem::path& grid_path,
                                               const std::filesystem::path& manifest_path);
std::expected<void, std::string> verify_result(const ProcessResult& result);
std::expected<std::vector<StoreMember>, std::string> members_for(const ProcessedFrame& frame,
                                                                 const std::vector<BundleFile>& files);
// Without a profile (full-science request) the viewer fields must be absent.
std::expected<void, std::string> verify_viewer_result(const ProcessResult& result, const ViewerProfile* profile,
                                                      const ViewerFrameOpener& opener = default_viewer_frame_opener());

// The components of a path as Path comparison sees them.
std::vector<std::string> path_components(const std::filesystem::path& p);
// Path equality component by component, without touching the file system.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace sk_reruraro
