// The text a document keeps for its layout (blanks, comments, line breaks, a
// key as written), or nothing when a place takes its default layout: an
// optional string in 24 bytes that holds up to 16 bytes without an
// allocation. Most pieces of layout are that short, so a document read from
// a large text stays compact and quick to build and to free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tessor_tui::toml {

namespace detail {

// Copies up to 16 bytes, all read before any is written (so `from` may
// overlap `to`), without a call for these few bytes.
[[gnu::always_inline]] inline void copy_small(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    const char a = from[0];
    const char b = from[n / 2];
    const char c = from[n - 1];
    to[0] = a;
    to[n / 2] = b;
    to[n - 1] = c;
  }
}

}  // namespace detail

class LayoutText {
 public:
  LayoutText() noexcept = default;
  LayoutText(std::nullopt_t /*none*/) noexcept {}                        // NOLINT(google-explicit-constructor)
  [[gnu::always_inline]] LayoutText(std::string_view s) { store(s); }    // NOLINT(google-explicit-constructor)
  LayoutText(const char* s) : LayoutText(std::string_view(s)) {}         // NOLINT(google-explicit-constructor)
  LayoutText(const std::string& s) : LayoutText(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
  LayoutText(const LayoutText& o) {
    if (o.has_value()) store(o.view());
  }
  LayoutText(LayoutText&& o) noexcept { take(o); }
  LayoutText& operator=(const LayoutText& o) {
    if (this != &o) {
      if (o.has_value()) {
        assign(o.view());
      } else {
        reset();
      }
    }
    return *this;
  }
  LayoutText& operator=(LayoutText&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  [[gnu::always_inline]] LayoutText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  LayoutText& operator=(const char* s) { return *this = std::string_view(s); }
  LayoutText& operator=(const std::string& s) { return *this = std::string_view(s); }
  LayoutText& operator=(std::nullopt_t /*none*/) noexcept {
    reset();
    return *this;
  }
  ~LayoutText() { release(); }

  // Present (possibly empty) or absent.
  [[nodiscard]] bool has_value() const noexcept { return state_ != kAbsent; }
  explicit operator bool() const noexcept { return has_value(); }

  // The bytes; empty when absent.
  [[nodiscard]] std::string_view view() const noexcept {
    return {state_ == kHeap ? heap_ : local_, static_cast<std::size_t>(size_)};
  }
  std::string_view operator*() const noexcept { return view(); }
  // Member access on the bytes ("text->find('\n')").
  struct Arrow {
    std::string_view v;
    const std::string_view* operator->() const noexcept { return &v; }
  };
  Arrow operator->() const noexcept { return Arrow{view()}; }
  // The bytes, or `fallback` when absent (which must outlive the result).
  [[nodiscard]] std::string_view value_or(std::string_view fallback) const noexcept {
    return has_value() ? view() : fallback;
  }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(size_); }
  // True when absent or present without bytes.
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  // Present with these bytes (none by default).
  [[gnu::always_inline]] void emplace(std::string_view s = {}) { assign(s); }
  void reset() noexcept {
    release();
    state_ = kAbsent;
    size_ = 0;
  }

  friend bool operator==(const LayoutText& a, const LayoutText& b) noexcept {
    return a.has_value() == b.has_value() && a.view() == b.view();
  }

 private:
  static constexpr std::size_t kLocalBytes = 16;
  enum State : std::uint8_t { kAbsent, kLocal, kHeap };

  // Into an object that holds no allocation.
  [[gnu::always_inline]] void store(std::string_view s) {
    if (s.size() <= kLocalBytes) {
      detail::copy_small(local_, s.data(), s.size());
      state_ = kLocal;
      size_ = s.size();
    } else {
      store_heap(s);
    }
  }
  // `s` may point into this object's own bytes.
  [[gnu::always_inline]] void assign(std::string_view s) {
    if (state_ != kHeap) {
      store(s);
    } else {
      char* old = heap_;
      store(s);
      delete[] old;
    }
  }
  void store_heap(std::string_view s);
  void take(LayoutText& o) noexcept {
    std::memcpy(local_, o.local_, kLocalBytes);
    size_ = o.size_;
    state_ = o.state_;
    o.state_ = kAbsent;
    o.size_ = 0;
  }
  void release() noexcept {
    if (state_ == kHeap) delete[] heap_;
  }

  union {
    char* heap_;
    char local_[kLocalBytes]{};
  };
  std::uint64_t size_ : 56 = 0;
  std::uint64_t state_ : 8 = kAbsent;
};

static_assert(sizeof(LayoutText) == 24);

// The line break that ends a statement or a header: "\n", "\r\n", none (""
// at the end of the text), or absent (a statement made here takes the
// document's). One byte instead of a layout text: every statement has one.
class LineEnd {
 public:
  LineEnd() noexcept = default;
  LineEnd(std::nullopt_t /*none*/) noexcept {}  // NOLINT(google-explicit-constructor)

  // From the break as read: "\r\n", "\n", or "" for none (any other text
  // counts by its size: two bytes are "\r\n", one is "\n").
  void emplace(std::string_view s) noexcept { code_ = s.empty() ? kNone : s.size() == 1 ? kLf : kCrLf; }
  void reset() noexcept { code_ = kAbsent; }

  [[nodiscard]] bool has_value() const noexcept { return code_ != kAbsent; }
  explicit operator bool() const noexcept { return has_value(); }
  // The bytes; empty when absent or none.
  [[nodiscard]] std::string_view view() const noexcept {
    return code_ == kLf ? std::string_view("\n") : code_ == kCrLf ? std::string_view("\r\n") : std::string_view();
  }
  std::string_view operator*() const noexcept { return view(); }
  [[nodiscard]] bool empty() const noexcept { return code_ == kAbsent || code_ == kNone; }

  friend bool operator==(const LineEnd&, const LineEnd&) = default;

 private:
  enum Code : std::uint8_t { kAbsent, kNone, kLf, kCrLf };
  Code code_ = kAbsent;
};

static_assert(sizeof(LineEnd) == 1);

}  // namespace tessor_tui::toml
