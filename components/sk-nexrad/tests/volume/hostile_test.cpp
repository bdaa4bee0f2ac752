// Every truncation and every byte flip of generated volumes: the framing
// check, the decoder and the decode to sweeps answer with a value or one of
// their refusals, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "beamly/level2.hpp"
#include "par/pool.hpp"
#include "sk_nexrad/volume/decode.hpp"
#include "sk_nexrad/volume/framing.hpp"
#include "test_support/files.hpp"
#include "test_support/sweep.hpp"

namespace {

// Refusals of these layers begin with one of these words.
bool known_refusal(const std::string& t) {
  for (const char* prefix : {"not a Level-II volume: ", "truncated Level-II volume: ", "corrupt Level-II volume: ",
                             "gzip-wrapped Level-II volume", "Data too short for volume header",
                             "failed to fill whole buffer", "volume decoded to ", "sweep "}) {
    if (t.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void decode_all_ways(std::span<const std::byte> bytes, par::Pool& pool, std::size_t& accepted) {
  beamly::DecodeOptions options;
  options.pool = &pool;
  const auto v = beamly::decode_level2_volume(bytes, options);
  if (!v) {
    EXPECT_TRUE(known_refusal(v.error().text)) << v.error().text;
  }
  const auto f = sk_nexrad::check_volume_framing(bytes, false, bytes.size());
  if (!f) {
    EXPECT_TRUE(known_refusal(f.error().text)) << f.error().text;
    return;
  }
  sk_nexrad::DecodeRequest r;
  r.framing = *f;
  r.moments = {beamly::MomentKind::REF, beamly::MomentKind::VEL, beamly::MomentKind::PHI};
  r.volume_bytes = bytes;
  r.file_bytes = bytes;
  r.censor_flags = true;
  r.pool = &pool;
  const auto d = sk_nexrad::decode_volume_to_sweeps(r);
  if (d) {
    ++accepted;
    EXPECT_EQ(sk_nexrad::join_radar_payload(d->payload).size(), d->meta.payload_bytes);
  } else {
    EXPECT_TRUE(known_refusal(d.error().text) || d.error().text.rfind("--site-latlon", 0) == 0) << d.error().text;
  }
}

TEST(HostileVolumes, TruncationsAndFlips) {
  par::Pool pool(2);
  for (const char* name : {"ktlx_small.ar2v", "ktlx_small_plain.ar2v"}) {
    SCOPED_TRACE(name);
    const auto bytes = test_support::read_bytes(test_support::data_path(name));
    ASSERT_FALSE(bytes.empty());
    const std::size_t stride = bytes.size() > 8192 ? 7 : 1;
    std::size_t accepted = 0;
    test_support::for_each_truncation(
        bytes, [&](std::span<const std::byte> b) { decode_all_ways(b, pool, accepted); }, stride);
    test_support::for_each_flip(
        bytes, [&](std::span<const std::byte> b) { decode_all_ways(b, pool, accepted); }, stride);
    // Flips of gate words and unused header bytes still decode.
    EXPECT_GT(accepted, 0u);
  }
}

}  // namespace
