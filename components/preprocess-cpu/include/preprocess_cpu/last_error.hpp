// The library's one process-wide last-error text (set only by the DUV
// reader exports on failure; never cleared).
#pragma once

#include <cstddef>
#include <string>

namespace nimbra_preprocess {

void set_bridge_last_error(std::string text);
// Copies min(cap, length) bytes without a NUL and returns that count.
std::size_t copy_bridge_last_error(unsigned char* buf, std::size_t cap) noexcept;

}  // namespace nimbra_preprocess
