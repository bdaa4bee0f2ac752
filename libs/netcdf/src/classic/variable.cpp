// Classic data reads: variable layout (blocks, record stride, slabs), whole
// reads, char rows and hyperslabs. Values are decoded big-endian straight
// from the mapped file and promoted to f64.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <iterator>
#include <cstring>
#include <optional>

#include "base/checked.hpp"
#include "base/ndarray.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "memory.hpp"
#include "numeric_kind.hpp"
#include "varlume/classic.hpp"

namespace varlume {
namespace {

using base::checked_add;
using base::checked_mul;

NcError bad(std::string m) { return NcError::invalid_data(std::move(m)); }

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

template <class T>
std::expected<std::vector<T>, NcError> decode_be_elements(std::span<const std::byte> b, std::uint64_t n) {
  auto need = checked_mul<std::uint64_t>(n, sizeof(T));
  if (!need || b.size() < *need) {
    return std::unexpected(bad(fmt::format("need {} bytes for {} elements of {}, got {}", need ? *need : n * sizeof(T),
                                           n, base::element_type_name<T>(), b.size())));
  }
  std::vector<T> out(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_be<T>(b.data() + i * sizeof(T));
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
  for (std::size_t i = 0; i < n; ++i) out[at + i] = load_be<T>(p + i * sizeof(T));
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

const NcVariable* find_root_variable(const ClassicFile& cf, std::string_view name) {
  for (const auto& v : cf.root.variables) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

std::expected<void, NcError> require_numeric(const NcType& t) {
  if (nc_type_is_numeric(t.kind)) return {};
  return std::unexpected(NcError::type_mismatch("numeric type", fmt_nc_type_debug(t)));
}

std::string shape_text(const std::vector<std::size_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// Element count of a shape, nullopt on overflow; any zero extent gives 0.
std::optional<std::uint64_t> shape_count(const std::vector<std::uint64_t>& shape) {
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

// The bytes of a non-record variable's block, after its four checks.
std::expected<std::span<const std::byte>, NcError> variable_block(const ClassicFile& cf, const NcVariable& v,
                                                                  std::uint64_t elem) {
  TESSOR_ASSIGN_OR_RETURN(auto n, nc_variable_element_count(v));
  std::uint64_t b = n;
  if (elem != 1) {
    auto bb = checked_mul<std::uint64_t>(n, elem);
    if (!bb) return std::unexpected(bad(fmt::format("variable '{}' size in bytes exceeds platform usize", v.name)));
    b = *bb;
  }
  auto end = checked_add<std::uint64_t>(v.begin, b);
  if (!end) return std::unexpected(bad(fmt::format("variable '{}' byte range exceeds platform usize", v.name)));
  const std::uint64_t len = cf.bytes().size();
  if (*end > len) {
    return std::unexpected(bad(fmt::format("variable '{}' data extends beyond file: offset={}, size={}, file_len={}",
                                           v.name, v.begin, b, len)));
  }
  return cf.bytes().subspan(v.begin, b);
}

// The record layout of a record variable, checked before any data is read.
struct RecordLayout {
  std::uint64_t stride = 0;            // S
  std::uint64_t per_record = 0;        // P
  std::uint64_t per_record_bytes = 0;  // Q
  std::uint64_t total = 0;             // Tc
  std::vector<std::uint64_t> shape;    // numrecs, then the other lengths
};

std::expected<std::uint64_t, NcError> slab_offset(const NcVariable& v, const RecordLayout& l, std::uint64_t r,
                                                  std::uint64_t file_len) {
  auto step = checked_mul<std::uint64_t>(r, l.stride);
  std::optional<std::uint64_t> o = step ? checked_add<std::uint64_t>(v.begin, *step) : std::nullopt;
  if (!o) return std::unexpected(bad(fmt::format("record variable '{}' byte offset exceeds platform usize", v.name)));
  auto e = checked_add<std::uint64_t>(*o, l.per_record_bytes);
  if (!e) return std::unexpected(bad(fmt::format("record variable '{}' record range exceeds platform usize", v.name)));
  if (*e > file_len)
    return std::unexpected(bad(fmt::format("record {} for variable '{}' extends beyond file", r, v.name)));
  return *o;
}

// The first record (in record order) whose slab fails its checks. Offsets
// never decrease with the record number, so one check of the last record
// settles the common case and a bisection finds the first failing record.
std::optional<NcError> first_bad_record(const NcVariable& v, const RecordLayout& l, std::uint64_t numrecs,
                                        std::uint64_t file_len) {
  if (numrecs == 0) return std::nullopt;
  if (slab_offset(v, l, numrecs - 1, file_len)) return std::nullopt;
  std::uint64_t lo = 0, hi = numrecs - 1;  // hi fails
  while (lo < hi) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    if (slab_offset(v, l, mid, file_len))
      lo = mid + 1;
    else
      hi = mid;
  }
  return slab_offset(v, l, lo, file_len).error();
}

NcError overlap_error(const NcVariable& v, std::uint64_t stride, std::uint64_t q) {
  return bad(
      fmt::format("record variable '{}' records overlap: record stride {} is smaller than its {} bytes per record",
                  v.name, stride, q));
}

std::expected<RecordLayout, NcError> record_layout(const ClassicFile& cf, const NcVariable& v, std::uint64_t elem) {
  RecordLayout l;
  TESSOR_ASSIGN_OR_RETURN(auto s, classic_record_stride(cf.root.variables));
  l.stride = s;
  if (v.dimensions.empty()) return std::unexpected(bad("record variable must have at least one dimension"));
  l.shape.push_back(cf.numrecs);
  std::uint64_t p = 1;
  for (std::size_t i = 1; i < v.dimensions.size(); ++i) {
    l.shape.push_back(v.dimensions[i].length);
    p *= v.dimensions[i].length;  // unchecked: the array build refuses an overflowing shape
  }
  l.per_record = p == 0 ? 1 : p;
  l.per_record_bytes = l.per_record;
  if (elem != 1) {
    auto q = checked_mul<std::uint64_t>(l.per_record, elem);
    if (!q)
      return std::unexpected(bad(fmt::format("record variable '{}' bytes per record exceed platform usize", v.name)));
    l.per_record_bytes = *q;
  }
  auto tc = checked_mul<std::uint64_t>(cf.numrecs, l.per_record);
  if (!tc)
    return std::unexpected(bad(fmt::format("record variable '{}' element count exceeds platform usize", v.name)));
  l.total = *tc;
  return l;
}

// Reads all values of a numeric variable, promoted to f64, in row-major
// order, with the variable's result shape.
std::expected<base::NdArray<double>, NcError> read_whole(const ClassicFile& cf, const NcVariable& v,
                                                         const PromotedElements& el) {
  const std::uint64_t E = el.size;
  if (!v.is_record) {
    TESSOR_ASSIGN_OR_RETURN(auto block, variable_block(cf, v, E));
    std::vector<std::uint64_t> shape;
    for (const auto& d : v.dimensions) shape.push_back(d.length);
    std::vector<double> out;
    out.reserve(block.size() / E);
    detail::advise_huge_pages(out);
    detail::prefault_mapped(block.data(), block.size());
    el.append(block.data(), block.size() / E, out);
    return make_array(shape, std::move(out));
  }
  TESSOR_ASSIGN_OR_RETURN(auto l, record_layout(cf, v, E));
  const std::uint64_t len = cf.bytes().size();
  auto err = first_bad_record(v, l, cf.numrecs, len);
  auto count = shape_count(l.shape);
  if (!count || *count != l.total) {
    // The values read could never fill the shape: report the first record
    // that fails, else the array error, without reading anything.
    if (err) return std::unexpected(*err);
    return make_array<double>(l.shape, std::vector<double>(0));
  }
  if (err) return std::unexpected(*err);
  if (cf.numrecs > 1 && l.stride < l.per_record_bytes)
    return std::unexpected(overlap_error(v, l.stride, l.per_record_bytes));
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(l.total));
  detail::advise_huge_pages(out);
  for (std::uint64_t r = 0; r < cf.numrecs; ++r) {
    std::uint64_t o = v.begin + r * l.stride;  // checked by first_bad_record
    detail::prefault_mapped(cf.bytes().data() + o, static_cast<std::size_t>(l.per_record_bytes));
    el.append(cf.bytes().data() + o, static_cast<std::size_t>(l.per_record), out);
  }
  return make_array(l.shape, std::move(out));
}

}  // namespace

// ---- public decoders --------------------------------------------------------

std::expected<std::vector<std::int16_t>, NcError> decode_be_i16(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<std::int16_t>(b, n);
}
std::expected<std::vector<std::uint16_t>, NcError> decode_be_u16(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<std::uint16_t>(b, n);
}
std::expected<std::vector<std::int32_t>, NcError> decode_be_i32(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<std::int32_t>(b, n);
}
std::expected<std::vector<std::uint32_t>, NcError> decode_be_u32(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<std::uint32_t>(b, n);
}
std::expected<std::vector<std::int64_t>, NcError> decode_be_i64(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<std::int64_t>(b, n);
}
std::expected<std::vector<std::uint64_t>, NcError> decode_be_u64(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<std::uint64_t>(b, n);
}
std::expected<std::vector<float>, NcError> decode_be_f32(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<float>(b, n);
}
std::expected<std::vector<double>, NcError> decode_be_f64(std::span<const std::byte> b, std::uint64_t n) {
  return decode_be_elements<double>(b, n);
}

// ---- layout -------------------------------------------------------------------

std::expected<std::uint64_t, NcError> nc_variable_element_count(const NcVariable& v) {
  std::uint64_t n = 1;
  for (const auto& d : v.dimensions) {
    auto m = checked_mul<std::uint64_t>(n, d.length);
    if (!m) return std::unexpected(bad("variable element count exceeds u64 capacity"));
    n = *m;
  }
  return n;
}

std::expected<std::uint64_t, NcError> classic_record_stride(std::span<const NcVariable> variables) {
  const NcVariable* only = nullptr;
  std::size_t count = 0;
  for (const auto& v : variables) {
    if (v.is_record) {
      ++count;
      only = &v;
    }
  }
  if (count == 0) return 0;
  auto overflow = [] { return std::unexpected(bad("record stride overflows u64")); };
  if (count == 1) {
    std::uint64_t s = nc_type_size(only->dtype);
    for (std::size_t i = 1; i < only->dimensions.size(); ++i) {
      auto m = checked_mul<std::uint64_t>(s, only->dimensions[i].length);
      if (!m) return overflow();
      s = *m;
    }
    return s;
  }
  std::uint64_t total = 0;
  for (const auto& v : variables) {
    if (!v.is_record) continue;
    auto padded = checked_add<std::uint64_t>(v.record_size, (4 - v.record_size % 4) % 4);
    if (!padded) return overflow();
    auto t = checked_add<std::uint64_t>(total, *padded);
    if (!t) return overflow();
    total = *t;
  }
  return total;
}

std::expected<void, NcError> classic_check_data_extent(const NcFile& file) {
  const ClassicFile* cf = file.classic();
  if (cf == nullptr) return {};
  const std::uint64_t len = cf->bytes().size();
  for (const auto& v : cf->root.variables) {
    const std::uint64_t elem = nc_type_size(v.dtype);
    if (!v.is_record) {
      TESSOR_ASSIGN_OR_RETURN(auto n, nc_variable_element_count(v));
      if (n == 0 || elem == 0) continue;  // nothing stored
      TESSOR_TRY(variable_block(*cf, v, elem));
      continue;
    }
    // Records up to the header's count; a record of no values stores nothing.
    bool empty = cf->numrecs == 0 || elem == 0;
    for (std::size_t i = 1; i < v.dimensions.size(); ++i) empty = empty || v.dimensions[i].length == 0;
    if (empty) continue;
    TESSOR_ASSIGN_OR_RETURN(auto l, record_layout(*cf, v, elem));
    if (auto err = first_bad_record(v, l, cf->numrecs, len)) return std::unexpected(*err);
  }
  return {};
}

// ---- whole reads ----------------------------------------------------------------

std::expected<base::NdArray<double>, NcError> classic_read_variable_f64(const NcFile& file, std::string_view name) {
  const ClassicFile& cf = *file.classic();
  const NcVariable* v = find_root_variable(cf, name);
  if (!v) return std::unexpected(NcError::variable_not_found(std::string(name)));
  TESSOR_TRY(require_numeric(v->dtype));
  return dispatch_numeric(v->dtype, [&](auto tag) { return read_whole(cf, *v, kPromoted<decltype(tag)>); });
}

std::expected<base::NdArray<std::uint8_t>, NcError> classic_read_variable_bytes(const NcFile& file,
                                                                                const NcVariable& v) {
  const ClassicFile& cf = *file.classic();
  if (!v.is_record) {
    TESSOR_ASSIGN_OR_RETURN(auto block, variable_block(cf, v, 1));
    std::vector<std::uint64_t> shape;
    for (const auto& d : v.dimensions) shape.push_back(d.length);
    std::vector<std::uint8_t> out(block.size());
    if (!out.empty()) std::memcpy(out.data(), block.data(), block.size());
    return make_array(shape, std::move(out));
  }
  TESSOR_ASSIGN_OR_RETURN(auto l, record_layout(cf, v, 1));
  auto err = first_bad_record(v, l, cf.numrecs, cf.bytes().size());
  auto count = shape_count(l.shape);
  if (!count || *count != l.total) {
    if (err) return std::unexpected(*err);
    return make_array<std::uint8_t>(l.shape, {});
  }
  if (err) return std::unexpected(*err);
  if (cf.numrecs > 1 && l.stride < l.per_record_bytes)
    return std::unexpected(overlap_error(v, l.stride, l.per_record_bytes));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(l.total));
  for (std::uint64_t r = 0; r < cf.numrecs; ++r) {
    std::memcpy(out.data() + r * l.per_record, cf.bytes().data() + v.begin + r * l.stride,
                static_cast<std::size_t>(l.per_record));
  }
  return make_array(l.shape, std::move(out));
}

std::expected<std::vector<std::string>, NcError> classic_read_strings(const NcFile& file, std::string_view name) {
  const ClassicFile& cf = *file.classic();
  const NcVariable* v = find_root_variable(cf, name);
  if (!v) return std::unexpected(NcError::variable_not_found(std::string(name)));
  if (!nc_type_eq(v->dtype, NcType(NcTypeKind::Char))) {
    return std::unexpected(NcError::type_mismatch("Char", fmt_nc_type_debug(v->dtype)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto raw, classic_read_variable_bytes(file, *v));
  const auto& h = raw.data;
  auto text_of = [](const std::uint8_t* p, std::size_t n) {
    std::string t = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(p), n));
    while (!t.empty() && t.back() == '\0') t.pop_back();
    return t;
  };
  if (v->dimensions.size() < 2) return std::vector<std::string>{text_of(h.data(), h.size())};
  const std::uint64_t width = v->dimensions.back().length;
  std::uint64_t rows = 1;
  for (std::size_t i = 0; i + 1 < v->dimensions.size(); ++i) {
    auto m = checked_mul<std::uint64_t>(rows, v->dimensions[i].length);
    if (!m) return std::unexpected(bad("char string count exceeds u64 capacity"));
    rows = *m;
  }
  auto need = checked_mul<std::uint64_t>(rows, width);
  if (!need) return std::unexpected(bad("char string byte count exceeds platform usize"));
  if (h.size() < *need) {
    return std::unexpected(
        bad(fmt::format("char variable '{}' data too short: need {} bytes, have {}", v->name, *need, h.size())));
  }
  std::vector<std::string> out;
  if (width == 0) {
    // Rows without characters take no bytes of the file; refuse counts that
    // no caller could hold as a list of texts.
    if (rows > detail::kMaxEmptyRows) {
      return std::unexpected(bad(fmt::format("char variable '{}' has {} rows of no characters; supported maximum is {}",
                                             v->name, rows, detail::kMaxEmptyRows)));
    }
    out.assign(static_cast<std::size_t>(rows), std::string());
    return out;
  }
  out.reserve(static_cast<std::size_t>(rows));
  for (std::uint64_t k = 0; k < rows; ++k)
    out.push_back(text_of(h.data() + k * width, static_cast<std::size_t>(width)));
  return out;
}

// ---- hyperslabs -------------------------------------------------------------

namespace {

struct ResolvedAxis {
  bool is_index = false;
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t step = 1;
  std::uint64_t count = 0;
  bool full = false;
};

struct ResolvedSelection {
  std::vector<ResolvedAxis> axes;
  std::vector<std::uint64_t> shape;
  std::uint64_t element_count = 1;
};

std::expected<ResolvedSelection, NcError> resolve_nc_selection(const NcVariable& v, const NcSliceInfo& s,
                                                               std::uint64_t numrecs) {
  std::vector<std::uint64_t> lengths;
  for (const auto& d : v.dimensions) lengths.push_back(d.length);
  if (v.is_record && !lengths.empty()) lengths[0] = numrecs;
  if (s.selections.size() != lengths.size()) {
    return std::unexpected(bad(fmt::format("selection has {} dimensions but variable '{}' has {}", s.selections.size(),
                                           v.name, lengths.size())));
  }
  ResolvedSelection r;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    const auto& e = s.selections[j];
    const std::uint64_t L = lengths[j];
    ResolvedAxis a;
    if (e.kind == NcSliceInfoElem::Kind::Slice) {
      if (e.step == 0) return std::unexpected(bad("slice step cannot be 0"));
      if (e.start > L) {
        return std::unexpected(
            bad(fmt::format("slice start {} out of bounds for dimension {} (size {})", e.start, j, L)));
      }
      std::uint64_t end = e.end == kSliceToEnd ? L : std::min(e.end, L);
      a.start = e.start;
      a.step = e.step;
      a.count = end > e.start ? (end - e.start - 1) / e.step + 1 : 0;
      a.full = e.start == 0 && end == L && e.step == 1;
      r.shape.push_back(a.count);
      auto m = checked_mul<std::uint64_t>(r.element_count, a.count);
      if (!m) return std::unexpected(bad("classic slice result element count exceeds platform usize"));
      r.element_count = *m;
    } else {
      if (e.index >= L) {
        return std::unexpected(bad(fmt::format("index {} out of bounds for dimension {} (size {})", e.index, j, L)));
      }
      a.is_index = true;
      a.index = e.index;
    }
    r.axes.push_back(a);
  }
  return r;
}

struct SlicePlan {
  std::vector<ResolvedAxis> axes;
  std::vector<std::uint64_t> strides;
  std::size_t outer_axes = 0;
  std::uint64_t block_elements = 1;
  std::uint64_t block_bytes = 0;
  std::uint64_t element_size = 1;
};

std::expected<std::vector<std::uint64_t>, NcError> classic_element_strides(const std::vector<std::uint64_t>& L,
                                                                           const char* quantity) {
  std::vector<std::uint64_t> s(L.size(), 1);
  for (std::size_t i = L.size(); i-- > 1;) {
    auto m = checked_mul<std::uint64_t>(s[i], L[i]);
    if (!m) return std::unexpected(bad(std::string(quantity) + " exceeds u64 capacity"));
    s[i - 1] = *m;
  }
  return s;
}

std::expected<SlicePlan, NcError> build_classic_slice_plan(const std::vector<std::uint64_t>& L,
                                                           std::vector<ResolvedAxis> axes, std::uint64_t S) {
  SlicePlan p;
  TESSOR_ASSIGN_OR_RETURN(auto strides, classic_element_strides(L, "classic slice stride"));
  p.strides = std::move(strides);
  std::size_t n = axes.size();
  std::size_t k = n;
  while (k > 0 && !axes[k - 1].is_index && axes[k - 1].full) --k;
  p.outer_axes = k;
  std::uint64_t be = 1;
  for (std::size_t i = k; i < n; ++i) {
    auto m = checked_mul<std::uint64_t>(be, L[i]);
    if (!m) return std::unexpected(bad("classic slice contiguous block element count exceeds u64 capacity"));
    be = *m;
  }
  p.block_elements = be;
  p.block_bytes = be;
  if (k != n && S != 1) {
    auto m = checked_mul<std::uint64_t>(be, S);
    if (!m) return std::unexpected(bad("classic slice contiguous block size in bytes exceeds u64 capacity"));
    p.block_bytes = *m;
  } else {
    p.block_bytes = be * S;
  }
  p.element_size = S;
  p.axes = std::move(axes);
  return p;
}

// Visits the selected positions of the outer axes in row-major order and
// appends one decoded block per position.
template <class Out>
std::expected<void, NcError> read_classic_slice_values(std::span<const std::byte> file, const std::string& name,
                                                       std::uint64_t base, const SlicePlan& p,
                                                       const ElementDecoder<Out>& el, std::vector<Out>& out) {
  const std::size_t outer = p.outer_axes;
  std::vector<std::uint64_t> j(outer, 0);
  for (std::size_t a = 0; a < outer; ++a) {
    if (!p.axes[a].is_index && p.axes[a].count == 0) return {};
  }
  const std::uint64_t N = file.size();
  while (true) {
    std::uint64_t o = 0;
    for (std::size_t a = 0; a < outer; ++a) {
      const auto& ax = p.axes[a];
      std::uint64_t pos;
      if (ax.is_index) {
        pos = ax.index;
      } else {
        auto m = checked_mul<std::uint64_t>(j[a], ax.step);
        if (!m) return std::unexpected(bad("classic slice coordinate exceeds u64 capacity"));
        auto s = checked_add<std::uint64_t>(*m, ax.start);
        if (!s) return std::unexpected(bad("classic slice coordinate exceeds u64"));
        pos = *s;
      }
      auto q = checked_mul<std::uint64_t>(pos, p.strides[a]);
      if (!q) return std::unexpected(bad("classic slice logical element offset exceeds u64 capacity"));
      auto no = checked_add<std::uint64_t>(o, *q);
      if (!no) return std::unexpected(bad("classic slice logical element offset exceeds u64"));
      o = *no;
    }
    auto b = checked_mul<std::uint64_t>(o, p.element_size);
    if (!b) return std::unexpected(bad("classic slice element byte offset exceeds u64 capacity"));
    auto first = checked_add<std::uint64_t>(*b, base);
    if (!first) return std::unexpected(bad("classic slice byte offset exceeds platform usize"));
    auto last = checked_add<std::uint64_t>(*first, p.block_bytes);
    if (!last) return std::unexpected(bad("classic slice byte range exceeds platform usize"));
    if (*last > N) return std::unexpected(bad(fmt::format("variable '{}' slice data extends beyond file", name)));
    el.append(file.data() + *first, static_cast<std::size_t>(p.block_elements), out);
    // advance the odometer over the outer slice axes
    bool advanced = false;
    for (std::size_t a = outer; a-- > 0;) {
      if (p.axes[a].is_index) continue;
      if (++j[a] < p.axes[a].count) {
        advanced = true;
        break;
      }
      j[a] = 0;
    }
    if (!advanced) return {};
  }
}

// What the per-record read of a record variable needs: the mapped file, the
// variable's name and first byte, the record stride, the plan of one record
// and the element decoder.
template <class Out>
struct ClassicRecordSource {
  std::span<const std::byte> file;
  const std::string& name;
  std::uint64_t begin;
  std::uint64_t stride;
  const SlicePlan& plan;
  const ElementDecoder<Out>& element;
};

// Appends the selection of one record of a record variable.
template <class Out>
std::expected<void, NcError> read_classic_record_slice(const ClassicRecordSource<Out>& s, std::uint64_t record,
                                                       std::vector<Out>& out) {
  auto off = checked_mul<std::uint64_t>(record, s.stride);
  std::optional<std::uint64_t> o = off ? checked_add<std::uint64_t>(*off, s.begin) : std::nullopt;
  if (!o) return std::unexpected(bad("classic record byte offset exceeds platform usize"));
  return read_classic_slice_values(s.file, s.name, *o, s.plan, s.element, out);
}

// The selection of v decoded into values of Out: the typed read of the
// variable's own element type, or that read with every value promoted to
// f64 as it is decoded (the same values, without holding both arrays).
template <class Out>
std::expected<base::NdArray<Out>, NcError> read_slice(const ClassicFile& cf, const NcVariable& v,
                                                      const NcSliceInfo& sel, const ElementDecoder<Out>& el) {
  const std::uint64_t E = el.size;
  TESSOR_ASSIGN_OR_RETURN(auto r, resolve_nc_selection(v, sel, v.is_record ? cf.numrecs : 0));
  const auto file = cf.bytes();
  // Distinct selected elements lie in distinct bytes of the file, so the
  // file length bounds the room worth reserving.
  auto reserve = static_cast<std::size_t>(std::min<std::uint64_t>(r.element_count, file.size() / E + 1));
  std::vector<std::uint64_t> lengths;
  for (const auto& d : v.dimensions) lengths.push_back(d.length);
  if (!v.is_record) {
    TESSOR_ASSIGN_OR_RETURN(auto plan, build_classic_slice_plan(lengths, r.axes, E));
    std::vector<Out> out;
    if (r.element_count > 0) {
      out.reserve(reserve);
      detail::advise_huge_pages(out);
      TESSOR_TRY(read_classic_slice_values(file, v.name, v.begin, plan, el, out));
    }
    return make_array(r.shape, std::move(out));
  }
  TESSOR_ASSIGN_OR_RETURN(auto stride, classic_record_stride(cf.root.variables));
  if (r.element_count == 0) return make_array<Out>(r.shape, {});
  std::vector<std::uint64_t> inner_shape(lengths.begin() + 1, lengths.end());
  std::vector<ResolvedAxis> inner_axes(r.axes.begin() + 1, r.axes.end());
  std::uint64_t per_record = 1;
  for (const auto& a : inner_axes) {
    if (a.is_index) continue;
    auto m = checked_mul<std::uint64_t>(per_record, a.count);
    if (!m) return std::unexpected(bad("classic slice result element count exceeds platform usize"));
    per_record = *m;
  }
  TESSOR_ASSIGN_OR_RETURN(auto plan, build_classic_slice_plan(inner_shape, inner_axes, E));
  const ResolvedAxis& first = r.axes[0];
  if (!first.is_index && first.count > 1) {
    // Consecutive records must not share bytes.
    auto inner_count = base::checked_product<std::uint64_t>(inner_shape);
    auto q = inner_count ? checked_mul<std::uint64_t>(*inner_count, E) : std::nullopt;
    if (!q || stride < *q) return std::unexpected(overlap_error(v, stride, q ? *q : 0));
  }
  std::vector<Out> out;
  out.reserve(reserve);
  detail::advise_huge_pages(out);
  const ClassicRecordSource<Out> source{file, v.name, v.begin, stride, plan, el};
  auto read_record = [&](std::uint64_t rec) { return read_classic_record_slice(source, rec, out); };
  if (first.is_index) {
    TESSOR_TRY(read_record(first.index));
  } else {
    for (std::uint64_t i = 0; i < first.count; ++i) {
      auto m = checked_mul<std::uint64_t>(i, first.step);
      if (!m) return std::unexpected(bad("classic record slice coordinate exceeds u64 capacity"));
      auto rec = checked_add<std::uint64_t>(*m, first.start);
      if (!rec) return std::unexpected(bad("classic record slice coordinate exceeds u64"));
      TESSOR_TRY(read_record(*rec));
    }
  }
  return make_array(r.shape, std::move(out));
}

}  // namespace

std::expected<base::NdArray<double>, NcError> classic_read_variable_slice_f64(const NcFile& file, std::string_view name,
                                                                              const NcSliceInfo& selection) {
  const ClassicFile& cf = *file.classic();
  const NcVariable* v = find_root_variable(cf, name);
  if (!v) return std::unexpected(NcError::variable_not_found(std::string(name)));
  TESSOR_TRY(require_numeric(v->dtype));
  return dispatch_numeric(v->dtype, [&](auto tag) { return read_slice(cf, *v, selection, kPromoted<decltype(tag)>); });
}

namespace {

template <class T>
constexpr NcTypeKind kind_of_element() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return NcTypeKind::Byte;
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return NcTypeKind::Short;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return NcTypeKind::Int;
  else if constexpr (std::is_same_v<T, float>)
    return NcTypeKind::Float;
  else if constexpr (std::is_same_v<T, double>)
    return NcTypeKind::Double;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return NcTypeKind::UByte;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return NcTypeKind::UShort;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return NcTypeKind::UInt;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return NcTypeKind::Int64;
  else
    return NcTypeKind::UInt64;
}

}  // namespace

template <class T>
TypedSlice<T> classic_read_typed_slice(const NcFile& file, const NcVariable& variable, const NcSliceInfo& selection) {
  const NcType wanted(kind_of_element<T>());
  if (!nc_type_eq(variable.dtype, wanted)) {
    return std::unexpected(NcError::type_mismatch(fmt_nc_type_debug(wanted), fmt_nc_type_debug(variable.dtype)));
  }
  const ClassicFile* cf = file.classic();
  if (!cf) return std::unexpected(bad("variable '" + variable.name + "' is not in a classic NetCDF file"));
  return read_slice(*cf, variable, selection, kTyped<T>);
}

template TypedSlice<std::int8_t> classic_read_typed_slice<std::int8_t>(const NcFile&, const NcVariable&,
                                                                       const NcSliceInfo&);
template TypedSlice<std::int16_t> classic_read_typed_slice<std::int16_t>(const NcFile&, const NcVariable&,
                                                                         const NcSliceInfo&);
template TypedSlice<std::int32_t> classic_read_typed_slice<std::int32_t>(const NcFile&, const NcVariable&,
                                                                         const NcSliceInfo&);
template TypedSlice<float> classic_read_typed_slice<float>(const NcFile&, const NcVariable&, const NcSliceInfo&);
template TypedSlice<double> classic_read_typed_slice<double>(const NcFile&, const NcVariable&, const NcSliceInfo&);
template TypedSlice<std::uint8_t> classic_read_typed_slice<std::uint8_t>(const NcFile&, const NcVariable&,
                                                                         const NcSliceInfo&);
template TypedSlice<std::uint16_t> classic_read_typed_slice<std::uint16_t>(const NcFile&, const NcVariable&,
                                                                           const NcSliceInfo&);
template TypedSlice<std::uint32_t> classic_read_typed_slice<std::uint32_t>(const NcFile&, const NcVariable&,
                                                                           const NcSliceInfo&);
template TypedSlice<std::int64_t> classic_read_typed_slice<std::int64_t>(const NcFile&, const NcVariable&,
                                                                         const NcSliceInfo&);
template TypedSlice<std::uint64_t> classic_read_typed_slice<std::uint64_t>(const NcFile&, const NcVariable&,
                                                                           const NcSliceInfo&);

}  // namespace varlume
