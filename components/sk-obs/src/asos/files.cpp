/*
 * Reads regular files in pieces and writes whole ones, reporting failures as plain text. Both
 * whole-file readers are built on read_file_pieces, so they share its refusal of directories,
 * pipes and other special files; writing goes through one atomic call.
 */
#include "sk_obs/asos/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"

namespace sk_obs::asos {

// Each piece is a view of one buffer that the next read overwrites, so the callback must use or
// copy it at once. After a failure midway, earlier pieces have already been handed on.
std::expected<void, std::string> read_file_pieces(const std::string& path, std::size_t piece_size,
                                                  const std::function<void(std::span<const std::byte>)>& piece) {
  // The system would see only the text before a NUL byte: another file.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("the path holds a NUL byte"));
  // O_NONBLOCK: a FIFO must not block the open before it is refused.
  base::fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(base::fs::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::fs::os_error_text(errno));
  // Opening a directory for reading succeeds, so it is refused here with the system's own text.
  if (S_ISDIR(st.st_mode)) return std::unexpected(base::fs::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  // At least one byte: reading into an empty buffer returns 0, which would pass for the end of the
  // file.
  std::vector<std::byte> buffer(std::max<std::size_t>(piece_size, 1));
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(base::fs::os_error_text(errno));
    }
    if (n == 0) return {};
    piece(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(n)));
  }
}

std::expected<std::vector<std::byte>, std::string> read_whole_file(const std::string& path) {
  std::vector<std::byte> out;
  auto r =
      read_file_pieces(path, 1 << 20, [&](std::span<const std::byte> p) { out.insert(out.end(), p.begin(), p.end()); });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<std::string, std::string> read_whole_text(const std::string& path) {
  std::string text;
  auto r = read_file_pieces(path, 1 << 20, [&](std::span<const std::byte> p) {
    text.append(reinterpret_cast<const char*>(p.data()), p.size());
  });
  if (!r) return std::unexpected(std::move(r.error()));
  // Checked on the whole text because a UTF-8 sequence may be split between two pieces.
  if (!base::utf8::is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes,
                                                  MissingParent missing) {
  if (missing == MissingParent::Refuse) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    struct stat st {};
    // A bare file name has an empty parent, meaning the current directory, and needs no check.
    if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) return std::unexpected(base::fs::os_error_text(errno));
    if (!parent.empty() && !S_ISDIR(st.st_mode)) return std::unexpected(base::fs::os_error_text(ENOTDIR));
  }
  const std::span<const std::byte> view(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
  auto written = base::fs::atomic_write_bytes(std::filesystem::path(path), view, base::fs::Parents::Create);
  if (!written) return std::unexpected(base::fs::os_error_text(written.error().code));
  return {};
}

}  // namespace sk_obs::asos
