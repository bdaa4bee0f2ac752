#include "tessor_tui/toml/node_arena.hpp"

namespace tessor_tui::toml {

NodeArena* NodeArena::make(std::size_t bytes) {
  auto* arena = new NodeArena;
  bytes = (bytes + (kAlign - 1)) & ~(kAlign - 1);
  arena->begin_ = static_cast<std::byte*>(::operator new (bytes, std::align_val_t{kAlign}, std::nothrow));
  if (arena->begin_ != nullptr) {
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
