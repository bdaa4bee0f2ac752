// The scale-offset filter (id 6).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/result.hpp"
#include "bits.hpp"
#include "layra/internal/format.hpp"
#include "layra/internal/little_endian.hpp"

namespace layra {

namespace {

// Rebuilds numbers stored as small packed offsets from a minimum. Client data gives the element
// type, count, scale and fill value, while the chunk's own header gives the bit width and the
// minimum. Offsets are first unpacked into the output as little-endian integers, then each is
// replaced in place by the fill value or by the offset plus the minimum, with floats also divided
// by a power of ten. Byte order is corrected last, so all earlier steps can work in little-endian.
Hdf5Error fail(const char* text) { return text_error(Hdf5ErrorKind::FilterPipelineFailed, text); }

void store_le(std::uint8_t* p, std::uint64_t v, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Result<Bytes> scaleoffset_filter_decode(std::span<const std::uint8_t> in, std::span<const std::uint32_t> cd,
                                        std::uint64_t output_limit) {
  if (cd.size() != 20)
    return std::unexpected(fail("scaleoffset client data length does not match the required parameter count"));
  const std::uint32_t scale_type = cd[0];
  const auto scale_factor = static_cast<std::int32_t>(cd[1]);
  const std::uint64_t count = cd[2];
  const std::uint32_t cls = cd[3];
  const std::uint64_t s = cd[4];
  const std::uint32_t sign = cd[5];
  const bool big = cd[6] != 0;
  const bool fill_defined = cd[7] != 0;
  if (cls == 1 && scale_type == 1)
    return std::unexpected(text_error(Hdf5ErrorKind::UnsupportedFilter, "scaleoffset float E-scale"));
  // A scale factor equal to the element's full width, such as 32 for 4-byte values, means nothing
  // was packed, and the input has no header to read.
  if (scale_type != 0 && static_cast<std::int64_t>(scale_factor) == static_cast<std::int64_t>(s * 8)) {
    if (in.size() > output_limit) return std::unexpected(fail("scaleoffset output exceeds the chunk size"));
    return Bytes(in.begin(), in.end());
  }
  if (cls == 0) {
    if (scale_type != 2) return std::unexpected(fail("scaleoffset integer filter has an invalid scale type"));
  } else if (cls == 1) {
    if (scale_type != 0) return std::unexpected(fail("scaleoffset float filter has an invalid scale type"));
  } else {
    return std::unexpected(fail("scaleoffset datatype class is not supported"));
  }
  // Only these element sizes decode; one read from damaged client data must
  // be refused before it sizes anything.
  if (cls == 0 && s != 1 && s != 2 && s != 4 && s != 8) {
    return std::unexpected(fail("scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values"));
  }
  if (cls == 1 && s != 4 && s != 8) {
    return std::unexpected(fail("scaleoffset floating-point decode only supports 4-byte and 8-byte values"));
  }
  // The header takes 21 bytes: four for the bit width, one for the length of the minimum, then the
  // minimum. Packed data starts at 21 however many bytes the minimum uses.
  if (in.size() < 21) return std::unexpected(fail("scaleoffset payload is shorter than the filter header"));
  const std::uint64_t minbits = detail::little_endian_value(in.data(), 4);
  if (minbits > s * 8) return std::unexpected(fail("scaleoffset header encodes more bits than the datatype can hold"));
  // Capped at 8 so that the minimum fits 64 bits and its read stays within the 21 bytes checked
  // above.
  const std::uint64_t min_count = std::min<std::uint64_t>(in[4], 8);
  const std::uint64_t minimum = detail::little_endian_value(in.data() + 5, min_count);
  const std::uint64_t out_size = s * count;  // both at most 2^32: no overflow
  if (out_size > output_limit) return std::unexpected(fail("scaleoffset output exceeds the chunk size"));
  Bytes out(out_size);
  auto finish = [&]() {
    if (big && s > 1) {
      for (std::uint64_t i = 0; i < count; ++i) std::reverse(out.begin() + i * s, out.begin() + (i + 1) * s);
    }
    return out;
  };
  // At full width the elements are stored as they are, so no minimum is added and no fill value is
  // substituted.
  if (minbits == s * 8) {
    if (in.size() - 21 < out_size)
      return std::unexpected(fail("scaleoffset payload is shorter than the expected output"));
    if (out_size) std::memcpy(out.data(), in.data() + 21, out_size);
    return finish();
  }
  // When minbits is 0 there is nothing to unpack, and the steps below count on the output holding
  // zeros.
  if (minbits != 0 && s > 0) {
    detail::BitCursor bc(in.subspan(21));
    // gap is the number of unused high bits, t the highest byte that receives bits, and top_bits
    // how many it gets. With 4-byte elements and 12 bits, gap is 20, t is 1 and top_bits is 4:
    // byte 1 takes 4 bits, then byte 0 takes 8. Since minbits is between 1 and 8 * s - 1 here, t
    // cannot go below zero.
    const std::uint64_t gap = 8 * s - minbits;
    const std::uint64_t t = s - 1 - gap / 8;
    const unsigned top_bits = static_cast<unsigned>(8 - gap % 8);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint8_t* e = out.data() + i * s;
      for (std::uint64_t b = t + 1; b-- > 0;) {
        auto v = bc.read(b == t ? top_bits : 8);
        if (!v) return std::unexpected(fail("scaleoffset packed stream ended early"));
        e[b] = *v;
      }
    }
  }
  // Fill value bytes, little-endian per client data value (s is at most 8).
  std::array<std::uint8_t, 8> fill{};
  // The fill value starts at client data word 8, four bytes to a word with the lowest first, so an
  // 8-byte value spans words 8 and 9.
  auto load_fill = [&]() -> Status {
    if (!fill_defined) return {};
    for (std::uint64_t i = 0; i < s; ++i) {
      const std::uint64_t v = 8 + i / 4;
      if (v >= cd.size()) return std::unexpected(fail("scaleoffset fill value is truncated"));
      fill[i] = static_cast<std::uint8_t>(cd[v] >> (8 * (i % 4)));
    }
    return {};
  };
  // The offset with all bits set is reserved for the fill value: 4095 for 12 bits. With 0 bits the
  // mark is 0, so each element matches it and becomes the fill value if one is defined, or the
  // minimum if not.
  const std::uint64_t mark = minbits == 0 ? 0 : minbits > 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << minbits) - 1;
  if (cls == 0) {
    TESSOR_TRY(load_fill());
    if (sign != 0 && sign != 1) return std::unexpected(fail("scaleoffset integer sign code is not supported"));
    if (s != 1 && s != 2 && s != 4 && s != 8) {
      return std::unexpected(fail("scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values"));
    }
    // The 8-byte case is separate because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t width_mask = s == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * s)) - 1;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint8_t* e = out.data() + i * s;
      const std::uint64_t v = detail::little_endian_value(e, s);
      // The comparison must come before the minimum is added, as the mark is an offset and not a
      // final value.
      if (fill_defined && v == (mark & width_mask)) {
        std::memcpy(e, fill.data(), s);
      } else {
        // Wrapping at the element's width makes negative minimums work without a signed case: for
        // one byte, offset 7 plus 0xFB (-5) gives 2.
        store_le(e, (v + minimum) & width_mask, s);
      }
    }
    return finish();
  }
  TESSOR_TRY(load_fill());
  // With a scale factor of 2, offset 314 and minimum 1.0 give 3.14 + 1.0 = 4.14. A negative factor
  // makes the divisor a fraction, so offsets grow.
  const double divisor = std::pow(10.0, static_cast<double>(scale_factor));
  if (s == 4) {
    float fmin;
    // For floats the minimum is a bit pattern, not a number to convert, so its low four bytes are
    // copied into fmin.
    const auto m32 = static_cast<std::uint32_t>(minimum);
    std::memcpy(&fmin, &m32, 4);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint8_t* e = out.data() + i * s;
      const auto u = static_cast<std::uint32_t>(detail::little_endian_value(e, 4));
      if (fill_defined && u == static_cast<std::uint32_t>(mark)) {
        std::memcpy(e, fill.data(), 4);
        continue;
      }
      const auto v = static_cast<std::int32_t>(u);
      // The quotient is rounded to float before fmin is added; doing the sum in double could
      // change the last bit of the result.
      const float scaled = static_cast<float>(static_cast<double>(v) / divisor);
      const float value = scaled + fmin;
      std::memcpy(e, &value, 4);
    }
    return finish();
  }
  if (s == 8) {
    double dmin;
    std::memcpy(&dmin, &minimum, 8);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint8_t* e = out.data() + i * s;
      const std::uint64_t u = detail::little_endian_value(e, 8);
      if (fill_defined && u == mark) {
        std::memcpy(e, fill.data(), 8);
        continue;
      }
      const auto v = static_cast<std::int64_t>(u);
      const double value = static_cast<double>(v) / divisor + dmin;
      std::memcpy(e, &value, 8);
    }
    return finish();
  }
  return std::unexpected(fail("scaleoffset floating-point decode only supports 4-byte and 8-byte values"));
}

}  // namespace layra
