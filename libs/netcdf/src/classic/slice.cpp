// Classic hyperslab reads: a selection resolved against the variable's
// shape, a plan of contiguous runs, and the runs decoded from the mapped
// file, record by record for record variables.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/checked.hpp"
#include "base/ndarray.hpp"
#include "base/result.hpp"
#include "elements.hpp"
#include "memory.hpp"
#include "numeric_kind.hpp"
#include "varlume/classic.hpp"

namespace varlume {

// ---- hyperslabs -------------------------------------------------------------

namespace {

using namespace classic_detail;

// Reads a rectangular, possibly strided part of one variable into an array, either in its own
// element type or promoted to double. The selection is first checked against the dimension lengths
// and resolved to one ResolvedAxis per dimension. A SlicePlan then splits the axes into outer
// ones, which are walked position by position, and trailing whole ones, which are read as one
// contiguous block. For a record variable the plan covers a single record and is replayed at the
// byte offset of each selected record. Both entry points end in read_slice and differ in the
// element decoder they pass; offsets are computed with overflow checks, and each block is compared
// with the file size before it is decoded.
struct ResolvedAxis {
  // Chooses which fields count: when set, only index is used and the axis disappears from the
  // result shape; when clear, start, step and count describe the positions start + j * step for j
  // below count.
  bool is_index = false;
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t step = 1;
  std::uint64_t count = 0;
  // Set when the range takes the whole axis in steps of 1, which is what allows the axis to join a
  // contiguous block.
  bool full = false;
};

// axes has one entry per dimension, while shape has one per range. Over dimensions (4, 5, 6), the
// index 2, the whole second axis and 0 to 6 in steps of 4 give shape (5, 2) and element_count 10.
// If every axis is an index, shape is empty and element_count stays 1.
struct ResolvedSelection {
  std::vector<ResolvedAxis> axes;
  std::vector<std::uint64_t> shape;
  std::uint64_t element_count = 1;
};

std::expected<ResolvedSelection, NcError> resolve_nc_selection(const NcVariable& v, const NcSliceInfo& s,
                                                               std::uint64_t numrecs) {
  std::vector<std::uint64_t> lengths;
  for (const auto& d : v.dimensions) lengths.push_back(d.length);
  // The first axis of a record variable is measured in records, so its length is taken from the
  // file's record count.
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
      // A start equal to the length is allowed and selects nothing; only a start beyond it is an
      // error.
      if (e.start > L) {
        return std::unexpected(
            bad(fmt::format("slice start {} out of bounds for dimension {} (size {})", e.start, j, L)));
      }
      // An end past the axis is cut to its length without an error, unlike a start or an index
      // that is out of range.
      std::uint64_t end = e.end == kSliceToEnd ? L : std::min(e.end, L);
      a.start = e.start;
      a.step = e.step;
      // Rounds up without adding the step, which could overflow. Start 1, end 10 and step 4 give
      // (10 - 1 - 1) / 4 + 1 = 3, the positions 1, 5 and 9. The comparison keeps the unsigned
      // subtraction from wrapping when the range is empty.
      a.count = end > e.start ? (end - e.start - 1) / e.step + 1 : 0;
      a.full = e.start == 0 && end == L && e.step == 1;
      r.shape.push_back(a.count);
      auto m = checked_mul<std::uint64_t>(r.element_count, a.count);
      if (!m) return std::unexpected(bad("classic slice result element count exceeds platform usize"));
      r.element_count = *m;
    } else {
      // No index is valid on an axis of length 0, whereas a range over it is merely empty.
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

// strides and block_elements count elements; block_bytes is the same block in bytes of the file.
// Axes before outer_axes are visited one position at a time, and the axes from there on form the
// block.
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
  // Works backwards from the last axis, whose stride is 1: lengths (4, 5, 6) give strides (30, 6,
  // 1). The first length is never multiplied in, so it cannot cause an overflow here. An empty
  // list skips the loop.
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
  // Moves back from the last axis while axes are whole. Over (4, 5, 6), a partial first axis
  // followed by two whole ones leaves k = 1 and a block of 30 elements. The first index or partial
  // range from the end stops the search, so a whole axis in front of it stays an outer axis.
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
  // The unchecked product in the other branch cannot overflow, because there either the block is a
  // single element or S is 1.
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

// What a slice walk reads from: the mapped file, the variable's name (for
// messages), the plan, the byte offset its elements count from and the
// element decoder.
template <class Out>
struct ClassicSliceSource {
  std::span<const std::byte> file;
  // name, plan and element are references, so the objects behind them must live for the whole
  // walk.
  const std::string& name;
  const SlicePlan& plan;
  std::uint64_t base;
  const ElementDecoder<Out>& element;
};

// Appends the block of the trailing whole axes at element offset o.
template <class Out>
std::expected<void, NcError> read_classic_slice_block(std::uint64_t o, const ClassicSliceSource<Out>& s,
                                                      std::vector<Out>& out) {
  const SlicePlan& p = s.plan;
  // Turns the element offset into a byte range in three checked steps, since a wrapped sum could
  // land inside the file and pass the size test below.
  auto b = checked_mul<std::uint64_t>(o, p.element_size);
  if (!b) return std::unexpected(bad("classic slice element byte offset exceeds u64 capacity"));
  auto first = checked_add<std::uint64_t>(*b, s.base);
  if (!first) return std::unexpected(bad("classic slice byte offset exceeds platform usize"));
  auto last = checked_add<std::uint64_t>(*first, p.block_bytes);
  if (!last) return std::unexpected(bad("classic slice byte range exceeds platform usize"));
  // last is one past the final byte, so a block that ends exactly at the end of the file passes.
  // The test has to come before append, which receives a bare pointer and an element count and no
  // file limit.
  if (*last > s.file.size())
    return std::unexpected(bad(fmt::format("variable '{}' slice data extends beyond file", s.name)));
  s.element.append(s.file.data() + *first, static_cast<std::size_t>(p.block_elements), out);
  return {};
}

// Visits the selected positions of the outer axes from axis a on, in
// row-major order, and appends one block per position; o is the element
// offset that the axes before a select.
template <class Out>
std::expected<void, NcError> walk_classic_slice(std::size_t a, std::uint64_t o, const ClassicSliceSource<Out>& s,
                                                std::vector<Out>& out) {
  const SlicePlan& p = s.plan;
  const auto offset_exceeds = [] { return std::unexpected(bad("classic slice logical element offset exceeds u64")); };
  const auto product_exceeds = [] {
    return std::unexpected(bad("classic slice logical element offset exceeds u64 capacity"));
  };
  // Folds a run of index axes into the offset in a loop, as each has a single position and needs
  // no level of recursion.
  for (; a < p.outer_axes && p.axes[a].is_index; ++a) {
    auto q = checked_mul<std::uint64_t>(p.axes[a].index, p.strides[a]);
    if (!q) return product_exceeds();
    auto next = checked_add<std::uint64_t>(o, *q);
    if (!next) return offset_exceeds();
    o = *next;
  }
  // Reached when no range is left among the outer axes, for example when every axis is an index or
  // the whole variable is selected. Exactly one block is then read.
  if (a == p.outer_axes) return read_classic_slice_block(o, s, out);
  const ResolvedAxis& ax = p.axes[a];
  // The last outer axis reads its blocks itself rather than through one
  // more level of the walk.
  const bool last = a + 1 == p.outer_axes;
  // Goes through the positions in ascending order, which gives the output its row-major order.
  // With stride 30, start 1, step 2 and count 2, the blocks start at o + 30 and o + 90.
  for (std::uint64_t j = 0; j < ax.count; ++j) {
    auto m = checked_mul<std::uint64_t>(j, ax.step);
    if (!m) return std::unexpected(bad("classic slice coordinate exceeds u64 capacity"));
    auto pos = checked_add<std::uint64_t>(*m, ax.start);
    if (!pos) return std::unexpected(bad("classic slice coordinate exceeds u64"));
    auto q = checked_mul<std::uint64_t>(*pos, p.strides[a]);
    if (!q) return product_exceeds();
    auto next = checked_add<std::uint64_t>(o, *q);
    if (!next) return offset_exceeds();
    if (last) {
      TESSOR_TRY(read_classic_slice_block(*next, s, out));
    } else {
      // Also taken when only index axes follow this one; the next level folds them and reads one
      // block. The depth is limited by the number of outer ranges.
      TESSOR_TRY(walk_classic_slice(a + 1, *next, s, out));
    }
  }
  return {};
}

// Appends the values the plan selects, in row-major order of the selection.
template <class Out>
std::expected<void, NcError> read_classic_slice_values(std::span<const std::byte> file, const std::string& name,
                                                       std::uint64_t base, const SlicePlan& p,
                                                       const ElementDecoder<Out>& el, std::vector<Out>& out) {
  return walk_classic_slice<Out>(0, 0, ClassicSliceSource<Out>{file, name, p, base, el}, out);
}

// What the per-record read of a record variable needs: the mapped file, the
// variable's name and first byte, the record stride, the plan of one record
// and the element decoder.
template <class Out>
struct ClassicRecordSource {
  std::span<const std::byte> file;
  const std::string& name;
  std::uint64_t begin;
  // Distance in bytes from one record of this variable to its next, which takes in the data that
  // other record variables store in between.
  std::uint64_t stride;
  const SlicePlan& plan;
  const ElementDecoder<Out>& element;
};

// Appends the selection of one record of a record variable.
template <class Out>
std::expected<void, NcError> read_classic_record_slice(const ClassicRecordSource<Out>& s, std::uint64_t record,
                                                       std::vector<Out>& out) {
  auto off = checked_mul<std::uint64_t>(record, s.stride);
  // An overflow in the product or in the sum ends in the same empty value, so one test covers
  // both. With begin 200 and stride 40, record 3 starts at byte 320.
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
  // The width of an element as stored, not of Out: an Int read as double still advances 4 bytes
  // per element in the file. It also divides the file size below, so it must not be 0.
  const std::uint64_t E = el.size;
  // The record count matters only to record variables, so the others pass 0, which the resolver
  // does not look at.
  TESSOR_ASSIGN_OR_RETURN(auto r, resolve_nc_selection(v, sel, v.is_record ? cf.numrecs : 0));
  const auto file = cf.bytes();
  // Distinct selected elements lie in distinct bytes of the file, so the
  // file length bounds the room worth reserving.
  auto reserve = static_cast<std::size_t>(std::min<std::uint64_t>(r.element_count, file.size() / E + 1));
  std::vector<std::uint64_t> lengths;
  for (const auto& d : v.dimensions) lengths.push_back(d.length);
  if (!v.is_record) {
    // Built even when nothing is selected, so a shape whose strides overflow is reported in either
    // case.
    TESSOR_ASSIGN_OR_RETURN(auto plan, build_classic_slice_plan(lengths, r.axes, E));
    std::vector<Out> out;
    // An empty selection reads nothing and is never compared with the file size. It still returns
    // an array with the resolved shape, zeros included.
    if (r.element_count > 0) {
      out.reserve(reserve);
      // Called once the buffer has been reserved and before any value is written to it.
      detail::advise_huge_pages(out);
      TESSOR_TRY(read_classic_slice_values(file, v.name, v.begin, plan, el, out));
    }
    return make_array(r.shape, std::move(out));
  }
  // The stride depends on all root variables, because the file interleaves them record by record.
  // An error in it is returned even for an empty selection.
  TESSOR_ASSIGN_OR_RETURN(auto stride, classic_record_stride(cf.root.variables));
  if (r.element_count == 0) return make_array<Out>(r.shape, {});
  // Skipping the first entry needs at least one dimension, which holds because the header parser
  // sets is_record only when some dimension is unlimited.
  std::vector<std::uint64_t> inner_shape(lengths.begin() + 1, lengths.end());
  std::vector<ResolvedAxis> inner_axes(r.axes.begin() + 1, r.axes.end());
  std::uint64_t per_record = 1;
  for (const auto& a : inner_axes) {
    if (a.is_index) continue;
    auto m = checked_mul<std::uint64_t>(per_record, a.count);
    if (!m) return std::unexpected(bad("classic slice result element count exceeds platform usize"));
    per_record = *m;
  }
  // The record axis is left out of the plan because neighbouring records are a stride apart and
  // not contiguous. Even a selection of all records is therefore read one record at a time.
  TESSOR_ASSIGN_OR_RETURN(auto plan, build_classic_slice_plan(inner_shape, inner_axes, E));
  const ResolvedAxis& first = r.axes[0];
  // A single record has no neighbour to overlap, so the test is needed only for two or more.
  if (!first.is_index && first.count > 1) {
    // Consecutive records must not share bytes.
    auto inner_count = base::checked_product<std::uint64_t>(inner_shape);
    // Measures the whole record, not just the selected part. An inner shape of (10) with 4-byte
    // elements needs a stride of at least 40. If the product overflows, the record cannot fit any
    // stride, and the error is given 0 as its size.
    auto q = inner_count ? checked_mul<std::uint64_t>(*inner_count, E) : std::nullopt;
    if (!q || stride < *q) return std::unexpected(overlap_error(v, stride, q ? *q : 0));
  }
  std::vector<Out> out;
  out.reserve(reserve);
  detail::advise_huge_pages(out);
  const ClassicRecordSource<Out> source{file, v.name, v.begin, stride, plan, el};
  // Each call appends to the same vector, so the order of the calls is the order of the records in
  // the result.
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
  // An index on the record axis has already been dropped from the shape, so one chosen record
  // yields an array with one dimension fewer than the variable.
  return make_array(r.shape, std::move(out));
}

}  // namespace

std::expected<base::NdArray<double>, NcError> classic_read_variable_slice_f64(const NcFile& file, std::string_view name,
                                                                              const NcSliceInfo& selection) {
  const ClassicFile& cf = *file.classic();
  const NcVariable* v = find_root_variable(cf, name);
  if (!v) return std::unexpected(NcError::variable_not_found(std::string(name)));
  // Turns away types that are not numeric before the dispatch, which needs a number type to choose
  // a decoder.
  TESSOR_TRY(require_numeric(v->dtype));
  // The tag carries the stored type, which selects the matching promoting decoder at compile time.
  // A double cannot hold every 64-bit integer: 2^53 + 1, for instance, has no exact value.
  return dispatch_numeric(v->dtype, [&](auto tag) { return read_slice(cf, *v, selection, kPromoted<decltype(tag)>); });
}

namespace {

// Any T not named in the chain falls through to UInt64, so a new element type needs its own
// branch. No T maps to Char.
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

// Takes the variable itself, not a name, and does no lookup. The type is compared before the file
// kind, so a mismatch in T is reported first. Values are never converted: T must be exactly the
// stored type, and other number types go through the f64 read.
template <class T>
TypedSlice<T> classic_read_typed_slice(const NcFile& file, const NcVariable& variable, const NcSliceInfo& selection) {
  const NcType wanted(kind_of_element<T>());
  if (!nc_type_eq(variable.dtype, wanted)) {
    return std::unexpected(NcError::type_mismatch(fmt_nc_type_debug(wanted), fmt_nc_type_debug(variable.dtype)));
  }
  // The pointer is null when the file is not a classic one, and that becomes an error here.
  const ClassicFile* cf = file.classic();
  if (!cf) return std::unexpected(bad("variable '" + variable.name + "' is not in a classic NetCDF file"));
  return read_slice(*cf, variable, selection, kTyped<T>);
}

// The template body is visible only in this source file, so callers elsewhere can link only to the
// ten instantiations listed here. They match the types kind_of_element tells apart, and a further
// type needs an entry in both places.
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
