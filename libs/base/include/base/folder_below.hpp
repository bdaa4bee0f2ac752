// Folders reached below a root one name at a time, never through a link:
// for trees whose names come from outside (object keys in a cache) and that
// others may share, so that a symbolic link planted anywhere below the root
// cannot steer a read or a write to a place outside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "base/fs.hpp"

namespace base::fs {

// What open_folder_below does with a folder that is not there.
enum class MissingFolder : std::uint8_t {
  Fail,    // ENOENT
  Create,  // made (mode 0755 before the umask), and the walk goes on
};

// The folder `relative` below `root`, opened from `root` one name at a time
// (openat with O_DIRECTORY|O_NOFOLLOW, the same step as remove_tree), so that
// the descriptor names the folder the walk went through even if names are
// changed meanwhile. The root itself is opened as given, links followed (and
// with Create made, with its parents, when missing): it is the caller's to
// choose. `relative` is a sequence of plain names (empty
// ones and "." are passed over; an absolute path or a ".." is EINVAL, "cannot
// open {root}/{relative}: ..."). A symbolic link where a folder is expected
// fails with ELOOP and "{path} is a symbolic link, and no folder below {root}
// is reached through one"; another file there with ENOTDIR; a failure of the
// open or of the creation with the system's error ("cannot open {path}: ...",
// "cannot create directory {path}: ...").
std::expected<Fd, SysError> open_folder_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                                              MissingFolder missing);

}  // namespace base::fs
