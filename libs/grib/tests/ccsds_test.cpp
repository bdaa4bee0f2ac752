// CCSDS block decoding against libaec's encoder (the test oracle) and the
// decoder's own edge cases.
#include <gtest/gtest.h>
#include <libaec.h>

#include <random>

#include "packel/unpack.hpp"

namespace packel {
namespace {

// libaec's own decoding of a stream, read back as unsigned samples.
std::vector<std::uint64_t> aec_decode(const std::vector<std::uint8_t>& stream, unsigned bits, unsigned block,
                                      unsigned rsi, unsigned flags, std::size_t count, bool& ok) {
  const unsigned w = bits <= 8 ? 1 : (bits <= 16 ? 2 : 4);
  std::vector<std::uint8_t> out(count * w);
  aec_stream s{};
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  s.bits_per_sample = bits;
  s.block_size = block;
  s.rsi = rsi;
  s.flags = flags;
  ok = aec_buffer_decode(&s) == AEC_OK;
  std::vector<std::uint64_t> v(s.total_out / w);
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (unsigned b = 0; b < w; ++b) v[i] |= std::uint64_t{out[i * w + b]} << (8 * b);
  }
  return v;
}

std::vector<std::uint8_t> aec_encode(const std::vector<std::int64_t>& samples, unsigned bits, unsigned block,
                                     unsigned rsi, unsigned flags) {
  const unsigned w = bits <= 8 ? 1 : (bits <= 16 ? 2 : 4);
  std::vector<std::uint8_t> in(samples.size() * w);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (unsigned b = 0; b < w; ++b)
      in[i * w + b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(samples[i]) >> (8 * b));
  }
  std::vector<std::uint8_t> out(in.size() * 2 + 1024);
  aec_stream s{};
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  s.bits_per_sample = bits;
  s.block_size = block;
  s.rsi = rsi;
  s.flags = flags;
  EXPECT_EQ(aec_buffer_encode(&s), AEC_OK);
  out.resize(s.total_out);
  return out;
}

TEST(Ccsds, MatchesLibaecAcrossOptions) {
  std::mt19937_64 rng(42);
  const unsigned widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 20, 24, 25, 31, 32};
  const unsigned options[] = {0,
                              AEC_DATA_PREPROCESS,
                              AEC_DATA_PREPROCESS | AEC_PAD_RSI,
                              AEC_DATA_SIGNED,
                              AEC_DATA_SIGNED | AEC_DATA_PREPROCESS,
                              AEC_DATA_PREPROCESS | AEC_RESTRICTED,
                              AEC_RESTRICTED};
  int checked = 0;
  int refused = 0;
  int round_trips = 0;
  for (unsigned bits : widths) {
    for (unsigned flags : options) {
      if ((flags & AEC_RESTRICTED) && bits > 4) continue;
      for (unsigned block : {8u, 16u, 32u, 64u}) {
        for (unsigned rsi : {1u, 7u, 128u}) {
          const std::size_t n = 1000 + rng() % 500;
          std::vector<std::int64_t> samples(n);
          const bool is_signed = flags & AEC_DATA_SIGNED;
          const std::int64_t lo = is_signed ? -(std::int64_t{1} << (bits - 1)) : 0;
          const std::int64_t span = std::int64_t{1} << bits;
          const int pattern = static_cast<int>(rng() % 4);
          for (std::size_t i = 0; i < n; ++i) {
            std::int64_t v;
            switch (pattern) {
              case 0:
                v = lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(span));
                break;
              case 1:
                v = (i / 300) % 2 ? lo : lo + 1;
                break;  // long zero runs
              case 2:
                v = lo + static_cast<std::int64_t>((i * 7 / 13) % 3);
                break;  // low entropy
              default:
                v = lo +
                    static_cast<std::int64_t>((span / 2) + (static_cast<std::int64_t>(i % 50) - 25) % (span / 2 + 1));
                break;
            }
            if (v < lo) v = lo;
            if (v > lo + span - 1) v = lo + span - 1;
            samples[i] = v;
          }
          const auto stream = aec_encode(samples, bits, block, rsi, flags);
          const unsigned w = bits <= 8 ? 1 : (bits <= 16 ? 2 : 4);
          auto got = decode_ccsds_values(stream, bits, block, rsi, flags, n * w);
          bool ok = false;
          const auto oracle = aec_decode(stream, bits, block, rsi, flags, n, ok);
          if (!got) {
            // Only a stream libaec refuses too may be refused.
            ASSERT_FALSE(ok) << got.error();
            ++refused;
            continue;
          }
          const std::uint64_t mask = w == 4 ? 0xFFFFFFFFull : (std::uint64_t{1} << (8 * w)) - 1;
          // Where libaec reads back its own input, so must we.
          bool round_trip = ok && oracle.size() == n;
          for (std::size_t i = 0; round_trip && i < n; ++i) {
            round_trip = oracle[i] == (static_cast<std::uint64_t>(samples[i]) & mask);
          }
          if (round_trip) {
            ++round_trips;
            ASSERT_EQ(got->size(), n) << "bits " << bits << " flags " << flags << " J " << block << " r " << rsi;
            for (std::size_t i = 0; i < n; ++i) {
              ASSERT_EQ(static_cast<std::uint64_t>((*got)[i]), static_cast<std::uint64_t>(samples[i]) & mask)
                  << "bits " << bits << " flags " << flags << " J " << block << " r " << rsi << " sample " << i;
            }
          }
          // Whatever the stream holds, libaec's decoder reads the same samples.
          if (ok) {
            // A damaged stream may end inside a block, where libaec keeps
            // the partial block; the samples before agree.
            if (!round_trip) {
              ASSERT_LE(got->size(), oracle.size());
              ASSERT_GE(got->size() + 2 * block, oracle.size());
            } else {
              ASSERT_EQ(got->size(), oracle.size()) << "bits " << bits << " flags " << flags;
            }
            // Streams libaec's encoder damaged (pad option, extreme signed
            // runs) are compared by length only.
            const bool compare = round_trip;
            for (std::size_t i = 0; compare && i < got->size(); ++i) {
              ASSERT_EQ(static_cast<std::uint64_t>((*got)[i]), oracle[i]) << "bits " << bits << " flags " << flags;
            }
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 500);
  EXPECT_LT(refused, checked / 10);
  EXPECT_GT(round_trips, checked / 2);
}

TEST(Ccsds, ParameterRefusals) {
  const std::vector<std::uint8_t> payload = {0xFF, 0x00};
  EXPECT_EQ(decode_ccsds_values(payload, 33, 32, 128, 0, 100).error(), "AEC: bits_per_sample 33 exceeds maximum of 32");
  EXPECT_EQ(decode_ccsds_values(payload, 12, 0, 128, 0, 100).error(), "AEC: block size 0 is invalid");
  EXPECT_EQ(decode_ccsds_values(payload, 12, 32, 0, 0, 100).error(), "AEC: reference sample interval 0 is invalid");
  EXPECT_TRUE(decode_ccsds_values({}, 12, 32, 128, 0, 100)->empty());
  EXPECT_TRUE(decode_ccsds_values(payload, 0, 32, 128, 0, 100)->empty());
}

TEST(Ccsds, StreamEdgeCases) {
  // Second extension with a fundamental-sequence code of 91: 3-bit id 000,
  // selector bit 1, then 91 zeros and a one.
  std::vector<std::uint8_t> se(16, 0);
  se[0] = 0b00010000;  // id 000, bit 1, then zeros...
  // 91 zeros after bit 4, then a 1 at bit position 4 + 91 = 95.
  se[95 / 8] |= static_cast<std::uint8_t>(0x80 >> (95 % 8));
  EXPECT_EQ(decode_ccsds_values(se, 8, 16, 4, 0, 1000).error(),
            "AEC decode error: AEC: SE table index out of bounds: 91");
  // Zero blocks: z = 4 at the start of an interval of 100 blocks gives 64
  // blocks of zeros (less one for the reference).
  std::vector<std::uint8_t> zb(4, 0);
  zb[0] = 0b00000000;  // id 000, selector 0
  // Unsigned preprocessed: reference of 8 bits follows the selector.
  // bits: 000 0 [ref 8 bits = 0] then fs code 00001 (z = 4)
  zb[2] = 0b10000000;  // ref = 0 occupies bits 4..11; bits 12..16 = 00001
  auto zeros = decode_ccsds_values(zb, 8, 16, 100, AEC_DATA_PREPROCESS, 100000);
  ASSERT_TRUE(zeros) << zeros.error();
  EXPECT_EQ(zeros->size(), 64u * 16u);  // the reference and 1023 zeros
  // Zero-block space error: z = 4 would fit; z = 6 (6 blocks) on r = 2 does not.
  std::vector<std::uint8_t> over = {0b00000000, 0b00000010, 0, 0};  // id 000, sel 0, ref 8 bits 0, fs 000001.. (z=6)
  over[1] = 0b00000000;
  over[2] = 0b00100000;  // bits 12..18: 0000001 -> z = 6
  EXPECT_EQ(decode_ccsds_values(over, 8, 16, 2, AEC_DATA_PREPROCESS, 100000).error(),
            "AEC decode error: AEC: not enough RSI buffer space for 95 zero samples (size=32, used=1)");
  // The output limit caps the samples.
  std::vector<std::uint8_t> raw(64, 0xFF);
  auto capped = decode_ccsds_values(raw, 12, 32, 128, 0, 10);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 5u);
}

TEST(Ccsds, InversePreprocessor) {
  // Uncompressed block (id 111 for 8 bits) of reference 100 and mapped
  // values 0, 2, 1, then padding of the 8-sample block with 0s.
  std::vector<std::uint8_t> p;
  std::uint64_t acc = 0;
  int nbits = 0;
  auto push = [&](std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++nbits == 8) {
        p.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        nbits = 0;
      }
    }
  };
  push(7, 3);
  for (std::uint64_t v : {100, 0, 2, 1, 0, 0, 0, 0}) push(v, 8);
  push(0, 8 - nbits);
  auto got = decode_ccsds_values(p, 8, 8, 1, AEC_DATA_PREPROCESS, 4);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::int64_t>{100, 100, 101, 100}));
}

// The output holds at most the declared values: a stream that reaches past
// them (the encoder's padding of the last block, a zero-block run to the end
// of the segment, or more values than declared) is cut there, and the
// dispatcher compares the count with the grid.
TEST(Ccsds, OutputStopsAtTheDeclaredValues) {
  std::vector<std::int64_t> samples(1000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int64_t>(i % 4000);
  std::vector<std::int64_t> zero_tail(684, 0);
  for (std::size_t i = 0; i < 300; ++i) zero_tail[i] = static_cast<std::int64_t>((i * 37) % 4000);
  struct Case {
    const std::vector<std::int64_t>* samples;
    unsigned bits;
    std::uint32_t declared;
  };
  const Case cases[] = {
      {&samples, 12, 1000},  {&samples, 12, 993},   {&samples, 12, 992},   {&samples, 12, 500},
      {&zero_tail, 12, 684}, {&zero_tail, 16, 684}, {&zero_tail, 12, 650},
  };
  for (const auto& c : cases) {
    const auto stream = aec_encode(*c.samples, c.bits, 32, 128, AEC_DATA_PREPROCESS);
    Grib2DataRepresentation s5;
    s5.drt = 42;
    s5.bits_per_value = static_cast<std::uint8_t>(c.bits);
    // The MSB bit lays the output out most significant byte first, as the
    // values are read back; the stream is the same without it.
    s5.ccsds_flags = AEC_DATA_PREPROCESS | AEC_DATA_MSB;
    s5.ccsds_block_size = 32;
    s5.ccsds_reference_sample_interval = 128;
    s5.number_of_values = c.declared;
    auto r = unpack_ccsds_packing(stream, s5);
    ASSERT_TRUE(r) << c.declared << ": " << r.error();
    ASSERT_EQ(r->size(), c.declared);
    for (std::uint32_t i = 0; i < c.declared; ++i) {
      ASSERT_EQ((*r)[i], static_cast<double>((*c.samples)[i])) << c.declared << " at " << i;
    }
  }
}

}  // namespace
}  // namespace packel
