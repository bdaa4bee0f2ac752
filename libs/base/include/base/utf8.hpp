// UTF-8 validation and lossy decoding.
#pragma once

#include <string>
#include <string_view>

namespace base::utf8 {

bool is_valid(std::string_view bytes) noexcept;
// Replaces each maximal invalid subpart with U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace base::utf8
