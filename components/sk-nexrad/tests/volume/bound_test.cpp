// What the Level II decoders hold for a small volume that declares far more
// than it holds: LDM blocks of bzip2 zeros expanding past the ceiling (the
// inputs of tests/data/amplification, written by make_inputs.py), and
// radials whose moments declare 65535 gates each over a few gate words.
// Each is refused, holding no more than a small multiple of the expansion
// ceiling or of the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "beamly/level2.hpp"
#include "par/pool.hpp"
#include "sk_nexrad/volume/decode.hpp"
#include "sk_nexrad/volume/framing.hpp"
#include "support/generated.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"
#include "test_support/resident.hpp"

namespace ts = test_support;

namespace {

constexpr std::uint64_t kBound = 64 * ts::kMiB;

// Every decode of one volume: the expansion alone, the decoder, and the
// framing check with the decode to sweeps; the outcome texts.
std::vector<std::string> decode_all(std::span<const std::byte> bytes, par::Pool& pool, std::size_t ceiling) {
  std::vector<std::string> out;
  beamly::DecodeOptions options;
  options.pool = &pool;
  options.expansion_ceiling = ceiling;
  const auto s = beamly::expand_message_stream(bytes, options);
  out.push_back(s ? "expanded" : s.error().text);
  const auto v = beamly::decode_level2_volume(bytes, options);
  out.push_back(v ? "decoded" : v.error().text);
  const auto f = sk_nexrad::check_volume_framing(bytes, false, bytes.size());
  if (!f) {
    out.push_back(f.error().text);
    return out;
  }
  sk_nexrad::DecodeRequest r;
  r.framing = *f;
  r.moments = {beamly::MomentKind::REF, beamly::MomentKind::VEL};
  r.volume_bytes = bytes;
  r.file_bytes = bytes;
  r.censor_flags = true;
  r.pool = &pool;
  const auto d = sk_nexrad::decode_volume_to_sweeps(r);
  out.push_back(d ? "decoded" : d.error().text);
  return out;
}

}  // namespace

TEST(Level2Bound, BlocksExpandingPastTheCeilingAreRefusedAtIt) {
  // A small ceiling, so that the test holds little; four lanes expand
  // blocks at the same time against the one ceiling. Outputs grow by pieces
  // mapped for them, never copying what they hold: the process holds at
  // most the ceiling, a step of output per lane (1 MiB) and each lane's
  // bzip2 state (about 3.7 MiB) more than when it started. Grown by
  // doubling, one block held 1.5 times the ceiling and four lanes up to
  // three times.
  constexpr std::size_t kCeiling = 64 * ts::kMiB;
  const struct {
    const char* file;
    std::uint64_t most;
  } cases[] = {{"one_block_1gib.ar2v", kCeiling + 16 * ts::kMiB},
               {"sixteen_blocks_64mib.ar2v", kCeiling + 32 * ts::kMiB}};
  par::Pool pool(4);
  const std::string refusal = "corrupt Level-II volume: the LDM blocks expand past the " + std::to_string(kCeiling) +
                              "-byte ceiling; refusing rather than decompressing without bound";
  for (const auto& [file, most] : cases) {
    const auto bytes = ts::read_bytes(ts::data_path(std::string("amplification/") + file));
    ASSERT_FALSE(bytes.empty()) << file;
    beamly::DecodeOptions options;
    options.pool = &pool;
    options.expansion_ceiling = kCeiling;
    std::string stream, volume;
    ts::HeldBytes held;
    const auto resident = ts::measure_resident([&] {
      held = ts::measure_held(8 * kCeiling, [&] {
        const auto s = beamly::expand_message_stream(bytes, options);
        stream = s ? "expanded" : s.error().text;
        const auto v = beamly::decode_level2_volume(bytes, options);
        volume = v ? "decoded" : v.error().text;
      });
    });
    EXPECT_EQ(stream, refusal) << file;
    EXPECT_EQ(volume, refusal) << file;
    EXPECT_EQ(held.refused, 0u) << file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, most) << file;
    RecordProperty(std::string("peak_bytes_") + file, std::to_string(held.peak));
    if (resident) {
      EXPECT_LT(resident->above_start(), most) << file;
      std::printf("%s: peak resident %llu bytes above the start\n", file,
                  static_cast<unsigned long long>(resident->above_start()));
    }
  }
}

TEST(Level2Bound, MomentsDeclaringMoreGatesThanTheyHoldAreRefusedBeforeTheirValues) {
  // 720 radials of two moments declaring 65535 gates over 4 gate words: the
  // declared gates would take 720 x 2 x 65535 x 5 bytes (450 MiB).
  const std::string moments =
      R"([{"name": "REF", "gates": 4, "declared_gates": 65535}, {"name": "VEL", "gates": 4, "declared_gates": 65535}])";
  const std::string sweep =
      R"({"elevation_number": 1, "elevation_deg": 0.5, "radials": 720, "moments": )" + moments + "}";
  sk_nexrad_test::GeneratedVolumes gen(R"({"ldm": {"sweeps": [)" + sweep + R"(], "layout_json": false},
                                           "plain": {"sweeps": [)" +
                                       sweep + R"(], "layout": "plain",
                                                     "layout_json": false}})");
  ASSERT_TRUE(gen.ok()) << gen.log();
  par::Pool pool(4);
  for (const char* name : {"ldm", "plain"}) {
    const auto bytes = gen.bytes(name);
    ASSERT_FALSE(bytes.empty()) << name;
    std::vector<std::string> outcomes;
    const auto held = ts::measure_held(kBound, [&] { outcomes = decode_all(bytes, pool, beamly::kExpansionCeiling); });
    ASSERT_GE(outcomes.size(), 3u) << name;
    EXPECT_EQ(outcomes[0], "expanded") << name;
    for (std::size_t i = 1; i < outcomes.size(); ++i) EXPECT_NE(outcomes[i], "decoded") << name << " " << i;
    EXPECT_EQ(held.refused, 0u) << name << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, 16 * bytes.size() + 4 * ts::kMiB) << name;
    RecordProperty(std::string("peak_bytes_") + name, std::to_string(held.peak));
  }
}
