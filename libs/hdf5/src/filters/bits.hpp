// A most-significant-bit-first bit cursor over packed bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace layra::detail {

class BitCursor {
 public:
  explicit BitCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // n in 0..8; nullopt when the bytes run out.
  std::optional<std::uint8_t> read(unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (index_ >= bytes_.size()) return std::nullopt;
      const unsigned bit = (bytes_[index_] >> (left_ - 1)) & 1U;
      v = (v << 1) | bit;
      if (--left_ == 0) {
        ++index_;
        left_ = 8;
      }
    }
    return static_cast<std::uint8_t>(v);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t index_ = 0;
  unsigned left_ = 8;
};

}  // namespace layra::detail
