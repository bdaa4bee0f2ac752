// Folders reached below a root one name at a time, never through a link:
// for trees whose names come from outside (object keys in a cache) and that
// others may share, so that a symbolic link planted anywhere below the root
// cannot steer a read or a write to a place outside it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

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

// The writer of the file `below` under `root` (`below` is the folders'
// names, then the file's): its folder reached as open_folder_below reaches
// it, made where missing, and the file published in the folder so reached
// (AtomicFileWriter::open_in, its temporary named as `naming` says). A link
// on the way refuses the write with open_folder_below's text; nothing is
// written anywhere then. Folders made for a writer that cannot be opened (a
// name too long, say) are removed again, so a refused write leaves no empty
// folders behind; so are those of a walk that fails part-way.
std::expected<AtomicFileWriter, SysError> open_writer_below(const std::filesystem::path& root,
                                                            const std::filesystem::path& below,
                                                            TempName naming = TempName::Sibling);
// The whole of `bytes` as the file `below` under `root` through
// open_writer_below, flushed and committed.
std::expected<void, SysError> write_file_below(const std::filesystem::path& root, const std::filesystem::path& below,
                                               std::span<const std::byte> bytes, TempName naming = TempName::Sibling);

// A file found below a root: the open folder that holds it, that folder's
// path (for messages and read_bounded_in), the file's name in it and its
// status (lstat: a link under the name itself is reported as the link, so a
// link planted at an entry is never taken for the file behind it).
struct FileBelow {
  Fd folder;
  std::filesystem::path folder_path;
  std::string name;
  struct stat status {};
};

// What stands at `below` under `root`, its folder reached as
// open_folder_below reaches it and nothing made. None when nothing is there:
// a folder on the way or the name itself missing, or something other than a
// folder where a folder goes (ENOENT, ENOTDIR). A link on the way refuses
// with open_folder_below's text (ELOOP); any other failure with the
// system's error ("cannot open {path}: ...").
std::expected<std::optional<FileBelow>, SysError> find_file_below(const std::filesystem::path& root,
                                                                  const std::filesystem::path& below);

}  // namespace base::fs
