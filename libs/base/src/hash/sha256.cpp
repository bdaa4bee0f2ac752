/*
 * Computes SHA-256 through OpenSSL's EVP interface, for memory in one call, for data arriving in
 * pieces, and for whole files read block by block. All of them feed a Hasher, whose finish()
 * yields the raw digest that to_hex turns into 64 lowercase digits.
 */
#include "base/hash/sha256.hpp"

#include <openssl/evp.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/result.hpp"

namespace base::sha256 {
namespace {

const EVP_MD* sha256_md() {
  // Fetched once, on first use, and kept; C++ makes this initialisation safe across threads. If
  // the fetch fails, the built-in EVP_sha256 stands in.
  static const EVP_MD* md = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return m ? m : EVP_sha256();
  }();
  return md;
}

}  // namespace

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) EVP_MD_CTX_free(ctx);
  }
};

Hasher::Hasher() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, sha256_md(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 initialisation failed");
  }
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::span<const std::byte> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}
void Hasher::update(std::string_view text) { update(std::as_bytes(std::span(text.data(), text.size()))); }

Digest Hasher::finish() {
  Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, d.data(), &len);
  // Starts afresh, so the same Hasher can take the next message.
  EVP_DigestInit_ex(impl_->ctx, sha256_md(), nullptr);
  return d;
}
std::string Hasher::finish_hex() { return to_hex(finish()); }

Digest digest(std::span<const std::byte> bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish();
}
Digest digest(std::string_view text) { return digest(std::as_bytes(std::span(text.data(), text.size()))); }

std::string to_hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    // High half first: byte 0xa5 gives "a5".
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}
std::string hex(std::span<const std::byte> bytes) { return to_hex(digest(bytes)); }
std::string hex(std::string_view text) { return to_hex(digest(text)); }

// Uppercase digits are refused, matching what to_hex writes.
bool is_sha256_hex(std::string_view t) noexcept {
  if (t.size() != 64) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<FileDigest, fs::SysError> file_digest(const std::filesystem::path& p, std::size_t block) {
  TESSOR_ASSIGN_OR_RETURN(auto fd, fs::open_read(p));
  Hasher h;
  // A zero block would make the first read return 0 and look like the end of the file.
  std::vector<std::byte> buf(block == 0 ? 65536 : block);
  std::uint64_t off = 0;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(auto n, fs::read_at(fd.get(), off, buf));
    if (n == 0) break;
    h.update(std::span(buf.data(), n));
    off += n;
  }
  // off has become the number of bytes hashed.
  return FileDigest{h.finish_hex(), off};
}

std::expected<std::string, fs::SysError> file_hex(const std::filesystem::path& p, std::size_t block) {
  TESSOR_ASSIGN_OR_RETURN(auto d, file_digest(p, block));
  // A member is not moved implicitly on return, hence the std::move.
  return std::move(d.hex);
}

}  // namespace base::sha256
