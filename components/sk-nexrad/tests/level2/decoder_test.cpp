// The Level II decoder on volumes made by the committed generator: framing
// variants, the message walk, Message 31 records and their blocks, and every
// refusal with its exact words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "beamly/level2.hpp"
#include "par/pool.hpp"
#include "support/generated.hpp"
#include "test_support/expected.hpp"

namespace {

using sk_nexrad_test::GeneratedVolumes;
using test_support::FailedWithText;
using test_support::Succeeded;

// Every volume of these tests, built by one generator run. The default
// volume is one sweep of six radials carrying REF (40 gates) and VEL (30
// gates); each radial's pointer table holds VOL, ELV, RAD, REF and VEL, so
// its header is 32 + 4 * 5 = 52 bytes.
constexpr const char* kManifest = R"({
  "ldm": {},
  "plain": {"layout": "plain"},
  "unframed": {"layout": "plain", "magic": "XXXX0006."},
  "arch": {"magic": "ARCH0006."},
  "negative": {"negative_lengths": true},
  "empty_block": {"empty_block_at": 1},
  "trailing": {"trailing": "000001"},
  "trailing_partial": {"trailing": "0000ffff41"},
  "later_raw": {"raw_blocks": [1], "records_per_block": 2},
  "first_raw": {"raw_blocks": [0]},
  "padding": {"block_padding": 7},
  "two_corrupt": {"records_per_block": 2, "corrupt_blocks": [3, 1]},
  "station_blank": {"station": " ABC"},
  "station_punct": {"station": "K-LX"},
  "date": {"volume_date": 18987, "volume_time_ms": 86399999},
  "meta_size20": {"meta_size": 20},
  "meta_after": {"layout": "plain", "meta_after": true, "meta_types": [2, 2]},
  "no_radials": {"sweeps": []},
  "legacy_radials": {"sweeps": [], "meta_types": [2, 1, 1, 5, 1]},
  "sweeps_split": {"sweeps": [
      {"elevation_number": 1, "elevation_deg": 0.5, "radials": 4, "statuses": [1, 1, 1, 1], "moments": [{"name": "REF", "gates": 8}]},
      {"elevation_number": 2, "elevation_deg": 0.9, "radials": 2, "statuses": [1, 1], "moments": [{"name": "REF", "gates": 8}]},
      {"elevation_number": 1, "elevation_deg": 0.5, "radials": 1, "statuses": [1], "moments": [{"name": "REF", "gates": 8}]}]},
  "raw_words": {"sweeps": [{"elevation_number": 1, "elevation_deg": 0.5, "radials": 2, "spacing_code": 2, "nyquist": [26.5, 0],
      "moments": [{"name": "REF", "gates": 4, "pattern": [0, 1, 2, 255]},
                  {"name": "PHI", "gates": 4, "word": 16, "scale": 2.0, "offset": 66.0, "pattern": [0, 1, 256, 258]},
                  {"name": "VEL", "gates": 0},
                  {"name": "CFP", "gates": 3},
                  {"name": "SW ", "gates": 2, "control": 1}]}]},
  "zero_pointers": {"radial_overrides": {"2": {"zero_pointers": 2}}},
  "long_radial": {"radial_overrides": {"1": {"radial_length_delta": 100}}},
  "vol_v3": {"radial_overrides": {"0": {"vol": {"version": [3, 0]}}}},
  "site_edges_low": {"site": {"lat": -90.0, "lon": -180.0, "height": -450, "feedhorn": 200}},
  "site_edges_high": {"site": {"lat": 90.0, "lon": 180.0, "height": 4500, "feedhorn": 0}},
  "rad28": {"radial_overrides": {"0": {"rad": {"lrtup": 28}}}},
  "compression": {"layout": "plain", "radial_overrides": {"0": {"compression": 1}}},
  "msg_small": {"layout": "plain", "radial_overrides": {"0": {"msg_size": 8}}},
  "msg_past_end": {"layout": "plain", "radial_overrides": {"5": {"msg_size_delta": 1000}}},
  "radial_short": {"layout": "plain", "radial_overrides": {"0": {"radial_length": 20}}},
  "radial_past_end": {"layout": "plain", "radial_overrides": {"5": {"radial_length": 60000}}},
  "no_room": {"layout": "plain", "radial_overrides": {"0": {"msg_size": 9}}},
  "pointer_in_header": {"layout": "plain", "radial_overrides": {"0": {"pointers": {"0": 8}}}},
  "pointer_past_end": {"layout": "plain", "radial_overrides": {"0": {"pointers": {"4": 65000}}}},
  "block_r_other": {"layout": "plain", "radial_overrides": {"0": {"extra_blocks": ["5258595a0000"]}}},
  "block_x": {"layout": "plain", "radial_overrides": {"0": {"extra_blocks": ["58414243"]}}},
  "missing_rad": {"layout": "plain", "radial_overrides": {"0": {"drop_blocks": ["RAD"]}}},
  "missing_vol_rad": {"layout": "plain", "radial_overrides": {"0": {"drop_blocks": ["VOL", "RAD"]}}},
  "vol_v2_52": {"layout": "plain", "radial_overrides": {"0": {"vol": {"version": [2, 0], "lrtup": 52}}}},
  "vol_v4": {"layout": "plain", "radial_overrides": {"0": {"vol": {"version": [4, 0]}}}},
  "vol_short": {"layout": "plain", "radial_overrides": {"0": {"extra_blocks": ["52564f4c"]}}},
  "vol_past": {"layout": "plain", "radial_overrides": {"0": {"extra_blocks": ["52564f4c002c01000000000000000000"]}}},
  "lat_nan": {"layout": "plain", "radial_overrides": {"0": {"vol": {"lat": "nan"}}}},
  "lat_over": {"layout": "plain", "radial_overrides": {"0": {"vol": {"lat": 90.5}}}},
  "lon_inf": {"layout": "plain", "radial_overrides": {"0": {"vol": {"lon": "inf"}}}},
  "height_low": {"layout": "plain", "radial_overrides": {"0": {"vol": {"height": -451}}}},
  "height_high": {"layout": "plain", "radial_overrides": {"0": {"vol": {"height": 4501}}}},
  "feedhorn_high": {"layout": "plain", "radial_overrides": {"0": {"vol": {"feedhorn": 201}}}},
  "feedhorn_differs": {"layout": "plain", "radial_overrides": {"3": {"vol": {"feedhorn": 21}}}},
  "feedhorn_tdwr": {"layout": "plain", "station": "TORD", "radial_overrides": {"0": {"vol": {"feedhorn": 226}}}},
  "elv_short": {"layout": "plain", "radial_overrides": {"0": {"extra_blocks": ["52454c56"]}}},
  "elv_lrtup": {"layout": "plain", "radial_overrides": {"0": {"elv": {"lrtup": 11}}}},
  "rad_short": {"layout": "plain", "radial_overrides": {"0": {"extra_blocks": ["52524144"]}}},
  "rad_lrtup": {"layout": "plain", "radial_overrides": {"0": {"rad": {"lrtup": 24}}}},
  "moment_short": {"layout": "plain", "radial_overrides": {"0": {"extra_blocks": ["44524546000000000000000000000000"]}}},
  "word12": {"layout": "plain", "radial_overrides": {"0": {"moment": {"REF": {"word": 12}}}}},
  "gates_past": {"layout": "plain", "radial_overrides": {"0": {"moment": {"REF": {"declared_gates": 1000}}}}},
  "scale_zero": {"layout": "plain", "radial_overrides": {"0": {"moment": {"VEL": {"scale": 0.0}}}}},
  "scale_nan": {"layout": "plain", "radial_overrides": {"0": {"moment": {"VEL": {"scale": "nan"}}}}},
  "offset_inf": {"layout": "plain", "radial_overrides": {"0": {"moment": {"VEL": {"offset": "-inf"}}}}}
})";

// Shares one set of generated volumes among the tests below. A test names a volume from the
// manifest, decodes its bytes, and takes the offsets it expects from the layout the generator
// reported for the same name, so no offset has to be written out by hand.
class Level2Decoder : public testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the generator does not run
  // again for each test. A failed run stops here with the generator's log as the message.
  static void SetUpTestSuite() {
    volumes_ = new GeneratedVolumes(kManifest);
    ASSERT_TRUE(volumes_->ok()) << volumes_->log();
  }
  // The suite owns the volumes through a raw pointer, so they are released here, after the last
  // test, and the pointer is cleared so that nothing can reach the deleted object.
  static void TearDownTestSuite() {
    delete volumes_;
    volumes_ = nullptr;
  }
  // Decodes a named volume without passing any options. Tests that need a certain pool, a ceiling
  // or a shortened input call the decoder themselves with the bytes.
  static std::expected<beamly::Level2Volume, beamly::Level2Error> decode(const std::string& name) {
    const auto bytes = volumes_->bytes(name);
    return beamly::decode_level2_volume(bytes);
  }
  // The layout holds what the generator knows about a volume: ldm gives the offset and length of
  // each block's data, stream_bytes the length of the expanded stream, radials the record offset
  // of each radial, and blocks the data block offsets within each radial. Radial and block offsets
  // count from the start of the message stream, so they are also file offsets only when the volume
  // is plain.
  static sk_nexrad_test::VolumeLayout layout(const std::string& name) { return volumes_->layout(name); }
  // Static because GoogleTest makes a new fixture object for each test; an ordinary member would
  // not survive from one test to the next.
  static GeneratedVolumes* volumes_;
};
GeneratedVolumes* Level2Decoder::volumes_ = nullptr;

// Everything a decode delivers, so that two decodes can be compared whole.
void expect_same_volume(const beamly::Level2Volume& a, const beamly::Level2Volume& b) {
  EXPECT_EQ(a.station_id, b.station_id);
  EXPECT_EQ(a.volume_date, b.volume_date);
  EXPECT_EQ(a.volume_time_ms, b.volume_time_ms);
  EXPECT_EQ(a.site, b.site);
  // The size checks are ASSERTs because the loops use one index for both volumes, and a shorter b
  // would be read past its end. An ASSERT leaves only this helper; the calling test goes on and is
  // still marked as failed.
  ASSERT_EQ(a.sweeps.size(), b.sweeps.size());
  for (std::size_t s = 0; s < a.sweeps.size(); ++s) {
    const auto &x = a.sweeps[s], &y = b.sweeps[s];
    EXPECT_EQ(x.sweep_index, y.sweep_index);
    EXPECT_EQ(x.elevation_number, y.elevation_number);
    EXPECT_EQ(x.nyquist_velocity_ms, y.nyquist_velocity_ms);
    ASSERT_EQ(x.radials.size(), y.radials.size());
    for (std::size_t r = 0; r < x.radials.size(); ++r) {
      const auto &p = x.radials[r], &q = y.radials[r];
      EXPECT_EQ(p.azimuth_deg, q.azimuth_deg);
      EXPECT_EQ(p.elevation_deg, q.elevation_deg);
      ASSERT_EQ(p.moments.size(), q.moments.size());
      for (std::size_t m = 0; m < p.moments.size(); ++m) {
        EXPECT_EQ(p.moments[m].kind, q.moments[m].kind);
        EXPECT_TRUE(std::ranges::equal(p.moments[m].flags, q.moments[m].flags));
        // The values are compared as bytes because gates without a measurement hold NaN, and NaN
        // is not equal to itself; comparing floats would fail on two identical volumes. The 4 is
        // the size of one float.
        EXPECT_EQ(std::memcmp(p.moments[m].values.data(), q.moments[m].values.data(), p.moments[m].values.size() * 4),
                  0);
      }
    }
  }
}

TEST_F(Level2Decoder, TheDefaultVolume) {
  const auto v = decode("ldm");
  ASSERT_THAT(v, Succeeded());
  EXPECT_EQ(v->station_id, "KTLX");
  EXPECT_EQ(v->volume_date, 19498);
  // Milliseconds since midnight: 72012000 ms is 72012 s, or 20 h 0 min 12 s.
  EXPECT_EQ(v->volume_time_ms, 72012000u);
  // The site is optional, so it is asserted before the lines below dereference it.
  ASSERT_TRUE(v->site);
  EXPECT_EQ(v->site->latitude_deg, 35.3331F);
  EXPECT_EQ(v->site->longitude_deg, -97.2778F);
  EXPECT_EQ(v->site->site_height_m, 370);
  EXPECT_EQ(v->site->feedhorn_height_m, 20);
  ASSERT_EQ(v->sweeps.size(), 1u);
  const auto& s = v->sweeps[0];
  EXPECT_EQ(s.radials.size(), 6u);
  EXPECT_EQ(s.start_status, 3);
  EXPECT_EQ(s.end_status, 4);
  EXPECT_EQ(s.nyquist_velocity_ms, 26.5F);
  EXPECT_FALSE(s.nyquist_radials_disagree);
  EXPECT_EQ(s.radials[1].azimuth_deg, 0.75F);
  EXPECT_EQ(s.radials[1].azimuth_spacing_deg, 0.5F);
  // The moments follow the order of the radial's pointer table, REF before VEL; the constant
  // blocks VOL, ELV and RAD do not appear among them.
  ASSERT_EQ(s.radials[0].moments.size(), 2u);
  EXPECT_EQ(s.radials[0].moments[0].kind, beamly::MomentKind::REF);
  EXPECT_EQ(s.radials[0].moments[0].gate_count, 40);
  // The first gate's range and the gate size place the other gates: gate k lies at 2125 + 250 * k
  // metres, so the last of the 40 REF gates (k = 39) is at 11875 m.
  EXPECT_EQ(s.radials[0].moments[0].first_gate_range_m, 2125);
  EXPECT_EQ(s.radials[0].moments[0].gate_size_m, 250);
  EXPECT_EQ(s.radials[0].moments[1].kind, beamly::MomentKind::VEL);
}

// Each variant changes only the wrapping around the radials: no LDM blocks, another magic,
// negative block lengths, an empty or uncompressed block, leftover bytes at the end, padding
// inside blocks, or a different metadata size. The decoded content must not depend on any of
// these, so each result is compared whole with the default volume.
TEST_F(Level2Decoder, FramingVariantsDecodeToTheSameVolume) {
  const auto base = decode("ldm");
  ASSERT_THAT(base, Succeeded());
  for (const char* name : {"plain", "unframed", "arch", "negative", "empty_block", "trailing", "trailing_partial",
                           "later_raw", "padding", "meta_size20"}) {
    SCOPED_TRACE(name);
    // The trace above matters here, because a failure inside the shared comparison would otherwise
    // not say which variant was being read.
    const auto v = decode(name);
    ASSERT_THAT(v, Succeeded());
    expect_same_volume(*base, *v);
  }
}

// Rebuilds the message stream without the decoder's help and compares it byte for byte. The bzip2
// program has to be installed, since its output is the reference; taking the reference from the
// code under test would prove nothing.
TEST_F(Level2Decoder, TheExpandedStreamIsTheHeaderAndBzip2OfEachBlock) {
  for (const char* name : {"ldm", "negative", "padding", "later_raw", "empty_block"}) {
    SCOPED_TRACE(name);
    const auto file = volumes_->bytes(name);
    const auto l = layout(name);
    // The 24-byte volume header lies outside the LDM blocks. It opens the stream unchanged, and
    // later stream offsets count from its first byte.
    std::vector<std::byte> expected(file.begin(), file.begin() + 24);
    for (std::size_t i = 0; i < l.ldm.size(); ++i) {
      // The layout's offset points at the block's first data byte, after its length word, so the
      // length word does not enter the expected stream.
      const auto block = std::span(file).subspan(l.ldm[i][0], l.ldm[i][1]);
      // The size is tested first because an empty block has no bytes to index. Such a block takes
      // the copy branch and adds nothing, while the uncompressed block of later_raw takes the same
      // branch and is added whole.
      if (block.size() < 2 || std::to_integer<char>(block[0]) != 'B' || std::to_integer<char>(block[1]) != 'Z') {
        expected.insert(expected.end(), block.begin(), block.end());  // copied unchanged
        continue;
      }
      // The block goes through a file because the shell command reads it from standard input. The
      // name holds only the block index, so the next volume overwrites the file, which is harmless
      // once the command has returned.
      const auto part = volumes_->dir() / ("block" + std::to_string(i) + ".bz2");
      test_support::write_bytes(part, block);
      const auto out = test_support::run_command("bzip2 -dc < " + part.string() + " 2>/dev/null");
      for (char c : out.out) expected.push_back(static_cast<std::byte>(c));
    }
    const auto stream = beamly::expand_message_stream(file);
    ASSERT_THAT(stream, Succeeded());
    // Checked against the generator's own count as well, so the reference built above is not the
    // only witness for the length.
    EXPECT_EQ(stream->size(), l.stream_bytes);
    EXPECT_TRUE(*stream == expected);
  }
  // A volume that is not LDM-blocked is its own stream.
  const auto plain = volumes_->bytes("plain");
  EXPECT_THAT(beamly::expand_message_stream(plain), test_support::HoldsValue(plain));
}

// The first block alone decides how the file is read. In later_raw an uncompressed block stands at
// index 1, behind a compressed one, and is copied into the stream; here it stands at index 0 and
// the LDM framing is not recognised at all. Only the failure is pinned, not its text.
TEST_F(Level2Decoder, AFirstBlockWithoutBzhIsReadAsAPlainStream) {
  // The LDM length words and the compressed later blocks are then read as
  // messages; whatever they say, no block is expanded.
  EXPECT_FALSE(decode("first_raw"));
}

// Blocks may be expanded by several threads at once. The result, and the error when more than one
// block fails, must still be the same for one thread and for four.
TEST_F(Level2Decoder, PoolWidthsGiveTheSameVolumeAndTheSameFirstFailure) {
  const auto bytes = volumes_->bytes("later_raw");
  par::Pool one(1), four(4);
  // The braces fill the decode options in member order: the pool comes first, and the expansion
  // ceiling keeps its default.
  const auto a = beamly::decode_level2_volume(bytes, {&one});
  const auto b = beamly::decode_level2_volume(bytes, {&four});
  ASSERT_THAT(a, Succeeded());
  ASSERT_THAT(b, Succeeded());
  expect_same_volume(*a, *b);

  // Blocks 1 and 3 are damaged: the one nearer the start is reported, at
  // the offset of its first data byte, whatever order the tasks ran in.
  const auto l = layout("two_corrupt");
  const auto corrupt = volumes_->bytes("two_corrupt");
  // Only the part up to the colon is built here, because the reason that follows it is not pinned.
  // Index 1 of the layout is the damaged block nearer the start; the manifest lists the damaged
  // blocks as 3 and then 1, so its order plays no part either.
  const std::string prefix = fmt::format(
      "corrupt Level-II volume: the bzip2 LDM block at offset {} ({} bytes) will not decompress: ", l.ldm[1][0],
      l.ldm[1][1]);
  // The same two pools serve again, which also shows that a pool can be used for a damaged volume
  // after a sound one.
  for (par::Pool* pool : {&one, &four}) {
    const auto r = beamly::decode_level2_volume(corrupt, {pool});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.substr(0, prefix.size()), prefix);
  }
}

TEST_F(Level2Decoder, TheExpansionCeilingCoversAllBlocksTogether) {
  const auto bytes = volumes_->bytes("ldm");
  const auto l = layout("ldm");
  // The ceiling counts only what the blocks expand to, so the 24 header bytes at the front of the
  // stream are taken off.
  const std::size_t expanded = l.stream_bytes - 24;
  // The ceiling is inclusive: blocks that expand to exactly this many bytes are accepted. No pool
  // is given here, which the decoder allows.
  EXPECT_THAT(beamly::decode_level2_volume(bytes, {nullptr, expanded}), Succeeded());
  // One byte less is refused, and with the same words for both widths. The running total is shared
  // by all blocks, so the message must not depend on which thread happened to reach the limit.
  for (std::size_t width : {1u, 4u}) {
    par::Pool pool(width);
    EXPECT_THAT(beamly::decode_level2_volume(bytes, {&pool, expanded - 1}),
                FailedWithText(fmt::format("corrupt Level-II volume: the LDM blocks expand past the {}-byte ceiling; "
                                           "refusing rather than decompressing without bound",
                                           expanded - 1)));
  }
}

TEST_F(Level2Decoder, HeaderFields) {
  struct Case {
    const char* name;
    const char* station;
  };
  // An id with a blank or a punctuation mark in it is not an error: the volume decodes and reports
  // 0006 as its station. With the unfamiliar magic of unframed the id is still read from the
  // header as usual.
  for (const Case& c : {Case{"station_blank", "0006"}, Case{"station_punct", "0006"}, Case{"unframed", "KTLX"}}) {
    const auto v = decode(c.name);
    ASSERT_THAT(v, Succeeded()) << c.name;
    EXPECT_EQ(v->station_id, c.station) << c.name;
  }
  const auto d = decode("date");
  ASSERT_THAT(d, Succeeded());
  // 0x4A2B is the manifest's 18987. Its two bytes differ, so reading them in the wrong order would
  // give 0x2B4A, or 11082, and fail here.
  EXPECT_EQ(d->volume_date, 0x4A2B);
  // The last millisecond of a day, 24 * 3600 * 1000 - 1, so the largest ordinary time passes
  // through unchanged.
  EXPECT_EQ(d->volume_time_ms, 86399999u);
}

// A volume may be cut off while it is being written or copied. Losing part of a trailing metadata
// record costs no observation and is accepted; losing part of a radial's header is an error.
TEST_F(Level2Decoder, TheWalkEndsQuietlyInsideATrailingRecord) {
  const auto whole = volumes_->bytes("meta_after");
  const auto l = layout("meta_after");
  // This volume is plain, so stream offsets can be used directly as file lengths in the cuts
  // below. The assertion guards that assumption.
  ASSERT_EQ(whole.size(), l.stream_bytes);
  // Metadata records have a fixed size of 2432 bytes and the volume ends with them, so the last
  // one starts this far from the end.
  const std::uint64_t second_meta = l.stream_bytes - 2432;
  // Inside the last fixed-size record, then inside its message header.
  for (std::uint64_t end : {l.stream_bytes - 100, second_meta + 20}) {
    // The first cut leaves 2332 of the record's 2432 bytes. The second leaves 20 bytes: the 12
    // that precede the message header and 8 of that header's 16. All six radials lie before both
    // cuts and must be kept.
    const auto v = beamly::decode_level2_volume(std::span(whole).first(end));
    ASSERT_THAT(v, Succeeded()) << end;
    EXPECT_EQ(v->sweeps[0].radials.size(), 6u);
  }
  // A stream that ends inside a radial's fixed header cannot be read.
  const std::uint64_t last = l.radials.back();
  // A radial's own header starts 28 bytes into its record, so a cut at 40 leaves 12 of its 32
  // fixed bytes. The error is the plain text of a short read, without the usual words about a
  // corrupt volume.
  EXPECT_THAT(beamly::decode_level2_volume(std::span(whole).first(last + 40)),
              FailedWithText(std::string("failed to fill whole buffer")));
}

TEST_F(Level2Decoder, AVolumeWithoutRadialsNamesItsStreamLength) {
  // The length in the message is that of the expanded stream, not of the compressed file: the
  // 24-byte header and six metadata records of 2432 bytes give 14616.
  EXPECT_THAT(decode("no_radials"),
              FailedWithText(fmt::format(
                  "corrupt Level-II volume: {} bytes of message stream carried no Message-31 radial. Either the "
                  "framing was misread or the volume holds no moment data; neither is an observation set",
                  24 + 6 * 2432)));
}

// A volume of legacy Message 1 radials is sound: the refusal says what it
// holds and why it is not read, not that it is corrupt.
TEST_F(Level2Decoder, AVolumeOfLegacyRadialsSaysSo) {
  // The manifest gives the record types 2, 1, 1, 5, 1; only the three of type 1 are counted as
  // legacy radials.
  EXPECT_THAT(decode("legacy_radials"),
              FailedWithText(std::string(
                  "unsupported Level-II volume: the volume holds 3 legacy Message-1 radials and no Message-31 radial. "
                  "Message 1 carries the digital radar data of volumes recorded before about 2008 (tape headers "
                  "AR2V0001 and ARCHIVE2); the file is sound, but this decoder reads Message 31 only and has no "
                  "moment data to observe in it")));
}

// Every radial here has the same status, so the sweeps can be told apart only by a change of
// elevation number. The runs are four radials of elevation 1, two of elevation 2 and one of
// elevation 1 again.
TEST_F(Level2Decoder, RadialsGroupIntoSweeps) {
  const auto v = decode("sweeps_split");
  ASSERT_THAT(v, Succeeded());
  ASSERT_EQ(v->sweeps.size(), 3u);
  // The return to elevation 1 opens a third sweep instead of joining the first. Sweeps are
  // therefore identified by sweep_index, which counts from 0, and not by elevation number, which
  // can repeat.
  EXPECT_EQ(v->sweeps[2].sweep_index, 2);
  EXPECT_EQ(v->sweeps[2].elevation_number, 1);
  EXPECT_EQ(v->sweeps[0].radials.size(), 4u);
}

TEST_F(Level2Decoder, GateWordsBecomeValuesAndFlags) {
  const auto v = decode("raw_words");
  ASSERT_THAT(v, Succeeded());
  const auto& sweep = v->sweeps[0];
  // The manifest's spacing code 2 comes out as one degree; the default volume above shows the
  // half-degree case.
  EXPECT_EQ(sweep.radials[0].azimuth_spacing_deg, 1.0F);
  EXPECT_EQ(sweep.radials[0].nyquist_velocity_ms, 26.5F);
  // A Nyquist velocity of 0 in the record means that none is known, so the radial holds no value
  // instead of a zero that later arithmetic might use.
  EXPECT_FALSE(sweep.radials[1].nyquist_velocity_ms);
  // One radial with a velocity and one without count as a disagreement. The sweep sets the flag
  // and still reports the 26.5 it did find.
  EXPECT_TRUE(sweep.nyquist_radials_disagree);
  EXPECT_EQ(sweep.nyquist_velocity_ms, 26.5F);
  const auto& m = sweep.radials[0].moments;
  // CFP is dropped; REF, PHI, VEL (no gates) and SW stay, in pointer order.
  ASSERT_EQ(m.size(), 4u);
  using beamly::GateFlag;
  EXPECT_EQ(m[0].kind, beamly::MomentKind::REF);
  // The raw words 0 and 1 are codes, not measurements. Both give NaN, and only the flag tells a
  // gate below threshold from a range-folded one.
  EXPECT_TRUE(std::isnan(m[0].values[0]));
  EXPECT_TRUE(std::isnan(m[0].values[1]));
  // Other words are scaled as (word - offset) / scale. With scale 2 and offset 66, word 2 gives (2
  // - 66) / 2 = -32, and 255 gives 94.5, so the largest 8-bit word is an ordinary value.
  EXPECT_EQ(m[0].values[2], -32.0F);
  EXPECT_EQ(m[0].values[3], 94.5F);
  EXPECT_TRUE(std::ranges::equal(m[0].flags, std::vector<GateFlag>{GateFlag::BelowThreshold, GateFlag::RangeFolded,
                                                                   GateFlag::Value, GateFlag::Value}));
  // 16-bit words are read high byte first: 0x0100 and 0x0102.
  EXPECT_EQ(m[1].kind, beamly::MomentKind::PHI);
  // The same formula applies: (256 - 66) / 2 = 95 and (258 - 66) / 2 = 96. With the bytes swapped,
  // 256 would become 1 and be taken for the range-folded code.
  EXPECT_EQ(m[1].values[2], 95.0F);
  EXPECT_EQ(m[1].values[3], 96.0F);
  EXPECT_EQ(m[1].flags[0], GateFlag::BelowThreshold);
  EXPECT_EQ(m[2].kind, beamly::MomentKind::VEL);
  // A moment that declares no gates is kept with empty arrays. It is neither dropped like the
  // unsupported CFP nor refused.
  EXPECT_EQ(m[2].gate_count, 0);
  EXPECT_TRUE(m[2].values.empty() && m[2].flags.empty());
  EXPECT_EQ(m[3].kind, beamly::MomentKind::SW);
  EXPECT_EQ(m[3].values.size(), 2u);
}

TEST_F(Level2Decoder, RecordsThatAreUnusualButSoundAreAccepted) {
  // These lie next to the refusals tested below and fix the accepted side of each limit: zero
  // entries in the pointer table, a radial length larger than the data, VOL version 3.0, the
  // 28-byte RAD layout, and site values exactly on their bounds.
  for (const char* name : {"zero_pointers", "long_radial", "vol_v3", "rad28", "site_edges_low", "site_edges_high"}) {
    EXPECT_THAT(decode(name), Succeeded()) << name;
  }
  const auto low = decode("site_edges_low");
  ASSERT_THAT(low, Succeeded());
  // The bounds are inclusive: -450 m and a 200 m feedhorn pass here, while -451 m and 201 m are
  // refused below.
  EXPECT_EQ(*low->site, (beamly::VolSite{-90.0F, -180.0F, -450, 200}));
}

// Pairs a volume of the manifest with the complete message its decode must give. Besides the
// placeholders described below, {lastsize} is the size the last message declares, {lastover} the
// bytes by which a 60000-byte last radial overruns the stream, {eh} the length of the first
// radial, and {room3} the bytes left for gates after the header of block 3.
struct Refusal {
  const char* name;
  // The expected text; {o} is the first radial's record offset, {h} its
  // header, {b0}..{b5} its block offsets, {e} the radial's end, {T} the
  // stream length, {last} the last radial's record offset.
  std::string text;
};

// Each volume carries one damaged record and must be refused with exactly the text listed. The
// texts hold placeholders because offsets depend on the generated bytes; the loop fills them in
// from the layout.
TEST_F(Level2Decoder, RecordAndBlockRefusals) {
  // Message sizes in the manifest count 2-byte units: msg_size 8 is the 16 bytes of msg_small, 9
  // is 18 bytes and leaves 2 after the 16-byte header in no_room, and a delta of 1000 is the
  // 2000-byte overrun of msg_past_end. The blocks of an ordinary radial are b0 VOL, b1 ELV, b2
  // RAD, b3 REF and b4 VEL, so an extra block becomes b5. The overrun cases damage radial 5, the
  // last one, because it has no radial after it.
  const std::vector<Refusal> cases = {
      {"compression",
       "corrupt Level-II volume: the Message-31 radial at offset {o} declares compression indicator 1; this decoder "
       "reads uncompressed radials (0) only, and decoding a compressed radial as though it were plain would place "
       "every gate at the wrong range"},
      {"msg_small",
       "corrupt Level-II volume: the message at offset {o} declares 16 bytes, too few to hold even its own 16-byte "
       "header"},
      {"msg_past_end",
       "corrupt Level-II volume: the message at offset {last} declares {lastsize} bytes, which runs 2000 bytes past "
       "the end of the {T}-byte volume"},
      {"radial_short",
       "corrupt Level-II volume: the Message-31 radial at offset {o} declares a radial length of 20 bytes, too few "
       "for its own 52-byte header and 5 block pointers"},
      {"radial_past_end",
       "corrupt Level-II volume: the Message-31 radial at offset {last} declares 60000 bytes, which runs {lastover} "
       "bytes past the end of the {T}-byte volume"},
      {"no_room",
       "corrupt Level-II volume: the Message-31 radial at offset {o} has no room for its own 52-byte header inside "
       "the 2 bytes that remain"},
      {"pointer_in_header",
       "corrupt Level-II volume: the Message-31 radial at offset {o} points a data block at 8 bytes, outside its own "
       "{eh}-byte radial (header is 52 bytes). Following it would read a neighbouring radial's bytes as this one's"},
      {"pointer_past_end",
       "corrupt Level-II volume: the Message-31 radial at offset {o} points a data block at 65000 bytes, outside its "
       "own {eh}-byte radial (header is 52 bytes). Following it would read a neighbouring radial's bytes as this "
       "one's"},
      {"block_r_other",
       "corrupt Level-II volume: the Message-31 radial at offset {o} carries a data block of type 'R' named \"XYZ\", "
       "which is neither a moment ('D') nor one of the three mandatory constant blocks VOL/ELV/RAD"},
      {"block_x",
       "corrupt Level-II volume: the Message-31 radial at offset {o} carries a data block of type 'X' named \"ABC\", "
       "which is neither a moment ('D') nor one of the three mandatory constant blocks VOL/ELV/RAD"},
      {"missing_rad",
       "corrupt Level-II volume: the Message-31 radial at offset {o} is missing the mandatory constant block(s) "
       "[\"RAD\"]; without RAD there is no Nyquist velocity, and a velocity with no Nyquist has no alias test"},
      {"missing_vol_rad",
       "corrupt Level-II volume: the Message-31 radial at offset {o} is missing the mandatory constant block(s) "
       "[\"VOL\", \"RAD\"]; without RAD there is no Nyquist velocity, and a velocity with no Nyquist has no alias "
       "test"},
      {"vol_v2_52",
       "corrupt Level-II volume: the VOL block at offset {b0} declares generic format version 2.0 in 52 bytes; every "
       "real volume of that version is 44 bytes. The version and the length are two statements about where the same "
       "fields sit, and they disagree"},
      {"vol_v4",
       "corrupt Level-II volume: the VOL block at offset {b0} declares generic format version 4.0; this decoder has "
       "only read [\"1.0\", \"2.0\", \"3.0\"], and the volume header fields of an unread version are at offsets "
       "nothing here has checked"},
      {"vol_short",
       "corrupt Level-II volume: the VOL block at offset {b5} has no room for its own length and version fields "
       "inside the radial"},
      {"vol_past",
       "corrupt Level-II volume: the VOL block at offset {b5} declares 44 bytes but only 16 remain inside the radial"},
      {"lat_nan",
       "corrupt Level-II volume: the VOL block at offset {b0} puts the radar at latitude NaN, which is not a "
       "latitude. Either the block is not the 44-byte version 1.0 layout it claims, or its contents are not the "
       "volume's"},
      {"lat_over",
       "corrupt Level-II volume: the VOL block at offset {b0} puts the radar at latitude 90.5, which is not a "
       "latitude. Either the block is not the 44-byte version 1.0 layout it claims, or its contents are not the "
       "volume's"},
      {"lon_inf",
       "corrupt Level-II volume: the VOL block at offset {b0} puts the radar at longitude inf, which is not a "
       "longitude. Either the block is not the 44-byte version 1.0 layout it claims, or its contents are not the "
       "volume's"},
      {"height_low",
       "corrupt Level-II volume: the VOL block at offset {b0} puts the site ground at -451 m MSL, which is not a "
       "radar site on this planet. Either the block is not the 44-byte version 1.0 layout it claims, or its contents "
       "are not the volume's"},
      {"height_high",
       "corrupt Level-II volume: the VOL block at offset {b0} puts the site ground at 4501 m MSL, which is not a "
       "radar site on this planet. Either the block is not the 44-byte version 1.0 layout it claims, or its contents "
       "are not the volume's"},
      {"feedhorn_high",
       "corrupt Level-II volume: the VOL block at offset {b0} puts the feedhorn 201 m above the site; real WSR-88D "
       "towers run roughly 3-50 m. Either the block is not the 44-byte version 1.0 layout it claims, or its contents "
       "are not the volume's"},
      {"feedhorn_tdwr",
       "unsupported Level-II volume: the VOL block at offset {b0} puts the feedhorn 226 m above the site, far above "
       "the roughly 3-50 m of a WSR-88D tower, and the radials name the radar \"TORD\", which is not one of the "
       "WSR-88D sites this tool knows. The volume is most likely sound but comes from another kind of radar "
       "(Terminal Doppler Weather Radar volumes, whose ids begin with T, state such heights); this decoder reads "
       "WSR-88D volumes only"},
      {"feedhorn_differs",
       "corrupt Level-II volume: two Message-31 radials disagree about the radar's own position — one VOL block says "
       "VolSite { latitude_deg: 35.3331, longitude_deg: -97.2778, site_height_m: 370, feedhorn_height_m: 20 }, "
       "another says VolSite { latitude_deg: 35.3331, longitude_deg: -97.2778, site_height_m: 370, "
       "feedhorn_height_m: 21 }. One antenna cannot be in two places; the volume is not one radar's volume"},
      {"elv_short",
       "corrupt Level-II volume: the ELV block at offset {b5} has no room for its own length field inside the "
       "radial"},
      {"elv_lrtup",
       "corrupt Level-II volume: the ELV block at offset {b1} declares LRTUP 11; the block is 12 bytes -- type, "
       "name, length, atmospheric attenuation and calibration constant -- and no other arrangement of those fields "
       "fits"},
      {"rad_short",
       "corrupt Level-II volume: the RAD block at offset {b5} has no room for its own length field inside the "
       "radial"},
      {"rad_lrtup",
       "corrupt Level-II volume: the RAD block at offset {b2} declares LRTUP 24; only the 20-byte and 28-byte layouts "
       "have been verified to carry the Nyquist velocity at bytes 16..18, and reading an unverified layout there "
       "produces a number, not a measurement"},
      {"moment_short",
       "corrupt Level-II volume: the moment block at offset {b5} has no room for its 28-byte header inside the "
       "radial (16 bytes remain)"},
      {"word12",
       "corrupt Level-II volume: the moment block at offset {b3} declares a 12-bit data word; Level-II moments are 8 "
       "or 16 bits"},
      {"gates_past",
       "corrupt Level-II volume: the moment block at offset {b3} declares 1000 gates of 8 bits (1000 bytes) but only "
       "{room3} remain inside the radial; those gates would be read out of a neighbouring radial"},
      {"scale_zero",
       "corrupt Level-II volume: the moment block at offset {b4} declares scale 0 and offset 129; a zero or "
       "non-finite scale or a non-finite offset turns every measured gate into a non-number"},
      {"scale_nan",
       "corrupt Level-II volume: the moment block at offset {b4} declares scale NaN and offset 129; a zero or "
       "non-finite scale or a non-finite offset turns every measured gate into a non-number"},
      {"offset_inf",
       "corrupt Level-II volume: the moment block at offset {b4} declares scale 2 and offset -inf; a zero or "
       "non-finite scale or a non-finite offset turns every measured gate into a non-number"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const auto l = layout(c.name);
    ASSERT_FALSE(l.radials.empty());
    const auto whole = volumes_->bytes(c.name);
    // 12 bytes precede the message header and the header itself takes 16, so the radial starts 28
    // bytes into its record. Pointers are relative to h, while the offsets in the messages are
    // counted from the start of the stream.
    const std::uint64_t o = l.radials[0], h = o + 28;
    const auto& b = l.blocks[0];
    // The first radial ends where the next record begins (every radial of
    // these volumes is an even number of bytes long, so nothing pads it).
    const std::uint64_t e = l.radials[1];
    const std::uint64_t last = l.radials.back();
    // The message size is a 16-bit number, high byte first, at the start of the message header,
    // and counts 2-byte units, hence the doubling. Indexing the file with a stream offset works
    // because every volume in this table is plain.
    const std::uint64_t last_size = 2 * ((std::uint64_t(std::to_integer<int>(whole[last + 12])) << 8) |
                                         std::uint64_t(std::to_integer<int>(whole[last + 13])));
    std::string want = c.text;
    // Replaces every occurrence of a key. The search can restart from the beginning each time
    // because the digits put in never contain a brace, so the loop ends once the last key is gone.
    auto put = [&want](const std::string& key, std::uint64_t value) {
      for (std::size_t at; (at = want.find(key)) != std::string::npos;)
        want.replace(at, key.size(), std::to_string(value));
    };
    put("{o}", o);
    // The closing brace is part of each key, so {last} cannot match inside {lastsize} or
    // {lastover} and the order of these calls does not matter.
    put("{lastsize}", last_size);
    // The end of a 60000-byte radial that starts 28 bytes into the last record, less the stream
    // length. It is worked out for every case, but only radial_past_end has the placeholder.
    put("{lastover}", last + 28 + 60000 - l.stream_bytes);
    put("{last}", last);
    put("{T}", l.stream_bytes);
    for (std::size_t k = 0; k < b.size(); ++k) put("{b" + std::to_string(k) + "}", b[k]);
    put("{eh}", e - h);
    // Room is measured to the end of the radial, not to the next block, so it takes in the block
    // that follows; 28 is the moment block's own header. The guard is for volumes whose dropped
    // blocks leave fewer than four.
    if (b.size() > 3) put("{room3}", e - b[3] - 28);
    EXPECT_THAT(beamly::decode_level2_volume(whole), FailedWithText(want));
  }
}

}  // namespace
