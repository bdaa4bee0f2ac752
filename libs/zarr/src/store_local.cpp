// A folder store: one file per key, read with positional reads.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/fs.hpp"
#include "zarr/store.hpp"

namespace zarr {
namespace {

// ENOTDIR counts as absent too: for the key "a/b", where "a" is a plain file, the open fails that
// way, and no value can exist below it.
bool is_absent(int code) { return code == ENOENT || code == ENOTDIR; }

// Opens a value's file for positional reads. Only a regular file holds a
// value: O_NONBLOCK keeps a FIFO from blocking the open before it is refused
// (reads of a regular file are unchanged by it).
std::expected<base::fs::Fd, base::fs::SysError> open_value(const std::filesystem::path& p) {
  int fd;
  // A signal may interrupt the open, so EINTR alone is tried again; every other failure leaves the
  // loop with errno still set.
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // errno is copied first, because the calls that build the error may overwrite it.
    const int code = errno;
    return std::unexpected(base::fs::os_failure(code, "cannot open", p));
  }
  // The descriptor gets its owner before the first check that can fail, so the returns below need
  // no close of their own.
  base::fs::Fd owned(fd);
  struct stat st {};
  // The descriptor is examined rather than the path, so the file checked is the one read later
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    return std::unexpected(base::fs::os_failure(code, "cannot stat", p));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(base::fs::SysError{EINVAL, base::fs::display_path(p) + " is not a regular file"});
  return owned;
}

// Each call opens its file anew, and base_ is the only state. An absent file gives an empty
// MaybeBytes; other failures become read errors.
class LocalStore final : public Store {
 public:
  explicit LocalStore(std::filesystem::path base) : base_(std::move(base)) {}

  std::expected<MaybeBytes, ZarrError> get(std::string_view key, std::uint64_t cap) const override {
    auto b = base::fs::read_bounded(path_of(key), cap);
    if (!b) {
      if (is_absent(b.error().code)) return MaybeBytes{};
      return std::unexpected(read_error(b.error().located()));
    }
    return MaybeBytes{std::move(*b)};
  }

  std::expected<MaybeBytes, ZarrError> get_range(std::string_view key, std::uint64_t offset,
                                                 std::uint64_t length) const override {
    auto fd = open_value(path_of(key));
    if (!fd) {
      if (is_absent(fd.error().code)) return MaybeBytes{};
      return std::unexpected(read_error(fd.error().located()));
    }
    auto size = base::fs::file_size(fd->get());
    if (!size) return std::unexpected(read_error(size.error().located()));
    // Written as a subtraction because offset + length could wrap; the first test keeps *size -
    // offset from wrapping in turn. With 10 bytes, 8+3 is refused (3 > 2), while 10+0 passes and
    // gives no bytes.
    if (offset > *size || length > *size - offset) {
      return std::unexpected(read_error("byte range " + std::to_string(offset) + "+" + std::to_string(length) +
                                        " lies outside " + base::fs::display_path(path_of(key)) + " of " +
                                        std::to_string(*size) + " bytes"));
    }
    Bytes out(length);
    auto r = base::fs::read_exact_at(fd->get(), offset, out);
    if (!r) return std::unexpected(read_error(r.error().located()));
    return MaybeBytes{std::move(out)};
  }

  std::expected<MaybeBytes, ZarrError> get_suffix(std::string_view key, std::uint64_t length) const override {
    auto fd = open_value(path_of(key));
    if (!fd) {
      if (is_absent(fd.error().code)) return MaybeBytes{};
      return std::unexpected(read_error(fd.error().located()));
    }
    auto size = base::fs::file_size(fd->get());
    if (!size) return std::unexpected(read_error(size.error().located()));
    // This must come before the allocation and the subtraction below. For a file of 100 bytes, a
    // length of 16 reads from 84; a length of 268435456 is refused here without allocating it.
    if (length > *size) {
      return std::unexpected(read_error("the last " + std::to_string(length) + " bytes of " +
                                        base::fs::display_path(path_of(key)) + " are asked for, it holds " +
                                        std::to_string(*size)));
    }
    Bytes out(length);
    auto r = base::fs::read_exact_at(fd->get(), *size - length, out);
    if (!r) return std::unexpected(read_error(r.error().located()));
    return MaybeBytes{std::move(out)};
  }

 private:
  // Keys are relative, such as "lat/.zarray": operator/ drops base_ when its right side is an
  // absolute path.
  [[nodiscard]] std::filesystem::path path_of(std::string_view key) const { return base_ / std::string(key); }
  std::filesystem::path base_;
};

}  // namespace

StorePtr local_store(std::filesystem::path base) { return std::make_shared<LocalStore>(std::move(base)); }

}  // namespace zarr
