// Base64 encoding in blocks small enough for OpenSSL's int lengths.
#include "base/text/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace base::base64 {

std::string encode(std::string_view bytes) {
  // 3 input bytes make 4 output characters; whole triples per block keep the
  // padding at the very end.
  constexpr std::size_t kBlock = 3 * 1024 * 1024;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t start = 0; start < bytes.size(); start += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - start);
    const std::size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4 + 1);
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                        reinterpret_cast<const unsigned char*>(bytes.data() + start), static_cast<int>(n));
    out.resize(at + static_cast<std::size_t>(written));
  }
  return out;
}

}  // namespace base::base64
