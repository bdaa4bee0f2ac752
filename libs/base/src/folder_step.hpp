// The steps of a walk down open folders: its start, then each child folder
// `name` of the open folder `parent`, opened without following a link
// (openat with O_DIRECTORY|O_NOFOLLOW). Shared by remove_tree and
// open_folder_below.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace base::fs::detail {

// The new descriptor (O_CLOEXEC), or -1 with errno set: ELOOP or ENOTDIR
// where a symbolic link or another non-folder stands under the name.
inline int open_child_folder(int parent, const std::string& name) noexcept {
  int fd;
  do {
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder at `path` opened as the start of such a walk (links followed:
// the walk's root is its caller's to choose); -1 with errno set.
inline int open_folder(const char* path) noexcept {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace base::fs::detail
