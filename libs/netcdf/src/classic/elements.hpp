// The element decoding, lookups and checks the classic reads share: the
// whole-variable reads and the hyperslab reads.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <cstring>
#include <iterator>
#include <optional>

#include "base/checked.hpp"
#include "base/ndarray.hpp"
#include "base/result.hpp"
#include "memory.hpp"
#include "numeric_kind.hpp"
#include "varlume/classic.hpp"

namespace varlume::classic_detail {

using base::checked_add;
using base::checked_mul;

// Error: the file's bytes are not what its header says.
inline NcError bad(std::string m) { return NcError::invalid_data(std::move(m)); }

// ---- element decoding ----------------------------------------------------

template <class T>
T load_be(const std::byte* p) {
  using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                               std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  U u;
  std::memcpy(&u, p, sizeof(U));
  if constexpr (sizeof(U) > 1) u = std::byteswap(u);
  T v;
  std::memcpy(&v, &u, sizeof(T));
  return v;
}

// Decodes n big-endian elements of T from p into dst, in one pass.
template <class T>
void decode_be_run(const std::byte* p, std::size_t n, T* dst) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = load_be<T>(p + i * sizeof(T));
}

template <class T>
std::expected<std::vector<T>, NcError> decode_be_elements(std::span<const std::byte> b, std::uint64_t n) {
  auto need = checked_mul<std::uint64_t>(n, sizeof(T));
  if (!need || b.size() < *need) {
    return std::unexpected(bad(fmt::format("need {} bytes for {} elements of {}, got {}", need ? *need : n * sizeof(T),
                                           n, base::element_type_name<T>(), b.size())));
  }
  std::vector<T> out(static_cast<std::size_t>(n));
  decode_be_run(b.data(), out.size(), out.data());
  return out;
}

// Walks big-endian elements of T as f64 values, so that a vector can be
// filled in one pass without zeroing it first.
template <class T>
struct PromotingIterator {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = double;

  const std::byte* p = nullptr;

  double operator*() const { return static_cast<double>(load_be<T>(p)); }
  double operator[](difference_type i) const { return static_cast<double>(load_be<T>(p + i * sizeof(T))); }
  PromotingIterator& operator++() {
    p += sizeof(T);
    return *this;
  }
  PromotingIterator operator++(int) {
    auto c = *this;
    ++*this;
    return c;
  }
  PromotingIterator& operator--() {
    p -= sizeof(T);
    return *this;
  }
  PromotingIterator operator--(int) {
    auto c = *this;
    --*this;
    return c;
  }
  PromotingIterator& operator+=(difference_type n) {
    p += n * static_cast<difference_type>(sizeof(T));
    return *this;
  }
  PromotingIterator& operator-=(difference_type n) {
    p -= n * static_cast<difference_type>(sizeof(T));
    return *this;
  }
  friend PromotingIterator operator+(PromotingIterator a, difference_type n) { return a += n; }
  friend PromotingIterator operator+(difference_type n, PromotingIterator a) { return a += n; }
  friend PromotingIterator operator-(PromotingIterator a, difference_type n) { return a -= n; }
  friend difference_type operator-(const PromotingIterator& a, const PromotingIterator& b) {
    return (a.p - b.p) / static_cast<difference_type>(sizeof(T));
  }
  friend bool operator==(const PromotingIterator& a, const PromotingIterator& b) { return a.p == b.p; }
  friend auto operator<=>(const PromotingIterator& a, const PromotingIterator& b) { return a.p <=> b.p; }
};

// Decodes n elements of T from p and appends them, promoted, to out.
template <class T>
void append_promoted(const std::byte* p, std::size_t n, std::vector<double>& out) {
  PromotingIterator<T> first{p};
  out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n));
}

// Decodes n elements of T from p and appends them, as stored, to out.
template <class T>
void append_typed(const std::byte* p, std::size_t n, std::vector<T>& out) {
  const std::size_t at = out.size();
  out.resize(at + n);
  decode_be_run(p, n, out.data() + at);
}

// The size of one numeric element type and the decoder of a run of its
// elements into values of Out: the reads below walk blocks and records the
// same way for every type and are compiled once per result type; only the
// decode of a run of elements is per element type.
template <class Out>
struct ElementDecoder {
  std::uint64_t size = 0;
  void (*append)(const std::byte* p, std::size_t n, std::vector<Out>& out) = nullptr;
};

using PromotedElements = ElementDecoder<double>;

template <class T>
constexpr PromotedElements kPromoted{sizeof(T), &append_promoted<T>};

template <class T>
constexpr ElementDecoder<T> kTyped{sizeof(T), &append_typed<T>};

// Calls f with a value of a numeric variable's element type, which
// require_numeric has already accepted.
template <class F>
auto dispatch_numeric(const NcType& t, F&& f) -> std::invoke_result_t<F&, double> {
  auto r = detail::with_numeric_element(t.kind, f);
  if (!r) return std::unexpected(NcError::type_mismatch("numeric type", fmt_nc_type_debug(t)));
  return std::move(*r);
}

// ---- lookups and checks ----------------------------------------------------

inline const NcVariable* find_root_variable(const ClassicFile& cf, std::string_view name) {
  for (const auto& v : cf.root.variables) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

inline std::expected<void, NcError> require_numeric(const NcType& t) {
  if (nc_type_is_numeric(t.kind)) return {};
  return std::unexpected(NcError::type_mismatch("numeric type", fmt_nc_type_debug(t)));
}

inline std::string shape_text(const std::vector<std::size_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Element count of a shape, nullopt on overflow; any zero extent gives 0.
inline std::optional<std::uint64_t> shape_count(const std::vector<std::uint64_t>& shape) {
  if (std::find(shape.begin(), shape.end(), 0) != shape.end()) return 0;
  return base::checked_product<std::uint64_t>(shape);
}

template <class T>
std::expected<base::NdArray<T>, NcError> make_array(const std::vector<std::uint64_t>& shape64, std::vector<T> values) {
  std::vector<std::size_t> shape(shape64.begin(), shape64.end());
  auto n = shape_count(shape64);
  if (!n)
    return std::unexpected(bad("failed to create array: shape " + shape_text(shape) + " overflows its element count"));
  if (*n != values.size()) {
    return std::unexpected(bad(fmt::format("failed to create array: shape {} holds {} elements but {} values were read",
                                           shape_text(shape), *n, values.size())));
  }
  return base::NdArray<T>{std::move(shape), std::move(values)};
}

inline NcError overlap_error(const NcVariable& v, std::uint64_t stride, std::uint64_t q) {
  return bad(
      fmt::format("record variable '{}' records overlap: record stride {} is smaller than its {} bytes per record",
                  v.name, stride, q));
}

}  // namespace varlume::classic_detail
