/*
 * Deletes a path and everything below it, working from open folder descriptors and single names
 * instead of full paths. The target's parent is opened first; remove_entry then unlinks whatever
 * is not a folder and passes folders to remove_folder, which empties them through remove_entry
 * before removing them. Entries that are already gone count as removed. The first other failure
 * stops the walk and leaves the rest in place. The `shown` path serves only the error texts.
 */
#include "base/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "folder_step.hpp"
#include "sys_error.hpp"

namespace base::fs {

namespace {

namespace stdfs = std::filesystem;

using detail::sys_error;

// Declared ahead because it and remove_folder call each other.
std::expected<void, SysError> remove_entry(int parent, const std::string& name, const stdfs::path& shown, int depth);

// The names in an open folder, "." and ".." left out. Takes `fd`.
std::expected<std::vector<std::string>, SysError> folder_names(int fd, const stdfs::path& shown) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(sys_error(e, "cannot remove", shown));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call, since storing a name may have changed it.
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  const int e = errno;
  ::closedir(d);
  if (e != 0) return std::unexpected(sys_error(e, "cannot remove", shown));
  return names;
}

std::expected<void, SysError> remove_folder(int parent, const std::string& name, const stdfs::path& shown, int depth) {
  // Each level keeps a descriptor open and uses stack, so the depth is bounded.
  if (depth >= kRemoveTreeDepth) return std::unexpected(sys_error(ELOOP, "cannot remove", shown));
  const int fd = detail::open_child_folder(parent, name);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(sys_error(errno, "cannot remove", shown));
  }
  // fdopendir takes one descriptor; the walk below keeps its own.
  const Fd folder(fd);
  const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return std::unexpected(sys_error(errno, "cannot remove", shown));
  // The names are read in full before the first removal, so deleting entries cannot disturb the
  // listing.
  auto names = folder_names(listing, shown);
  if (!names) return std::unexpected(names.error());
  for (const std::string& child : *names) {
    if (auto removed = remove_entry(folder.get(), child, shown / child, depth + 1); !removed) return removed;
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return std::unexpected(sys_error(errno, "cannot remove", shown));
  return {};
}

std::expected<void, SysError> remove_entry(int parent, const std::string& name, const stdfs::path& shown, int depth) {
  struct stat st {};
  // Links are not followed: a link to a folder is unlinked itself, and the folder it points to
  // stays untouched.
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(sys_error(errno, "cannot remove", shown));
  }
  if (S_ISDIR(st.st_mode)) return remove_folder(parent, name, shown, depth);
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(sys_error(errno, "cannot remove", shown));
  return {};
}

}  // namespace

std::expected<void, SysError> remove_tree(const stdfs::path& path) {
  // Trailing slashes are stripped, so "/a/b/" becomes "/a/b". "/" has no relative part, stays as
  // it is and is refused below for its empty name.
  stdfs::path target = path;
  while (!target.empty() && !target.has_filename() && target.has_relative_path()) target = target.parent_path();
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return std::unexpected(sys_error(EINVAL, "cannot remove", path));
  const stdfs::path parent_path = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
  const int parent = detail::open_folder(parent_path.c_str());
  if (parent < 0) {
    // Without the parent folder there is nothing to remove, which counts as success.
    if (errno == ENOENT) return {};
    return std::unexpected(sys_error(errno, "cannot remove", path));
  }
  const Fd owned(parent);
  return remove_entry(parent, name, target, 0);
}

}  // namespace base::fs
