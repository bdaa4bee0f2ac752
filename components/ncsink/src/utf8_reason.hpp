// Why a byte string is not UTF-8, in the words callers of the C interface see.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ncsink {

// None for valid UTF-8; otherwise "invalid utf-8 sequence of N bytes from
// index I" or "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace ncsink
