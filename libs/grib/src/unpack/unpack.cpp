// GRIB2 value unpacking: the dispatcher by data representation template, the
// bit reader, the simple scaling rule and the small decoders.
#include "packel/unpack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "unpack/bits.hpp"
#include "memory.hpp"
#include "unpack/scale.hpp"
#include "failure.hpp"

namespace packel {

// A failed read leaves the position where it was. The width is tested before the remaining bits,
// so asking for 65 bits reports the width even when the payload is also too short.
std::expected<std::uint64_t, std::string> PackedBitReader::read_bits(unsigned n) {
  if (n > 64) return std::unexpected(fmt::format("cannot read {} bits into u64", n));
  const std::uint64_t rem = remaining();
  if (rem < n)
    return std::unexpected(fmt::format("truncated packed payload: requested {} bits with {} remaining", n, rem));
  // A zero-bit read succeeds even at the end of the payload, which lets zero-width fields be read
  // without any data behind them.
  if (n == 0) return 0;
  const std::uint64_t v = detail::extract_bits(bytes_.data(), bytes_.size(), pos_, n);
  pos_ += n;
  return v;
}

namespace {

using detail::Scale;

// floor(bytes * 8 / bits) unsigned values, scaled.
DecodeResult read_scaled_run(Bytes payload, std::uint64_t start_bit, unsigned bits, std::uint64_t count,
                             const Scale& scale) {
  std::vector<double> out;
  detail::reserve_large(out, static_cast<std::size_t>(count));
  const std::uint8_t* p = payload.data();
  const std::size_t size = payload.size();
  std::uint64_t pos = start_bit;
  for (std::uint64_t i = 0; i < count; ++i, pos += bits) {
    // There is no bounds check here, so the caller must pass a count whose fields all lie within
    // the payload. Widths below 64 bits keep the cast to a signed integer non-negative.
    out.push_back(scale(static_cast<std::int64_t>(detail::extract_bits(p, size, pos, bits))));
  }
  return out;
}

}  // namespace

// Each integer x becomes (x * 2^E + R) * 10^(-D): x = 5 with E = 1, R = 10 and D = 1 gives 2.0.
// Order and count are kept.
std::vector<double> scale_packed_values(const std::vector<std::int64_t>& integers,
                                        const Grib2DataRepresentation& section5) {
  const Scale scale(section5);
  std::vector<double> out;
  detail::reserve_large(out, integers.size());
  for (std::int64_t x : integers) out.push_back(scale(x));
  return out;
}

// Returns as many values as the payload can hold, without looking at number_of_values, so callers
// must trim the padding. Three bytes of 5-bit values give 24 / 5 = 4 values and leave 4 bits
// unread.
DecodeResult unpack_simple_packing(Bytes payload, const Grib2DataRepresentation& s5) {
  const unsigned bits = s5.bits_per_value;
  // With zero bits there is nothing to read: the result has at most one value, and the caller
  // spreads it over the field.
  if (bits == 0) {
    if (payload.empty()) return std::vector<double>{};
    return std::vector<double>{static_cast<double>(s5.reference_value)};
  }
  // Scaling takes a signed 64-bit integer, so 63 bits is the widest field that cannot turn
  // negative.
  if (bits >= 64) {
    return std::unexpected(
        fmt::format("simple packing bits_per_value {} exceeds the signed 63-bit decoder limit", bits));
  }
  const std::uint64_t count = std::uint64_t{payload.size()} * 8 / bits;
  return read_scaled_run(payload, 0, bits, count, Scale(s5));
}

namespace {

// The (0,0) coefficient, then `count` packed values of `bits` bits each.
DecodeResult spectral_values(double first, Bytes packed, unsigned bits, std::uint64_t count,
                             const Grib2DataRepresentation& s5) {
  // The first coefficient is stored as given; only the packed ones go through the scaling.
  std::vector<double> out{first};
  const Scale scale(s5);
  PackedBitReader reader(packed);
  // Both callers limit count by the bits in the payload, so this reservation follows the data that
  // is present and not a declared size.
  out.reserve(static_cast<std::size_t>(count) + 1);
  for (std::uint64_t i = 0; i < count; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto x, reader.read_bits(bits));
    out.push_back(scale(static_cast<std::int64_t>(x)));
  }
  return out;
}

}  // namespace

DecodeResult unpack_spectral_simple(Bytes payload, const Grib2DataRepresentation& s5) {
  const unsigned bits = s5.bits_per_value;
  if (s5.has_spectral_real_part) {
    // The WMO layout: the (0,0) coefficient in Section 5, the other N5 - 1
    // packed in Section 7 (its last octet may hold padding bits).
    const std::uint64_t n5 = s5.number_of_values;
    // The smaller of the declared and the available count keeps padding from being read as a
    // coefficient. With n5 = 10 and 4 bits, nine values fill 36 bits, stored in 5 bytes that could
    // hold ten; the result is still nine.
    const std::uint64_t count =
        (bits == 0 || n5 < 2) ? 0 : std::min<std::uint64_t>(n5 - 1, std::uint64_t{payload.size()} * 8 / bits);
    return spectral_values(static_cast<double>(s5.spectral_real_part), payload, bits, count, s5);
  }
  // A section of fewer than 24 octets has no room for the (0,0)
  // coefficient: it leads Section 7 instead.
  if (payload.size() < 4) return std::vector<double>{};
  const float c = std::bit_cast<float>(static_cast<std::uint32_t>((std::uint32_t{payload[0]} << 24) |
                                                                  (std::uint32_t{payload[1]} << 16) |
                                                                  (std::uint32_t{payload[2]} << 8) | payload[3]));
  // In this layout the count comes from the bytes after the coefficient alone, so padding wide
  // enough for a whole field is decoded as one more value.
  const Bytes rest = payload.subspan(4);
  const std::uint64_t count = bits == 0 ? 0 : std::uint64_t{rest.size()} * 8 / bits;
  return spectral_values(static_cast<double>(c), rest, bits, count, s5);
}

namespace {

// Spherical harmonics with complex packing: the coefficients of a triangular
// truncation M, ordered by m = 0..M, then n = m..M, real part then imaginary
// part. Those with n <= JS and m <= MS are stored unpacked (IEEE) at the start
// of the payload; the others follow packed, scaled by the simple rule and
// divided by (n(n+1))^P. Imaginary parts of m = 0 are zero.
DecodeResult unpack_spectral_subset(Bytes payload, const Grib2DataRepresentation& s5) {
  const std::uint64_t values = s5.number_of_values;
  // A triangular truncation M holds (M+1)(M+2) reals, so the search takes the smallest M that
  // reaches the declared count and then demands equality. Twelve values stop at M = 2, since 3 * 4
  // = 12; ten values stop there too and are refused. The cap on M bounds the loop.
  std::uint64_t m_max = 0;
  while ((m_max + 1) * (m_max + 2) < values && m_max < 100000) ++m_max;
  if (values == 0 || (m_max + 1) * (m_max + 2) != values) {
    return std::unexpected(
        fmt::format("spectral complex packing: {} values do not form a triangular truncation", values));
  }
  const unsigned width = s5.subset_precision == 1 ? 4 : (s5.subset_precision == 2 ? 8 : 0);
  if (width == 0) {
    return std::unexpected(
        fmt::format("spectral complex packing: unpacked subset precision {} is not supported", s5.subset_precision));
  }
  // The subset size counts reals, not bytes or complex pairs. This check must come before the
  // subspan below, which requires an offset within the payload.
  const std::uint64_t subset_bytes = std::uint64_t{s5.subset_size} * width;
  if (subset_bytes > payload.size()) {
    return std::unexpected(fmt::format("spectral complex packing: Section 7 has {} bytes; the unpacked subset needs {}",
                                       payload.size(), subset_bytes));
  }
  PackedBitReader packed(payload.subspan(static_cast<std::size_t>(subset_bytes)));
  const Scale scale(s5);
  // The power is stored in millionths: 500000 gives P = 0.5.
  const double p = static_cast<double>(s5.laplacian_scaling) * 1e-6;
  // Room for what the payload can hold: the unpacked subset, then one
  // packed coefficient per bits_per_value bits (any number of 0 bits).
  std::uint64_t plausible = values;
  if (s5.bits_per_value > 0) {
    // Ten bytes with a subset of two 4-byte floats leave 16 bits, so at 8 bits per value room is
    // made for 2 + 2 = 4 doubles, even if millions are declared. The reader then reports where the
    // bits ran out.
    plausible = std::min(values, std::uint64_t{s5.subset_size} + packed.remaining() / s5.bits_per_value);
  }
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(plausible));
  // Counts the reals taken from the unpacked subset. It advances separately from the packed
  // reader, because the loop switches between the two sources as n and m cross the subset limits.
  std::uint64_t next_subset = 0;
  for (std::uint64_t m = 0; m <= m_max; ++m) {
    for (std::uint64_t n = m; n <= m_max; ++n) {
      const bool unpacked = n <= s5.subset_js && m <= s5.subset_ms;
      // The power has no zero base: n = 0 occurs only with m = 0, and that pair passes the
      // unpacked test whatever the limits are. For n = 3 and P = 1 the factor is 1/12.
      const double factor = unpacked ? 1.0 : 1.0 / std::pow(static_cast<double>(n * (n + 1)), p);
      for (int part = 0; part < 2; ++part) {
        if (unpacked) {
          // Keeps the read below inside the subset, whose bytes were checked against the payload
          // above. Without it, limits admitting more pairs than the subset holds would read packed
          // bits as floats.
          if (next_subset >= s5.subset_size) {
            return std::unexpected(std::string("spectral complex packing: the unpacked subset is too small"));
          }
          const std::uint8_t* q = payload.data() + next_subset * width;
          out.push_back(width == 4 ? static_cast<double>(std::bit_cast<float>(detail::load_be32(q)))
                                   : std::bit_cast<double>(detail::load_be64(q)));
          ++next_subset;
          continue;
        }
        TESSOR_ASSIGN_OR_RETURN(auto x, packed.read_bits(s5.bits_per_value));
        const double v = scale(static_cast<std::int64_t>(x)) * factor;
        // The imaginary part for m = 0 is read from the stream before it is replaced by zero.
        // Skipping that read would shift all later packed coefficients by one field.
        out.push_back(m == 0 && part == 1 ? 0.0 : v);
      }
    }
  }
  return out;
}

}  // namespace

// With no unpacked subset, the payload is one big-endian 4-byte float followed by a complex-packed
// run. The float goes first in the result, unscaled, and an error from the run is returned as it
// is.
DecodeResult unpack_spectral_complex(Bytes payload, const Grib2DataRepresentation& s5) {
  if (s5.has_spectral_subset) return unpack_spectral_subset(payload, s5);
  if (payload.size() < 4) return std::vector<double>{};
  const float c = std::bit_cast<float>(static_cast<std::uint32_t>((std::uint32_t{payload[0]} << 24) |
                                                                  (std::uint32_t{payload[1]} << 16) |
                                                                  (std::uint32_t{payload[2]} << 8) | payload[3]));
  TESSOR_ASSIGN_OR_RETURN(auto rest, unpack_complex_packing(payload.subspan(4), s5));
  std::vector<double> out;
  out.reserve(rest.size() + 1);
  out.push_back(static_cast<double>(c));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Undoes a logarithm taken before packing: each simply unpacked value v becomes exp(v) - B, so v =
// 0 with B = 1 gives 0. Success with a non-zero bit width yields exactly number_of_values values.
DecodeResult unpack_log_preprocessed(Bytes payload, const Grib2DataRepresentation& s5) {
  const double b = static_cast<double>(s5.preprocessing_parameter);
  if (s5.bits_per_value == 0) {
    // A constant field: the one stored value, transformed like any other.
    return std::vector<double>{std::exp(static_cast<double>(s5.reference_value)) - b};
  }
  auto values = unpack_simple_packing(payload, s5);
  if (!values) return values;
  const std::uint64_t n5 = s5.number_of_values;
  if (values->size() < n5) {
    return std::unexpected(
        fmt::format("simple-packed payload decoded {} values; Section 5 declares {}", values->size(), n5));
  }
  // Drops values decoded from padding before the exponential is applied to the rest.
  values->resize(static_cast<std::size_t>(n5));
  for (double& v : *values) v = std::exp(v) - b;
  return values;
}

// The payload is a series of pairs, a value and then its repeat count, both of the same bit width.
// Success gives exactly grid_points values: long runs are cut and a short series is filled up at
// the end.
DecodeResult unpack_run_length(Bytes payload, const Grib2DataRepresentation& s5, std::uint64_t grid_points) {
  const double r = static_cast<double>(s5.reference_value);
  if (payload.empty()) return std::vector<double>(static_cast<std::size_t>(grid_points), 0.0);
  const unsigned bits = s5.bits_per_value;
  if (bits == 0) return std::vector<double>(static_cast<std::size_t>(grid_points), r);
  const double p2 = std::pow(2.0, static_cast<double>(s5.binary_scale));
  const double p10 = std::pow(10.0, -static_cast<double>(s5.decimal_scale));
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(grid_points));
  PackedBitReader reader(payload);
  // A field wider than 64 bits keeps its low 64 bits.
  auto field = [&reader, bits]() -> std::uint64_t {
    unsigned left = bits;
    std::uint64_t v = 0;
    while (left > 0) {
      const unsigned take = left > 64 ? 64 : left;
      // The loop below starts a pair only when both fields fit in the remaining bits, so these
      // reads succeed and the zero fallback is not reached.
      const std::uint64_t part = reader.read_bits(take).value_or(0);
      // Shifting a 64-bit integer by 64 is undefined, so a full 64-bit part replaces v instead. A
      // 70-bit field reads 64 bits, then 6, and the shift by 6 pushes out the top 6 bits.
      v = take == 64 ? part : ((v << take) | part);
      left -= take;
    }
    return v;
  };
  while (out.size() < grid_points && reader.remaining() >= 2 * std::uint64_t{bits}) {
    const std::uint64_t x = field();
    std::uint64_t run = field();
    // A repeat count of zero stands for a single value, so each pair adds at least one point and
    // the loop moves on.
    if (run == 0) run = 1;
    const std::uint64_t missing = grid_points - out.size();
    // Cuts the run at the end of the grid: with 8 of 10 points filled, a run of 5 adds 2. A huge
    // count therefore cannot enlarge the output.
    const std::uint64_t n = run < missing ? run : missing;
    const double v = static_cast<double>(x) * p2 * p10 + r;
    out.insert(out.end(), static_cast<std::size_t>(n), v);
  }
  // Points the pairs did not reach take the reference value.
  out.resize(static_cast<std::size_t>(grid_points), r);
  return out;
}

namespace {

// The decoders return plain strings; the dispatcher turns them into the library's error type
// through this helper.
GribError unpack_error(std::string t) { return GribError::unpack(std::move(t)); }

// Shared by the check before decoding and the one after it, so a count mismatch reads the same
// whichever finds it.
std::string placement_text(std::uint64_t count, std::uint64_t grid) {
  return fmt::format("payload decoded {} values without bitmap; grid declares {}", count, grid);
}

// Success means a count from 1 to 100,000,000. The declared number of points is used when it lies
// in 1 to 99,999,999; otherwise the count is worked out from the row lengths or from nx * ny.
Result<std::uint64_t> grid_point_count(const Grib2Grid& g) {
  std::uint64_t count = 0;
  if (g.number_of_points >= 1 && g.number_of_points <= 99'999'999) {
    count = g.number_of_points;
  } else if (g.is_reduced) {
    if (!g.points_per_row || g.points_per_row->empty()) return std::unexpected(unpack_error("grid has 0 data points"));
    for (auto r : *g.points_per_row) count += r;
  } else {
    count = std::uint64_t{g.nx} * g.ny;
  }
  if (count > 100'000'000) {
    return std::unexpected(
        unpack_error(fmt::format("grid has {} points which exceeds the 100M sanity limit (nx={}, ny={}, is_reduced={})",
                                 count, g.nx, g.ny, g.is_reduced)));
  }
  if (count == 0) return std::unexpected(unpack_error("grid has 0 data points"));
  return count;
}

// The number of reals a pentagonal truncation J, K, M holds: for each m up
// to M, the waves n = m .. min(m + J, K), each a real and an imaginary part.
// Counting stops once it passes `cap`, so any J, K, M is cheap.
std::uint64_t spectral_coefficient_count(const Grib2Grid& g, std::uint64_t cap) {
  std::uint64_t count = 0;
  // Limiting m to K keeps m at or below the top wave in the loop, so top - m + 1 is at least 1 and
  // cannot wrap. For J = K = M = 2 the rows add 6, 4 and 2, giving 12.
  const std::uint64_t last_m = std::min<std::uint64_t>(g.spectral_m, g.spectral_k);
  for (std::uint64_t m = 0; m <= last_m && count <= cap; ++m) {
    const std::uint64_t top = std::min<std::uint64_t>(m + g.spectral_j, g.spectral_k);
    count += 2 * (top - m + 1);
  }
  // Above the cap this is only a partial count, good for comparing with the cap but not for
  // reporting.
  return count;
}

// The values are stored as big-endian floats and are returned without reference or scale factors.
// Bytes after the declared values are ignored.
DecodeResult decode_ieee(Bytes payload, const Grib2DataRepresentation& s5) {
  const std::uint64_t n5 = s5.number_of_values;
  const unsigned width = s5.bits_per_value == 32 ? 4 : (s5.bits_per_value == 64 ? 8 : 0);
  if (width == 0) {
    if (payload.empty()) return std::vector<double>{};
    return std::unexpected(
        fmt::format("IEEE float packing: unsupported bits_per_value={} (expected 32 or 64)", s5.bits_per_value));
  }
  const std::uint64_t need = n5 * width;
  if (payload.size() < need) {
    return std::unexpected(fmt::format("IEEE-packed Section 7 has {} bytes; Section 5 declares {} values needing {}",
                                       payload.size(), n5, need));
  }
  std::vector<double> out;
  detail::reserve_large(out, static_cast<std::size_t>(n5));
  const std::uint8_t* p = payload.data();
  if (width == 4) {
    for (std::size_t i = 0; i < n5; ++i) {
      out.push_back(static_cast<double>(std::bit_cast<float>(detail::load_be32(p + 4 * i))));
    }
  } else {
    for (std::size_t i = 0; i < n5; ++i) out.push_back(std::bit_cast<double>(detail::load_be64(p + 8 * i)));
  }
  return out;
}

}  // namespace

// Order matters here: the grid size and declared counts are checked first, then one decoder is
// chosen by template, and last its values are placed on the grid. On success without a bitmap
// there is one value per grid point; with one, points marked absent are NaN.
Result<std::vector<double>> unpack_grib2_values(const Grib2Message& message) {
  const Grib2DataRepresentation& s5 = message.data_representation;
  const Bytes payload(message.data);
  TESSOR_ASSIGN_OR_RETURN(auto g, grid_point_count(message.grid));
  const std::uint64_t grid = g;
  const std::uint64_t n5 = s5.number_of_values;
  const auto& bitmap = message.bitmap;

  // Zero declared values is accepted in one case: simple packing, an empty Section 7 and a bitmap
  // of the grid's size that marks every point absent. The result is then all NaN.
  if (n5 == 0) {
    bool all_absent = s5.drt == 0 && payload.empty() && bitmap && bitmap->size() == grid;
    if (all_absent) {
      for (auto v : *bitmap) all_absent = all_absent && v == 0;
    }
    if (!all_absent) return std::unexpected(unpack_error("Section 5 declares 0 data points"));
    return std::vector<double>(static_cast<std::size_t>(grid), kNaN);
  }
  if (message.grid.has_spectral_truncation) {
    const Grib2Grid& sh = message.grid;
    const std::uint64_t coefficients = spectral_coefficient_count(sh, n5);
    // Tested before the smaller case because counting stops once it passes n5; this message
    // therefore gives no exact count, while the one below can.
    if (coefficients > n5) {
      return std::unexpected(
          unpack_error(fmt::format("spectral truncation J={}, K={}, M={} holds more coefficients than the {} "
                                   "values Section 5 declares",
                                   sh.spectral_j, sh.spectral_k, sh.spectral_m, n5)));
    }
    if (coefficients < n5) {
      return std::unexpected(
          unpack_error(fmt::format("spectral truncation J={}, K={}, M={} holds {} coefficients; Section 5 declares {}",
                                   sh.spectral_j, sh.spectral_k, sh.spectral_m, coefficients, n5)));
    }
  }
  // Every decoder but run-length yields at most N5 values on success; more
  // values than grid points without a bitmap can never be placed, so refuse
  // before allocating them.
  if (!bitmap && n5 > grid && s5.drt != 200) return std::unexpected(unpack_error(placement_text(n5, grid)));
  // The most pixels an image decoder may return: the declared values when a bitmap will spread
  // them, otherwise the grid size. It is non-zero here, so the size checks in those decoders
  // apply. A smaller image is caught during placement.
  const std::uint64_t expected = bitmap ? n5 : grid;

  DecodeResult decoded;
  switch (s5.drt) {
    case 0: {
      // Rounds up to whole bytes: 3 values of 12 bits are 36 bits, so 5 bytes. The section must
      // match exactly; extra bytes are refused too.
      const std::uint64_t need = s5.bits_per_value == 0 ? 0 : (n5 * s5.bits_per_value + 7) / 8;
      if (payload.size() != need) {
        return std::unexpected(unpack_error(
            fmt::format("simple-packed Section 7 has {} bytes; Section 5 requires {}", payload.size(), need)));
      }
      decoded = unpack_simple_packing(payload, s5);
      if (decoded && s5.bits_per_value > 0) {
        if (decoded->size() < n5) {
          return std::unexpected(unpack_error(
              fmt::format("simple-packed payload decoded {} values; Section 5 declares {}", decoded->size(), n5)));
        }
        // Removes values read from the final byte's padding: three 1-bit values fill one byte,
        // which decodes to eight.
        decoded->resize(static_cast<std::size_t>(n5));
      }
      break;
    }
    case 2:
    case 3:
      decoded = s5.drt == 2 ? unpack_complex_packing(payload, s5) : unpack_spatial_differencing(payload, s5);
      if (decoded) {
        // No groups and no decoded values describe a constant field, so each declared value is the
        // reference. Any other count mismatch is an error.
        if (decoded->empty() && s5.number_of_groups == 0) {
          decoded->assign(static_cast<std::size_t>(n5), static_cast<double>(s5.reference_value));
        } else if (decoded->size() != n5) {
          return std::unexpected(unpack_error(
              fmt::format("complex-packed payload decoded {} values; Section 5 declares {}", decoded->size(), n5)));
        }
      }
      break;
    case 4:
      decoded = decode_ieee(payload, s5);
      break;
    case 40:
      decoded = decode_jpeg2000_values(payload, s5, expected);
      break;
    case 41:
      decoded = decode_png_values(payload, s5, expected);
      break;
    case 42:
      decoded = unpack_ccsds_packing(payload, s5);
      break;
    case 50:
      decoded = unpack_spectral_simple(payload, s5);
      break;
    case 51:
      decoded = unpack_spectral_complex(payload, s5);
      break;
    case 61:
      decoded = unpack_log_preprocessed(payload, s5);
      break;
    case 200:
      // Takes the grid size where its neighbours rely on Section 5, since runs expand to grid
      // points and not to declared values.
      decoded = unpack_run_length(payload, s5, grid);
      break;
    default:
      return std::unexpected(GribError::unsupported(s5.drt, "data representation"));
  }
  if (!decoded) return std::unexpected(unpack_error(std::move(decoded.error())));
  std::vector<double> values = std::move(*decoded);

  // A zero-bit field decodes to at most one value, which is repeated for all n5 points; if none
  // was decoded, the reference value is used. This must precede placement, which compares counts.
  if (s5.bits_per_value == 0 && values.size() <= 1) {
    const double v = values.empty() ? static_cast<double>(s5.reference_value) : values[0];
    values.assign(static_cast<std::size_t>(n5), v);
  }

  if (!bitmap) {
    if (values.size() != grid) return std::unexpected(unpack_error(placement_text(values.size(), grid)));
    return values;
  }
  std::vector<double> out;
  detail::reserve_large(out, bitmap->size());
  // Starting from NaN means the loop below only has to write the points that are present.
  out.assign(bitmap->size(), kNaN);
  std::size_t next = 0;
  for (std::size_t i = 0; i < bitmap->size(); ++i) {
    if ((*bitmap)[i] == 0) continue;
    if (next >= values.size()) {
      return std::unexpected(unpack_error("bitmap requests more values than Section 7 decoded"));
    }
    // Values are taken in order at the points marked present: bitmap 1, 0, 1 with values 5 and 7
    // gives 5, NaN, 7.
    out[i] = values[next++];
  }
  // Leftover values mean the bitmap and Section 7 disagree, so the field is refused rather than
  // placed in part.
  if (next != values.size()) {
    return std::unexpected(
        unpack_error(fmt::format("bitmap consumed {} values but Section 7 decoded {}", next, values.size())));
  }
  // Cut after the tally above, so values placed beyond the grid's last point still count as
  // consumed.
  if (out.size() > grid) out.resize(static_cast<std::size_t>(grid));
  return out;
}

}  // namespace packel
