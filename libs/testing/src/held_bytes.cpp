// The counting operator new and delete behind test_support::measure_held.
// Each block carries a header holding its size (and, for over-aligned
// blocks, the distance back to the start of the underlying allocation).
#include "test_support/held_bytes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// The counters live for the whole program: operator new may run before and
// after any test.
std::atomic<std::uint64_t> g_held{0};
std::atomic<std::uint64_t> g_peak{0};
std::atomic<std::uint64_t> g_base{0};
std::atomic<bool> g_measuring{false};
std::atomic<std::uint64_t> g_ceiling{0};
std::atomic<std::uint64_t> g_refused{0};
std::atomic<std::uint64_t> g_largest_refused{0};

// On a 64-bit platform this fits the two sizes of Header exactly and keeps the block on the
// 16-byte boundary that malloc gives there.
constexpr std::size_t kHeader = 16;

struct Header {
  std::size_t size;    // bytes asked for
  std::size_t offset;  // from the start of the underlying allocation to the block
};

// A failed exchange reloads cur, so the loop ends as soon as v is stored or another thread has
// stored a value at least as large; the mark never goes down here.
void raise_to(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// Null when the ceiling refuses the request or memory runs out.
void* allocate(std::size_t size, std::size_t align) {
  const bool measuring = g_measuring.load(std::memory_order_relaxed);
  if (measuring) {
    const std::uint64_t ceiling = g_ceiling.load(std::memory_order_relaxed);
    const std::uint64_t base = g_base.load(std::memory_order_relaxed);
    const std::uint64_t held = g_held.load(std::memory_order_relaxed);
    const std::uint64_t above = held > base ? held - base : 0;
    // Compared by subtraction so that a huge size cannot wrap a sum; the first test keeps ceiling
    // - size from going below zero. With a ceiling of 100 and a size of 40, 60 bytes already held
    // pass and 61 are refused.
    if (size > ceiling || above > ceiling - size) {
      g_refused.fetch_add(1, std::memory_order_relaxed);
      raise_to(g_largest_refused, size);
      return nullptr;
    }
  }
  // The lead is a multiple of the alignment, so the block stays aligned behind it. For align 64
  // and size 100 the lead is 64 and the total is rounded up from 164 to 192, since aligned_alloc
  // wants a multiple of the alignment.
  const std::size_t lead = align > kHeader ? align : kHeader;
  if (size > SIZE_MAX - lead) return nullptr;
  void* raw = align > kHeader ? std::aligned_alloc(align, ((lead + size + align - 1) / align) * align)
                              : std::malloc(lead + size);
  if (raw == nullptr) return nullptr;
  auto* block = static_cast<unsigned char*>(raw) + lead;
  // The header ends where the block begins, whatever the lead, so release finds it from the
  // block's address alone.
  auto* h = reinterpret_cast<Header*>(block - kHeader);
  h->size = size;
  h->offset = lead;
  // Counted outside a measurement too, because release subtracts the size of every block, whenever
  // it was made. Only the bytes asked for count, not header or padding.
  const std::uint64_t now = g_held.fetch_add(size, std::memory_order_relaxed) + size;
  if (measuring) raise_to(g_peak, now);
  return block;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p);
  const auto* h = reinterpret_cast<const Header*>(block - kHeader);
  g_held.fetch_sub(h->size, std::memory_order_relaxed);
  // Memory from malloc and from aligned_alloc both goes back through free, so one release serves
  // every form of delete.
  std::free(block - h->offset);
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
  if (void* p = allocate(size, align)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace test_support {

// The counters are shared by the process, so allocations of other threads during fn count as well,
// and one measurement must end before the next begins. The base and ceiling are set before
// measuring is switched on, as allocate reads them from then on. If fn only frees older blocks,
// the peak stays at the base and the result is 0.
HeldBytes measure_held(std::uint64_t ceiling, const std::function<void()>& fn) {
  const std::uint64_t base = g_held.load();
  g_base.store(base);
  g_peak.store(base);
  g_refused.store(0);
  g_largest_refused.store(0);
  g_ceiling.store(ceiling);
  g_measuring.store(true);
  fn();
  g_measuring.store(false);
  HeldBytes r;
  const std::uint64_t peak = g_peak.load();
  r.peak = peak > base ? peak - base : 0;
  r.refused = g_refused.load();
  r.largest_refused = g_largest_refused.load();
  return r;
}

}  // namespace test_support

// An alignment of 0 selects the malloc branch.
void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
