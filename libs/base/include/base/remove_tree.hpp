// Removing a file or a folder with everything inside it, never following a
// symbolic link.
#pragma once

#include <expected>
#include <filesystem>

#include "base/fs.hpp"

namespace base::fs {

// Deeper folders than this are refused with ELOOP.
inline constexpr int kRemoveTreeDepth = 256;

// Removes `path` and, when it is a folder, everything below it. The walk
// goes from open folder descriptors (openat with O_NOFOLLOW, unlinkat), so
// a symbolic link anywhere in the tree, `path` itself included, is removed
// as a link and what it points at is never touched, and a folder replaced
// by a link while the walk runs is refused rather than followed. A `path`
// that does not exist is success; so is an entry that vanishes meanwhile.
// Errors: "cannot remove {path}: {os text}" for the entry that failed
// (EINVAL for a path without a final name, such as "/" or "a/..").
std::expected<void, SysError> remove_tree(const std::filesystem::path& path);

}  // namespace base::fs
