// The hostile-input sweep of the readers' tests: every truncation of a
// valid input and every single-byte flip (each byte XOR 0xff), handed to a
// callback that must not crash. `stride` thins the flips of large inputs.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace test_support {

template <typename Fn>
void for_each_truncation(std::span<const std::byte> bytes, Fn&& fn, std::size_t stride = 1) {
  for (std::size_t cut = 0; cut < bytes.size(); cut += stride) fn(bytes.first(cut));
}

template <typename Fn>
void for_each_flip(std::span<const std::byte> bytes, Fn&& fn, std::size_t stride = 1) {
  std::vector<std::byte> work(bytes.begin(), bytes.end());
  for (std::size_t at = 0; at < work.size(); at += stride) {
    work[at] ^= std::byte{0xff};
    fn(std::span<const std::byte>(work));
    work[at] ^= std::byte{0xff};
  }
}

}  // namespace test_support
