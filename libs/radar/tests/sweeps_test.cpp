// Sweep grouping, the Nyquist summary of a sweep, moment names and the
// position's record-debug form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "beamly/level2.hpp"
#include "test_support/expected.hpp"

namespace {

using beamly::WalkedRadial;

// Builds a radial with only the fields the grouping tests look at. The defaults agree with each
// other, so a test that varies one field sees the effect of that field alone.
WalkedRadial radial(std::uint8_t elevation, std::uint8_t status, std::optional<float> nyquist = 26.5F,
                    std::uint8_t cut = 1, float elevation_deg = 0.5F) {
  WalkedRadial w;
  w.elevation_number = elevation;
  w.cut_sector = cut;
  w.radial.radial_status = status;
  w.radial.nyquist_velocity_ms = nyquist;
  w.radial.elevation_deg = elevation_deg;
  return w;
}

// The last two vectors run in parallel, one entry per expected sweep, and the sizes of a case add
// up to its number of radials.
struct GroupCase {
  const char* name;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> radials;  // elevation number, status
  std::vector<std::size_t> sizes;                              // radials per sweep
  std::vector<std::uint8_t> elevation_numbers;
};

TEST(SweepGrouping, StartStatusesAndElevationNumbersSplitSweeps) {
  // In the first case elevation 1 comes back after 2 and opens a third sweep instead of rejoining
  // the first. In the second the elevation stays at 1, so the split into 2 and 2 comes from status
  // 0 on the third radial alone.
  const std::vector<GroupCase> cases = {
      {"elevations 1 1 2 2 1", {{1, 1}, {1, 1}, {2, 1}, {2, 1}, {1, 1}}, {2, 2, 1}, {1, 2, 1}},
      {"status 0 mid-elevation", {{1, 1}, {1, 1}, {1, 0}, {1, 1}}, {2, 2}, {1, 1}},
      {"status 3 and 5 start sweeps too", {{1, 3}, {1, 1}, {1, 5}, {1, 2}}, {2, 2}, {1, 1}},
      {"status 2 and 4 never split", {{1, 0}, {1, 2}, {1, 4}, {1, 1}}, {4}, {1}},
      {"the first radial starts the first sweep", {{7, 1}}, {1}, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WalkedRadial> in;
    for (auto [e, s] : c.radials) in.push_back(radial(e, s));
    auto sweeps = beamly::group_radials_into_sweeps(std::move(in));
    ASSERT_THAT(sweeps, test_support::Succeeded());
    ASSERT_EQ(sweeps->size(), c.sizes.size());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ((*sweeps)[i].sweep_index, i);
      EXPECT_EQ((*sweeps)[i].radials.size(), c.sizes[i]);
      EXPECT_EQ((*sweeps)[i].elevation_number, c.elevation_numbers[i]);
    }
  }
  // No radials is a success with no sweeps, not a refusal; walk_stream refuses an empty volume
  // itself before it groups.
  const auto none = beamly::group_radials_into_sweeps({});
  ASSERT_THAT(none, test_support::Succeeded());
  EXPECT_TRUE(none->empty());
}

TEST(SweepGrouping, SweepFieldsComeFromFirstAndLastRadials) {
  // The three radials differ in status, cut and angle, so each expectation shows which one a field
  // came from: start status and angle from the first (1.45, not the middle 1.5), end status and
  // cut sector from the last.
  std::vector<WalkedRadial> in = {radial(4, 0, 26.5F, 1, 1.45F), radial(4, 1, 26.5F, 2, 1.5F),
                                  radial(4, 2, 26.5F, 3, 1.55F)};
  auto sweeps = beamly::group_radials_into_sweeps(std::move(in));
  ASSERT_THAT(sweeps, test_support::Succeeded());
  const auto& s = sweeps->front();
  EXPECT_EQ(s.start_status, 0);
  EXPECT_EQ(s.end_status, 2);
  EXPECT_EQ(s.cut_sector, 3);
  EXPECT_EQ(s.elevation_angle_deg, 1.45F);
}

TEST(SweepGrouping, NyquistIsTheSmallestAndDisagreementIsReported) {
  struct Case {
    const char* name;
    std::vector<std::optional<float>> nyquist;
    std::optional<float> expected;
    bool disagree;
  };
  // A radial without a Nyquist velocity is left out of the minimum but still counts as
  // disagreement, so even a sweep where none has one is reported.
  const std::vector<Case> cases = {
      {"all 26.5", {26.5F, 26.5F, 26.5F}, 26.5F, false},
      {"26.5 and 26.4", {26.5F, 26.4F}, 26.4F, true},
      {"one radial without", {26.5F, std::nullopt, 26.5F}, 26.5F, true},
      {"none at all", {std::nullopt, std::nullopt}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WalkedRadial> in;
    // Same elevation number and status 1 throughout, so all radials of a case land in one sweep
    // and front() covers them.
    for (auto n : c.nyquist) in.push_back(radial(1, 1, n));
    auto sweeps = beamly::group_radials_into_sweeps(std::move(in));
    ASSERT_THAT(sweeps, test_support::Succeeded());
    EXPECT_EQ(sweeps->front().nyquist_velocity_ms, c.expected);
    EXPECT_EQ(sweeps->front().nyquist_radials_disagree, c.disagree);
  }
}

TEST(SweepGrouping, RefusesMoreSweepsThanSixteenBitIndexes) {
  std::vector<WalkedRadial> in;
  // Status 0 starts a sweep at every radial, so 65537 radials make 65537 sweeps, one more than
  // indexes 0 to 65535 can number.
  for (int i = 0; i < 65537; ++i) in.push_back(radial(1, 0));
  // Passed without std::move because the same radials, less one, are grouped again below.
  EXPECT_THAT(beamly::group_radials_into_sweeps(in),
              test_support::FailedWithText(testing::HasSubstr("more than 65536 sweeps")));
  in.pop_back();
  auto sweeps = beamly::group_radials_into_sweeps(std::move(in));
  ASSERT_THAT(sweeps, test_support::Succeeded());
  EXPECT_EQ(sweeps->back().sweep_index, 65535);
}

TEST(MomentKinds, NamesMapExactlyAfterTrimming) {
  using K = beamly::MomentKind;
  // Only the ends are trimmed: " REF " matches, while "R EF" keeps its inner space and is unknown.
  // Case counts too, so "ref" is unknown.
  const std::vector<std::pair<const char*, K>> cases = {
      {"REF", K::REF}, {"DREF", K::REF}, {"VEL", K::VEL}, {"DVEL", K::VEL}, {"SW ", K::SW},    {"DSW", K::SW},
      {"ZDR", K::ZDR}, {"RHO", K::RHO},  {"CC", K::RHO},  {"KDP", K::KDP},  {"PHI", K::PHI},   {"HCA", K::HCA},
      {"HHC", K::HCA}, {"CFP", K::UNK},  {"ref", K::UNK}, {"", K::UNK},     {" REF ", K::REF}, {"R EF", K::UNK},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(beamly::parse_moment_kind(name), kind) << name;
  EXPECT_EQ(beamly::moment_kind_name(K::KDP), "KDP");
  EXPECT_EQ(beamly::moment_kind_name(K::UNK), "UNK");
}

TEST(VolSiteDebug, ShortestSinglePrecisionDigits) {
  // The digits are the fewest that give back the float; widened to double, 35.3331F would print a
  // longer tail.
  EXPECT_EQ(beamly::vol_site_debug({35.3331F, -97.2778F, 370, 20}),
            "VolSite { latitude_deg: 35.3331, longitude_deg: -97.2778, site_height_m: 370, feedhorn_height_m: 20 }");
  // Whole degrees keep their ".0", while the integer heights print without one and may be
  // negative.
  EXPECT_EQ(beamly::vol_site_debug({35.0F, 0.0F, -450, 0}),
            "VolSite { latitude_deg: 35.0, longitude_deg: 0.0, site_height_m: -450, feedhorn_height_m: 0 }");
}

}  // namespace
