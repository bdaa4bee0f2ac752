// Base64 (RFC 4648, standard alphabet, "=" padding) over OpenSSL's libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace base::base64 {

// The encoded text of the bytes, without line breaks.
std::string encode(std::string_view bytes);

}  // namespace base::base64
