#include "sk_obs/asos/files.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>

#include "base/fs.hpp"
#include "base/utf8.hpp"

namespace sk_obs::asos {

std::expected<std::vector<std::byte>, std::string> read_whole_file(const std::string& path) {
  // The system would see only the text before a NUL byte: another file.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("the path holds a NUL byte"));
  auto bytes = base::fs::read_bounded(path, std::numeric_limits<std::uint64_t>::max());
  if (bytes) return std::move(*bytes);
  int code = bytes.error().code;
  if (code == EINVAL) {
    // Only regular files are read (a FIFO would never end).
    std::error_code ec;
    code = std::filesystem::is_directory(std::filesystem::path(path), ec) ? EISDIR : code;
    if (code == EINVAL) return std::unexpected(std::string("not a regular file"));
  }
  return std::unexpected(base::fs::os_error_text(code));
}

std::expected<std::string, std::string> read_whole_text(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::utf8::is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes) {
  const std::span<const std::byte> view(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
  auto written = base::fs::atomic_write_bytes(std::filesystem::path(path), view);
  if (!written) return std::unexpected(base::fs::os_error_text(written.error().code));
  return {};
}

}  // namespace sk_obs::asos
