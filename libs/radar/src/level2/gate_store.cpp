// The gate store: large chunks handed out in slices.
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

#include "beamly/level2.hpp"

namespace beamly {
namespace {

constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;
constexpr std::size_t kMappedChunk = std::size_t{1} << 20;

}  // namespace

void GateStore::add_chunk(std::size_t size) {
  Chunk chunk;
  if (size >= kMappedChunk) {
    // Large chunks are mapped with their pages already present: a volume's
    // gates fill hundreds of megabytes, each byte written once, and taking
    // one fault per page costs more than the writing.
    chunk.mapped = base::AnonymousMapping::map_or_throw(size, base::MappedPages::Present);
    chunk.data = chunk.mapped.data();
    chunk.size = chunk.mapped.size();
  } else {
    size = (size + 63) / 64 * 64;
    chunk.allocated.reset(static_cast<std::byte*>(std::aligned_alloc(64, size)));
    if (!chunk.allocated) throw std::bad_alloc();
    chunk.data = chunk.allocated.get();
    chunk.size = size;
  }
  chunks_.push_back(std::move(chunk));
}

void GateStore::reserve(std::size_t bytes) {
  const std::size_t at = chunks_.empty() ? 0 : (chunks_.back().used + 3) & ~std::size_t{3};
  if (bytes == 0 || (!chunks_.empty() && at + bytes <= chunks_.back().size)) return;
  add_chunk(bytes);
}

GateStore::Slot GateStore::allocate(std::size_t n) {
  const std::size_t need = 5 * n;  // four bytes per value, one per flag
  std::size_t at = chunks_.empty() ? 0 : (chunks_.back().used + 3) & ~std::size_t{3};
  if (chunks_.empty() || at + need > chunks_.back().size) {
    next_chunk_ = next_chunk_ == 0 ? kFirstChunk : std::min(next_chunk_ * 2, kLargestChunk);
    add_chunk(std::max(next_chunk_, need));
    at = 0;
  }
  Chunk& c = chunks_.back();
  c.used = at + need;
  auto* values = reinterpret_cast<float*>(c.data + at);
  auto* flags = reinterpret_cast<GateFlag*>(c.data + at + 4 * n);
  return Slot{std::span<float>(values, n), std::span<GateFlag>(flags, n)};
}

void GateStore::adopt(GateStore&& other) {
  // The adopted chunks go first, so that this store keeps filling its own
  // last chunk.
  chunks_.insert(chunks_.begin(), std::make_move_iterator(other.chunks_.begin()),
                 std::make_move_iterator(other.chunks_.end()));
  other.chunks_.clear();
}

}  // namespace beamly
