/*
 * Hands out 64-byte-aligned pieces of large mapped blocks, by first fit under one mutex, and maps
 * a new block when none has room. `used` only grows here, so no piece is handed out twice.
 */
#include "sk_odim/read/plane_arena.hpp"

#include <algorithm>
#include <utility>

#include "base/memory/huge_pages.hpp"

namespace sk_odim {
namespace {

constexpr std::size_t kArenaBlockBytes = std::size_t{64} << 20;
constexpr std::size_t kArenaHugePage = std::size_t{2} << 20;
constexpr std::size_t kArenaAlign = 64;

}  // namespace

void* PlaneArena::allocate(std::size_t bytes) {
  // Keeps both roundings below from wrapping around to a small size.
  if (bytes > static_cast<std::size_t>(-1) - kArenaHugePage) throw std::bad_alloc();
  // Zero bytes still take 64, so each call gets its own address.
  const std::size_t need = std::max<std::size_t>((bytes + kArenaAlign - 1) / kArenaAlign * kArenaAlign, kArenaAlign);
  std::lock_guard lock(mutex_);
  for (Block& b : blocks_) {
    if (b.memory.size() - b.used >= need) {
      void* p = b.memory.data() + b.used;
      b.used += need;
      return p;
    }
  }
  // A request of 65 MiB maps 66 MiB, a small one 64 MiB.
  const std::size_t size = std::max(kArenaBlockBytes, (need + kArenaHugePage - 1) / kArenaHugePage * kArenaHugePage);
  blocks_.reserve(blocks_.size() + 1);
  auto memory = base::AnonymousMapping::map_or_throw(size);
  // Advice only: without huge pages the block is ordinary memory.
  base::advise_huge_pages(memory.data(), memory.size());
  void* p = memory.data();
  blocks_.push_back(Block{std::move(memory), need});
  return p;
}

}  // namespace sk_odim
