// Memory mapped for one buffer alone: a move-only owner of a private,
// anonymous, readable and writable mapping, handed back to the system as a
// whole when the owner goes. The allocator never keeps such memory for
// reuse, so a large buffer costs its pages only while it lives. Defined
// here in full, so that a user links in no other part of the library.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <utility>

namespace base {

// When the pages of a new mapping are made present.
enum class MappedPages : std::uint8_t {
  // At the first touch of each page, one fault a page (what an untouched
  // part of the mapping never costs).
  OnFirstTouch,
  // All at once before map returns (MAP_POPULATE): for a buffer written in
  // full right after, one step in place of a fault per page. The system may
  // leave some pages to be faulted in later when memory is short; that is
  // not a failure.
  Present,
};

class AnonymousMapping {
 public:
  // An owner of nothing: data() is null, size() is 0.
  AnonymousMapping() noexcept = default;
  AnonymousMapping(AnonymousMapping&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  AnonymousMapping& operator=(AnonymousMapping&& o) noexcept {
    if (this != &o) {
      unmap();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  AnonymousMapping(const AnonymousMapping&) = delete;
  AnonymousMapping& operator=(const AnonymousMapping&) = delete;
  ~AnonymousMapping() { unmap(); }

  // Maps at least `bytes` bytes: the length rounded up to whole pages, all
  // of it zeros. 0 bytes give an owner of nothing without asking the
  // system. A length that cannot be rounded up to whole pages fails with
  // ENOMEM, as does a mapping the system refuses (which gives its errno);
  // nothing is then mapped.
  static std::expected<AnonymousMapping, int> map(std::size_t bytes,
                                                  MappedPages pages = MappedPages::OnFirstTouch) noexcept {
    AnonymousMapping m;
    if (bytes == 0) return m;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes > static_cast<std::size_t>(-1) - (page - 1)) return std::unexpected(ENOMEM);
    const std::size_t size = (bytes + page - 1) / page * page;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (pages == MappedPages::Present ? MAP_POPULATE : 0);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return std::unexpected(errno);
    m.data_ = static_cast<std::byte*>(p);
    m.size_ = size;
    return m;
  }
  // The same, for callers whose allocation failures travel as
  // std::bad_alloc (an entry point turns them into "out of memory while
  // …"): throws std::bad_alloc wherever map fails.
  static AnonymousMapping map_or_throw(std::size_t bytes, MappedPages pages = MappedPages::OnFirstTouch) {
    auto m = map(bytes, pages);
    if (!m) throw std::bad_alloc();
    return std::move(*m);
  }

  // The first byte (page-aligned), or null for an owner of nothing.
  [[nodiscard]] std::byte* data() const noexcept { return data_; }
  // The mapped length: whole pages, at least the bytes asked for; 0 for an
  // owner of nothing.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::span<std::byte> bytes() const noexcept { return {data_, size_}; }

  // Hands the pages back to the system now; the owner then owns nothing.
  // Any view of the bytes is dangling from here on.
  void unmap() noexcept {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace base
