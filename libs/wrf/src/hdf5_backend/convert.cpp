// Stored element bytes as doubles: plain or big-endian elements of the
// reader's types, and elements whose bytes are still shuffled.
#include "convert.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include "result_buffer.hpp"

namespace morvent::h5 {
namespace {

// The value is copied out with memcpy because p may sit at any byte offset, where reading through
// a T pointer would need alignment.
template <class T>
T load_at(const std::uint8_t* p, bool big_endian) {
  T v;
  std::memcpy(&v, p, sizeof v);
  // The swap assumes a little-endian host: stored bytes 3F 80 00 00 load as 0x0000803F and swap to
  // 0x3F800000, which is 1.0f.
  if (big_endian) {
    if constexpr (sizeof(T) == 4)
      v = std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    else if constexpr (sizeof(T) == 8)
      v = std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
  }
  return v;
}

// The little-endian 32-bit words gathered from four byte planes, converted.
// Kept out of line, where the planes and the output are known not to
// overlap, so that the compiler vectorises it.
template <class Convert>
[[gnu::noinline]] void gather4(const std::uint8_t* __restrict b0, const std::uint8_t* __restrict b1,
                               const std::uint8_t* __restrict b2, const std::uint8_t* __restrict b3, std::size_t count,
                               double* __restrict out, Convert convert) {
  for (std::size_t j = 0; j < count; ++j) {
    // Each byte is widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more
    // never reaches a sign bit.
    const std::uint32_t u = std::uint32_t{b0[j]} | (std::uint32_t{b1[j]} << 8) | (std::uint32_t{b2[j]} << 16) |
                            (std::uint32_t{b3[j]} << 24);
    out[j] = convert(u);
  }
}

}  // namespace

// The caller provides room for n doubles at out. For strings n counts bytes, not elements.
void convert(const std::uint8_t* p, std::size_t n, const H5Dtype& t, double* out) {
  switch (t.kind) {
    case DtypeKind::Float32:
      // Testing the byte order once, outside the loops, gives each loop a constant flag.
      if (!t.big_endian) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(load_at<float>(p + 4 * i, false));
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(load_at<float>(p + 4 * i, true));
      }
      break;
    case DtypeKind::Float64:
      for (std::size_t i = 0; i < n; ++i) out[i] = load_at<double>(p + 8 * i, t.big_endian);
      break;
    case DtypeKind::Int32:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t u = load_at<std::uint32_t>(p + 4 * i, t.big_endian);
        // The bits FFFFFFFF become -1 when signed and 4294967295 otherwise; a double holds both
        // exactly.
        out[i] = t.is_signed ? static_cast<double>(static_cast<std::int32_t>(u)) : static_cast<double>(u);
      }
      break;
    case DtypeKind::Byte:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = t.is_signed ? static_cast<double>(static_cast<std::int8_t>(p[i])) : static_cast<double>(p[i]);
      }
      break;
    case DtypeKind::FixedString:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(p[i]);
      break;
  }
}

// n is the distance between byte planes, so it must be the whole chunk's element count even when
// few values are wanted, and first + count must not exceed it.
void convert_shuffled(const std::uint8_t* p, std::size_t n, std::size_t first, std::size_t count, const H5Dtype& t,
                      double* out) {
  if (element_size(t) == 4) {
    // A big-endian value has its most significant byte in plane 0.
    const std::uint8_t *b0 = p + first, *b1 = b0 + n, *b2 = b1 + n, *b3 = b2 + n;
    // Reversing the plane pointers once replaces a byte swap for every value.
    if (t.big_endian) {
      std::swap(b0, b3);
      std::swap(b1, b2);
    }
    if (t.kind == DtypeKind::Float32) {
      gather4(b0, b1, b2, b3, count, out, [](std::uint32_t u) { return static_cast<double>(std::bit_cast<float>(u)); });
    } else if (t.is_signed) {
      gather4(b0, b1, b2, b3, count, out,
              [](std::uint32_t u) { return static_cast<double>(static_cast<std::int32_t>(u)); });
    } else {
      gather4(b0, b1, b2, b3, count, out, [](std::uint32_t u) { return static_cast<double>(u); });
    }
    return;
  }
  // Any size other than 4 is read as an 8-byte float, without looking at the kind.
  for (std::size_t j = 0; j < count; ++j) {
    std::uint64_t u = 0;
    // With n = 100, first = 10 and j = 2, byte 3 of the value comes from p[312].
    for (std::size_t k = 0; k < 8; ++k) u |= std::uint64_t{p[k * n + first + j]} << (8 * k);
    if (t.big_endian) u = __builtin_bswap64(u);
    out[j] = std::bit_cast<double>(u);
  }
}

std::uint64_t values_per_element(const H5Dtype& t) { return t.kind == DtypeKind::FixedString ? t.width : 1; }

std::vector<double> to_f64(std::span<const std::uint8_t> bytes, const H5Dtype& t) {
  // Trailing bytes that do not fill a whole value are dropped.
  const std::size_t unit = t.kind == DtypeKind::FixedString ? 1 : static_cast<std::size_t>(element_size(t));
  const std::size_t n = bytes.size() / unit;
  std::vector<double> out;
  // Sizing must come first, since convert writes through a raw pointer and cannot grow the vector.
  size_buffer(out, n);
  convert(bytes.data(), n, t, out.data());
  return out;
}

}  // namespace morvent::h5
