/*
 * Wraps Linux file calls for opening, reading, mapping and replacing files, and returns failures
 * as values that carry the errno code and its text. The atomic writers share one path: a temporary
 * file is created exclusively, written, fsynced, closed and renamed to the target, and then the
 * folder is fsynced, so the target name never shows half-written content. AtomicFileWriter keeps
 * that sequence as state between calls, and publish() runs it in one go. Readers that refuse some
 * kinds of file open without blocking first and then check the open descriptor with fstat, not the
 * name.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "sys_error.hpp"

namespace base::fs {

using detail::sys_error;

namespace {

std::string path_text(const std::filesystem::path& p) { return display_path(p); }

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  // This is the GNU strerror_r: it returns the message and may leave buf untouched, so only msg is
  // read. Code 2 gives "No such file or directory (os error 2)".
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string display_path(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

// Callers that hold only a descriptor pass no path, and located() then prints the action and the
// text alone, as in "read failed: ...".
SysError os_failure(int code, std::string what, std::filesystem::path p) {
  return SysError{code, os_error_text(code), std::move(what), std::move(p)};
}

// With action "cannot open" and path "/a" the result is "cannot open /a: No such file or directory
// (os error 2)". Errors built from a code and a text alone have no action, so their text must read
// well by itself.
std::string SysError::located() const {
  if (action.empty()) return text;
  if (path.empty()) return action + ": " + text;
  return action + " " + display_path(path) + ": " + text;
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without the self check the object would close its own descriptor and then keep the dead
  // number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Without O_NONBLOCK the open of a FIFO waits here for a writer. O_CLOEXEC keeps the descriptor
// out of programs started later by exec.
std::expected<Fd, SysError> open_read(const std::filesystem::path& p) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sys_error(errno, "cannot open", p));
  return Fd(fd);
}

namespace {

// As open_read, for callers that take regular files only: the open of a FIFO
// returns at once instead of waiting for a writer.
std::expected<Fd, SysError> open_read_nonblocking(const std::filesystem::path& p) {
  int fd;
  do {
    // The flag stays set on the returned descriptor; open_read_document clears it again, while the
    // bounded readers leave it.
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sys_error(errno, "cannot open", p));
  return Fd(fd);
}

}  // namespace

// The kind is checked on the open descriptor, so the answer holds for the file that will be read
// even if the name is changed meanwhile. Folders pass, and a later read of one fails with EISDIR.
std::expected<Fd, SysError> open_read_document(const std::filesystem::path& p) {
  TESSOR_ASSIGN_OR_RETURN(auto fd, open_read_nonblocking(p));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno, "cannot stat", p));
  // The text leaves the path out: the caller's line names it.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(SysError{EINVAL, "not a regular file"});
  // Reads do not depend on O_NONBLOCK for what is left; it is cleared so the
  // descriptor behaves as open_read's does.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK is taken out.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(sys_error(errno, "cannot open", p));
  }
  return fd;
}

// EINVAL is the code open_read_document gives to a refused file kind; the system's own text for
// it, "Invalid argument", would not tell the user that.
std::string open_failure_text(const SysError& e) {
  return e.code == EINVAL ? std::string("not a regular file") : os_error_text(e.code);
}

std::expected<Fd, SysError> create_new(const std::filesystem::path& p, int mode, NewFileAccess access) {
  const int how = access == NewFileAccess::ReadWrite ? O_RDWR : O_WRONLY;
  int fd;
  do {
    // O_CREAT with O_EXCL fails with EEXIST if anything has the name, even a dangling link, so
    // success means this call made the file. The process umask still narrows mode.
    fd = ::open(p.c_str(), how | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sys_error(errno, "cannot create", p));
  return Fd(fd);
}

std::expected<NewTemporary, SysError> create_temporary(const std::filesystem::path& p, int mode, NewFileAccess access) {
  // Made before the file, so the file is never on disk without its holder. If the creation fails,
  // the holder is destroyed on return.
  SignalLeftover held(p);
  TESSOR_ASSIGN_OR_RETURN(auto fd, create_new(p, mode, access));
  return NewTemporary{std::move(fd), std::move(held)};
}

// The rename to the target is left to the caller, who then reports it through published(). The
// path is moved into the result only after create_temporary has used it.
std::expected<StagedFile, SysError> StagedFile::create(const std::filesystem::path& target, int mode) {
  auto path = temp_sibling(target);
  TESSOR_ASSIGN_OR_RETURN(auto created, create_temporary(path, mode));
  return StagedFile(std::move(path), std::move(created));
}

// The staged_ flag is taken from the source, not copied: two objects with the flag set would both
// unlink the same path in remove().
StagedFile::StagedFile(StagedFile&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::move(o.fd_)),
      held_(std::move(o.held_)),
      staged_(std::exchange(o.staged_, false)) {}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    // The file staged so far is deleted while path_ still names it; once path_ is overwritten
    // nothing here could find it.
    remove();
    path_ = std::move(o.path_);
    fd_ = std::move(o.fd_);
    held_ = std::move(o.held_);
    staged_ = std::exchange(o.staged_, false);
  }
  return *this;
}

// Closing explicitly lets a late write error be reported, which the destructor of Fd drops. The
// descriptor is released before the call, so a failed close is not tried again. The file stays
// staged after a failure, and remove() still deletes it. A repeated call succeeds without doing
// anything.
std::expected<void, SysError> StagedFile::close() {
  if (!fd_.valid()) return {};
  if (::close(fd_.release()) != 0) return std::unexpected(sys_error(errno, "cannot close", path_));
  return {};
}

// To be called once the file has its final name. Clearing staged_ keeps a later remove() from
// unlinking path_.
void StagedFile::published() noexcept {
  fd_ = Fd();
  staged_ = false;
  held_.release();
}

// Can be called again without harm: staged_ is false by then, so a newer file under the same name
// is not unlinked. A failed unlink goes unreported.
void StagedFile::remove() noexcept {
  fd_ = Fd();
  if (staged_) ::unlink(path_.c_str());
  staged_ = false;
  held_.release();
}

std::expected<std::uint64_t, SysError> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because building the message strings may allocate and change it.
    int e = errno;
    return std::unexpected(os_failure(e, "cannot stat file"));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// Returns less than out.size() only at the end of the file; short reads before it are continued.
// pread leaves the descriptor's own position alone, so reads at different offsets do not disturb
// each other. An empty span gives 0 without a system call.
std::expected<std::size_t, SysError> read_at(int fd, std::uint64_t offset, std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Tests offset + done against the largest off_t without computing a sum that could wrap. With
    // done 0, an offset of INT64_MAX passes and one more is refused.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - done) {
      return std::unexpected(os_failure(EOVERFLOW, "read offset overflows"));
    }
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return std::unexpected(os_failure(e, "read failed"));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Turns a short count into an error with code 0, since no system call failed. Asking for 16 bytes
// at offset 100 of a 110-byte file reports "wanted 16 bytes at offset 100, got 10".
std::expected<void, SysError> read_exact_at(int fd, std::uint64_t offset, std::span<std::byte> out) {
  TESSOR_ASSIGN_OR_RETURN(auto n, read_at(fd, offset, out));
  if (n != out.size()) {
    return std::unexpected(SysError{0, "unexpected end of file: wanted " + std::to_string(out.size()) +
                                           " bytes at offset " + std::to_string(offset) + ", got " +
                                           std::to_string(n)});
  }
  return {};
}

// One write may take only part of the bytes, so the loop goes on from done. After a failure some
// bytes may already be in the file, which is why the atomic writers throw their temporary file
// away.
std::expected<void, SysError> write_all(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return std::unexpected(os_failure(e, "write failed"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, SysError> fsync_file(int fd) {
  if (::fsync(fd) != 0) {
    int e = errno;
    return std::unexpected(os_failure(e, "fsync failed"));
  }
  return {};
}

// Offset 0 with length 0 means the whole file. This only starts the write-out, and its result is
// ignored; it gives no durability, so commit() still needs its fsync.
void start_writeback(int fd) noexcept { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// A rename survives a crash for certain only after the folder holding the name is flushed.
// Forgiving mode accepts folders that cannot be opened or flushed for the four listed reasons;
// other errors, such as EIO, are reported in both modes.
std::expected<void, SysError> sync_directory(const std::filesystem::path& dir, DirSync mode) {
  // The parent of a bare name such as "a.txt" is an empty path, which open would refuse with
  // ENOENT.
  const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  const auto forgiven = [mode](int e) {
    return mode == DirSync::Forgiving && (e == EINVAL || e == ENOTSUP || e == EROFS || e == EACCES);
  };
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (forgiven(e)) return {};
    return std::unexpected(sys_error(e, "cannot open directory", d));
  }
  Fd owned(fd);
  if (::fsync(fd) != 0) {
    int e = errno;
    if (forgiven(e)) return {};
    return std::unexpected(sys_error(e, "cannot sync directory", d));
  }
  return {};
}

// The switch is atomic, but it works only within one file system (EXDEV otherwise). Temporary
// files are therefore made beside their target.
std::expected<void, SysError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(sys_error(errno, "cannot rename to", to));
  return {};
}

std::expected<void, SysError> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel tests for an existing target and renames in one step, failing with EEXIST. A
  // separate test beforehand would let another process create the name in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(sys_error(errno, "cannot rename to", to));
  }
  return {};
}

// Gives 64 bits as 16 hex digits. With flags 0, getrandom may wait early in boot until the
// kernel's random source is ready.
std::string unguessable_token() {
  std::uint64_t v = 0;
  std::size_t got = 0;
  while (got < sizeof v) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(&v) + got, sizeof v - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof v) {
    // No random source: the clock, the process and a counter, mixed. The
    // names stay unique, and the files are created exclusively all the same.
    static std::atomic<std::uint64_t> calls{0};
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The counter separates calls of one process that read the same clock value.
    v = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
        (static_cast<std::uint64_t>(::getpid()) << 48) ^ calls.fetch_add(1, std::memory_order_relaxed);
    // Each of these steps can be inverted, so different inputs keep different results while their
    // low bits spread over all the digits.
    v ^= v >> 30;
    v *= 0xbf58476d1ce4e5b9ULL;
    v ^= v >> 27;
    v *= 0x94d049bb133111ebULL;
    v ^= v >> 31;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digits are filled from the right, so small values keep leading zeros: 0x1f gives fourteen
  // zeros and "1f".
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 15];
  return out;
}

// For "out/model.bin", process 41 and the first call, the result is "out/.model.bin.tmp-41-0-" and
// 16 hex digits. It shares the target's folder so that the rename stays within one file system.
std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::string name = target.filename().native();
  // A target ending in a slash has no file name, and a name that is not UTF-8 is not carried over;
  // both get a fixed name, and the suffix keeps them apart.
  if (name.empty() || !utf8::is_valid(name)) name = "artifact";
  // Relaxed order is enough for the counter: only the distinctness of its values matters, not
  // their order against other memory.
  std::string tmp = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + "-" + unguessable_token();
  return target.parent_path() / tmp;
}

namespace {

// Writes the parts back to back in the given order. The target stays untouched until commit(), and
// an early return leaves no open writer, as the writer is local.
std::expected<void, SysError> publish(const std::filesystem::path& target,
                                      std::span<const std::span<const std::byte>> parts, bool replace,
                                      Parents parents) {
  TESSOR_ASSIGN_OR_RETURN(auto writer, AtomicFileWriter::open(target, parents));
  for (const auto& bytes : parts) TESSOR_TRY(writer.write(bytes));
  return writer.commit(replace);
}

}  // namespace

std::expected<AtomicFileWriter, SysError> AtomicFileWriter::open(const std::filesystem::path& target, Parents parents) {
  const auto parent = target.parent_path();
  // A bare file name has no parent to create. An existing folder is no error for
  // create_directories.
  if (parents == Parents::Create && !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(sys_error(ec.value(), "cannot create directory", parent));
  }
  return open_with_temp(target, temp_sibling(target));
}

// temp must lie in the target's file system, or commit() fails at the rename after all the data
// has been written.
std::expected<AtomicFileWriter, SysError> AtomicFileWriter::open_with_temp(const std::filesystem::path& target,
                                                                           std::filesystem::path temp) {
  TESSOR_ASSIGN_OR_RETURN(auto created, create_temporary(temp));
  AtomicFileWriter w(target, std::move(temp), std::move(created.fd));
  w.leftover_ = std::move(created.held);
  return w;
}

std::expected<AtomicFileWriter, SysError> AtomicFileWriter::open_in(const Fd& folder,
                                                                    const std::filesystem::path& folder_path,
                                                                    const std::string& name, TempName naming) {
  const std::filesystem::path target = folder_path / name;
  const std::filesystem::path temp = naming == TempName::PidSibling ? pid_temp_sibling(target) : temp_sibling(target);
  // Only the last component of the temporary path goes on, because the file is created relative to
  // the open folder.
  return open_in_with_temp(folder, folder_path, name, temp.filename().native());
}

std::expected<AtomicFileWriter, SysError> AtomicFileWriter::open_in_with_temp(const Fd& folder,
                                                                              const std::filesystem::path& folder_path,
                                                                              const std::string& name,
                                                                              const std::string& temp_name) {
  const std::filesystem::path target = folder_path / name;
  std::filesystem::path temp = folder_path / temp_name;
  // The writer keeps its own descriptor of the folder, so the caller may close theirs before
  // commit(). A plain dup would lose the close-on-exec flag.
  const int own = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(sys_error(errno, "cannot create", temp));
  Fd kept(own);
  SignalLeftover held(temp);
  int fd;
  do {
    // Relative to the descriptor, the file lands in the folder that was opened even if folder_path
    // has since been renamed or leads elsewhere. folder_path only feeds the stored paths and
    // messages.
    fd = ::openat(own, temp.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sys_error(errno, "cannot create", temp));
  AtomicFileWriter w(target, std::move(temp), Fd(fd));
  w.folder_ = std::move(kept);
  w.leftover_ = std::move(held);
  return w;
}

// Deletes through the same base the file was created in: the kept folder descriptor if there is
// one, else the path.
void AtomicFileWriter::remove_temp() noexcept {
  if (folder_.valid()) {
    ::unlinkat(folder_.get(), temp_.filename().c_str(), 0);
  } else {
    ::unlink(temp_.c_str());
  }
  leftover_.release();
}

AtomicFileWriter::~AtomicFileWriter() {
  // done_ is set by both success and failure, so this runs only for a writer abandoned midway; its
  // target is left as it was.
  if (!done_ && !temp_.empty()) {
    fd_ = Fd();
    remove_temp();
  }
}

// Ends the writer for good: the temporary file goes, later calls to write, write_at and commit get
// EBADF, and the destructor has nothing left to do.
std::expected<void, SysError> AtomicFileWriter::fail(SysError e) {
  fd_ = Fd();
  remove_temp();
  done_ = true;
  return std::unexpected(std::move(e));
}

std::expected<void, SysError> AtomicFileWriter::write(std::span<const std::byte> bytes) {
  if (done_) return std::unexpected(SysError{EBADF, "already finished", "cannot write", temp_});
  if (auto w = write_all(fd_.get(), bytes); !w) return fail(w.error());
  // written_ counts appended bytes only and is the bound that write_at checks against.
  written_ += bytes.size();
  return {};
}

// Overwrites bytes already appended, for example a header whose values are known only at the end.
// pwrite does not move the position, so a following write() still appends.
std::expected<void, SysError> AtomicFileWriter::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  if (done_) return std::unexpected(SysError{EBADF, "already finished", "cannot write", temp_});
  // The first test keeps the subtraction from wrapping, and the subtraction avoids an offset +
  // size that could wrap. With 100 bytes written, 10 bytes at offset 90 pass and 11 are refused. A
  // refusal also ends the writer.
  if (offset > written_ || bytes.size() > written_ - offset) {
    return fail(SysError{EINVAL,
                         std::to_string(bytes.size()) + " bytes at offset " + std::to_string(offset) +
                             " reach past the " + std::to_string(written_) + " bytes written",
                         "cannot write", temp_});
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      return fail(os_failure(e, "write failed"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void AtomicFileWriter::start_writeback() noexcept {
  // The full name is needed: inside the class the plain one finds this member and not the free
  // function.
  if (!done_) base::fs::start_writeback(fd_.get());
}

// The close comes before the rename so that an error it reports still stops the file from being
// published.
std::expected<void, SysError> AtomicFileWriter::close_and_rename(bool replace) {
  if (::close(fd_.release()) != 0) return fail(sys_error(errno, "cannot close", temp_));
  if (folder_.valid()) {
    const int at = folder_.get();
    const auto from = temp_.filename(), to = target_.filename();
    // Both names are resolved in the kept folder, so the rename cannot cross into another one.
    const int rc = replace ? ::renameat(at, from.c_str(), at, to.c_str())
                           : ::renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0) return fail(sys_error(errno, "cannot rename to", target_));
  } else {
    auto r = replace ? rename_replace(temp_, target_) : rename_noreplace(temp_, target_);
    if (!r) return fail(r.error());
  }
  // The temporary name is gone now; setting done_ keeps the destructor from unlinking whatever
  // might take that name later.
  leftover_.release();
  done_ = true;
  return {};
}

// The data is fsynced before the rename, or a crash could leave the new name on incomplete
// content. An error from the folder sync at the end comes when the target is already in place: the
// writer is done, and a second commit() gets EBADF.
std::expected<void, SysError> AtomicFileWriter::commit(bool replace) {
  if (done_) return std::unexpected(SysError{EBADF, "already finished", "cannot publish", target_});
  if (auto s = fsync_file(fd_.get()); !s) return fail(s.error());
  TESSOR_TRY(close_and_rename(replace));
  if (folder_.valid()) {
    // As sync_directory forgives them: a folder that cannot be flushed.
    if (::fsync(folder_.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS && errno != EACCES)
      return std::unexpected(sys_error(errno, "cannot sync directory", target_.parent_path()));
    return {};
  }
  return sync_directory(target_.parent_path());
}

// Makes target a further hard link to the file of source. link cannot replace an existing name, so
// the link is made under a temporary name and renamed over the target. Both paths must be in one
// file system.
std::expected<void, SysError> atomic_link(const std::filesystem::path& source, const std::filesystem::path& target) {
  struct stat from {};
  if (::stat(source.c_str(), &from) != 0) return std::unexpected(sys_error(errno, "cannot read", source));
  if (!S_ISREG(from.st_mode)) return std::unexpected(sys_error(EINVAL, "not a regular file:", source));
  // Device and inode together identify a file. lstat does not follow links, so a symbolic link at
  // target that leads to source counts as different and is replaced by a real link.
  const auto same_file = [&](const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && st.st_dev == from.st_dev && st.st_ino == from.st_ino;
  };
  if (same_file(target)) return {};
  const auto parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(sys_error(ec.value(), "cannot create directory", parent));
  }
  const std::filesystem::path temp = temp_sibling(target);
  const SignalLeftover held(temp);
  // AT_SYMLINK_FOLLOW links the file that a symbolic source leads to, the one stat examined above,
  // and not the symbolic link itself.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return std::unexpected(sys_error(errno, "cannot link", temp));
  if (auto r = rename_replace(temp, target); !r) {
    ::unlink(temp.c_str());
    return r;
  }
  // A rename between two names of one file leaves both in place.
  if (same_file(temp)) ::unlink(temp.c_str());
  return sync_directory(parent);
}

std::string WriteError::message() const {
  const char* verb = stage == WriteStage::CreateParent ? "cannot create "
                     : stage == WriteStage::WriteTemp  ? "cannot write "
                                                       : "cannot publish ";
  return verb + path_text(path) + ": " + os_error_text(code);
}

std::filesystem::path pid_temp_sibling(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // replace_extension adds the dot: "out/model.bin" in process 41 becomes "out/model.tmp41-" and
  // 16 hex digits. "model.bin" and "model.txt" share that stem, and the token tells them apart.
  temp.replace_extension("tmp" + std::to_string(::getpid()) + "-" + unguessable_token());
  return temp;
}

// The same sequence as AtomicFileWriter, with a temporary path chosen by the caller and an error
// that names the stage reached.
std::expected<void, WriteError> atomic_write_bytes(const std::filesystem::path& target,
                                                   std::span<const std::byte> bytes, const std::filesystem::path& temp,
                                                   Parents parents) {
  const auto parent = target.parent_path();
  if (parents == Parents::Create && !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(WriteError{WriteStage::CreateParent, ec.value(), parent});
  }
  // Created new: whatever stands under the name already (a link planted to
  // a file elsewhere, a stale file) is neither written through nor removed.
  auto created = create_temporary(temp);
  if (!created) return std::unexpected(WriteError{WriteStage::WriteTemp, created.error().code, temp});
  // Only the descriptor is taken out; the holder stays in created until the function returns.
  Fd fd = std::move(created->fd);
  // For failures after the creation only, since it deletes temp. The code is passed by value, so
  // errno is read before the close and unlink here can change it.
  auto fail = [&](WriteStage stage, int code, const std::filesystem::path& p) -> std::expected<void, WriteError> {
    fd = Fd();
    ::unlink(temp.c_str());
    return std::unexpected(WriteError{stage, code, p});
  };
  if (auto w = write_all(fd.get(), bytes); !w) return fail(WriteStage::WriteTemp, w.error().code, temp);
  if (auto s = fsync_file(fd.get()); !s) return fail(WriteStage::WriteTemp, s.error().code, temp);
  if (::close(fd.release()) != 0) return fail(WriteStage::WriteTemp, errno, temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(WriteStage::Publish, errno, target);
  // The rename has happened, so there is no temporary file to delete and fail() is not used; the
  // target already has the new content.
  if (auto s = sync_directory(parent); !s)
    return std::unexpected(WriteError{WriteStage::Publish, s.error().code, target});
  return {};
}

std::string absolute_path(const std::filesystem::path& p) {
  std::error_code ec;
  // canonical resolves links but needs the path to exist. For a missing file the current folder is
  // put in front, which leaves an absolute p as it is and keeps any "..". If the current folder
  // cannot be read either, p is returned as given.
  auto canonical = std::filesystem::canonical(p, ec);
  if (!ec) return display_path(canonical);
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) return display_path(cwd / p);
  return display_path(p);
}

std::expected<void, SysError> atomic_write_bytes(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                                 Parents parents) {
  return publish(target, std::span(&bytes, 1), true, parents);
}

std::expected<void, SysError> atomic_write_parts(const std::filesystem::path& target,
                                                 std::span<const std::span<const std::byte>> parts, Parents parents) {
  return publish(target, parts, true, parents);
}

std::expected<void, SysError> atomic_write_text(const std::filesystem::path& target, std::string_view text,
                                                Parents parents) {
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  return publish(target, std::span(&bytes, 1), true, parents);
}

// An existing target makes this fail with EEXIST, but only at the rename, after all bytes have
// been written and synced.
std::expected<void, SysError> atomic_create_bytes(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                                  Parents parents) {
  return publish(target, std::span(&bytes, 1), false, parents);
}

namespace {

// read_bounded of a file opened (O_NONBLOCK) as p.
std::expected<std::vector<std::byte>, SysError> read_open_bounded(const Fd& fd, const std::filesystem::path& p,
                                                                  std::uint64_t cap) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno, "cannot stat", p));
  // A directory is refused as reading it would be (EISDIR), not as some
  // other special file.
  if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error(EISDIR, "cannot read", p));
  if (!S_ISREG(st.st_mode)) return std::unexpected(SysError{EINVAL, path_text(p) + " is not a regular file"});
  std::vector<std::byte> out;
  // The size is only a hint for the reservation, limited by cap; the loop reads to the real end,
  // as some files, such as those in /proc, report size 0.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(st.st_size))) + 1);
  std::byte buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno, "cannot read", p));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    // Checked after each chunk, so a growing file is stopped too, at most one buffer past the cap.
    // With cap 10, a file of 10 bytes passes and one of 11 gives EFBIG.
    if (out.size() > cap) {
      return std::unexpected(SysError{EFBIG, path_text(p) + " is larger than " + std::to_string(cap) + " bytes"});
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::byte>, SysError> read_bounded(const std::filesystem::path& p, std::uint64_t cap) {
  // O_NONBLOCK: a FIFO must not block the open before it is refused below;
  // reads of a regular file are unchanged by it.
  TESSOR_ASSIGN_OR_RETURN(auto fd, open_read_nonblocking(p));
  return read_open_bounded(fd, p, cap);
}

std::expected<std::vector<std::byte>, SysError> read_bounded_in(const Fd& folder,
                                                                const std::filesystem::path& folder_path,
                                                                const std::string& name, std::uint64_t cap) {
  const std::filesystem::path p = folder_path / name;
  int raw;
  do {
    // The name is looked up in the open folder, not through folder_path, and a symbolic link under
    // it fails with ELOOP.
    raw = ::openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(sys_error(errno, "cannot open", p));
  return read_open_bounded(Fd(raw), p, cap);
}

// The bytes are taken as they are: NUL bytes stay, and UTF-8 is not checked.
std::expected<std::string, SysError> read_bounded_text(const std::filesystem::path& p, std::uint64_t cap) {
  TESSOR_ASSIGN_OR_RETURN(auto b, read_bounded(p, cap));
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The source is emptied so that only one object unmaps the pages.
MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    if (data_) ::munmap(data_, size_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

FileImage::FileImage(FileImage&& o) noexcept : memory_(std::move(o.memory_)), size_(std::exchange(o.size_, 0)) {}

FileImage& FileImage::operator=(FileImage&& o) noexcept {
  if (this != &o) {
    memory_ = std::move(o.memory_);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

// Reads the file into memory of its own, so later changes to the file do not reach the image, as
// they can with MappedFile. For a non-empty file the size taken from fstat must hold until the
// end; a change seen during the read gives EIO rather than a mixed image.
std::expected<FileImage, SysError> FileImage::read(const std::filesystem::path& p, std::uint64_t cap) {
  TESSOR_ASSIGN_OR_RETURN(auto fd, open_read_nonblocking(p));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno, "cannot stat", p));
  if (!S_ISREG(st.st_mode)) return std::unexpected(SysError{EINVAL, path_text(p) + " is not a regular file"});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) {
    return std::unexpected(SysError{EFBIG, path_text(p) + " is larger than " + std::to_string(cap) + " bytes"});
  }
  FileImage image;
  if (size == 0) return image;
  auto memory = AnonymousMapping::map(static_cast<std::size_t>(size), MappedPages::Present);
  if (!memory) return std::unexpected(sys_error(memory.error(), "cannot allocate memory for", p));
  image.memory_ = std::move(*memory);
  image.size_ = static_cast<std::size_t>(size);
  std::byte* out = image.memory_.data();
  std::size_t done = 0;
  while (done < image.size_) {
    const ssize_t n = ::read(fd.get(), out + done, image.size_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno, "cannot read", p));
    }
    if (n == 0) return std::unexpected(SysError{EIO, path_text(p) + " became shorter while it was read"});
    done += static_cast<std::size_t>(n);
  }
  // One more byte is asked for to see whether the file grew: after 100 expected bytes, this read
  // must return 0.
  std::byte extra;
  ssize_t n;
  while ((n = ::read(fd.get(), &extra, 1)) < 0 && errno == EINTR) {
  }
  if (n > 0) return std::unexpected(SysError{EIO, path_text(p) + " became longer while it was read"});
  return image;
}

std::expected<MappedFile, SysError> MappedFile::open(const std::filesystem::path& p) {
  TESSOR_ASSIGN_OR_RETURN(auto fd, open_read_nonblocking(p));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno, "cannot stat", p));
  // A folder has a size but no pages to map: say what it is rather than
  // passing on the map's "No such device".
  if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error(EISDIR, "cannot map", p));
  MappedFile m;
  // mmap refuses length 0 with EINVAL, so an empty file becomes an object with null data and size
  // 0, which the destructor skips.
  if (st.st_size == 0) return m;
  if (static_cast<std::uint64_t>(st.st_size) > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
    return std::unexpected(SysError{EOVERFLOW, "memory map length overflows isize"});
  }
  // The mapping stays valid after fd is closed on return. It is read-only, and cutting the file
  // short while it is mapped makes access to the lost pages raise SIGBUS.
  void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) return std::unexpected(sys_error(errno, "cannot map", p));
  m.data_ = data;
  m.size_ = static_cast<std::size_t>(st.st_size);
  return m;
}

}  // namespace base::fs
