#include "tessor_tui/toml/node_arena.hpp"

#include <sys/random.h>

#include <chrono>

#include "base/memory/huge_pages.hpp"

namespace tessor_tui::toml {

std::uint32_t fresh_key_seed() noexcept {
  std::uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    // No entropy yet (early boot): the clock and an address of this process.
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      reinterpret_cast<std::uintptr_t>(&seed);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    seed = static_cast<std::uint32_t>(x);
  }
  return seed != 0 ? seed : 1;
}

NodeArena* NodeArena::make(std::size_t bytes) {
  auto* arena = new NodeArena;
  arena->key_seed_ = fresh_key_seed();
  bytes = (bytes + (kAlign - 1)) & ~(kAlign - 1);
  arena->begin_ = static_cast<std::byte*>(::operator new (bytes, std::align_val_t{kAlign}, std::nothrow));
  if (arena->begin_ != nullptr) {
    // The nodes of a large text are walked in full by each print and at the
    // end: on 2 MiB pages that takes far fewer page faults and TLB misses.
    base::advise_huge_pages(arena->begin_, bytes);
    arena->next_ = arena->begin_;
    arena->end_ = arena->begin_ + bytes;
  }
  return arena;
}

void NodeArena::destroy() noexcept {
  if (begin_ != nullptr) ::operator delete (begin_, std::align_val_t{kAlign});
  delete this;
}

}  // namespace tessor_tui::toml
