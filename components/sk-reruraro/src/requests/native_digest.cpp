#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "sk_reruraro/requests/native_render.hpp"

namespace sk_reruraro::native {

namespace {

constexpr std::size_t kDigestBuffer = 1024 * 1024;

}  // namespace

std::expected<std::vector<PanelRecord>, std::string> digest_rendered_panels(
    std::vector<std::pair<std::string, std::filesystem::path>> files) {
  std::vector<PanelRecord> out;
  if (files.empty()) return out;
  out.reserve(files.size());
  auto buffer = std::make_unique<std::byte[]>(kDigestBuffer);
  for (auto& [slug, path] : files) {
    // The system's text alone: the caller's line names the file. A FIFO is
    // refused at once; a folder opens and fails at its first read.
    auto fd = base::fs::open_read_document(path);
    if (!fd) return std::unexpected(base::fs::open_failure_text(fd.error()));
    base::sha256::Hasher hasher;
    std::uint64_t hashed = 0;
    for (;;) {
      const ssize_t n = ::read(fd->get(), buffer.get(), kDigestBuffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(base::fs::os_error_text(errno));
      }
      if (n == 0) break;
      hasher.update(std::span<const std::byte>(buffer.get(), static_cast<std::size_t>(n)));
      hashed += static_cast<std::uint64_t>(n);
    }
    // The length comes from the descriptor that was hashed; a file that
    // changed length while it was read is not described by its digest.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(base::fs::os_error_text(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length != hashed) return std::unexpected(std::string("file length changed while its digest was taken"));
    out.push_back(PanelRecord{std::move(slug), std::move(path), hasher.finish_hex(), length});
  }
  return out;
}

}  // namespace sk_reruraro::native
