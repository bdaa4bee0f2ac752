// Classic data reads: variable layout (blocks, record stride, slabs), whole
// reads and char rows. Values are decoded big-endian straight from the
// mapped file and promoted to f64; the hyperslab reads are in slice.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/checked.hpp"
#include "base/ndarray.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "elements.hpp"
#include "memory.hpp"
#include "numeric_kind.hpp"
#include "varlume/classic.hpp"

namespace varlume {
namespace {

using namespace classic_detail;

// The bytes of a non-record variable's block, after its four checks.
std::expected<std::span<const std::byte>, NcError> variable_block(const ClassicFile& cf, const NcVariable& v,
                                                                  std::uint64_t elem) {
  // A variable without dimensions counts as one element here, so its block is a single value.
  TESSOR_ASSIGN_OR_RETURN(auto n, nc_variable_element_count(v));
  std::uint64_t b = n;
  if (elem != 1) {
    auto bb = checked_mul<std::uint64_t>(n, elem);
    if (!bb) return std::unexpected(bad(fmt::format("variable '{}' size in bytes exceeds platform usize", v.name)));
    b = *bb;
  }
  // The sum is checked because a huge begin could otherwise wrap to a small end and pass the
  // comparison with the file length.
  auto end = checked_add<std::uint64_t>(v.begin, b);
  if (!end) return std::unexpected(bad(fmt::format("variable '{}' byte range exceeds platform usize", v.name)));
  const std::uint64_t len = cf.bytes().size();
  // A block may end exactly at the end of the file: begin 100 and size 24 need a file of at least
  // 124 bytes.
  if (*end > len) {
    return std::unexpected(bad(fmt::format("variable '{}' data extends beyond file: offset={}, size={}, file_len={}",
                                           v.name, v.begin, b, len)));
  }
  // The result is a view into the file's bytes, not a copy, so it must not outlive them.
  return cf.bytes().subspan(v.begin, b);
}

// The record layout of a record variable, checked before any data is read.
struct RecordLayout {
  // Bytes from one record's slab to the same variable's slab in the next record.
  std::uint64_t stride = 0;            // S
  // Elements in one slab; never 0, see record_layout.
  std::uint64_t per_record = 0;        // P
  // per_record times the element size, without padding.
  std::uint64_t per_record_bytes = 0;  // Q
  // numrecs times per_record, the number of elements a whole read collects.
  std::uint64_t total = 0;             // Tc
  std::vector<std::uint64_t> shape;    // numrecs, then the other lengths
};

// Gives the file offset of record r's slab, begin + r * stride, once the whole slab is known to
// lie in the file. With begin 80, stride 16, 12 bytes per record and r 3, the slab runs from 128
// to 140, so file_len must be at least 140.
std::expected<std::uint64_t, NcError> slab_offset(const NcVariable& v, const RecordLayout& l, std::uint64_t r,
                                                  std::uint64_t file_len) {
  auto step = checked_mul<std::uint64_t>(r, l.stride);
  // An overflow in the product or in the sum leaves this empty, and both give the same message.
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
  // Without this, numrecs - 1 below would wrap to the largest u64.
  if (numrecs == 0) return std::nullopt;
  if (slab_offset(v, l, numrecs - 1, file_len)) return std::nullopt;
  std::uint64_t lo = 0, hi = numrecs - 1;  // hi fails
  // Every record below lo passes and hi fails, so the loop closes in on the first failure. With 10
  // records of which 0 to 5 fit, mid takes 4, 7, 6 and 5, and lo ends at 6.
  while (lo < hi) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    if (slab_offset(v, l, mid, file_len))
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo equals hi here and that record fails, so the result does hold an error to take.
  return slab_offset(v, l, lo, file_len).error();
}

// Joins the stride shared by all record variables of the root with this variable's own sizes. The
// first dimension is taken as the record dimension: its length is ignored and numrecs is used
// instead.
std::expected<RecordLayout, NcError> record_layout(const ClassicFile& cf, const NcVariable& v, std::uint64_t elem) {
  RecordLayout l;
  TESSOR_ASSIGN_OR_RETURN(auto s, classic_record_stride(cf.root.variables));
  l.stride = s;
  if (v.dimensions.empty()) return std::unexpected(bad("record variable must have at least one dimension"));
  l.shape.push_back(cf.numrecs);
  // A variable with only the record dimension keeps this 1, one element per record.
  std::uint64_t p = 1;
  for (std::size_t i = 1; i < v.dimensions.size(); ++i) {
    l.shape.push_back(v.dimensions[i].length);
    p *= v.dimensions[i].length;  // unchecked: the array build refuses an overflowing shape
  }
  // A zero length among the other dimensions still counts as one element per record. Lengths {5
  // records, 0} give per_record 1 and total 5 although the shape holds no values; the readers
  // notice this by comparing total with the count of the shape.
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
    // The block is exactly count * E bytes, so the division leaves no remainder.
    out.reserve(block.size() / E);
    // Must come after reserve and before append: the hint applies to the reserved capacity, and it
    // helps only for pages that have not been written yet.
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
    // Whether this succeeds is up to make_array: an empty list fits a shape with a zero length,
    // while an overflowing shape is refused.
    return make_array<double>(l.shape, std::vector<double>(0));
  }
  if (err) return std::unexpected(*err);
  // With several record variables the stride is summed from their record_size fields, while the
  // slab size comes from the dimension lengths, so the two can disagree. A stride below the slab
  // size would make neighbouring records share bytes. A single record has no neighbour and is let
  // through.
  if (cf.numrecs > 1 && l.stride < l.per_record_bytes)
    return std::unexpected(overlap_error(v, l.stride, l.per_record_bytes));
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(l.total));
  detail::advise_huge_pages(out);
  for (std::uint64_t r = 0; r < cf.numrecs; ++r) {
    std::uint64_t o = v.begin + r * l.stride;  // checked by first_bad_record
    // Ranges below 1 MiB return at once from this call, so small slabs cost no system call each.
    detail::prefault_mapped(cf.bytes().data() + o, static_cast<std::size_t>(l.per_record_bytes));
    // Appends only this variable's elements; padding and the other variables' slabs between two
    // records are skipped. After the last record, out holds l.total values.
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
  // Starting at 1 gives a scalar one element, and a zero length makes the count 0. Lengths are
  // multiplied in order, so an overflow reached before a zero length is still an error.
  std::uint64_t n = 1;
  for (const auto& d : v.dimensions) {
    auto m = checked_mul<std::uint64_t>(n, d.length);
    if (!m) return std::unexpected(bad("variable element count exceeds u64 capacity"));
    n = *m;
  }
  return n;
}

// Computes the distance between two records, which is the sum of the slabs of all record
// variables, each padded to 4 bytes. A sole record variable is packed without padding. Three
// shorts per record give a stride of 6 when alone, but 8 + 4 = 12 beside a second record variable
// with a record_size of 4.
std::expected<std::uint64_t, NcError> classic_record_stride(std::span<const NcVariable> variables) {
  const NcVariable* only = nullptr;
  std::size_t count = 0;
  for (const auto& v : variables) {
    if (v.is_record) {
      ++count;
      // Ends up at the last record variable, so it is meaningful only when count is 1.
      only = &v;
    }
  }
  if (count == 0) return 0;
  auto overflow = [] { return std::unexpected(bad("record stride overflows u64")); };
  if (count == 1) {
    // Worked out from the type and the lengths instead of record_size, so that no padding gets in.
    std::uint64_t s = nc_type_size(only->dtype);
    // Starts at 1 to leave out the record dimension.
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
    // The outer % 4 keeps multiples of 4 as they are: a size of 6 gets 2 bytes added, a size of 8
    // gets 0 and not 4.
    auto padded = checked_add<std::uint64_t>(v.record_size, (4 - v.record_size % 4) % 4);
    if (!padded) return overflow();
    auto t = checked_add<std::uint64_t>(total, *padded);
    if (!t) return overflow();
    total = *t;
  }
  return total;
}

// Checks that the data of every root variable lies within the file, using the same layout checks
// as the reads but decoding no values. The first failing variable, in list order, decides the
// error.
std::expected<void, NcError> classic_check_data_extent(const NcFile& file) {
  const ClassicFile* cf = file.classic();
  // A file that is not classic has nothing to check here and succeeds.
  if (cf == nullptr) return {};
  const std::uint64_t len = cf->bytes().size();
  for (const auto& v : cf->root.variables) {
    const std::uint64_t elem = nc_type_size(v.dtype);
    if (!v.is_record) {
      TESSOR_ASSIGN_OR_RETURN(auto n, nc_variable_element_count(v));
      // variable_block would still compare begin with the file length for zero bytes, so an empty
      // variable placed past the end would fail without this skip.
      if (n == 0 || elem == 0) continue;  // nothing stored
      TESSOR_TRY(variable_block(*cf, v, elem));
      continue;
    }
    // Records up to the header's count; a record of no values stores nothing.
    bool empty = cf->numrecs == 0 || elem == 0;
    // Starts at 1 because the record dimension is covered by numrecs.
    for (std::size_t i = 1; i < v.dimensions.size(); ++i) empty = empty || v.dimensions[i].length == 0;
    // Needed before record_layout, which turns a product of zero into one element and would demand
    // room for data that is not stored.
    if (empty) continue;
    TESSOR_ASSIGN_OR_RETURN(auto l, record_layout(*cf, v, elem));
    if (auto err = first_bad_record(v, l, cf->numrecs, len)) return std::unexpected(*err);
  }
  return {};
}

// ---- whole reads ----------------------------------------------------------------

std::expected<base::NdArray<double>, NcError> classic_read_variable_f64(const NcFile& file, std::string_view name) {
  // The caller must pass a classic file, since the pointer is used without a test.
  const ClassicFile& cf = *file.classic();
  const NcVariable* v = find_root_variable(cf, name);
  if (!v) return std::unexpected(NcError::variable_not_found(std::string(name)));
  // Refuses other types before the dispatch, so no layout is computed for them.
  TESSOR_TRY(require_numeric(v->dtype));
  // The tag's type stands for the stored element type and selects the matching entry of kPromoted,
  // so read_whole itself needs no template.
  return dispatch_numeric(v->dtype, [&](auto tag) { return read_whole(cf, *v, kPromoted<decltype(tag)>); });
}

// Copies the raw bytes of a variable, treating each element as one byte. The type is not tested
// here, so callers check it first, as the u8 and string readers do. Layout checks and their order
// match read_whole.
std::expected<base::NdArray<std::uint8_t>, NcError> classic_read_variable_bytes(const NcFile& file,
                                                                                const NcVariable& v) {
  const ClassicFile& cf = *file.classic();
  if (!v.is_record) {
    TESSOR_ASSIGN_OR_RETURN(auto block, variable_block(cf, v, 1));
    std::vector<std::uint64_t> shape;
    for (const auto& d : v.dimensions) shape.push_back(d.length);
    std::vector<std::uint8_t> out(block.size());
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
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
    // With one-byte elements per_record is also the slab size in bytes, so the slabs are closed up
    // in the result. With per_record 3 and stride 4, record 2 is copied from begin + 8 to out + 6,
    // which drops the padding byte.
    std::memcpy(out.data() + r * l.per_record, cf.bytes().data() + v.begin + r * l.stride,
                static_cast<std::size_t>(l.per_record));
  }
  return make_array(l.shape, std::move(out));
}

std::expected<base::NdArray<std::uint8_t>, NcError> classic_read_variable_u8(const NcFile& file,
                                                                             std::string_view name) {
  const NcVariable* v = find_root_variable(*file.classic(), name);
  if (!v) return std::unexpected(NcError::variable_not_found(std::string(name)));
  // Signed bytes and chars are refused as well, although they also take one byte each.
  if (v->dtype.kind != NcTypeKind::UByte) {
    return std::unexpected(NcError::type_mismatch("UByte", fmt_nc_type_debug(v->dtype)));
  }
  return classic_read_variable_bytes(file, *v);
}

// Reads the whole variable as bytes and cuts it into texts along the last dimension. A shape of
// {2, 3, 8} gives 6 texts of up to 8 characters, in row-major order.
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
    // Only NULs at the end are removed, after the conversion; NULs inside the text and trailing
    // spaces stay.
    std::string t = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(p), n));
    while (!t.empty() && t.back() == '\0') t.pop_back();
    return t;
  };
  // With no dimension or just one, all bytes form a single text, even when that dimension counts
  // records.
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
  // Every row pointer below relies on this check, because it ensures rows * width bytes are really
  // there.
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
  // width is at least 1 here, so rows cannot exceed the number of bytes already read, which bounds
  // this allocation.
  out.reserve(static_cast<std::size_t>(rows));
  for (std::uint64_t k = 0; k < rows; ++k)
    out.push_back(text_of(h.data() + k * width, static_cast<std::size_t>(width)));
  return out;
}

}  // namespace varlume
