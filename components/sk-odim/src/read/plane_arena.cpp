#include "sk_odim/read/plane_arena.hpp"

#include <sys/mman.h>

#include <algorithm>

#include "base/huge_pages.hpp"

namespace sk_odim {
namespace {

constexpr std::size_t kArenaBlockBytes = std::size_t{64} << 20;
constexpr std::size_t kArenaHugePage = std::size_t{2} << 20;
constexpr std::size_t kArenaAlign = 64;

}  // namespace

PlaneArena::~PlaneArena() {
  for (const Block& b : blocks_) ::munmap(b.base, b.size);
}

void* PlaneArena::allocate(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - kArenaHugePage) throw std::bad_alloc();
  const std::size_t need = std::max<std::size_t>((bytes + kArenaAlign - 1) / kArenaAlign * kArenaAlign, kArenaAlign);
  std::lock_guard lock(mutex_);
  for (Block& b : blocks_) {
    if (b.size - b.used >= need) {
      void* p = b.base + b.used;
      b.used += need;
      return p;
    }
  }
  const std::size_t size = std::max(kArenaBlockBytes, (need + kArenaHugePage - 1) / kArenaHugePage * kArenaHugePage);
  blocks_.reserve(blocks_.size() + 1);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  // Advice only: without huge pages the block is ordinary memory.
  base::advise_huge_pages(mapped, size);
  blocks_.push_back(Block{static_cast<std::byte*>(mapped), size, need});
  return mapped;
}

}  // namespace sk_odim
