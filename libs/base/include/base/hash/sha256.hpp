// SHA-256 over OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace base::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest digest(std::span<const std::byte> bytes);
Digest digest(std::string_view text);
// 64 lower-case hex digits.
std::string hex(std::span<const std::byte> bytes);
std::string hex(std::string_view text);
std::string to_hex(const Digest& d);
// Exactly 64 characters of [0-9a-f]; upper case never matches.
bool is_sha256_hex(std::string_view text) noexcept;

class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void update(std::span<const std::byte> bytes);
  void update(std::string_view text);
  Digest finish();
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Streams a file in blocks; never reads it whole.
std::expected<std::string, fs::SysError> file_hex(const std::filesystem::path& p, std::size_t block = 65536);

// file_hex with the number of bytes hashed: the length of the content the
// digest is of, from the same reads.
struct FileDigest {
  std::string hex;
  std::uint64_t bytes = 0;
};
std::expected<FileDigest, fs::SysError> file_digest(const std::filesystem::path& p, std::size_t block = 65536);

}  // namespace base::sha256
