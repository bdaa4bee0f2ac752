/*
 * Opens folders, writers and files below a root by walking the relative path one name at a time,
 * each name opened against the handle of the folder before it. An absolute path or one with ".."
 * is refused before anything is created. Folders made on the way are recorded in a MadeFolders
 * local to the public function, whose destructor removes them unless keep() ran first. Writing
 * goes through open_writer_below, looking up through open_folder_below, and both rest on
 * walk_below.
 */
#include "base/folder_below.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "folder_step.hpp"
#include "sys_error.hpp"

namespace base::fs {

using detail::sys_error;

namespace {

// The folders a walk made below the root, each with its parent held open,
// outermost first: removed again (innermost first, and only while empty)
// when what they were made for fails, so that a refused write leaves no
// empty folders behind.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  MadeFolders(MadeFolders&&) = default;
  MadeFolders& operator=(MadeFolders&&) = default;
  ~MadeFolders() { remove(); }
  void add(const Fd& parent, const std::string& name) {
    // A duplicate handle, because the walk replaces its own handle of the parent as it steps down,
    // while the removal still needs one.
    const int held = ::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0);
    if (held >= 0) made_.emplace_back(Fd(held), name);
  }
  // Keeps the folders: what they were made for has succeeded.
  void keep() { made_.clear(); }
  void remove() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      (void)::unlinkat(it->first.get(), it->second.c_str(), AT_REMOVEDIR);
    }
    made_.clear();
  }

 private:
  std::vector<std::pair<Fd, std::string>> made_;
};

// open_folder_below, the folders it makes recorded in `made`.
std::expected<Fd, SysError> walk_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                                       MissingFolder missing, MadeFolders& made) {
  const std::filesystem::path start = root.empty() ? std::filesystem::path(".") : root;
  if (relative.is_absolute()) return std::unexpected(sys_error(EINVAL, "cannot open", root / relative));
  // Any ".." is refused, even in "a/../b", which would end below the root.
  for (const auto& piece : relative) {
    if (piece == "..") return std::unexpected(sys_error(EINVAL, "cannot open", root / relative));
  }
  // The root and its missing parents are made here without being recorded, so they stay when a
  // later step fails.
  if (missing == MissingFolder::Create) {
    std::error_code ec;
    std::filesystem::create_directories(start, ec);
    if (ec) return std::unexpected(sys_error(ec.value(), "cannot create directory", start));
  }
  const int raw = detail::open_folder(start.c_str());
  if (raw < 0) return std::unexpected(sys_error(errno, "cannot open", start));
  Fd folder(raw);
  // Serves the messages only; the folders are opened through handles, not through this path.
  std::filesystem::path shown = root;
  for (const auto& piece : relative) {
    const std::string name = piece.native();
    // A trailing slash gives an empty last piece: "a/b/" walks a, then b, and stops there.
    if (name.empty() || name == ".") continue;
    shown /= piece;
    int child = detail::open_child_folder(folder.get(), name);
    if (child < 0 && errno == ENOENT && missing == MissingFolder::Create) {
      if (::mkdirat(folder.get(), name.c_str(), 0755) == 0) {
        made.add(folder, name);
      } else if (errno != EEXIST) {
        // EEXIST means that the folder appeared after the failed open. It is then opened like any
        // other but not recorded, so a failure does not remove it.
        return std::unexpected(sys_error(errno, "cannot create directory", shown));
      }
      child = detail::open_child_folder(folder.get(), name);
    }
    if (child < 0) {
      // Saved first, since fstatat may overwrite errno. The second look tells a symbolic link from
      // a plain file in the folder's place, which keeps its own error.
      const int e = errno;
      struct stat st {};
      if ((e == ELOOP || e == ENOTDIR) && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return std::unexpected(SysError{ELOOP, display_path(shown) + " is a symbolic link, and no folder below " +
                                                   display_path(root) + " is reached through one"});
      }
      return std::unexpected(sys_error(e, "cannot open", shown));
    }
    folder = Fd(child);
  }
  return folder;
}

}  // namespace

std::expected<Fd, SysError> open_folder_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                                              MissingFolder missing) {
  MadeFolders made;
  auto folder = walk_below(root, relative, missing, made);
  if (folder) made.keep();
  return folder;
}

std::expected<AtomicFileWriter, SysError> open_writer_below(const std::filesystem::path& root,
                                                            const std::filesystem::path& below, TempName naming) {
  const std::filesystem::path relative = below.parent_path();
  // Declared before the walk, so that the early return of the macro below also removes the folders
  // a half-finished walk has made.
  MadeFolders made;
  TESSOR_ASSIGN_OR_RETURN(auto folder, walk_below(root, relative, MissingFolder::Create, made));
  auto writer = AtomicFileWriter::open_in(folder, root / relative, below.filename().native(), naming);
  // From here on the folders stay, whatever becomes of the writer.
  if (writer) made.keep();
  return writer;
}

// An error before commit() returns early, and the writer is destroyed uncommitted.
std::expected<void, SysError> write_file_below(const std::filesystem::path& root, const std::filesystem::path& below,
                                               std::span<const std::byte> bytes, TempName naming) {
  TESSOR_ASSIGN_OR_RETURN(auto writer, open_writer_below(root, below, naming));
  TESSOR_TRY(writer.write(bytes));
  return writer.commit();
}

// A missing file or folder is a success holding no value, as is a plain file where a folder is
// expected. Other failures, a symbolic link among the folders (ELOOP) included, are errors.
std::expected<std::optional<FileBelow>, SysError> find_file_below(const std::filesystem::path& root,
                                                                  const std::filesystem::path& below) {
  const std::filesystem::path relative = below.parent_path();
  auto folder = open_folder_below(root, relative, MissingFolder::Fail);
  if (!folder) {
    if (folder.error().code == ENOENT || folder.error().code == ENOTDIR) return std::optional<FileBelow>{};
    return std::unexpected(std::move(folder.error()));
  }
  FileBelow found{std::move(*folder), root / relative, below.filename().native(), {}};
  // Links are not followed, so for a link as the last name the status describes the link itself.
  // The folder's handle goes out with the result, so the caller can open the name against the same
  // folder.
  if (::fstatat(found.folder.get(), found.name.c_str(), &found.status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileBelow>{};
    return std::unexpected(sys_error(errno, "cannot open", found.folder_path / found.name));
  }
  return std::optional<FileBelow>(std::move(found));
}

}  // namespace base::fs
