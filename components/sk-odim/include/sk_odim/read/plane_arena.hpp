// Memory for the gate planes of a volume: large mappings cut into planes and
// handed back to the system together, and the allocator that draws on them.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/memory/anonymous_mapping.hpp"

namespace sk_odim {

// Planes of a volume are cut from mappings of at least 64 MiB, asked for in
// huge pages where the system offers them: hundreds of megabytes of planes
// then cost a few hundred page faults instead of tens of thousands. Memory is
// released only when the arena goes, all at once. Safe to share between
// threads.
class PlaneArena {
 public:
  PlaneArena() = default;
  PlaneArena(const PlaneArena&) = delete;
  PlaneArena& operator=(const PlaneArena&) = delete;
  ~PlaneArena() = default;

  // `bytes` aligned to 64; throws std::bad_alloc when no mapping can be had.
  void* allocate(std::size_t bytes);

 private:
  struct Block {
    base::AnonymousMapping memory;
    std::size_t used = 0;
  };
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

// Draws on a shared PlaneArena, or on the free store when it has none. The
// elements of a container sized without a value are left uninitialised:
// planes are written whole right after they are sized.
template <class T>
class PlaneAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  PlaneAllocator() noexcept = default;
  explicit PlaneAllocator(std::shared_ptr<PlaneArena> arena) noexcept : arena_(std::move(arena)) {}
  template <class U>
  PlaneAllocator(const PlaneAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    if (!arena_) return std::allocator<T>().allocate(n);
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(arena_->allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!arena_) std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  [[nodiscard]] const std::shared_ptr<PlaneArena>& arena() const noexcept { return arena_; }
  template <class U>
  friend bool operator==(const PlaneAllocator& a, const PlaneAllocator<U>& b) noexcept {
    return a.arena_ == b.arena();
  }

 private:
  std::shared_ptr<PlaneArena> arena_;
};

template <class T>
using PlaneVector = std::vector<T, PlaneAllocator<T>>;

}  // namespace sk_odim
