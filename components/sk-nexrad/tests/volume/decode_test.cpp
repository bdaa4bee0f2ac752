// Volume to sweeps: the moment selection, the limits, the plane layout, the
// metadata it fills and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/hash/sha256.hpp"
#include "beamly/level2.hpp"
#include "par/pool.hpp"
#include "sk_nexrad/volume/decode.hpp"
#include "sk_nexrad/volume/framing.hpp"
#include "support/generated.hpp"
#include "test_support/expected.hpp"

namespace {

using beamly::MomentKind;
using sk_nexrad::DecodeRequest;
using test_support::FailedWithText;
using test_support::Succeeded;

// Checks the way from a radar volume to packed sweeps, first in pieces and then whole. The early
// tests hand values made in memory to the option parser, the time conversion and the sweep
// planner; sweep_with and moment build those sweeps, whose values live in the shared test_gates
// store. The later tests pass generated volumes through decode, which checks the framing, decodes
// to sweeps and joins the payload, and then compare the metadata with the bytes found at its
// offsets. VolumeDecode generates its volumes once, and its tests share them.
TEST(MomentsOption, SelectionAndRefusals) {
  using K = MomentKind;
  struct Case {
    const char* text;
    std::vector<K> kinds;
  };
  // Tokens are trimmed and matched without regard to case, empty ones are skipped, and a repeat is
  // dropped in favour of its first place. Order is as typed, so "vel,,dref" gives VEL then REF.
  // Some names are aliases: cc selects RHO, dref REF and hhc HCA.
  for (const Case& c :
       {Case{"REF,VEL", {K::REF, K::VEL}}, Case{" ref ,vel,REF", {K::REF, K::VEL}}, Case{"cc", {K::RHO}},
        Case{"vel,,dref, sw ,ZDR,PHI,KDP,hhc", {K::VEL, K::REF, K::SW, K::ZDR, K::PHI, K::KDP, K::HCA}}}) {
    EXPECT_THAT(sk_nexrad::parse_moments_option(c.text), test_support::HoldsValue(c.kinds)) << c.text;
  }
  // A list of nothing but separators is refused instead of giving an empty selection or a default.
  EXPECT_THAT(
      sk_nexrad::parse_moments_option(",,"),
      FailedWithText(std::string("--moments selected nothing; give at least one of REF, VEL, SW, ZDR, RHO, PHI, KDP")));
  // The unknown token as typed (trimmed, case kept), quoted as a string literal.
  struct Refused {
    std::string text;
    std::string token;
  };
  for (const Refused& c : {Refused{"REF, cref ", R"("cref")"}, Refused{"REF,CREF", R"("CREF")"},
                           Refused{"foo", R"("foo")"}, Refused{R"(foo"bar)", R"("foo\"bar")"},
                           Refused{"a\\b,REF", R"("a\\b")"}, Refused{"x\ty\x01", R"("x\ty\u{1}")"}}) {
    EXPECT_THAT(sk_nexrad::parse_moments_option(c.text),
                FailedWithText("unknown moment " + c.token + ": expected REF, VEL, SW, ZDR, RHO, PHI or KDP"))
        << c.text;
  }
}

TEST(ValidTime, DayOneIsTheEpochAndTimesRollOver) {
  EXPECT_EQ(sk_nexrad::level2_valid_time(1, 0), "1970-01-01T00:00:00Z");
  // Milliseconds are cut off, not rounded: the day's last millisecond still reads 23:59:59.
  EXPECT_EQ(sk_nexrad::level2_valid_time(1, 86399999), "1970-01-01T23:59:59Z");
  EXPECT_EQ(sk_nexrad::level2_valid_time(1, 86400000), "1970-01-02T00:00:00Z");
  // Day 19498 is 19497 days after the epoch, and 72012000 ms is 20 hours and 12 seconds.
  EXPECT_EQ(sk_nexrad::level2_valid_time(19498, 72012000), "2023-05-20T20:00:12Z");
  // Both inputs are at the top of their 16-bit and 32-bit ranges. Day 65535 is 2149-06-05, and
  // 4294967295 ms adds 49 days, 17:02:47 and a dropped fraction, so the sum must not wrap.
  EXPECT_EQ(sk_nexrad::level2_valid_time(65535, 4294967295u), "2149-07-24T17:02:47Z");
}

// Each inner list becomes one radial, in order. The sweep number is fixed at 4, which the
// planner's refusal texts below repeat.
beamly::Level2Sweep sweep_with(std::vector<std::vector<beamly::MomentData>> radials) {
  beamly::Level2Sweep s;
  s.sweep_index = 4;
  for (auto& moments : radials) {
    beamly::Level2Radial r;
    r.moments = std::move(moments);
    s.radials.push_back(std::move(r));
  }
  return s;
}

// The moments these tests make keep their values here.
beamly::GateStore& test_gates() {
  // The static lives until the program ends, so the values a moment refers to outlast the call
  // that made them and any copy of the sweep. Slots from all tests add up here, and the tests
  // count on earlier slots staying valid as later ones are allocated.
  static beamly::GateStore store;
  return store;
}

// Makes a moment with consistent contents: as many values and flags as gates, each 1.0 and marked
// Value. The three numbers share one type, so swapped arguments still compile; the order is gate
// count, first range, spacing, both distances in metres.
beamly::MomentData moment(MomentKind kind, std::uint16_t gates, std::uint16_t first, std::uint16_t size) {
  beamly::MomentData m;
  m.kind = kind;
  m.gate_count = gates;
  m.first_gate_range_m = first;
  m.gate_size_m = size;
  const auto slot = test_gates().allocate(gates);
  std::fill(slot.values.begin(), slot.values.end(), 1.0F);
  std::fill(slot.flags.begin(), slot.flags.end(), beamly::GateFlag::Value);
  m.values = slot.values;
  m.flags = slot.flags;
  return m;
}

TEST(SweepPlan, RangeTrimmingAndOrderOfFirstSighting) {
  const std::vector<MomentKind> sel = {MomentKind::REF, MomentKind::VEL, MomentKind::SW};
  // VEL shows first, so it plans first; REF keeps 1192 of 1832 gates at 300
  // km, VEL keeps all 1192; ZDR is not selected.
  const auto s = sweep_with({{moment(MomentKind::VEL, 1192, 2125, 250), moment(MomentKind::REF, 1832, 2125, 250),
                              moment(MomentKind::ZDR, 5, 0, 0)},
                             {moment(MomentKind::REF, 1832, 2125, 250)}});
  // Gate g lies at 2125 + 250 g metres. Gate 1191 is at 299875 m and stays, gate 1192 at 300125 m
  // is past 300 km, so 1192 of the 1832 REF gates are kept and 640 trimmed.
  const auto p = sk_nexrad::plan_sweep_moments(s, sel, 300.0);
  ASSERT_THAT(p, Succeeded());
  ASSERT_EQ(p->moments.size(), 2u);
  EXPECT_EQ(p->moments[0].kind, MomentKind::VEL);
  EXPECT_EQ(p->moments[0].kept, 1192u);
  EXPECT_EQ(p->moments[1].kind, MomentKind::REF);
  EXPECT_EQ(p->moments[1].kept, 1192u);
  // 640 REF gates for each of the two radials, the one without REF too.
  EXPECT_EQ(p->trimmed_gates, 2u * 640u);

  struct Case {
    beamly::MomentData m;
    double km;
    std::uint64_t kept;  // 0: left out
    std::uint64_t trimmed;
  };
  // Gate 9 lies at 1000 + 9 x 1000 = 10000 m and is kept at a 10 km limit, yet a moment whose
  // first gate is on the limit is left out whole, with its 100 gates counted as trimmed. Zero
  // spacing keeps all gates even though they start at 60 km against a limit of 1 km. The limit of
  // 1e300 km must still give the 7 declared gates, not an overflowed count.
  for (const Case& c : {Case{moment(MomentKind::REF, 100, 1000, 1000), 10.0, 10, 90},  // gate 9 at exactly 10 km
                        Case{moment(MomentKind::REF, 100, 1000, 1000), 9.9999, 9, 91},
                        Case{moment(MomentKind::REF, 100, 9999, 1000), 10.0, 1, 99},
                        Case{moment(MomentKind::REF, 100, 10000, 1000), 10.0, 0, 100},  // first gate at the limit
                        Case{moment(MomentKind::REF, 100, 60000, 0), 1.0, 100, 0},      // no spacing: all kept
                        Case{moment(MomentKind::REF, 0, 0, 250), 300.0, 0, 0},          // no gates: left out
                        Case{moment(MomentKind::REF, 7, 0, 250), 1e300, 7, 0}}) {
    const auto one = sk_nexrad::plan_sweep_moments(sweep_with({{c.m}}), sel, c.km);
    ASSERT_THAT(one, Succeeded());
    // A moment with nothing kept is absent from the plan, so an empty plan stands for zero here.
    EXPECT_EQ(one->moments.empty() ? 0u : one->moments[0].kept, c.kept) << c.km;
    EXPECT_EQ(one->trimmed_gates, c.trimmed) << c.km;
  }
}

TEST(SweepPlan, GeometryMustHoldForTheWholeSweep) {
  const std::vector<MomentKind> sel = {MomentKind::REF};
  // The middle radial has no REF and is passed over, so the refusal compares radials 0 and 2,
  // which differ only in spacing.
  const auto s = sweep_with({{moment(MomentKind::REF, 1832, 2125, 250)},
                             {moment(MomentKind::VEL, 3, 0, 1)},
                             {moment(MomentKind::REF, 1832, 2125, 500)}});
  EXPECT_THAT(sk_nexrad::plan_sweep_moments(s, sel, 300.0),
              FailedWithText(std::string(
                  "sweep 4 moment REF changes gate geometry mid-sweep: radial 0 declares 1832 gates from 2125 m by 250 "
                  "m, radial 2 declares 1832 gates from 2125 m by 500 m. The pack stores a sweep as one rectangle, so "
                  "the later radial's gates could only be published at the earlier radial's ranges -- refusing the "
                  "volume rather than misplacing them")));
  auto bad = sweep_with({{moment(MomentKind::REF, 4, 0, 1)}});
  // Shortens the view to three values while gate_count still says four; the store itself is
  // untouched.
  bad.radials[0].moments[0].values = bad.radials[0].moments[0].values.first(3);
  EXPECT_THAT(sk_nexrad::plan_sweep_moments(bad, sel, 300.0),
              FailedWithText(std::string(
                  "corrupt Level-II volume: sweep 4 radial 0 moment REF declares 4 gates but decoded 3 samples")));
}

// Decodes a generated volume through the framing check.
struct Decoded {
  // Owns the bytes that the request's volume_bytes and file_bytes are set from.
  std::vector<std::byte> file;
  std::expected<sk_nexrad::DecodedPack, sk_nexrad::NexradError> pack;
  std::vector<std::byte> payload;  // the pack's payload pieces, joined
};

// Callers set only the options under test; the framing, path and bytes are filled in here. The
// request is taken by value, so the caller's copy stays as it was. A framing refusal is put into
// pack like a decode refusal, so tests check both in one place.
Decoded decode(const sk_nexrad_test::GeneratedVolumes& v, const std::string& name, DecodeRequest request = {}) {
  Decoded d;
  d.file = v.bytes(name);
  const auto framed = sk_nexrad::check_volume_framing(d.file, false, d.file.size());
  if (!framed) {
    d.pack = std::unexpected(framed.error());
    return d;
  }
  request.framing = *framed;
  // An empty selection means REF and VEL here, which is why refusals for a default request list
  // those two.
  if (request.moments.empty()) request.moments = {MomentKind::REF, MomentKind::VEL};
  request.volume_path = v.path(name);
  // The generated file is used as it stands, so the volume and the file are the same bytes.
  request.volume_bytes = d.file;
  request.file_bytes = d.file;
  d.pack = sk_nexrad::decode_volume_to_sweeps(request);
  // The payload is joined only after success; on a refusal it stays empty.
  if (d.pack) d.payload = sk_nexrad::join_radar_payload(d.pack->payload);
  return d;
}

class VolumeDecode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One generator run makes every volume for the suite. Values are picked around the rules under
    // test: "mixed" has elevations of 19.5, 20.0 and 21.4 about the default limit of 20, while
    // "site_off" and "site_near" differ from the site table by about 0.0501 and 0.0499 degrees.
    volumes_ = new sk_nexrad_test::GeneratedVolumes(R"({
      "example": {"layout": "plain", "sweeps": [{"elevation_number": 1, "elevation_deg": 0.5, "radials": 720,
          "moments": [{"name": "REF", "gates": 1832}, {"name": "VEL", "gates": 1192}]}]},
      "example_ldm": {"records_per_block": 60, "sweeps": [{"elevation_number": 1, "elevation_deg": 0.5,
          "radials": 720, "moments": [{"name": "REF", "gates": 1832}, {"name": "VEL", "gates": 1192}]}]},
      "mixed": {"layout": "plain", "sweeps": [
          {"elevation_number": 1, "elevation_deg": 0.5, "radials": 3, "nyquist": [26.5, 26.5, 0],
           "moments": [{"name": "VEL", "gates": 5}, {"name": "REF", "gates": 8}, {"name": "SW", "gates": 4}]},
          {"elevation_number": 2, "elevation_deg": 19.5, "radials": 2, "nyquist": [0, 0],
           "moments": [{"name": "REF", "gates": 6}]},
          {"elevation_number": 3, "elevation_deg": 20.0, "radials": 2, "statuses": [1, 1],
           "moments": [{"name": "ZDR", "gates": 6}]},
          {"elevation_number": 4, "elevation_deg": 21.4, "radials": 2, "moments": [{"name": "REF", "gates": 6}]}]},
      "lacking": {"layout": "plain", "sweeps": [{"elevation_number": 1, "elevation_deg": 0.5, "radials": 3,
          "moments": [{"name": "REF", "gates": 4}, {"name": "VEL", "gates": 4}]}],
        "radial_overrides": {"1": {"moment": {"VEL": {"type": "D", "name": "CFP"}}}}},
      "high_only": {"layout": "plain", "sweeps": [{"elevation_number": 1, "elevation_deg": 25.0, "radials": 2,
          "moments": [{"name": "REF", "gates": 4}]}, {"elevation_number": 2, "elevation_deg": "nan", "radials": 2,
          "moments": [{"name": "REF", "gates": 4}]}]},
      "no_gates": {"layout": "plain", "sweeps": [{"elevation_number": 1, "elevation_deg": 0.5, "radials": 2,
          "moments": [{"name": "REF", "gates": 0}]}]},
      "bad_station": {"layout": "plain", "magic": "AR2V00.6.", "station": "K LX"},
      "day_zero": {"layout": "plain", "volume_date": 0},
      "site_off": {"layout": "plain", "site": {"lat": 35.3832}},
      "site_near": {"layout": "plain", "site": {"lat": 35.383}},
      "unknown_site": {"layout": "plain", "station": "KZZZ", "site": {"lat": 10.0}}
    })");
    ASSERT_TRUE(volumes_->ok()) << volumes_->log();
  }
  static void TearDownTestSuite() {
    delete volumes_;
    // Clearing the pointer leaves nothing dangling between this and the next SetUpTestSuite, which
    // assigns a new object.
    volumes_ = nullptr;
  }
  static sk_nexrad_test::GeneratedVolumes* volumes_;
};
sk_nexrad_test::GeneratedVolumes* VolumeDecode::volumes_ = nullptr;

TEST_F(VolumeDecode, ThePayloadOfOneSweepWithCensorPlanes) {
  DecodeRequest r;
  r.censor_flags = true;
  const auto d = decode(*volumes_, "example", r);
  ASSERT_THAT(d.pack, Succeeded());
  const auto& meta = d.pack->meta;
  // Three per-radial planes take 3 x 2880 = 8640 bytes. Each moment adds 720 x 1192 x 4 = 3432960
  // bytes of values and 858240 of flags, and two of them bring the total to 8591040.
  EXPECT_EQ(d.payload.size(), 8591040u);
  EXPECT_EQ(meta.payload_bytes, 8591040u);
  // The digest must cover the payload pieces in the order in which they are joined, or it would
  // not match the hash of the joined bytes.
  EXPECT_EQ(d.pack->content_digest.get(), base::sha256::hex(d.payload));
  struct Row {
    const char* name;
    const char* dtype;
    std::vector<std::uint64_t> shape;
    std::uint64_t offset, bytes;
  };
  // The per-radial planes come first, then each moment's values directly followed by its one-byte
  // flags. REF has 1192 columns, not its 1832 gates, because trimming happens before the layout.
  const std::vector<Row> rows = {
      {"a00000", "<f4", {720}, 0, 2880},
      {"a00001", "<f4", {720}, 2880, 2880},
      {"a00002", "<f4", {720}, 5760, 2880},
      {"a00003", "<f4", {720, 1192}, 8640, 3432960},
      {"a00004", "|u1", {720, 1192}, 3441600, 858240},
      {"a00005", "<f4", {720, 1192}, 4299840, 3432960},
      {"a00006", "|u1", {720, 1192}, 7732800, 858240},
  };
  // The count is compared first, so an extra array fails as well as a wrong one.
  ASSERT_EQ(meta.arrays.size(), rows.size());
  for (const Row& row : rows) {
    EXPECT_EQ(meta.arrays.at(row.name), (sk_nexrad::ArrayEntry{row.dtype, row.shape, row.offset, row.bytes}))
        << row.name;
  }
  // Asking for censor flags moves the schema to v2; the same path without them, in the next test,
  // stays at v1.
  EXPECT_EQ(meta.schema, "nimbra-obs.radar-sweeps.v2");
  EXPECT_TRUE(meta.params.censor_flags);
  // REF loses 1832 - 1192 = 640 gates on each of the 720 radials; VEL loses none.
  EXPECT_EQ(meta.trimmed_gates, 720u * 640u);
  const auto& s = meta.sweeps.at(0);
  EXPECT_EQ(s.moments.at(0).censor_array, "a00004");
  EXPECT_EQ(s.moments.at(1).array, "a00005");
  EXPECT_EQ(s.nyquist_velocity_ms, 26.5);
  EXPECT_TRUE(s.complete);
}

TEST_F(VolumeDecode, SelectionLimitsAndCounts) {
  DecodeRequest r;
  r.moments = {MomentKind::REF, MomentKind::VEL, MomentKind::ZDR};
  const auto d = decode(*volumes_, "mixed", r);
  ASSERT_THAT(d.pack, Succeeded());
  const auto& m = d.pack->meta;
  EXPECT_EQ(m.schema, "nimbra-obs.radar-sweeps.v1");
  EXPECT_EQ(m.payload_bytes, d.payload.size());
  EXPECT_EQ(d.pack->content_digest.get(), base::sha256::hex(d.payload));
  // 21.4 is above the limit; 19.5 and exactly 20.0 are kept.
  EXPECT_EQ(m.dropped_sweeps, 1u);
  ASSERT_EQ(m.sweeps.size(), 3u);
  EXPECT_EQ(m.sweeps[2].sweep_index, 2);
  // The SW blocks of the first sweep's three radials were not selected.
  EXPECT_EQ(m.dropped_moments, 3u);
  EXPECT_EQ(m.params.moments, (std::vector<std::string>{"REF", "VEL", "ZDR"}));
  const auto& first = m.sweeps[0];
  // Plan order follows the volume (VEL first), not the selection.
  ASSERT_EQ(first.moments.size(), 2u);
  EXPECT_EQ(first.moments[0].product, "VEL");
  EXPECT_EQ(first.moments[0].unit, "m/s");
  EXPECT_EQ(first.moments[1].product, "REF");
  EXPECT_EQ(first.moments[1].unit, "dBZ");
  EXPECT_EQ(first.moments[1].first_gate_range_m, 2125.0);
  EXPECT_FALSE(first.moments[0].censor_array);
  // A Nyquist of 0 on the third radial: NaN in the per-radial plane, 26.5 the sweep's.
  EXPECT_EQ(first.nyquist_velocity_ms, 26.5);
  ASSERT_TRUE(first.nyquist_by_radial_array);
  const auto& nyq = m.arrays.at(*first.nyquist_by_radial_array);
  float third = 0;
  // The third radial's float starts 2 x 4 = 8 bytes into the plane. Copying avoids reading a float
  // through a byte pointer.
  std::memcpy(&third, d.payload.data() + nyq.offset + 8, 4);
  EXPECT_TRUE(std::isnan(third));
  // No usable Nyquist at all: no plane, no value.
  EXPECT_FALSE(m.sweeps[1].nyquist_by_radial_array);
  EXPECT_FALSE(m.sweeps[1].nyquist_velocity_ms);
  EXPECT_FALSE(m.sweeps[2].complete);  // statuses 1 .. 1
  EXPECT_EQ(m.sweeps[2].moments[0].unit, "dB");
  // Names run without gaps in payload order.
  std::uint64_t next = 0, ordinal = 0;
  // The index iterates by name, and the five-digit zero padding makes that the payload order.
  // Requiring each offset to equal the bytes summed so far rules out gaps and overlaps, and the
  // final sum rules out a tail.
  for (const auto& [name, a] : m.arrays) {
    char want[16];
    std::snprintf(want, sizeof want, "a%05u", static_cast<unsigned>(ordinal++));
    EXPECT_EQ(name, want);
    EXPECT_EQ(a.offset, next);
    next += a.bytes;
  }
  EXPECT_EQ(next, d.payload.size());
  EXPECT_EQ(m.volume.file, "mixed");
  EXPECT_EQ(m.volume.bytes, d.file.size());
  EXPECT_EQ(m.volume.valid_time, "2023-05-20T20:00:12Z");
  EXPECT_EQ(m.volume.framing->layout, "uncompressed-messages");
  EXPECT_EQ(m.site.source, "message31-vol-block");
  // The expected value is a float widened to double; the double literal 35.3331 differs slightly
  // and would not compare equal.
  EXPECT_EQ(m.site.lat_deg, static_cast<double>(35.3331F));
  EXPECT_EQ(m.site.alt_m, 390.0);
}

// In "lacking" the second radial's VEL block is renamed to CFP, so that radial has no VEL. The
// sweep is stored as a rectangle, so its row still exists and must be filled.
TEST_F(VolumeDecode, ARadialWithoutAKindGetsNaNAndNotCollected) {
  DecodeRequest r;
  r.censor_flags = true;
  const auto d = decode(*volumes_, "lacking", r);
  ASSERT_THAT(d.pack, Succeeded());
  const auto& s = d.pack->meta.sweeps.at(0);
  const auto& vel = s.moments.at(1);
  ASSERT_EQ(vel.product, "VEL");
  const auto& values = d.pack->meta.arrays.at(vel.array);
  const auto& flags = d.pack->meta.arrays.at(*vel.censor_array);
  for (int g = 0; g < 4; ++g) {
    float v = 0;
    // Row 1 starts after one row of 4 gates: 16 bytes into the values, but only 4 into the flags,
    // which take one byte each.
    std::memcpy(&v, d.payload.data() + values.offset + 16 + 4 * g, 4);
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(std::to_integer<int>(d.payload[flags.offset + 4 + g]), 3);
  }
  // The unknown CFP block counts as a moment left out.
  EXPECT_EQ(d.pack->meta.dropped_moments, 0u);
}

TEST_F(VolumeDecode, Refusals) {
  // Neither sweep passes: one is at 25 degrees, above the default limit, and the other's elevation
  // is NaN, which does not count as within it.
  EXPECT_THAT(decode(*volumes_, "high_only").pack,
              FailedWithText(std::string("volume decoded to 2 sweeps but none survived the filter (moments [\"REF\", "
                                         "\"VEL\"], max elevation 20 deg, max range 300 km)")));
  DecodeRequest r;
  r.max_range_km = 2.5;
  // This limit admits the 25-degree sweep, so what now leaves it out is the selection: the volume
  // holds REF and no VEL. The text must show the limits given, not the defaults.
  r.max_elevation_deg = 30.5;
  r.moments = {MomentKind::VEL};
  EXPECT_THAT(decode(*volumes_, "high_only", r).pack,
              FailedWithText(std::string("volume decoded to 2 sweeps but none survived the filter (moments [\"VEL\"], "
                                         "max elevation 30.5 deg, max range 2.5 km)")));
  // A volume with no gates at all gets its own refusal, not the one about the filter.
  EXPECT_THAT(decode(*volumes_, "no_gates").pack,
              FailedWithText(std::string("corrupt Level-II volume: 1 sweeps decoded but not one range gate")));
  // The id refused is not the station "K LX" but the four characters after AR2V in the magic.
  EXPECT_THAT(decode(*volumes_, "bad_station").pack,
              FailedWithText(std::string("corrupt Level-II volume: station id \"00.6\" is not a four-character site")));
  EXPECT_THAT(decode(*volumes_, "day_zero").pack,
              FailedWithText(std::string("corrupt Level-II volume: volume date is zero")));
  DecodeRequest over;
  // Only the latitude is beyond its range, yet the refusal prints both values; the volume's own
  // good position does not rescue a bad override.
  over.site_latlon = std::array<double, 3>{90.5, -97.0, 0.0};
  EXPECT_THAT(decode(*volumes_, "mixed", over).pack,
              FailedWithText(std::string("--site-latlon out of range: lat 90.5, lon -97")));
}

// The position in the volume wins over the table, which only adds a note to the source. A
// difference of 0.0501 degrees is noted and one of about 0.0499 is not.
TEST_F(VolumeDecode, TheSiteIsTheVolumesOwnCrossCheckedAgainstTheTable) {
  const auto off = decode(*volumes_, "site_off");
  ASSERT_THAT(off.pack, Succeeded());
  // The long run of spaces is part of the expected text and must match exactly.
  EXPECT_EQ(off.pack->meta.site.source,
            "message31-vol-block (vendored table disagrees by                      0.0501 deg lat / 0.0000 deg lon)");
  EXPECT_EQ(off.pack->meta.site.lat_deg, static_cast<double>(35.3832F));
  const auto near = decode(*volumes_, "site_near");
  ASSERT_THAT(near.pack, Succeeded());
  EXPECT_EQ(near.pack->meta.site.source, "message31-vol-block");
  // A station with no table entry is accepted without a note, and its id serves as its name.
  const auto unknown = decode(*volumes_, "unknown_site");
  ASSERT_THAT(unknown.pack, Succeeded());
  EXPECT_EQ(unknown.pack->meta.site.source, "message31-vol-block");
  EXPECT_EQ(unknown.pack->meta.site.id, "KZZZ");
  EXPECT_EQ(unknown.pack->meta.site.name, "KZZZ");
  DecodeRequest over;
  // A latitude of -90 and a longitude of 360 are accepted. An override replaces the position and
  // the source text, so the table note that "site_off" would otherwise carry is gone.
  over.site_latlon = std::array<double, 3>{-90.0, 360.0, -12.5};
  const auto o = decode(*volumes_, "site_off", over);
  ASSERT_THAT(o.pack, Succeeded());
  EXPECT_EQ(o.pack->meta.site, (sk_nexrad::SiteEntry{"KTLX", "KTLX", -90.0, 360.0, -12.5, "cli-override"}));
}

// The LDM volume splits its 720 radials into blocks of 60 records, which gives several lanes work
// at once. Neither payload bytes nor metadata may depend on how many lanes ran or which finished
// first.
TEST_F(VolumeDecode, PoolWidthsGiveTheSameBytes) {
  par::Pool one(1), many(4);
  DecodeRequest a, b;
  a.pool = &one;
  b.pool = &many;
  a.censor_flags = b.censor_flags = true;
  const auto x = decode(*volumes_, "example_ldm", a);
  const auto y = decode(*volumes_, "example_ldm", b);
  ASSERT_THAT(x.pack, Succeeded());
  ASSERT_THAT(y.pack, Succeeded());
  EXPECT_TRUE(x.payload == y.payload);
  EXPECT_EQ(x.pack->meta, y.pack->meta);
}

}  // namespace
