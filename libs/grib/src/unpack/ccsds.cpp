// CCSDS 121.0-B adaptive entropy decoding (Rice coding by blocks) for
// template 5.42.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/result.hpp"
#include "unpack/bits.hpp"
#include "memory.hpp"
#include "unpack/scale.hpp"
#include "packel/unpack.hpp"

namespace packel {
namespace {

constexpr unsigned kSigned = 1;
constexpr unsigned kPreprocess = 8;
constexpr unsigned kRestricted = 16;
constexpr unsigned kPad = 32;

// The bytes the decoder gives each sample of n bits: 1 up to 8 bits, 2 up
// to 16, else 4.
constexpr unsigned sample_bytes(unsigned n) { return n <= 8 ? 1 : (n <= 16 ? 2 : 4); }

// MSB-first reader that reports running out instead of failing.
struct BitStream {
  const std::uint8_t* p;
  std::size_t size;  // bytes
  std::uint64_t nbits;
  std::uint64_t pos = 0;

  [[gnu::always_inline]] bool get(unsigned n, std::uint32_t& out) {
    if (nbits - pos < n) return false;
    if (n == 0) {
      out = 0;
      return true;
    }
    const std::size_t byte = static_cast<std::size_t>(pos >> 3);
    if (byte + 8 <= size) {
      out = static_cast<std::uint32_t>((detail::load_be64(p + byte) << (pos & 7)) >> (64 - n));
      pos += n;
      return true;
    }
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
  [[gnu::always_inline]] bool fs(std::uint32_t& out) {
    std::uint64_t q = pos;
    bool found = false;
    while (q < nbits) {
      const std::size_t byte = static_cast<std::size_t>(q >> 3);
      const unsigned skip = static_cast<unsigned>(q & 7);
      if (byte + 8 <= size) {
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

constexpr std::array<SeEntry, 91> make_se_table() {
  std::array<SeEntry, 91> t{};
  std::size_t k = 0;
  for (std::uint32_t i = 0; i <= 12; ++i) {
    for (std::uint32_t j = 0; j <= i; ++j) t[k++] = {i, i * (i + 1) / 2};
  }
  return t;
}
constexpr auto kSeTable = make_se_table();

// Decodes the stream and hands every sample, in order, to sink(value).
// Samples of a reference sample interval are held (as the coded values)
// until the interval is complete, then post-processed straight into the
// sink.
template <class Sink>
std::expected<void, std::string> decode_into(Bytes payload, unsigned n, unsigned block_size, unsigned rsi,
                                             unsigned flags, std::uint64_t output_limit_bytes, Sink&& sink) {
  if (n > 32) return std::unexpected(fmt::format("AEC: bits_per_sample {} exceeds maximum of 32", n));
  if (block_size == 0) return std::unexpected(std::string("AEC: block size 0 is invalid"));
  if (rsi == 0) return std::unexpected(std::string("AEC: reference sample interval 0 is invalid"));
  // The 3-byte and MSB bits say how the output is laid out, not how the
  // stream is coded: the sink takes each sample as a number (its low w
  // bytes, w = 1, 2 or 4) and lays it out itself.
  flags &= ~6u;
  const bool is_signed = flags & kSigned;
  const bool pp = flags & kPreprocess;
  const bool pad = flags & kPad;
  unsigned id_len = 5;
  if (n <= 8) {
    id_len = 3;
    if ((flags & kRestricted) && n <= 4) id_len = n <= 2 ? 1 : 2;
  } else if (n <= 16) {
    id_len = 4;
  }
  const unsigned w = sample_bytes(n);
  const std::uint32_t rsi_size = static_cast<std::uint32_t>(rsi * block_size);
  const std::uint32_t uncompressed_id = (1u << id_len) - 1;
  const std::uint64_t max_samples = output_limit_bytes / w;
  const std::int64_t xmax = is_signed ? (std::int64_t{1} << (n - 1)) - 1 : (std::int64_t{1} << n) - 1;
  const std::uint64_t out_mask = (std::uint64_t{1} << (8 * w)) - 1;

  BitStream bs{payload.data(), payload.size(), std::uint64_t{payload.size()} * 8};
  std::vector<std::uint32_t> block(block_size);
  // The interval's samples; `used` of them are filled. An interval never
  // holds more than rsi * block_size samples, nor more than the limit.
  const std::size_t buf_size = static_cast<std::size_t>(std::min<std::uint64_t>(rsi_size, max_samples));
  std::vector<std::uint32_t> buf;
  detail::reserve_large(buf, buf_size);
  buf.resize(buf_size);
  std::uint32_t* const held = buf.data();
  std::size_t used = 0;
  std::uint64_t produced = 0;  // samples decoded so far (flushed and pending)
  std::size_t flushed = 0;
  std::int64_t x = 0;
  bool ref = pp;

  auto flush = [&]() {
    if (!pp) {
      for (std::size_t i = flushed; i < used; ++i) sink(static_cast<std::int64_t>(held[i] & out_mask));
      flushed = used;
      return;
    }
    std::size_t i = flushed;
    if (i == 0 && used > 0) {
      std::int64_t v = held[0];
      if (is_signed && n < 64 && (v & (std::int64_t{1} << (n - 1)))) v -= std::int64_t{1} << n;
      x = v;
      sink(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) & out_mask));
      i = 1;
    }
    // The inverse of the preprocessor's mapping, one loop per signedness.
    if (!is_signed) {
      const std::int64_t top = xmax / 2 + 1;
      for (; i < used; ++i) {
        const std::int64_t d = held[i];
        const std::int64_t half = (d >> 1) + (d & 1);
        const std::int64_t step = (d & 1) ? -(d >> 1) - 1 : (d >> 1);
        const std::int64_t t = (x & top) ? xmax : 0;
        x = half <= (t ^ x) ? x + step : t ^ d;
        sink(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) & out_mask));
      }
    } else {
      for (; i < used; ++i) {
        const std::int64_t d = held[i];
        const std::int64_t half = (d >> 1) + (d & 1);
        const std::int64_t step = (d & 1) ? -(d >> 1) - 1 : (d >> 1);
        if (x < 0) {
          x = half <= xmax + x + 1 ? x + step : d - xmax - 1;
        } else {
          x = half <= xmax - x ? x + step : xmax - d;
        }
        sink(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) & out_mask));
      }
    }
    flushed = used;
  };
  // Stores one sample; false when the output limit is reached.
  auto put = [&](std::uint32_t s) {
    if (produced >= max_samples) return false;
    held[used++] = s;
    ++produced;
    return true;
  };

  bool running = true;
  while (running) {
    std::uint32_t id = 0;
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
        if (z == 4) {
          const std::uint64_t b = used / block_size;
          blocks = std::min<std::uint64_t>(64 - (b % 64), rsi - b);
        } else {
          blocks = z < 4 ? z + 1 : z;
        }
        const std::uint64_t zeros = blocks * block_size - reference;
        if (zeros > rsi_size - used) {
          return std::unexpected(
              fmt::format("AEC decode error: AEC: not enough RSI buffer space for {} zero samples (size={}, used={})",
                          zeros, rsi_size, used));
        }
        // A run of zeros: as many as fit the limit, then stop there.
        const std::uint64_t room = max_samples - produced;
        const std::uint64_t fill = std::min(zeros, room);
        std::fill_n(held + used, static_cast<std::size_t>(fill), 0u);
        used += static_cast<std::size_t>(fill);
        produced += fill;
        if (fill < zeros) running = false;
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
      if (running) {
        const std::uint64_t room = max_samples - produced;
        const unsigned take = static_cast<unsigned>(std::min<std::uint64_t>(coded, room));
        std::copy_n(block.data(), take, held + used);
        used += take;
        produced += take;
        if (take < coded) running = false;
      }
    }
    if (!running) break;
    if (used >= rsi_size) {
      flush();
      used = 0;
      flushed = 0;
      ref = pp;
      if (pad) bs.align();
    } else {
      ref = false;
    }
  }
  flush();
  return {};
}

}  // namespace

std::expected<std::vector<std::int64_t>, std::string> decode_ccsds_values(Bytes payload, unsigned n,
                                                                          unsigned block_size, unsigned rsi,
                                                                          unsigned flags,
                                                                          std::uint64_t output_limit_bytes) {
  if (payload.empty() || n == 0) return std::vector<std::int64_t>{};
  std::vector<std::int64_t> out;
  if (n <= 32 && block_size != 0 && rsi != 0) {
    const unsigned w = sample_bytes(n);
    detail::reserve_large(out, static_cast<std::size_t>(std::min<std::uint64_t>(
                                   output_limit_bytes / w, std::uint64_t{payload.size()} * 8 * 64)));
  }
  TESSOR_TRY(
      decode_into(payload, n, block_size, rsi, flags, output_limit_bytes, [&](std::int64_t v) { out.push_back(v); }));
  return out;
}

namespace {

constexpr unsigned kThreeBytes = 2;
constexpr unsigned kMsbFirst = 4;

// How a template 5.42 message's samples come back as values. The decoder's
// output is laid out as libaec lays it out under the options mask: samples
// of `laid` bytes each (1 up to 8 bits, 2 up to 16, 3 for 17 to 24 bits
// when the mask sets the 3-byte bit, else 4), most significant byte first
// when the mask sets the MSB bit, least significant first when it does not,
// in a buffer of N5 x `read` bytes. The values are then read back from that
// buffer as `read`-byte (bits per value rounded up to whole bytes)
// unsigned numbers, most significant byte first, as ecCodes reads them. With
// the MSB bit set and `laid` equal to `read` each value is its sample.
struct CcsdsLayout {
  unsigned laid = 1;
  unsigned read = 1;
  bool msb_first = true;

  CcsdsLayout(unsigned n, unsigned flags) {
    read = (n + 7) / 8;
    laid = read == 3 && (flags & kThreeBytes) == 0 ? 4 : read;
    msb_first = (flags & kMsbFirst) != 0;
  }
  // The value of a sample, when each lands on one value of its own (laid is
  // at most 4 here: the decoder refuses samples of more than 32 bits).
  [[nodiscard]] std::uint64_t value_of(std::uint64_t sample) const {
    const std::uint64_t low = sample & ((std::uint64_t{1} << (8 * laid)) - 1);
    if (msb_first) return low;
    std::uint64_t v = 0;
    for (unsigned b = 0; b < laid; ++b) v = (v << 8) | ((low >> (8 * b)) & 0xFFu);
    return v;
  }
};

}  // namespace

DecodeResult unpack_ccsds_packing(Bytes payload, const Grib2DataRepresentation& s5) {
  const unsigned n = s5.bits_per_value;
  if (payload.empty() || n == 0) return std::vector<double>{};
  const CcsdsLayout layout(n, s5.ccsds_flags);
  // The samples the output buffer of N5 values holds; the decoder counts its
  // limit in samples of its own width.
  const std::uint64_t n5 = s5.number_of_values;
  const std::uint64_t buffer_bytes = n5 * layout.read;
  const std::uint64_t max_samples = buffer_bytes / layout.laid;
  const unsigned decoder_width = sample_bytes(n);
  const std::uint64_t limit = max_samples * decoder_width;
  const detail::Scale scale(s5);
  std::vector<double> out;
  if (layout.laid != layout.read) {
    // Samples of 4 bytes read back as values of 3: through the buffer.
    std::vector<std::uint8_t> buffer;
    if (n <= 32 && s5.ccsds_block_size != 0 && s5.ccsds_reference_sample_interval != 0) {
      detail::reserve_large(buffer, static_cast<std::size_t>(
                                        std::min<std::uint64_t>(buffer_bytes, std::uint64_t{payload.size()} * 8 * 64)));
    }
    TESSOR_TRY(decode_into(payload, n, s5.ccsds_block_size, s5.ccsds_reference_sample_interval, s5.ccsds_flags, limit,
                           [&](std::int64_t v) {
                             const auto x = static_cast<std::uint32_t>(v);
                             for (unsigned b = 0; b < 4; ++b) {
                               const unsigned shift = layout.msb_first ? 8 * (3 - b) : 8 * b;
                               buffer.push_back(static_cast<std::uint8_t>(x >> shift));
                             }
                           }));
    // The values the samples cover: all N5 when the samples fill the
    // buffer, fewer when the stream ends early or N5 x 3 bytes are no whole
    // number of samples (which ecCodes refuses).
    const std::size_t values = buffer.size() / 3;
    detail::reserve_large(out, values);
    for (std::size_t i = 0; i < values; ++i) {
      const std::uint8_t* q = buffer.data() + 3 * i;
      const std::uint64_t v = (std::uint64_t{q[0]} << 16) | (std::uint64_t{q[1]} << 8) | q[2];
      out.push_back(scale(static_cast<std::int64_t>(v)));
    }
    return out;
  }
  // The output is limited to the declared values: a stream whose zero-block
  // runs or last block reach past them stops there. The dispatcher compares
  // the count with the grid or the bitmap.
  // Samples are scaled as they come out of the decoder.
  std::uint64_t count = 0;
  if (n <= 32 && s5.ccsds_block_size != 0 && s5.ccsds_reference_sample_interval != 0) {
    // Sized for what the payload can plausibly hold (and written by index);
    // a stream that holds more grows it.
    const std::uint64_t plausible = std::min<std::uint64_t>(n5, std::uint64_t{payload.size()} * 8 * 64);
    detail::reserve_large(out, static_cast<std::size_t>(plausible));
    out.resize(static_cast<std::size_t>(plausible));
  }
  double* slot = out.data();
  std::size_t room = out.size();
  TESSOR_TRY(decode_into(payload, n, s5.ccsds_block_size, s5.ccsds_reference_sample_interval, s5.ccsds_flags, limit,
                         [&](std::int64_t v) {
                           const auto x = static_cast<std::int64_t>(layout.value_of(static_cast<std::uint64_t>(v)));
                           if (count < room) {
                             slot[count] = scale(x);
                           } else if (count < n5) {
                             out.push_back(scale(x));
                             slot = out.data();
                             room = out.size();
                           }
                           ++count;
                         }));
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, out.size())));
  return out;
}

}  // namespace packel
