/*
 * Keeps used pixel buffers so that later requests can avoid a new allocation. Giving a buffer back
 * puts it in a list owned by the calling thread, and a later take on that thread picks from it.
 * The list needs no lock, and a buffer given back on another thread stays with that thread.
 */
#include "skarvel_render/rasterize/pixel_buffers.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace skarvel::render {
namespace {

std::vector<std::vector<std::uint8_t>>& spares() {
  thread_local std::vector<std::vector<std::uint8_t>> kept;
  return kept;
}

std::vector<std::uint8_t> take(std::size_t bytes, bool zeroed) {
  auto& kept = spares();
  // The smallest spare that holds the bytes without growing.
  auto best = kept.end();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->capacity() >= bytes && (best == kept.end() || it->capacity() < best->capacity())) best = it;
  }
  std::vector<std::uint8_t> out;
  if (best != kept.end()) {
    out = std::move(*best);
    kept.erase(best);
  }
  if (out.capacity() == 0) {
    out.resize(bytes);  // new memory, zeroed by the allocation
    return out;
  }
  // Shrinking keeps the bytes; growing within the capacity zeroes the tail.
  out.resize(bytes);
  // A reused buffer still holds old pixels, which take_pixel_buffer hands out as they are.
  if (zeroed && !out.empty()) std::memset(out.data(), 0, out.size());
  return out;
}

}  // namespace

std::vector<std::uint8_t> take_pixel_buffer(std::size_t bytes) { return take(bytes, false); }

std::vector<std::uint8_t> take_zeroed_pixel_buffer(std::size_t bytes) { return take(bytes, true); }

void give_back_pixel_buffer(std::vector<std::uint8_t>&& buffer) {
  std::vector<std::uint8_t> b = std::move(buffer);
  buffer = {};
  // A buffer over the byte limit by itself is freed at once; kept, it would push out the smaller
  // spares first.
  if (b.capacity() == 0 || b.capacity() > kSparePixelBufferBytes) return;
  auto& kept = spares();
  kept.push_back(std::move(b));
  const auto bytes = [&] {
    std::size_t total = 0;
    for (const auto& k : kept) total += k.capacity();
    return total;
  };
  // The smallest go first, which may be the buffer just added.
  while (kept.size() > kSparePixelBuffers || bytes() > kSparePixelBufferBytes) {
    kept.erase(std::min_element(kept.begin(), kept.end(),
                                [](const auto& a, const auto& c) { return a.capacity() < c.capacity(); }));
  }
}

std::size_t spare_pixel_buffers() { return spares().size(); }

}  // namespace skarvel::render
