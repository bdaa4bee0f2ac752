// Storage for the nodes of a document read from a text. The reader places the
// tables, arrays and their element storage one after another in one block,
// instead of tens of thousands of separate allocations, and the block goes
// back at once when the last node placed in it is gone.
//
// Every container and box placed in an arena holds a reference to it, so a
// table moved out of its document stays valid after the document is gone.
// Once the reader is done the arena is sealed: later growth of those
// containers (edits, on any thread) takes ordinary allocations, and giving
// back storage of the block is a no-op.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tessor_tui::toml {

// A fresh, unpredictable seed for the key index of tables (never 0), so that
// no text can be made whose keys collide there on purpose.
std::uint32_t fresh_key_seed() noexcept;

class NodeArena {
 public:
  // An arena with room for `bytes` (reserved once; pages are only touched as
  // nodes are placed). The caller holds its one reference.
  static NodeArena* make(std::size_t bytes);

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Room for `bytes`, or nullptr when the block is full or sealed.
  [[nodiscard]] void* take(std::size_t bytes) noexcept {
    bytes = (bytes + (kAlign - 1)) & ~(kAlign - 1);
    if (sealed_ || static_cast<std::size_t>(end_ - next_) < bytes) return nullptr;
    void* p = next_;
    next_ += bytes;
    return p;
  }
  [[nodiscard]] bool owns(const void* p) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= reinterpret_cast<std::uintptr_t>(begin_) && at < reinterpret_cast<std::uintptr_t>(end_);
  }
  // No more nodes are placed (called by the reader before the document is
  // handed out, so no two threads ever place nodes at once).
  void seal() noexcept { sealed_ = true; }

  // The key index seed of the tables of the document read into this arena.
  [[nodiscard]] std::uint32_t key_seed() const noexcept { return key_seed_; }

  void hold() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void drop() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  static constexpr std::size_t kAlign = 16;

 private:
  NodeArena() = default;
  ~NodeArena() = default;
  void destroy() noexcept;

  std::atomic<std::size_t> refs_{1};
  std::byte* begin_ = nullptr;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  bool sealed_ = false;
  std::uint32_t key_seed_ = 0;
};

// The allocator of node containers: from an arena while it is open, else
// (and when default-made) ordinary allocations. Copies of a container get
// ordinary storage of their own.
template <class T>
class NodeAllocator {
 public:
  static_assert(alignof(T) <= NodeArena::kAlign);
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  NodeAllocator() noexcept = default;
  explicit NodeAllocator(NodeArena* arena) noexcept : arena_(arena) {
    if (arena_ != nullptr) arena_->hold();
  }
  NodeAllocator(const NodeAllocator& o) noexcept : NodeAllocator(o.arena_) {}
  template <class U>
  NodeAllocator(const NodeAllocator<U>& o) noexcept
      : NodeAllocator(o.arena()) {}  // NOLINT(google-explicit-constructor)
  NodeAllocator& operator=(const NodeAllocator& o) noexcept {
    if (o.arena_ != nullptr) o.arena_->hold();
    if (arena_ != nullptr) arena_->drop();
    arena_ = o.arena_;
    return *this;
  }
  ~NodeAllocator() {
    if (arena_ != nullptr) arena_->drop();
  }

  [[nodiscard]] T* allocate(std::size_t n) {
    if (arena_ != nullptr && n <= SIZE_MAX / sizeof(T)) {
      if (void* p = arena_->take(n * sizeof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (arena_ != nullptr && arena_->owns(p)) return;
    std::allocator<T>().deallocate(p, n);
  }
  [[nodiscard]] NodeAllocator select_on_container_copy_construction() const noexcept { return NodeAllocator(); }

  [[nodiscard]] NodeArena* arena() const noexcept { return arena_; }

  template <class U>
  friend bool operator==(const NodeAllocator& a, const NodeAllocator<U>& b) noexcept {
    return a.arena() == b.arena();
  }

 private:
  NodeArena* arena_ = nullptr;
};

}  // namespace tessor_tui::toml
