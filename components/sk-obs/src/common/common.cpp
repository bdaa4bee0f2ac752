#include "sk_obs/common.hpp"

#include "base/fs.hpp"
#include "base/sha256.hpp"

namespace sk_obs {

std::string digest_sha256_hex(std::span<const std::byte> bytes) { return base::sha256::hex(bytes); }

std::string absolute_path(const std::filesystem::path& p) { return base::fs::absolute_path(p); }

}  // namespace sk_obs
