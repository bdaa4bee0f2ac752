// GRIB1 values: simple packing of the Binary Data Section, spread over the
// grid through the bit map.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "unpack/bits.hpp"
#include "failure.hpp"
#include "grib1/points.hpp"
#include "packel/grib1.hpp"

namespace packel {
namespace {

// The same sanity limit as for GRIB2 grids: nothing larger is allocated.
constexpr std::uint64_t kMaxPoints = 100'000'000;
std::string too_many(std::uint64_t n) {
  return fmt::format("GRIB1 field has {} points which exceeds the 100M sanity limit", n);
}

}  // namespace

namespace {

// The simple-packing header of a BDS that holds exactly `value_count`
// values, or why it cannot.
struct BdsHead {
  std::int16_t binary_scale = 0;
  double reference = 0;
  unsigned width = 0;
};

Result<BdsHead> check_bds(Bytes bds, std::uint64_t value_count) {
  if (bds.size() < 11) return std::unexpected(unpack_fail("BDS too short: need at least 11 bytes"));
  const std::uint32_t declared = (std::uint32_t{bds[0]} << 16) | (std::uint32_t{bds[1]} << 8) | bds[2];
  if (declared != bds.size()) {
    return std::unexpected(
        unpack_fail(fmt::format("BDS declares {} bytes but decoder received {}", declared, bds.size())));
  }
  const std::uint8_t flags = bds[3];
  if (flags & 0x80) return std::unexpected(unpack_fail("Spherical harmonic data representation not supported"));
  if (flags >= 0x40) return std::unexpected(unpack_fail("Complex/second-order packing not supported"));
  if (flags & 0x10) {
    return std::unexpected(unpack_fail("BDS additional-flags layout is not supported by the simple-packing decoder"));
  }
  BdsHead head;
  head.binary_scale = sign_magnitude16(static_cast<std::uint16_t>((bds[4] << 8) | bds[5]));
  head.reference =
      ibm_float((std::uint32_t{bds[6]} << 24) | (std::uint32_t{bds[7]} << 16) | (std::uint32_t{bds[8]} << 8) | bds[9]);
  head.width = bds[10];
  const unsigned w = head.width;
  if (w > 32) {
    return std::unexpected(
        unpack_fail(fmt::format("BDS simple packing uses {} bits per value; maximum supported width is 32", w)));
  }
  const std::uint64_t payload_bits = std::uint64_t{bds.size()} * 8 - 88;
  const unsigned unused = flags & 0x0F;
  if (payload_bits < unused) {
    return std::unexpected(unpack_fail(fmt::format(
        "BDS declares {} unused trailing bits, but its payload contains only {} bits", unused, payload_bits)));
  }
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(value_count, std::uint64_t{w}, &need)) {
    return std::unexpected(unpack_fail("BDS required packed-bit count overflows"));
  }
  if (need != payload_bits - unused) {
    return std::unexpected(
        unpack_fail(fmt::format("BDS packed payload has {} usable bits, but {} values x {} bits require {}",
                                payload_bits - unused, value_count, w, need)));
  }
  return head;
}

// The number of values the data section stores for `points` grid points:
// one per point, or with a bit map one per set bit among the first
// `points` (bits beyond the bit map's bytes count as clear).
std::uint64_t stored_value_count(const Grib1Message& m, std::uint64_t points) {
  if (!m.bms) return points;
  const auto& bm = m.bms->bitmap;
  std::uint64_t count = 0;
  const std::uint64_t whole = std::min<std::uint64_t>(points / 8, bm.size());
  for (std::uint64_t i = 0; i < whole; ++i) count += static_cast<unsigned>(std::popcount(bm[i]));
  if (whole < bm.size() && points % 8 != 0 && whole == points / 8) {
    const auto mask = static_cast<std::uint8_t>(0xFF00 >> (points % 8));
    count += static_cast<unsigned>(std::popcount(static_cast<std::uint8_t>(bm[whole] & mask)));
  }
  return count;
}

}  // namespace

namespace {

// The octets of the header a data section of a packing the value decoder
// does not read begins with: the (0,0) coefficient of simple packed
// spherical harmonics (octets 12-15); the data offset, scaling factor and
// sub-truncation of complex packed ones (12-18); the offsets, flags and
// counts of grid-point second-order packing (12-21); the octet of additional
// flags (14).
std::uint32_t undecoded_header_octets(std::uint8_t flags) {
  if (flags & 0x80) return (flags & 0x40) ? 18 : 15;
  if (flags & 0x40) return 21;
  return 14;
}

}  // namespace

Result<void> grib1_points_held(const Grib1Message& m, std::uint64_t points) {
  const auto& raw = m.bds.raw;
  if (raw.size() >= 11 && (raw[3] & 0xD0) != 0) {
    const std::uint32_t header = undecoded_header_octets(raw[3]);
    if (raw.size() < header) {
      return std::unexpected(
          unpack_fail(fmt::format("BDS of {} bytes ends within the {}-octet header its flag octet 0x{:02x} calls for",
                                  raw.size(), header, raw[3])));
    }
    return {};
  }
  // A simple packed data section without a bit map holds one value of its
  // width per point.
  if (!m.bms && raw.size() >= 11 && raw[10] != 0 && (raw[3] & 0xD0) == 0) {
    const unsigned w = raw[10];
    const std::uint64_t payload_bits = std::uint64_t{raw.size()} * 8 - 88;
    const std::uint64_t unused = raw[3] & 0x0F;
    const std::uint64_t usable = payload_bits < unused ? 0 : payload_bits - unused;
    if (points > usable / w) {
      return std::unexpected(unpack_fail(
          fmt::format("GRIB1 grid has {} points, but its BDS holds {} usable bits, room for only {} values of {} bits",
                      points, usable, usable / w, w)));
    }
  }
  // Otherwise the data section must hold exactly the values the grid and
  // the bit map call for, as decoding them requires.
  TESSOR_TRY(check_bds(raw, stored_value_count(m, points)));
  return {};
}

Result<std::vector<double>> unpack_grib1_bds(Bytes bds, std::int16_t decimal_scale, std::uint64_t value_count) {
  TESSOR_ASSIGN_OR_RETURN(const BdsHead head, check_bds(bds, value_count));
  const unsigned w = head.width;
  const double r = head.reference;
  const double p2 = std::pow(2.0, static_cast<double>(head.binary_scale));
  const double p10 = std::pow(10.0, -static_cast<double>(decimal_scale));
  if (w == 0) {
    if (value_count > kMaxPoints) return std::unexpected(unpack_fail(too_many(value_count)));
    return std::vector<double>(static_cast<std::size_t>(value_count), r * p10);
  }
  std::vector<double> out(static_cast<std::size_t>(value_count));
  const std::uint8_t* p = bds.data() + 11;
  const std::size_t size = bds.size() - 11;
  for (std::uint64_t k = 0; k < value_count; ++k) {
    const std::uint64_t x = detail::extract_bits(p, size, k * w, w);
    out[k] = (static_cast<double>(x) * p2 + r) * p10;
  }
  return out;
}

std::vector<double> expand_grib1_bitmap(const std::vector<double>& values, Bytes bitmap, std::uint64_t point_count) {
  std::vector<double> out(static_cast<std::size_t>(point_count), std::numeric_limits<double>::quiet_NaN());
  std::size_t next = 0;
  for (std::uint64_t k = 0; k < point_count; ++k) {
    const std::uint64_t byte = k / 8;
    const bool set = byte < bitmap.size() && (bitmap[byte] & (0x80 >> (k % 8)));
    if (set && next < values.size()) out[k] = values[next++];
  }
  return out;
}

Result<std::uint64_t> grib1_known_point_count(const Grib1Message& m) {
  if (m.gds) {
    if (const auto* other = std::get_if<Grib1OtherGrid>(&m.gds->grid_template)) {
      return std::unexpected(unpack_fail(fmt::format(
          "GRIB1 grid description type {} is not one this decoder reads; the message's point count cannot be known",
          other->type)));
    }
    if (m.gds->is_reduced && !m.gds->points_per_row) {
      return std::unexpected(unpack_fail(
          "GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its point count cannot be known"));
    }
  } else if (m.bds.bits_per_value == 0) {
    return std::unexpected(unpack_fail(
        "GRIB1 constant field (0 bits per value) without a Grid Description Section; its point count cannot be "
        "known"));
  }
  return grib1_point_count(m);
}

Result<std::vector<double>> unpack_grib1_values(const Grib1Message& m) {
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t points, grib1_known_point_count(m));
  if (points > kMaxPoints) return std::unexpected(unpack_fail(too_many(points)));
  auto values = unpack_grib1_bds(m.bds.raw, m.pds.decimal_scale, stored_value_count(m, points));
  if (!values) return values;
  if (!m.bms) return values;
  return expand_grib1_bitmap(*values, m.bms->bitmap, points);
}

}  // namespace packel
