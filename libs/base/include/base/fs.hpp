// Files: positional reads, read-only mappings, bounded reads and atomic
// publication (temporary sibling, fsync, rename, directory fsync).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/anonymous_mapping.hpp"
#include "base/program/leftovers.hpp"

namespace base::fs {

// A failed system call, or a refusal of these helpers' own.
struct SysError {
  int code = 0;  // errno; 0 for a short read
  // For a failed call, the system's text alone, os_error_text(code) ("No
  // such file or directory (os error 2)"); for a refusal of the helpers' own
  // (a file larger than its bound, one that is not regular, a read cut
  // short), that refusal's sentence ("/x is larger than 16 bytes").
  std::string text;
  // What was being done, and to which file ("cannot open", "/x"), for a
  // caller whose message names them; empty for a refusal of the helpers'
  // own, and the path empty for a call on a descriptor ("read failed").
  std::string action{};
  std::filesystem::path path{};

  [[nodiscard]] std::string message() const { return text; }
  // The whole sentence: "{action} {path}: {text}" ("cannot open /x: No such
  // file or directory (os error 2)"), "{action}: {text}" without a path,
  // the text alone without an action.
  [[nodiscard]] std::string located() const;
};

// "strerror(code) (os error code)".
std::string os_error_text(int code);
// A failed call's error: code, os_error_text(code), what and the path.
SysError os_failure(int code, std::string what, std::filesystem::path p = {});
// The display form of a path: its bytes decoded lossily as UTF-8.
std::string display_path(const std::filesystem::path& p);

// An owned file descriptor, always opened with O_CLOEXEC.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

std::expected<Fd, SysError> open_read(const std::filesystem::path& p);
// Opens a document that others may place (a status file, a job record, run
// metadata) for reading, as open_read does, links followed. A FIFO, a device
// or a socket fails at once with EINVAL and "not a regular file" (the
// caller's line names the path): the open of a FIFO does not wait for a
// writer, so the reader never blocks on one and never reads a stream
// without end. A directory opens, and its
// reads fail with EISDIR, as with open_read.
std::expected<Fd, SysError> open_read_document(const std::filesystem::path& p);
// The reason of an open_read_document failure for a message: "not a regular
// file" for its refusal of a special file, else the system's error text
// (os_error_text).
std::string open_failure_text(const SysError& e);
// How create_new opens the file it makes.
enum class NewFileAccess : std::uint8_t {
  WriteOnly,
  ReadWrite,  // for a scratch file read back, or a shared mapping
};
// O_CREAT|O_EXCL|O_NOFOLLOW: fails with EEXIST when the name exists (a hard
// or symbolic link planted there included, which is left as it is);
// "cannot create {path}: {os text}".
std::expected<Fd, SysError> create_new(const std::filesystem::path& p, int mode = 0644,
                                       NewFileAccess access = NewFileAccess::WriteOnly);
// A temporary file made by create_temporary: its descriptor, and its hold
// for removal should a signal end the program before the writer publishes
// or removes it (release `held` right after either).
struct NewTemporary {
  Fd fd;
  SignalLeftover held;
};
// create_new of a temporary file whose name no one else knows beforehand
// (temp_sibling, pid_temp_sibling), held from before its creation on, so
// that no signal can come between the two; a failure releases the hold.
std::expected<NewTemporary, SysError> create_temporary(const std::filesystem::path& p, int mode = 0644,
                                                       NewFileAccess access = NewFileAccess::WriteOnly);
// A temporary file that its writer renames into place itself, at a moment
// of its own choosing (beside the rename of another file, under a
// SignalHold, onto a name that must not exist): a temporary sibling of the
// target (temp_sibling) made by create_temporary, and removed on every way
// out before published() (an error, an exception, the writer dropped, or a
// signal that ends the program). A default or moved-from StagedFile holds
// no file.
class StagedFile {
 public:
  StagedFile() = default;
  // create_temporary of temp_sibling(target); a failure leaves nothing.
  static std::expected<StagedFile, SysError> create(const std::filesystem::path& target, int mode = 0644);
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&& o) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The open descriptor, -1 once closed.
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  // Closes the descriptor; the file stays staged. "cannot close {path}: ..."
  // when the system reports a failure (the descriptor is closed anyway).
  std::expected<void, SysError> close();
  // The file was renamed into place: it stays, its descriptor (if still
  // open) is closed and its hold let go.
  void published() noexcept;
  // Removes the file now (its descriptor closed first) unless it was
  // published, and lets go of its hold.
  void remove() noexcept;

 private:
  StagedFile(std::filesystem::path path, NewTemporary created) noexcept
      : path_(std::move(path)), fd_(std::move(created.fd)), held_(std::move(created.held)), staged_(true) {}

  std::filesystem::path path_;
  Fd fd_;
  SignalLeftover held_;  // the file, while a signal must remove it
  bool staged_ = false;  // the file is there and not published
};

std::expected<std::uint64_t, SysError> file_size(int fd);

// Positional read of exactly out.size() bytes at offset; retries EINTR and
// short reads. Reading past the end of the file is an error (code 0 with
// "unexpected end of file" in the text). Safe from several threads at once.
std::expected<void, SysError> read_exact_at(int fd, std::uint64_t offset, std::span<std::byte> out);
// Positional read of up to out.size() bytes; returns the count (short only at EOF).
std::expected<std::size_t, SysError> read_at(int fd, std::uint64_t offset, std::span<std::byte> out);

std::expected<void, SysError> write_all(int fd, std::span<const std::byte> bytes);
std::expected<void, SysError> fsync_file(int fd);
// Starts writing the file's written pages to the disk without waiting for
// them, so that a later fsync of a long file finds little left to flush.
// Only a hint: where the system cannot, nothing happens.
void start_writeback(int fd) noexcept;
// How sync_directory treats a directory that cannot be flushed.
enum class DirSync : std::uint8_t {
  // EINVAL, ENOTSUP, EROFS and EACCES count as success.
  Forgiving,
  // Every failure of the open or the fsync is returned.
  Strict,
};
// fsyncs a directory (opened read-only).
std::expected<void, SysError> sync_directory(const std::filesystem::path& dir, DirSync mode = DirSync::Forgiving);

std::expected<void, SysError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// renameat2(RENAME_NOREPLACE): EEXIST when the target exists; never replaces.
std::expected<void, SysError> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// 16 lower-case hexadecimal digits from the kernel's random source: the part
// of a temporary file's name that no other process can know beforehand.
std::string unguessable_token();

// "." + name + ".tmp-" + pid + "-" + counter + "-" + unguessable_token()
// beside target ("artifact" when the name is missing or not UTF-8).
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// How the temporary of a publication is named beside its target.
enum class TempName : std::uint8_t {
  Sibling,     // temp_sibling
  PidSibling,  // pid_temp_sibling
};

// Whether a publication makes the missing folders above its target.
enum class Parents : std::uint8_t {
  // The target's folder must exist: a missing one fails the creation of the
  // temporary file (ENOENT; ENOTDIR where a file stands in the way) and
  // nothing is made.
  Existing,
  // The target's parent folder and every missing ancestor are made first;
  // their failure is "cannot create directory {parent}: ...", before any
  // temporary file exists.
  Create,
};

// Writes a temporary sibling, fsyncs it, renames it over target and fsyncs
// the parent (whose missing folders are made first with Parents::Create).
// On failure the temporary file is removed and target is untouched.
std::expected<void, SysError> atomic_write_bytes(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                                 Parents parents = Parents::Existing);
// atomic_write_bytes of the parts one after another, without joining them
// into one buffer first.
std::expected<void, SysError> atomic_write_parts(const std::filesystem::path& target,
                                                 std::span<const std::span<const std::byte>> parts,
                                                 Parents parents = Parents::Existing);
std::expected<void, SysError> atomic_write_text(const std::filesystem::path& target, std::string_view text,
                                                Parents parents = Parents::Existing);
// Where a publication through a named temporary file failed.
enum class WriteStage : std::uint8_t {
  CreateParent,  // creating the target's parent directories (path: the parent)
  WriteTemp,     // creating, writing, flushing or closing the temporary file (path: the temporary file)
  Publish,       // renaming the temporary file onto the target, or syncing the directory (path: the target)
};
struct WriteError {
  WriteStage stage = WriteStage::WriteTemp;
  int code = 0;  // errno
  std::filesystem::path path;

  // The system's own text, "strerror (os error N)".
  [[nodiscard]] std::string os_text() const { return os_error_text(code); }
  // "cannot create {parent}: ...", "cannot write {temp}: ..." or "cannot publish {target}: ...".
  [[nodiscard]] std::string message() const;
};

// The temporary name of a publication: the target with its extension
// replaced by "tmp", the process id, "-" and unguessable_token(), so
// frames/a.pack and frames/a both become frames/a.tmp4242-0c3e9a5b1f72d846
// in process 4242, and x.grib2.gz becomes x.grib2.tmp4242-... .
std::filesystem::path pid_temp_sibling(const std::filesystem::path& target);

// atomic_write_bytes through the given temporary file (pid_temp_sibling
// beside the target): parents made as `parents` says (a failure there is
// WriteStage::CreateParent), the temporary created new
// (O_EXCL|O_NOFOLLOW: anything already under its name, a hard or symbolic
// link included, fails the write with EEXIST and is left as it is), written,
// fsynced, renamed over the target (which is replaced in one step, never
// removed first) and the parent directory fsynced. On a later failure the
// temporary file is removed and the target is untouched, unless the failure
// is the directory sync after the rename. A signal that ends the program
// before the rename removes the temporary file too (SignalLeftover).
std::expected<void, WriteError> atomic_write_bytes(const std::filesystem::path& target,
                                                   std::span<const std::byte> bytes, const std::filesystem::path& temp,
                                                   Parents parents = Parents::Existing);

// A file published as atomic_write_bytes publishes it, written in pieces:
// open() creates a new temporary sibling (temp_sibling; the missing parent
// folders first with Parents::Create), write() appends to it, commit() fsyncs and closes it,
// renames it over the target (or, with replace false, onto a free name only)
// and fsyncs the parent. Dropped before a successful commit, or after any
// failure, the temporary is removed and the target is untouched; so it is
// when a signal ends the program meanwhile (SignalLeftover).
class AtomicFileWriter {
 public:
  static std::expected<AtomicFileWriter, SysError> open(const std::filesystem::path& target,
                                                        Parents parents = Parents::Existing);
  // As open, but through the given temporary file (created new, never through
  // a symbolic link) and without creating any parent directory: a missing
  // parent fails with ENOENT.
  static std::expected<AtomicFileWriter, SysError> open_with_temp(const std::filesystem::path& target,
                                                                  std::filesystem::path temp);
  // As open, but for the file `name` inside an open folder (open_folder_below):
  // the temporary (named as temp_sibling names it, or pid_temp_sibling with
  // TempName::PidSibling) is created new, renamed and removed relative to the
  // folder's descriptor, never through a path that could be changed
  // meanwhile, and commit() flushes that folder. The folder's path serves the
  // messages only; no folder is created.
  static std::expected<AtomicFileWriter, SysError> open_in(const Fd& folder, const std::filesystem::path& folder_path,
                                                           const std::string& name,
                                                           TempName naming = TempName::Sibling);
  // As open_in, through the temporary of the given name in that folder
  // (created new, never through a link).
  static std::expected<AtomicFileWriter, SysError> open_in_with_temp(const Fd& folder,
                                                                     const std::filesystem::path& folder_path,
                                                                     const std::string& name,
                                                                     const std::string& temp_name);
  AtomicFileWriter(AtomicFileWriter&& o) noexcept
      : target_(std::move(o.target_)),
        temp_(std::move(o.temp_)),
        fd_(std::move(o.fd_)),
        folder_(std::move(o.folder_)),
        leftover_(std::move(o.leftover_)),
        written_(o.written_),
        done_(o.done_) {
    o.done_ = true;
  }
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  std::expected<void, SysError> write(std::span<const std::byte> bytes);
  std::expected<void, SysError> write(std::string_view text) {
    return write(std::as_bytes(std::span(text.data(), text.size())));
  }
  // Overwrites bytes already written, at `offset` from the start: a header
  // whose contents are known only once the rest is written goes out first as
  // a placeholder of its final length and is patched here. Writing past the
  // end written so far fails with EINVAL and discards the temporary.
  std::expected<void, SysError> write_at(std::uint64_t offset, std::span<const std::byte> bytes);
  std::expected<void, SysError> commit(bool replace = true);
  // Starts writing what has been written so far to the disk without waiting
  // for it, so that a long file's commit finds little left to flush. Only a
  // hint: where the system cannot, nothing happens.
  void start_writeback() noexcept;
  // The temporary file being written (gone once committed or failed).
  [[nodiscard]] const std::filesystem::path& temp_path() const noexcept { return temp_; }

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, Fd fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  std::expected<void, SysError> fail(SysError e);
  // The end of both commits: closes the temporary and renames it over (or,
  // without replace, beside no) target.
  std::expected<void, SysError> close_and_rename(bool replace);
  // Removes the temporary file (by its name in the folder, with open_in).
  void remove_temp() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  Fd fd_;
  Fd folder_;                  // open_in's folder; the names are then relative to it
  SignalLeftover leftover_;    // the temporary, while a signal must remove it
  std::uint64_t written_ = 0;  // bytes appended so far
  bool done_ = false;
};

// Gives the regular file `source` the further name `target` in one step:
// creates target's parent directories, hard-links the file to a new
// temporary sibling of target (temp_sibling), renames that over target and
// fsyncs target's parent. The file's data is not flushed again, so the source
// should already be durable (published by an AtomicFileWriter, for one). When
// target already names the source's file, nothing changes. Where the two
// places cannot share a file (EXDEV, EPERM, EMLINK, ...) it fails with the
// link's error, the temporary removed and target untouched; a caller that
// needs the second name then writes a copy.
std::expected<void, SysError> atomic_link(const std::filesystem::path& source, const std::filesystem::path& target);

// As atomic_write_bytes, but never replaces an existing target (EEXIST).
std::expected<void, SysError> atomic_create_bytes(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                                  Parents parents = Parents::Existing);

// Reads a whole regular file of at most cap bytes. A larger file fails with
// code EFBIG and text "{path} is larger than {cap} bytes"; a directory with
// EISDIR ("cannot read {path}: Is a directory (os error 21)"); any other file
// that is not regular (a FIFO, a device) with EINVAL and "{path} is not a
// regular file".
std::expected<std::vector<std::byte>, SysError> read_bounded(const std::filesystem::path& p, std::uint64_t cap);
std::expected<std::string, SysError> read_bounded_text(const std::filesystem::path& p, std::uint64_t cap);
// read_bounded of the file `name` inside an open folder (open_folder_below),
// opened relative to the folder's descriptor and never through a link under
// the name itself (O_NOFOLLOW: a link there fails with ELOOP, "cannot open
// {path}: ..."); the folder's path serves the messages only.
std::expected<std::vector<std::byte>, SysError> read_bounded_in(const Fd& folder,
                                                                const std::filesystem::path& folder_path,
                                                                const std::string& name, std::uint64_t cap);

// The path as records show it: its canonical form (every link resolved)
// when it exists; else joined to the current directory as written (an
// absolute path stays as it is; "." and ".." are not resolved); else the
// path as given. Converted lossily to UTF-8. Never fails.
std::string absolute_path(const std::filesystem::path& p);

// A whole regular file of at most `cap` bytes read into memory of its own.
// The memory's pages are made present in one step before the read fills
// them, instead of being faulted in one at a time: for files of hundreds of
// megabytes read once, that is most of the cost of reading them. Failures:
// EFBIG above the cap, EINVAL for a file that is not regular (a directory
// included); a file that changes length while it is read fails with EIO.
class FileImage {
 public:
  FileImage() = default;
  // A moved-from image is empty.
  FileImage(FileImage&& o) noexcept;
  FileImage& operator=(FileImage&& o) noexcept;
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;
  ~FileImage() = default;

  static std::expected<FileImage, SysError> read(const std::filesystem::path& p, std::uint64_t cap);

  [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return {memory_.data(), size_}; }

 private:
  AnonymousMapping memory_;  // whole pages, at least size_ bytes
  std::size_t size_ = 0;
};

// A read-only private mapping of a whole file, held for the object's
// lifetime. A zero-length file gives an empty view; a directory fails with
// EISDIR ("cannot map {path}: Is a directory (os error 21)").
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  static std::expected<MappedFile, SysError> open(const std::filesystem::path& p);

  [[nodiscard]] std::span<const std::byte> bytes() const noexcept {
    return {static_cast<const std::byte*>(data_), size_};
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace base::fs
