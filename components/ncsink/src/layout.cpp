/*
 * Computes where each variable's data lies and refuses schemas that the chosen format cannot hold.
 * Sizes come first, because the header encoder and both data sections need the slots; then the
 * header is measured, fixed variables are placed after it, and one record is laid out behind them.
 * The format limits are tested last, on the finished offsets. Additions and multiplications that
 * could pass 64 bits end in a capacity error, not in a wrapped offset.
 */
#include "ncsink/layout.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/checked.hpp"
#include "ncsink/header.hpp"

namespace ncsink {
namespace {

constexpr std::uint64_t kMax32 = 4294967295ULL;

// Rounds up to a multiple of four: 5 becomes 8 and 8 stays 8. The result is none when adding 3
// would overflow.
std::optional<std::uint64_t> round4(std::uint64_t n) {
  auto r = base::checked_add<std::uint64_t>(n, 3);
  if (!r) return std::nullopt;
  return *r & ~std::uint64_t{3};
}

}  // namespace

std::expected<ClassicLayout, NcWriteError> compute_classic_layout(const ClassicSchema& schema) {
  const auto& vars = schema.variables();
  const auto& dims = schema.dimensions();
  ClassicLayout layout;
  layout.slots.reserve(vars.size());

  // 1. Slots.
  std::uint64_t record_ordinal = 0;
  for (const VariableDef& v : vars) {
    VariableSlot s;
    s.is_record = schema.is_record_variable(v);
    s.record_ordinal = record_ordinal;
    std::uint64_t count = 1;
    // A record variable skips its first dimension, so the count covers one record. With dimensions
    // (unlimited, 3, 5) of shorts that is 15 elements, 30 bytes, and a vsize of 32. A scalar never
    // enters the loop and keeps a count of 1. The ids index dims unchecked, so they must be valid
    // already.
    for (std::size_t p = s.is_record ? 1 : 0; p < v.dimension_ids.size(); ++p) {
      auto next = base::checked_mul(count, dims[v.dimension_ids[p]].length);
      if (!next)
        return std::unexpected(capacity_error(fmt::format("variable '{}' element count overflows 64 bits", v.name)));
      count = *next;
    }
    s.element_count = count;
    auto bytes = base::checked_mul<std::uint64_t>(count, element_size(v.type));
    auto vsize = bytes ? round4(*bytes) : std::nullopt;
    if (!bytes || !vsize)
      return std::unexpected(capacity_error(fmt::format("variable '{}' byte size overflows 64 bits", v.name)));
    s.byte_size = *bytes;
    s.vsize = *vsize;
    if (s.is_record) ++record_ordinal;
    layout.slots.push_back(s);
  }
  layout.record_variable_count = record_ordinal;
  // The classic format drops the padding between records when there is exactly one record
  // variable. With none the flag is true but has no slices to act on.
  layout.pad_record_slices = record_ordinal != 1;

  // 2. Header length: every field has a fixed width, so begins and the
  // record count do not change it.
  layout.header_length = encode_classic_header(schema, layout.slots, 0).size();

  // 3. Fixed-size section.
  std::uint64_t offset = layout.header_length;
  for (VariableSlot& s : layout.slots) {
    if (s.is_record) continue;
    // The header and each vsize are multiples of four, so every fixed variable and the record
    // section start on a four-byte boundary.
    s.begin = offset;
    auto next = base::checked_add(offset, s.vsize);
    if (!next) return std::unexpected(capacity_error("fixed data section size overflows 64 bits"));
    offset = *next;
  }
  layout.record_start = offset;

  // 4. Record section.
  std::uint64_t record_offset = 0;
  for (VariableSlot& s : layout.slots) {
    if (!s.is_record) continue;
    // This sum may wrap, which is defined for unsigned values; the checked addition below repeats
    // it and returns an error before a wrapped begin can be used.
    s.begin = layout.record_start + record_offset;
    // Two record variables with 3 and 6 bytes per record step by 4 and 8, giving a record size of
    // 12. A lone one with 6 bytes steps by 6.
    const std::uint64_t step = layout.pad_record_slices ? s.vsize : s.byte_size;
    auto next = base::checked_add(record_offset, step);
    auto begin_ok = base::checked_add(layout.record_start, record_offset);
    if (!next || !begin_ok) return std::unexpected(capacity_error("record size overflows 64 bits"));
    record_offset = *next;
  }
  layout.record_size = record_offset;

  const NcFormat f = schema.format();
  // 5. CDF-1's 32-bit offsets.
  if (f == NcFormat::Classic) {
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (layout.slots[i].begin > kMax32)
        return std::unexpected(capacity_error(
            fmt::format("variable '{}' starts at byte {} which does not fit CDF-1's 32-bit begin field; write this "
                        "file as CDF-2 (NcFormat::Offset64) or CDF-5",
                        vars[i].name, layout.slots[i].begin)));
    }
    // An overflowing sum is replaced by the largest 64-bit value so that the comparison below
    // refuses it. The end covers the fixed section and one record, as the record count is not
    // known yet.
    const std::uint64_t end =
        base::checked_add(layout.record_start, layout.record_size).value_or(std::numeric_limits<std::uint64_t>::max());
    if (end > kMax32)
      return std::unexpected(capacity_error(
          fmt::format("the data section ends at byte {}, past CDF-1's 32-bit offset limit of {}; write this file as "
                      "CDF-2 (NcFormat::Offset64) or CDF-5",
                      end, kMax32)));
  }

  // 6. The per-variable size limit of CDF-1 and CDF-2.
  if (f != NcFormat::Cdf5) {
    const bool has_records = layout.record_variable_count > 0;
    std::optional<std::size_t> last_fixed, last_record;
    // The conditional picks which of the two optionals is assigned, so after the loop each holds
    // the last index of its kind, or none.
    for (std::size_t i = 0; i < vars.size(); ++i) (layout.slots[i].is_record ? last_record : last_fixed) = i;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const VariableSlot& s = layout.slots[i];
      if (s.byte_size <= kClassicVariableSizeLimit) continue;
      bool allowed;
      // Without record variables the last fixed variable may be oversized, as no data follows it.
      // Once there is a record variable, the record section follows the fixed data, so only the
      // last record variable gets the exception and an oversized fixed one is refused even when it
      // is last.
      if (!has_records) {
        allowed = last_fixed && i == *last_fixed;
      } else {
        allowed = s.is_record && last_record && i == *last_record;
      }
      if (allowed) continue;
      return std::unexpected(capacity_error(
          fmt::format("{} '{}' needs {} bytes, past the {} limit of {}; only the last such variable may exceed it. "
                      "Write this file as CDF-5 (NcFormat::Cdf5), or move the variable last",
                      s.is_record ? "one record of variable" : "variable", vars[i].name, s.byte_size, format_name(f),
                      kClassicVariableSizeLimit)));
    }
  }
  return layout;
}

}  // namespace ncsink
