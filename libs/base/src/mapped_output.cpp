/*
 * Builds a file through a shared memory mapping of a temporary sibling and renames it over the
 * target once it is complete. create reserves the space and maps it, the owner stores into the
 * mapping, and publish flushes and renames. Until the rename succeeds the target is untouched, and
 * discard, which the destructor also runs, removes the temporary. active_ and published_ together
 * decide whether there is still a temporary to remove.
 */
#include "base/mapped_output.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "base/result.hpp"
#include "sys_error.hpp"

namespace base::fs {

using detail::sys_error;

// Returns 0 or an errno value. Mode 0 of fallocate also extends the file, so its length matches
// the size that create checks afterwards.
int reserve_with_fallocate(int fd, std::uint64_t size) {
  // fallocate rejects a zero length with EINVAL, yet an empty output is valid.
  if (size == 0) return 0;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  int rc;
  do {
    rc = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// The source is left inactive with no mapping, so its destructor neither unmaps nor unlinks what
// now belongs to the new object.
MappedOutput::MappedOutput(MappedOutput&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(std::move(o.fd_)),
      leftover_(std::move(o.leftover_)),
      data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      published_(std::exchange(o.published_, false)),
      active_(std::exchange(o.active_, false)) {}

MappedOutput& MappedOutput::operator=(MappedOutput&& o) noexcept {
  if (this != &o) {
    // The output held so far is dropped first; without this its mapping and temporary file would
    // be left behind.
    discard();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    fd_ = std::move(o.fd_);
    leftover_ = std::move(o.leftover_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    published_ = std::exchange(o.published_, false);
    active_ = std::exchange(o.active_, false);
  }
  return *this;
}

MappedOutput::~MappedOutput() { discard(); }

void MappedOutput::unmap() noexcept {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
}

// Can run repeatedly: a second call finds no mapping and active_ false, and so does nothing to the
// file system.
void MappedOutput::discard() noexcept {
  unmap();
  size_ = 0;
  fd_ = Fd();
  if (active_ && !published_) ::unlink(temp_.c_str());
  leftover_.release();
  active_ = false;
}

std::expected<MappedOutput, SysError> MappedOutput::create(const std::filesystem::path& target, std::uint64_t size,
                                                           ReserveSpace reserve) {
  if (size > std::numeric_limits<std::size_t>::max() ||
      size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(sys_error(EFBIG, "cannot reserve space for", target));
  }
  MappedOutput out;
  out.target_ = target;
  out.temp_ = temp_sibling(target);
  // Readable too: a shared mapping needs both.
  TESSOR_ASSIGN_OR_RETURN(auto created, create_temporary(out.temp_, 0644, NewFileAccess::ReadWrite));
  out.fd_ = std::move(created.fd);
  out.leftover_ = std::move(created.held);
  // From here on an early return destroys out, whose discard unlinks the temporary.
  out.active_ = true;
  // Stores into a shared mapping reach the file system only as page faults,
  // and a page the file system cannot back then is a SIGBUS, not an error.
  // Reserving every byte before the first store makes running out of space
  // (or over a quota) an ordinary error here, where the caller can still
  // take another way.
  if (int e = reserve(out.fd_.get(), size); e != 0)
    return std::unexpected(sys_error(e, "cannot reserve space for", out.temp_));
  // The reserve function comes from the caller, so its success is checked against the real length.
  // A store to a page past the end of the file would raise SIGBUS.
  if (auto length = file_size(out.fd_.get()); !length || *length != size) {
    return std::unexpected(sys_error(length ? EIO : length.error().code, "cannot reserve space for", out.temp_));
  }
  out.size_ = static_cast<std::size_t>(size);
  if (out.size_ > 0) {
    void* p = ::mmap(nullptr, out.size_, PROT_READ | PROT_WRITE, MAP_SHARED, out.fd_.get(), 0);
    if (p == MAP_FAILED) {
      out.size_ = 0;
      return std::unexpected(sys_error(errno, "cannot map", out.temp_));
    }
    out.data_ = p;
  }
  return out;
}

// Works once; a second call, or one on an empty object, gets EINVAL. A failure before or at the
// rename discards the temporary. A failure of the final directory sync is returned too, but by
// then the target has already been replaced.
std::expected<void, SysError> MappedOutput::publish() {
  if (!active_ || published_) return std::unexpected(os_failure(EINVAL, "nothing to publish"));
  auto fail = [&](SysError e) -> std::expected<void, SysError> {
    discard();
    return std::unexpected(std::move(e));
  };
  if (data_ && ::msync(data_, size_, MS_SYNC) != 0) return fail(sys_error(errno, "cannot flush", temp_));
  unmap();
  if (auto s = fsync_file(fd_.get()); !s) return fail(s.error());
  // The descriptor is released before closing, so discard in the failure path cannot close the
  // same number twice.
  if (::close(fd_.release()) != 0) return fail(sys_error(errno, "cannot close", temp_));
  if (auto r = rename_replace(temp_, target_); !r) return fail(r.error());
  leftover_.release();
  published_ = true;
  active_ = false;
  size_ = 0;
  return sync_directory(target_.parent_path());
}

}  // namespace base::fs
