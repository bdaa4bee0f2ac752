// What every export shares: the per-thread last error, the guard prefix and
// the decoding of pointer-and-length texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/c_seam.hpp"
#include "landbase/error.hpp"

namespace landbase::capi {

inline constexpr std::string_view kPanic = "panic in the landbase seam: ";

base::c_seam::ThreadLastError& last_error();

// The calling thread's last error replaced by a fixed text, by a composed
// one, or by an error value's text.
inline void set_last_error_message(std::string_view text) { last_error().set(std::string(text)); }
inline void set_last_error_string(std::string text) { last_error().set(std::move(text)); }
inline void set_last_error_string(const LandbaseError& e) { last_error().set(landbase_error_fmt(e)); }

// Runs f inside the guard; a fatal inconsistency becomes the panic text.
template <class R, class F>
R guarded(R on_panic, F&& f) noexcept {
  return base::c_seam::guard(last_error(), kPanic, on_panic, std::forward<F>(f));
}

// A pointer-and-length text: length 0 is the empty text whatever the
// pointer; none for a null pointer with a length or bytes that are not UTF-8.
std::optional<std::string_view> text_in(const std::uint8_t* p, std::size_t n);

// Copies min(cap, len) bytes (no NUL) and returns the full length.
inline std::int64_t text_out(const std::string& text, std::uint8_t* buf, std::size_t cap) {
  if (buf != nullptr && cap > 0) std::memcpy(buf, text.data(), std::min(cap, text.size()));
  return static_cast<std::int64_t>(text.size());
}

}  // namespace landbase::capi
