// CCSDS 121.0-B adaptive entropy decoding (Rice coding by blocks) for
// template 5.42.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "bits.hpp"
#include "memory.hpp"
#include "packel/unpack.hpp"

namespace packel {
namespace {

// Bits of the options mask that change decoding. The decoder clears bits 2 and 4 on entry, so
// those have no effect.
constexpr unsigned kSigned = 1;
constexpr unsigned kPreprocess = 8;
constexpr unsigned kRestricted = 16;
constexpr unsigned kPad = 32;

// MSB-first reader that reports running out instead of failing.
struct BitStream {
  const std::uint8_t* p;
  std::size_t size;  // bytes
  std::uint64_t nbits;
  std::uint64_t pos = 0;

  // Reads n bits, at most 32. When fewer remain it returns false and leaves pos where it was.
  bool get(unsigned n, std::uint32_t& out) {
    if (nbits - pos < n) return false;
    if (n == 0) {
      out = 0;
      return true;
    }
    const std::size_t byte = static_cast<std::size_t>(pos >> 3);
    if (byte + 8 <= size) {
      // The left shift drops the bits already consumed and the right shift keeps the next n. At
      // most 7 + 32 bits are needed, so one 8-byte load is enough; n = 0 was answered earlier
      // because a shift by 64 is undefined.
      out = static_cast<std::uint32_t>((detail::load_be64(p + byte) << (pos & 7)) >> (64 - n));
      pos += n;
      return true;
    }
    // Within the last seven bytes an 8-byte load would run past the buffer, so the bits are
    // gathered one by one.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      const std::uint64_t q = pos + i;
      v = (v << 1) | ((p[q >> 3] >> (7 - (q & 7))) & 1u);
    }
    pos += n;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  // Number of 0 bits before the next 1 bit (the 1 is consumed).
  bool fs(std::uint32_t& out) {
    std::uint64_t q = pos;
    bool found = false;
    while (q < nbits) {
      const std::size_t byte = static_cast<std::size_t>(q >> 3);
      const unsigned skip = static_cast<unsigned>(q & 7);
      if (byte + 8 <= size) {
        // The shift brings zeros in from the right, so w == 0 says only that the 64 - skip real
        // bits are zero. The scan then moves on by just that many and continues on a byte
        // boundary.
        const std::uint64_t w = detail::load_be64(p + byte) << skip;
        if (w != 0) {
          q += static_cast<unsigned>(__builtin_clzll(w));
          found = true;
          break;
        }
        q += 64 - skip;
        continue;
      }
      if ((p[byte] >> (7 - skip)) & 1u) {
        found = true;
        break;
      }
      ++q;
    }
    // pos is still unchanged here, so a failed search consumes nothing. On success the bits 0001
    // give 3 and move pos by 4.
    if (!found || q - pos > 0xFFFFFFFFu) return false;
    out = static_cast<std::uint32_t>(q - pos);
    pos = q + 1;
    return true;
  }
  void align() { pos = std::min<std::uint64_t>((pos + 7) & ~std::uint64_t{7}, nbits); }
};

struct SeEntry {
  std::uint32_t i, ms;
};

// Entry m describes a pair of samples: i is their sum and ms the first index with that sum. Sums 0
// to 12 need 13 * 14 / 2 = 91 entries. For m = 4, i is 2 and ms is 3, so the second sample is 4 -
// 3 = 1 and the first 2 - 1 = 1.
constexpr std::array<SeEntry, 91> make_se_table() {
  std::array<SeEntry, 91> t{};
  std::size_t k = 0;
  for (std::uint32_t i = 0; i <= 12; ++i) {
    for (std::uint32_t j = 0; j <= i; ++j) t[k++] = {i, i * (i + 1) / 2};
  }
  return t;
}
constexpr auto kSeTable = make_se_table();

}  // namespace

std::expected<std::vector<std::int64_t>, std::string> decode_ccsds_values(
    Bytes payload, unsigned n, unsigned block_size, unsigned rsi, unsigned flags, std::uint64_t output_limit_bytes) {
  if (payload.empty() || n == 0) return std::vector<std::int64_t>{};
  if (n > 32) return std::unexpected(fmt::format("AEC: bits_per_sample {} exceeds maximum of 32", n));
  if (block_size == 0) return std::unexpected(std::string("AEC: block size 0 is invalid"));
  if (rsi == 0) return std::unexpected(std::string("AEC: reference sample interval 0 is invalid"));
  flags &= ~6u;
  const bool is_signed = flags & kSigned;
  const bool pp = flags & kPreprocess;
  const bool pad = flags & kPad;
  // The width of the id that opens each block follows the sample width: 3, 4 or 5 bits. The
  // restricted set shortens it to 1 bit for n up to 2 and to 2 bits for n of 3 or 4.
  unsigned id_len = 5;
  if (n <= 8) {
    id_len = 3;
    if ((flags & kRestricted) && n <= 4) id_len = n <= 2 ? 1 : 2;
  } else if (n <= 16) {
    id_len = 4;
  }
  // Octets one sample counts for against the output limit; 17 to 32 bits count as 4, never 3.
  const unsigned w = n <= 8 ? 1 : (n <= 16 ? 2 : 4);
  const std::uint32_t rsi_size = static_cast<std::uint32_t>(rsi * block_size);
  const std::uint32_t uncompressed_id = (1u << id_len) - 1;
  const std::uint64_t max_samples = output_limit_bytes / w;
  const std::int64_t xmax = is_signed ? (std::int64_t{1} << (n - 1)) - 1 : (std::int64_t{1} << n) - 1;
  const std::uint64_t out_mask = w == 4 ? 0xFFFFFFFFull : ((std::uint64_t{1} << (8 * w)) - 1);

  BitStream bs{payload.data(), payload.size(), std::uint64_t{payload.size()} * 8};
  std::vector<std::uint32_t> block(block_size);
  std::vector<std::uint32_t> buf;
  detail::reserve_large(buf, static_cast<std::size_t>(std::min<std::uint64_t>(rsi_size, max_samples)));
  std::vector<std::int64_t> out;
  detail::reserve_large(
      out, static_cast<std::size_t>(std::min<std::uint64_t>(max_samples, std::uint64_t{payload.size()} * 8 * 64)));
  std::uint64_t produced = 0;  // samples decoded so far (flushed and pending)
  // buf holds the raw codes of the current reference interval, and flush turns them into samples.
  // x carries the last sample from one difference to the next, and ref says that the next block
  // starts with a reference sample.
  std::size_t flushed = 0;
  std::int64_t x = 0;
  bool ref = pp;

  auto flush = [&]() {
    for (std::size_t i = flushed; i < buf.size(); ++i) {
      std::int64_t v;
      if (!pp) {
        v = buf[i];
      } else if (i == 0) {
        v = buf[0];
        if (is_signed && n < 64 && (v & (std::int64_t{1} << (n - 1)))) v -= std::int64_t{1} << n;
        x = v;
      } else {
        const std::int64_t d = buf[i];
        const std::int64_t half = (d >> 1) + (d & 1);
        // Even codes are steps up and odd codes steps down: d = 4 gives +2, d = 3 gives -2. half
        // is the size of that step.
        const std::int64_t step = (d & 1) ? -(d >> 1) - 1 : (d >> 1);
        if (!is_signed) {
          // t ^ x is the distance from x to the nearer end of the range. A step within it may go
          // either way; beyond it only one side is left, so d itself counts from that end. With 8
          // bits, x = 2 and d = 10 give 10, while x = 250 and d = 20 give 255 - 20 = 235.
          const std::int64_t t = (x & (xmax / 2 + 1)) ? xmax : 0;
          if (half <= (t ^ x)) {
            x += step;
          } else {
            x = t ^ d;
          }
        } else if (x < 0) {
          // The signed case follows the same rule with the lower end at -xmax - 1, so the distance
          // below a negative x is xmax + x + 1.
          if (half <= xmax + x + 1) {
            x += step;
          } else {
            x = d - xmax - 1;
          }
        } else {
          if (half <= xmax - x) {
            x += step;
          } else {
            x = xmax - d;
          }
        }
        v = x;
      }
      // A negative sample is kept as its two's complement in w octets, so -1 in 8 bits comes out
      // as 255.
      out.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) & out_mask));
    }
    flushed = buf.size();
  };
  // Stores one sample; false when the output limit is reached.
  auto put = [&](std::uint32_t s) {
    if (produced >= max_samples) return false;
    buf.push_back(s);
    ++produced;
    return true;
  };

  bool running = true;
  while (running) {
    std::uint32_t id = 0;
    // Running out of bits ends the loop without an error, and what was stored so far is still
    // flushed below.
    if (!bs.get(id_len, id)) break;
    const unsigned reference = ref ? 1 : 0;
    if (id == 0) {
      std::uint32_t second = 0;
      if (!bs.get(1, second)) break;
      if (ref) {
        std::uint32_t s = 0;
        if (!bs.get(n, s) || !put(s)) break;
      }
      if (second == 0) {
        std::uint32_t z = 0;
        if (!bs.fs(z)) break;
        std::uint64_t blocks;
        // Run lengths 0 to 3 mean 1 to 4 blocks and 5 upwards mean themselves. 4 means up to the
        // end of the current group of 64 blocks or of the interval, whichever is nearer: after 10
        // blocks with rsi 128 that is min(54, 118) = 54.
        if (z == 4) {
          const std::uint64_t b = buf.size() / block_size;
          blocks = std::min<std::uint64_t>(64 - (b % 64), rsi - b);
        } else {
          blocks = z < 4 ? z + 1 : z;
        }
        // The reference sample already fills one place of the first block.
        const std::uint64_t zeros = blocks * block_size - reference;
        if (zeros > rsi_size - buf.size()) {
          return std::unexpected(fmt::format(
              "AEC decode error: AEC: not enough RSI buffer space for {} zero samples (size={}, used={})", zeros,
              rsi_size, buf.size()));
        }
        for (std::uint64_t k = 0; k < zeros && running; ++k) running = put(0);
      } else {
        unsigned count = reference;
        while (count < block_size && running) {
          std::uint32_t m = 0;
          if (!bs.fs(m)) {
            running = false;
            break;
          }
          if (m >= kSeTable.size()) {
            return std::unexpected(fmt::format("AEC decode error: AEC: SE table index out of bounds: {}", m));
          }
          const std::uint32_t d = m - kSeTable[m].ms;
          // A codeword covers an even position and the odd one after it. When a reference sample
          // sits at position 0, the first codeword therefore supplies only its second value.
          if ((count & 1) == 0) {
            running = put(kSeTable[m].i - d);
            ++count;
            if (!running || count >= block_size) break;
          }
          running = put(d);
          ++count;
        }
      }
    } else if (id == uncompressed_id) {
      // The samples stand unencoded at n bits each. A reference sample is simply the first of them
      // and is not read separately.
      for (unsigned k = 0; k < block_size && running; ++k) {
        std::uint32_t s = 0;
        running = bs.get(n, s) && put(s);
      }
    } else {
      const unsigned k = id - 1;
      if (ref) {
        std::uint32_t s = 0;
        if (!bs.get(n, s) || !put(s)) break;
      }
      const unsigned coded = block_size - reference;
      for (unsigned b = 0; b < coded; ++b) {
        auto& v = block[b];
        std::uint32_t f = 0;
        if (!bs.fs(f)) {
          running = false;
          break;
        }
        // The block stores all its unary high parts first and then all its k-bit low parts, hence
        // two passes. With k = 2, a high part of 3 and a low part of 1 make 13.
        v = k >= 32 ? 0 : (f << k);
      }
      if (running && k > 0) {
        for (unsigned b = 0; b < coded; ++b) {
          auto& v = block[b];
          std::uint32_t low = 0;
          if (!bs.get(k, low)) {
            running = false;
            break;
          }
          v |= low;
        }
      }
      // Coded samples are stored only after both passes succeed, so a block cut short adds at most
      // its reference sample.
      if (running) {
        for (unsigned b = 0; b < coded && running; ++b) running = put(block[b]);
      }
    }
    if (!running) break;
    // A complete interval is decoded before the next one starts, because its first sample is a
    // fresh reference and index 0 of buf has to be that sample.
    if (buf.size() >= rsi_size) {
      flush();
      buf.clear();
      flushed = 0;
      ref = pp;
      if (pad) bs.align();
    } else {
      ref = false;
    }
  }
  flush();
  return out;
}

DecodeResult unpack_ccsds_packing(Bytes payload, const Grib2DataRepresentation& s5) {
  const unsigned n = s5.bits_per_value;
  if (payload.empty() || n == 0) return std::vector<double>{};
  unsigned w = (n + 7) / 8;
  if (w == 3) w = 4;
  // The encoder completes the last block by repeating the last sample, so a
  // stream may hold up to one block beyond the declared values; a whole block
  // more means the field carries more values than Section 5 declares.
  const std::uint64_t n5 = s5.number_of_values;
  const std::uint64_t block = s5.ccsds_block_size;
  // With 100 values and blocks of 32, padded is 128 and the limit 160 samples. A result of 160 is
  // refused; 101 to 159 samples are cut back to 100.
  const std::uint64_t padded = block == 0 ? n5 : (n5 + block - 1) / block * block;
  auto samples = decode_ccsds_values(payload, n, s5.ccsds_block_size, s5.ccsds_reference_sample_interval,
                                     s5.ccsds_flags, (padded + block) * w);
  if (!samples) return std::unexpected(samples.error());
  if (block != 0 && samples->size() >= padded + block) {
    return std::unexpected(fmt::format("CCSDS payload holds more than {} values; Section 5 declares {}", padded, n5));
  }
  if (samples->size() > n5) samples->resize(static_cast<std::size_t>(n5));
  return scale_packed_values(*samples, s5);
}

}  // namespace packel
