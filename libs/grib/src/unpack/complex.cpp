// Complex packing and complex packing with spatial differencing.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "unpack/bits.hpp"
#include "memory.hpp"
#include "packel/unpack.hpp"
#include "failure.hpp"

namespace packel {
namespace {

using Text = std::string;

// The group descriptors where they lie in the payload, read one at a time
// and never gathered: their declared number costs no memory, and is held to
// the bits Section 7 has for it before anything is sized by it.
struct Groups {
  // The three bit positions below count from the start of these bytes, the same origin the reader
  // uses, so a position saved from the reader can index them directly.
  Bytes bytes;
  std::uint64_t count = 0;
  std::uint64_t refs_at = 0, widths_at = 0, lengths_at = 0;  // bit positions
  unsigned ref_bits = 0, width_bits = 0, length_bits = 0;
  std::uint64_t width_reference = 0, length_reference = 0, length_increment = 0, last_length = 0;

  // Field k starts k * bits after the table's start. Width 0 has to be answered here because
  // extract_bits takes 1 to 64 bits; it reads as 0, which leaves just the reference value in
  // width() and length().
  [[nodiscard]] std::uint64_t field(std::uint64_t at, std::uint64_t k, unsigned bits) const noexcept {
    return bits == 0 ? 0 : detail::extract_bits(bytes.data(), bytes.size(), at + k * bits, bits);
  }
  [[nodiscard]] std::uint64_t ref(std::uint64_t k) const noexcept { return field(refs_at, k, ref_bits); }
  [[nodiscard]] std::uint64_t width(std::uint64_t k) const noexcept {
    return field(widths_at, k, width_bits) + width_reference;
  }
  // With a reference of 10, an increment of 2 and a coded 3 the length is 3 * 2 + 10 = 16. The
  // last group's coded length still takes up its place in the table but is ignored in favour of
  // last_length.
  [[nodiscard]] std::uint64_t length(std::uint64_t k) const noexcept {
    if (k + 1 == count) return last_length;
    return field(lengths_at, k, length_bits) * length_increment + length_reference;
  }
};

// Items of all groups: the value (reference + raw, wrapping) and, when
// missing values are managed, a missing flag per item.
struct Items {
  std::vector<std::uint64_t> values;
  std::vector<std::uint8_t> missing;  // empty when management is 0
};

// Whether `count` fields of `bits` bits each fit in the reader's remaining
// bits; where they do not, the refusal the bit reader gives when it is asked
// for the first field that does not fit. The reader moves past them.
std::expected<void, Text> take_fields(PackedBitReader& r, std::uint64_t count, unsigned bits) {
  if (count == 0 || bits == 0) return {};
  if (bits > 64) return std::unexpected(fmt::format("cannot read {} bits into u64", bits));
  const std::uint64_t left = r.remaining();
  // Dividing avoids the overflow that count * bits could have for a large declared count; once
  // this check passes, the product is at most `left`. With 20 bits left, 3 fields of 8 are refused
  // since 20 / 8 = 2, and the message reports the 4 bits that remain after two fields.
  if (left / bits < count) {
    return std::unexpected(
        fmt::format("truncated packed payload: requested {} bits with {} remaining", bits, left % bits));
  }
  r.skip(count * bits);
  return {};
}

// The tables lie in the order references, widths, lengths, each starting on a byte boundary. On
// success the reader stands at the first group's values, where read_items goes on. `mismatch` is a
// runtime format string that needs two placeholders: the sum of the lengths, then the declared
// count.
std::expected<void, Text> read_descriptors(PackedBitReader& r, const Grib2DataRepresentation& s5, Groups& g,
                                           const char* mismatch) {
  const std::uint64_t ng = s5.number_of_groups;
  const std::uint64_t n5 = s5.number_of_values;
  // Every group holds at least one value in any real field; more groups
  // than values can only come from damaged data.
  if (ng > n5) return std::unexpected(fmt::format("complex packing declares {} groups for {} values", ng, n5));
  g.bytes = r.bytes();
  g.count = ng;
  g.ref_bits = s5.bits_per_value;
  g.width_bits = s5.group_width_bits;
  g.length_bits = s5.group_length_bits;
  g.width_reference = s5.group_width_reference;
  g.length_reference = s5.group_length_reference;
  g.length_increment = s5.group_length_increment;
  g.last_length = s5.last_group_length;
  g.refs_at = r.position();
  TESSOR_TRY(take_fields(r, ng, g.ref_bits));
  r.align_to_byte();
  g.widths_at = r.position();
  TESSOR_TRY(take_fields(r, ng, g.width_bits));
  r.align_to_byte();
  g.lengths_at = r.position();
  TESSOR_TRY(take_fields(r, ng, g.length_bits));
  r.align_to_byte();
  // read_items writes by index into arrays of exactly N5 items and relies on this sum to stay
  // inside them. The sum is therefore checked for wrapping, as a wrapped total could equal N5 by
  // chance. After an overflow the adding stops and the message shows the largest 64-bit value.
  std::uint64_t sum = 0;
  bool overflow = false;
  for (std::uint64_t k = 0; k < ng; ++k) overflow = overflow || __builtin_add_overflow(sum, g.length(k), &sum);
  if (overflow || sum != n5) {
    return std::unexpected(
        fmt::format(fmt::runtime(mismatch), overflow ? std::numeric_limits<std::uint64_t>::max() : sum, n5));
  }
  return {};
}

// The 64-bit case stands apart because shifting a 64-bit value by 64 is undefined. 8 bits give
// 255, and 0 bits give 0.
std::uint64_t all_ones(unsigned bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

// The group values' bits, group by group as they are read: the refusal of
// the first read that would not be there, before anything is sized by N5.
std::expected<void, Text> check_item_bits(const PackedBitReader& r, const Groups& g) {
  // Works on a copy, so the caller's reader stays at the first group's values for the real pass.
  PackedBitReader probe = r;
  for (std::uint64_t k = 0; k < g.count; ++k) {
    const std::uint64_t w = g.width(k);
    const std::uint64_t len = g.length(k);
    // Such a group takes no bits from the payload. A group without values passes whatever its
    // width, even above 64, since read_items extracts nothing for it.
    if (w == 0 || len == 0) continue;
    if (w > 64) return std::unexpected(fmt::format("cannot read {} bits into u64", w));
    TESSOR_TRY(take_fields(probe, len, static_cast<unsigned>(w)));
  }
  return {};
}

std::expected<void, Text> read_items(PackedBitReader& r, const Grib2DataRepresentation& s5, const Groups& g,
                                     Items& items) {
  const unsigned mvm = s5.missing_value_management;
  const unsigned bits = s5.bits_per_value;
  // With 0 bits every reference reads as 0, and all_ones(0) is 0 too, so a constant group could
  // not be told from a missing one. Groups with a width of their own are unaffected: their markers
  // are in the raw values.
  if (mvm != 0 && bits == 0) {
    for (std::uint64_t k = 0; k < g.count; ++k) {
      if (g.width(k) == 0) {
        return std::unexpected(fmt::format(
            "complex packing declares missing-value management {} with bits_per_value 0 for a zero-width group, "
            "which reserves the only representable group reference as the missing-value marker; refusing rather "
            "than publishing a group that is either wholly missing or wholly marker",
            mvm));
      }
    }
  }
  // Has to come before the arrays are sized and before the loops below, which call extract_bits
  // without checking the end of the payload.
  TESSOR_TRY(check_item_bits(r, g));
  const std::size_t n5 = static_cast<std::size_t>(s5.number_of_values);
  detail::reserve_large(items.values, n5);
  items.values.resize(n5);
  if (mvm != 0) items.missing.assign(n5, 0);
  const bool ref_bits_ok = bits >= 1 && bits <= 64;
  // For 8-bit references a constant group is missing at 255, and under management 2 also at 254.
  const std::uint64_t primary_ref = all_ones(bits);
  const std::uint64_t secondary_ref = primary_ref - 1;
  std::size_t k = 0;
  const std::uint8_t* p = r.bytes().data();
  const std::size_t size = r.bytes().size();
  for (std::uint64_t gi = 0; gi < g.count; ++gi) {
    const std::uint64_t ref = g.ref(gi);
    const std::uint64_t w = g.width(gi);
    const std::size_t len = static_cast<std::size_t>(g.length(gi));
    // A constant group: every item is the reference, nothing is stored for it, and the reader does
    // not move.
    if (w == 0) {
      std::uint8_t miss = 0;
      if (ref_bits_ok && (mvm == 1 || mvm == 2) && ref == primary_ref) miss = 1;
      if (ref_bits_ok && mvm == 2 && ref == secondary_ref) miss = 1;
      for (std::size_t i = 0; i < len; ++i) items.values[k + i] = ref;
      if (mvm != 0) {
        for (std::size_t i = 0; i < len; ++i) items.missing[k + i] = miss;
      }
      k += len;
      continue;
    }
    // Every group is present (check_item_bits): read it without per-item checks.
    const unsigned width = static_cast<unsigned>(w);
    std::uint64_t pos = r.position();
    std::uint64_t* out = items.values.data() + k;
    if (mvm == 0) {
      for (std::size_t i = 0; i < len; ++i, pos += width) out[i] = ref + detail::extract_bits(p, size, pos, width);
    } else {
      const std::uint64_t ones = all_ones(width);
      std::uint8_t* miss = items.missing.data() + k;
      for (std::size_t i = 0; i < len; ++i, pos += width) {
        // The marker is tested on the raw bits, before the reference is added. At width 4, raw 15
        // means missing, and under management 2 so does 14. A missing item still gets a number
        // here, which scale_items later replaces.
        const std::uint64_t raw = detail::extract_bits(p, size, pos, width);
        out[i] = ref + raw;
        miss[i] = static_cast<std::uint8_t>(raw == ones || (mvm == 2 && raw == ones - 1));
      }
    }
    r.skip(static_cast<std::uint64_t>(len) * width);
    k += len;
  }
  return {};
}

// Computes (item * 2^binary_scale + reference) * 10^-decimal_scale. Item 5 with scales 1 and 1 and
// reference 100 gives (10 + 100) / 10 = 11. Items are taken as signed because undoing the
// differences can leave negative numbers in the unsigned storage.
std::vector<double> scale_items(const Items& items, const Grib2DataRepresentation& s5) {
  const double bscale = std::ldexp(1.0, s5.binary_scale);
  const double reference = static_cast<double>(s5.reference_value);
  const double dscale = std::pow(10.0, -static_cast<double>(s5.decimal_scale));
  std::vector<double> out;
  detail::reserve_large(out, items.values.size());
  for (std::size_t i = 0; i < items.values.size(); ++i) {
    out.push_back((static_cast<double>(static_cast<std::int64_t>(items.values[i])) * bscale + reference) * dscale);
  }
  if (!items.missing.empty()) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (items.missing[i]) out[i] = kNaN;
    }
  }
  return out;
}

Text reserved_management(unsigned mvm) {
  return fmt::format(
      "complex packing missing-value management {} is reserved in Code Table 5.5; refusing rather than decoding as "
      "data the bit patterns it reserves as missing-value markers",
      mvm);
}

}  // namespace

DecodeResult unpack_complex_packing(Bytes payload, const Grib2DataRepresentation& s5) {
  if (s5.missing_value_management > 2) return std::unexpected(reserved_management(s5.missing_value_management));
  // Without groups the result is empty, whatever N5 declares.
  if (s5.number_of_groups == 0) return std::vector<double>{};
  PackedBitReader r(payload);
  Groups g;
  TESSOR_TRY(read_descriptors(r, s5, g, "complex group lengths declare {} values, Section 5 declares {}"));
  Items items;
  TESSOR_TRY(read_items(r, s5, g, items));
  return scale_items(items, s5);
}

// The payload opens with `order` initial values and the minimum of the differences, each `extra`
// octets wide; ordinary complex packing follows. The items are unpacked as differences, summed
// back into values, then scaled.
DecodeResult unpack_spatial_differencing(Bytes payload, const Grib2DataRepresentation& s5) {
  if (s5.missing_value_management > 2) return std::unexpected(reserved_management(s5.missing_value_management));
  const unsigned order = s5.spatial_difference_order;
  const unsigned extra = s5.extra_descriptor_octets;
  if (order == 0 || extra == 0) return unpack_complex_packing(payload, s5);
  PackedBitReader head(payload);
  std::vector<std::int64_t> initial(order);
  for (auto& v : initial) {
    TESSOR_ASSIGN_OR_RETURN(auto x, head.read_bits(extra * 8));
    if (x >= (std::uint64_t{1} << 63))
      return std::unexpected(std::string("spatial-differencing initial value exceeded i64"));
    v = static_cast<std::int64_t>(x);
  }
  // The minimum is sign and magnitude, not two's complement: octets 80 05 hold sign 1 and
  // magnitude 5, so -5.
  TESSOR_ASSIGN_OR_RETURN(auto sign, head.read_bits(1));
  TESSOR_ASSIGN_OR_RETURN(auto magnitude, head.read_bits(extra * 8 - 1));
  const std::int64_t minimum = sign ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  head.align_to_byte();
  // With order 2 and 2 extra octets the header is 3 * 2 = 6 octets, and the group descriptors
  // begin at octet offset 6. The new reader counts its positions from there.
  const std::size_t rest_start = static_cast<std::size_t>(head.position() / 8);
  const Bytes rest = rest_start <= payload.size() ? payload.subspan(rest_start) : Bytes{};
  if (s5.number_of_groups == 0) return std::vector<double>{};
  PackedBitReader r(rest);
  Groups g;
  TESSOR_TRY(read_descriptors(r, s5, g, "spatial complex group lengths declare {} values, Section 5 declares {}"));
  Items items;
  TESSOR_TRY(read_items(r, s5, g, items));

  // The differences of the present items, in order: gathered into their
  // own list when some items are missing, else worked on in place.
  const bool managed = !items.missing.empty();
  // Missing items take no part in the recurrence: each difference refers to the present item
  // before it, so the gaps are closed up first.
  std::vector<std::uint64_t> gathered;
  if (managed) {
    gathered.reserve(items.values.size());
    for (std::size_t i = 0; i < items.values.size(); ++i) {
      if (!items.missing[i]) gathered.push_back(items.values[i]);
    }
  }
  std::vector<std::uint64_t>& s = managed ? gathered : items.values;
  auto get = [&s](std::size_t i) { return static_cast<std::int64_t>(s[i]); };
  auto set = [&s](std::size_t i, std::int64_t v) { s[i] = static_cast<std::uint64_t>(v); };
  const std::size_t q = s.size();
  // The first `order` present items are placeholders in the packed data and are overwritten by the
  // initial values. The minimum is then added to the later ones only.
  for (std::size_t i = 0; i < order && i < q; ++i) set(i, initial[i]);
  for (std::size_t i = order; i < q; ++i) {
    std::int64_t v = 0;
    if (__builtin_add_overflow(get(i), minimum, &v)) {
      return std::unexpected(std::string("spatial-differencing difference overflow while adding minimum"));
    }
    set(i, v);
  }
  // A running sum in place: initial value 10 followed by differences 2 and -1 gives 10, 12, 11.
  if (order == 1 && q >= 2) {
    std::int64_t prev = get(0);
    for (std::size_t i = 1; i < q; ++i) {
      std::int64_t v = 0;
      if (__builtin_add_overflow(get(i), prev, &v)) {
        return std::unexpected(std::string("first-order spatial recurrence overflow"));
      }
      set(i, v);
      prev = v;
    }
  } else if (order == 2 && q >= 3) {
    // Each value is its difference plus 2 * p1 - p2. After 10 and 12, a difference of 1 gives 1 +
    // 24 - 10 = 15. Each step is checked because signed overflow is undefined.
    std::int64_t p2 = get(0), p1 = get(1);
    for (std::size_t i = 2; i < q; ++i) {
      std::int64_t twice = 0, diff = 0, v = 0;
      if (__builtin_mul_overflow(p1, std::int64_t{2}, &twice) || __builtin_sub_overflow(twice, p2, &diff) ||
          __builtin_add_overflow(get(i), diff, &v)) {
        return std::unexpected(std::string("second-order spatial recurrence overflow"));
      }
      set(i, v);
      p2 = p1;
      p1 = v;
    }
  }
  // Puts the values back in the order they were gathered, so `next` meets each present item once.
  // Missing items keep their old numbers until scale_items turns them into NaN.
  if (managed) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < items.values.size(); ++i) {
      if (!items.missing[i]) items.values[i] = gathered[next++];
    }
  }
  return scale_items(items, s5);
}

}  // namespace packel
