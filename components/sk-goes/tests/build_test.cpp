// Granule decoding under product flags, the one-scan proof, and the cwp and
// cloud-top commands: plane lists, array keys, windows, pairing, records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "goes_fixture.hpp"
#include "json/value.hpp"
#include "sk_goes/main/build.hpp"
#include "sk_goes/main/decode.hpp"
#include "sk_goes/pack/file.hpp"
#include "test_support/expected.hpp"

using namespace sk_goes;
using goes_test::granule;
using goes_test::kScan;
using test_support::FailedWithText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

// A copy of a fixture under another file name.
std::string renamed(const test_support::TempDir& dir, const std::string& product, const std::string& name) {
  // Only the file name changes: the bytes stay those of the fixture. A test can thus give one
  // granule another satellite or scan time, and an earlier copy of the same name is overwritten.
  const auto to = dir / name;
  fs::copy_file(granule(product), to, fs::copy_options::overwrite_existing);
  return to.string();
}

// Resolves a plane in two steps, from its name to an array key and from the key to an offset and
// byte count in the payload. Values are 4-byte floats, DQF planes included, so 3840 bytes give 960
// values. A name the pack lacks makes `at` throw, which fails the test.
std::vector<float> plane(const GoesPack<PackMeta>& p, const std::string& name) {
  const auto& e = p.meta.arrays.at(p.meta.planes.at(name));
  std::vector<float> v(e.bytes / 4);
  std::memcpy(v.data(), p.payload.data() + e.offset, e.bytes);
  return v;
}

}  // namespace

// The product is proved from the file name before anything is read, so these cases separate name
// errors from open errors.
TEST(GoesDecode, ProductProof) {
  test_support::TempDir dir("sk-goes-decode");
  EXPECT_THAT(decode_goes_granule(granule("CODC"), sk_sat::CloudProduct::Cps, std::nullopt),
              FailedWithText("OR_ABI-L2-CODC-M6" + kScan +
                             " is a ABI-L2-CODC granule, but it was passed as --cps; the pack's product rows are taken "
                             "from the flag, so a swapped file would mislabel a plane"));
  // The product token matches in lower case with the ABI-L2 prefix and also as the bare short
  // name. Both copies decode to the full 40 x 24 = 960 pixels.
  for (const std::string id : {"abi-l2-codc", "CODC"}) {
    auto d =
        decode_goes_granule(renamed(dir, "CODC", "OR_" + id + "-M6" + kScan), sk_sat::CloudProduct::Cod, std::nullopt);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->dqf_row.total, 960U);
  }
  // A well-formed name gets past the product check, so the refusal comes from opening the file.
  // The copy made in the loop differs from this name in case alone, so the test relies on a file
  // system that tells the two apart.
  EXPECT_THAT(
      decode_goes_granule(dir / ("OR_ABI-L2-CODC-M6" + kScan), sk_sat::CloudProduct::Cod, std::nullopt),
      FailedWithText(StartsWith("cannot read the COD granule " + (dir / ("OR_ABI-L2-CODC-M6" + kScan)).string() +
                                ": No such file or directory")));
  // This file does not exist either, yet the error is about its name: the name is parsed before
  // the file is opened. The message shows the name without its extension.
  EXPECT_THAT(decode_goes_granule(dir / "nothing.nc", sk_sat::CloudProduct::Cod, std::nullopt),
              FailedWithText("GOES filename missing OR product prefix: nothing"));
  auto d = decode_goes_granule(granule("CODC"), sk_sat::CloudProduct::Cod, std::nullopt);
  ASSERT_TRUE(d);
  const auto row = source_entry_of(*d);
  EXPECT_EQ(row.dqf_rule, "bitfield");
  // 88 is 8 + 16 + 64, so three bits of the DQF word condemn a pixel under the bitfield rule.
  EXPECT_EQ(row.condemn_mask, 88);
  EXPECT_EQ(row.dqf_plane, "cod_dqf");
  EXPECT_EQ(row.bytes, fs::file_size(granule("CODC")));
  // The masked count leaves out pixels whose primary value was already missing; otherwise they
  // would be subtracted twice here.
  EXPECT_EQ(row.dqf.finite, row.dqf.total - row.dqf.primary_missing - row.dqf.masked);
}

// Granules as the provider stores them, unsigned words in signed types
// marked _Unsigned = "true", are gated on their unsigned values: the counts
// are netCDF4's mask-and-scale gated by numpy under each product's rule.
TEST(GoesDecode, SignedWordsGateAsUnsigned) {
  struct Case {
    std::string product;
    sk_sat::CloudProduct flag;
    // The six numbers of each case fill this row in the order its fields are declared, so
    // reordering those fields would silently shift the expected counts.
    DqfRow want;
  };
  // The first three products are on the 40 x 24 grid (960 pixels), the last two on the 8 x 5 grid
  // (40). In each row finite is total less primary_missing less masked: 960 - 82 - 385 = 493 for
  // CODC. The dqf_missing and dqf_bad counts do not add up to masked: 31 + 422 is 453, not 385.
  const std::vector<Case> cases{
      {"CODC", sk_sat::CloudProduct::Cod, {960, 82, 31, 422, 385, 493}},
      {"CPSC", sk_sat::CloudProduct::Cps, {960, 82, 31, 389, 362, 516}},
      {"ACTPC", sk_sat::CloudProduct::Actp, {960, 96, 31, 440, 392, 472}},
      {"ACHAC", sk_sat::CloudProduct::Acha, {40, 5, 2, 25, 21, 14}},
      {"CTPC", sk_sat::CloudProduct::Ctp, {40, 5, 2, 15, 12, 23}},
  };
  for (const auto& c : cases) {
    auto d = decode_goes_granule(granule(c.product, "signed_words"), c.flag, std::nullopt);
    ASSERT_TRUE(d) << d.error();
    const auto& got = d->dqf_row;
    // Comparing all six counts as one list makes a failure print the whole row, which shows
    // whether pixels moved between classes or were lost.
    EXPECT_EQ(std::vector<std::uint64_t>(
                  {got.total, got.primary_missing, got.dqf_missing, got.dqf_bad, got.masked, got.finite}),
              std::vector<std::uint64_t>({c.want.total, c.want.primary_missing, c.want.dqf_missing, c.want.dqf_bad,
                                          c.want.masked, c.want.finite}))
        << c.product;
  }
}

// Each refusal below starts from a fresh copy of the CPS granule with one property changed, so the
// text that comes back can be tied to that property.
TEST(GoesDecode, OneScanRefusals) {
  auto cod = decode_goes_granule(granule("CODC"), sk_sat::CloudProduct::Cod, std::nullopt);
  auto cps = decode_goes_granule(granule("CPSC"), sk_sat::CloudProduct::Cps, std::nullopt);
  ASSERT_TRUE(cod && cps);
  // Refusals name a granule by its product tag and its file name; these labels are the two sides
  // of the messages below.
  const std::string a = "COD OR_ABI-L2-CODC-M6" + kScan;
  const std::string b = "CPS OR_ABI-L2-CPSC-M6" + kScan;
  // The COD granule is always first in the list, so its label comes first in each message. It is
  // held by reference: changes made to `cod` later in the test are seen by the next check.
  auto check = [&](const DecodedGranule& other, std::string_view hint = "") {
    const DecodedGranule* list[] = {&*cod, &other};
    return check_one_scan(list, hint);
  };
  EXPECT_TRUE(check(*cps));
  // One granule trivially agrees with itself and passes, while an empty list is an error and not a
  // vacuous success.
  const DecodedGranule* one[] = {&*cod};
  EXPECT_TRUE(check_one_scan(one, ""));
  EXPECT_THAT(check_one_scan(std::span<const DecodedGranule* const>(), ""), FailedWithText("no granules were decoded"));

  auto later = *cps;
  // 300 seconds move 18:01:17 to 18:06:17, and the nanoseconds are replaced, not added to, so the
  // fraction goes from .100 to .300.
  later.granule.scan_start.unix_s += 300;
  later.granule.scan_start.nanos = 300'000'000;
  EXPECT_THAT(check(later),
              FailedWithText("these granules are not one scan: " + a + " starts 2026-08-04T18:01:17.100Z, " + b +
                             " starts 2026-08-04T18:06:17.300Z; a pack carries exactly one scan time"));
  auto other_sat = *cps;
  other_sat.granule.satellite = sk_sat::parse_goes_satellite("G18");
  EXPECT_THAT(check(other_sat),
              FailedWithText("these granules are not one satellite: " + a + " is G19, " + b + " is G18"));
  auto other_sector = *cps;
  // The sector is taken from the last letter of the product name, F here against C for the COD
  // granule.
  other_sector.granule.sector = sk_sat::granule_sector("ABI-L2-CPSF");
  EXPECT_THAT(check(other_sector),
              FailedWithText("these granules are not one sector: " + a + " is sector C, " + b + " is sector F"));
  const std::string refused = "; combining planes across two grids would be fabrication, so this pack is refused.";
  auto shifted = *cps;
  // A single changed sample is enough for refusal, since axes are compared bit for bit with no
  // tolerance. The message gives the index and both values to 12 decimals, and the caller's hint
  // follows the fixed text.
  shifted.granule.x_scan_rad[7] += 5.6e-05;
  EXPECT_THAT(
      check(shifted, " HINT"),
      FailedWithText("the fixed grids are not bit-identical: " + a + " against " + b + " differ at x_scan_rad[7] " +
                     base::num::fixed(cod->granule.x_scan_rad[7], 12) + " against " +
                     base::num::fixed(shifted.granule.x_scan_rad[7], 12) + " rad" + refused + " HINT"));
  auto y_shifted = *cps;
  y_shifted.granule.y_scan_rad[0] = -y_shifted.granule.y_scan_rad[0];
  EXPECT_THAT(check(y_shifted), FailedWithText(HasSubstr("differ at y_scan_rad[0] ")));
  // The extra sample makes the x axis 41 long while nx stays 40, so the axis lengths are compared
  // in their own right. All 40 shared samples still agree.
  auto longer = *cps;
  longer.granule.x_scan_rad.push_back(1.0);
  EXPECT_THAT(check(longer), FailedWithText(HasSubstr("differ at axis lengths 40/24 against 41/24" + refused)));
  // The axes keep their 40 and 24 samples; only the declared nx and ny differ, so the message must
  // report the shape and not the axis lengths.
  auto coarse = *cps;
  coarse.granule.nx = 500;
  coarse.granule.ny = 300;
  // This changes the shared COD granule itself, not a copy.
  cod->granule.nx = 2500;
  cod->granule.ny = 1500;
  EXPECT_THAT(check(coarse, kMixedGridHint), FailedWithText(HasSubstr("differ at 2500x1500 against 500x300 (nx x ny)" +
                                                                      refused + std::string(kMixedGridHint))));
  // Restores the shape before the next check; otherwise the projection case would differ in two
  // ways and no longer test navigation alone.
  cod->granule.nx = 40;
  cod->granule.ny = 24;
  // The satellite stays G19 and the axes stay equal, so only the declared projection can cause
  // this refusal.
  auto moved = *cps;
  moved.granule.projection.longitude_of_projection_origin_deg = -137.0;
  EXPECT_THAT(check(moved),
              FailedWithText("the geostationary navigation differs: " + a +
                             " declares GoesImagerProjection { perspective_point_height_m: 35786023.0, "
                             "semi_major_axis_m: 6378137.0, semi_minor_axis_m: 6356752.31414, "
                             "longitude_of_projection_origin_deg: -75.0, sweep_angle_axis: X }, " +
                             b +
                             " declares GoesImagerProjection { perspective_point_height_m: 35786023.0, "
                             "semi_major_axis_m: 6378137.0, semi_minor_axis_m: 6356752.31414, "
                             "longitude_of_projection_origin_deg: -137.0, sweep_angle_axis: X }; the projection IS "
                             "the pack's navigation of record, so this pack is refused"));
}

TEST(GoesBuild, CwpPlanesRecordAndRefusals) {
  test_support::TempDir dir("sk-goes-cwp");
  // Option refusals come before any granule is touched.
  GoesToolOptions missing;
  // None of these paths exists. Getting the --out message instead of a read error shows that the
  // options are checked first.
  missing.cod = missing.cps = missing.actp = (dir / "absent.nc").string();
  EXPECT_THAT(run_goes_cwp(missing), FailedWithText("--out is required (the pack destination)"));
  missing.out = dir.path().string();
  EXPECT_THAT(run_goes_cwp(missing),
              FailedWithText("--out " + dir.path().string() + " is a directory; give the pack file path"));

  // ACHAC is normally on the 8 x 5 grid, so adding it to the 40 x 24 trio must be refused, and no
  // pack may be left at the destination.
  auto mixed = goes_test::trio(dir / "mixed.goespack");
  mixed.acha = granule("ACHAC");
  EXPECT_THAT(run_goes_cwp(mixed), FailedWithText(HasSubstr("differ at 40x24 against 8x5 (nx x ny)")));
  EXPECT_FALSE(fs::exists(dir / "mixed.goespack"));

  auto same = goes_test::trio(dir / "same.goespack");
  // This variant of the height granule shares the trio's grid, so it joins the pack as an optional
  // plane.
  same.acha = granule("ACHAC", "same_grid");
  auto record = run_goes_cwp(same);
  ASSERT_TRUE(record) << record.error();
  auto pack = read_goes_pack(test_support::read_bytes(dir / "same.goespack"));
  ASSERT_TRUE(pack) << pack.error();
  // The height plane goes after cps and before lat, and its DQF plane goes last. Data planes,
  // coordinates and DQF planes keep this order because the array keys are numbered by it.
  EXPECT_EQ(pack->meta.plane_order, (std::vector<std::string>{"cwp", "phase", "cod", "cps", "cloud_top_height_m", "lat",
                                                              "lon", "cod_dqf", "cps_dqf", "actp_dqf", "acha_dqf"}));
  // Arrays lie end to end with no padding. Each takes 4 * 40 * 24 = 3840 bytes, so a00001 starts
  // at 3840 and the eleventh, a00010, at 38400.
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < pack->meta.plane_order.size(); ++i) {
    const std::string key = fmt::format("a{:05}", i);
    EXPECT_EQ(pack->meta.planes.at(pack->meta.plane_order[i]), key);
    EXPECT_EQ(pack->meta.arrays.at(key).offset, offset);
    offset += 4 * 40 * 24;
  }
  const auto& c = pack->meta.cwp_counts;
  // The five classes that yield a value make up finite. With the three that yield none they split
  // the grid, so each of the 960 pixels is counted exactly once.
  EXPECT_EQ(c.finite, c.clear_zero + c.liquid + c.supercooled + c.mixed + c.ice);
  EXPECT_EQ(c.clear_zero + c.liquid + c.supercooled + c.mixed + c.ice + c.unknown + c.phase_missing + c.input_missing,
            960U);
  auto r = json::parse_value(*record);
  ASSERT_TRUE(r);
  // The record gives the size of the whole file on disk, not just of the payload.
  EXPECT_EQ(*r->find("pack")->find("bytes")->as_u64(), fs::file_size(dir / "same.goespack"));
  EXPECT_TRUE(r->find("window")->is_null());
  EXPECT_TRUE(record->ends_with("}\n"));
}

TEST(GoesBuild, WindowsResampleNothing) {
  test_support::TempDir dir("sk-goes-window");
  ASSERT_TRUE(run_goes_cwp(goes_test::trio(dir / "full.goespack")));
  auto windowed = goes_test::trio(dir / "nest.goespack");
  // The order is x start, x count, y start, y count: columns 5 to 16 and rows 3 to 19 of the full
  // grid.
  windowed.window = std::array<std::uint64_t, 4>{5, 12, 3, 17};
  auto record = run_goes_cwp(windowed);
  ASSERT_TRUE(record) << record.error();
  const auto full_bytes = test_support::read_bytes(dir / "full.goespack");
  const auto nest_bytes = test_support::read_bytes(dir / "nest.goespack");
  auto full = read_goes_pack(full_bytes);
  auto nest = read_goes_pack(nest_bytes);
  ASSERT_TRUE(full && nest);
  EXPECT_EQ(nest->meta.window, (WindowEntry{5, 12, 3, 17}));
  EXPECT_EQ(nest->meta.nx, 12U);
  EXPECT_EQ(nest->meta.ny, 17U);
  for (const std::string name : {"cwp", "phase", "cod", "cps", "lat", "lon", "cod_dqf", "actp_dqf"}) {
    const auto a = plane(*full, name);
    const auto b = plane(*nest, name);
    // Pixel (0,0) of the window is index 3 * 40 + 5 = 125 in the full plane, and the last,
    // (11,16), is 19 * 40 + 16 = 776. Comparing bit patterns lets a NaN match itself, which a
    // float comparison would not, and catches any recomputed value.
    for (std::size_t y = 0; y < 17; ++y)
      for (std::size_t x = 0; x < 12; ++x)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(b[y * 12 + x]), std::bit_cast<std::uint32_t>(a[(y + 3) * 40 + x + 5]))
            << name << " " << x << "," << y;
  }
  // Start plus count gives an exclusive end: 1 + 40 = 41 is one past the 40 columns. The rows,
  // 0..24, just fit.
  windowed.window = std::array<std::uint64_t, 4>{1, 40, 0, 24};
  EXPECT_THAT(run_goes_cwp(windowed), FailedWithText("GOES ABI window 1..41 x 0..24 exceeds grid 40x24"));
}

TEST(GoesBuild, CloudTopAndPairing) {
  test_support::TempDir dir("sk-goes-top");
  GoesToolOptions trio_given = goes_test::tops(dir / "t.goespack");
  // These values are not paths to real granules; the option is refused for being given at all,
  // before any file is opened.
  trio_given.cod = "c";
  trio_given.ctp = granule("CTPC");
  EXPECT_THAT(run_goes_cloud_top(trio_given),
              FailedWithText(StartsWith("cloud-top does not take --cod: the CWP trio")));
  // With --cod gone and both others set, --cps is the one reported, so the trio is checked in a
  // fixed order and stops at the first hit.
  trio_given.cod.reset();
  trio_given.cps = "p";
  trio_given.actp = "a";
  EXPECT_THAT(run_goes_cloud_top(trio_given),
              FailedWithText("cloud-top does not take --cps: the CWP trio is on a different fixed grid and belongs in "
                             "the `sk_goes cwp` pack. Two packs per scan, paired by (satellite, sector, scan_start)"));
  GoesToolOptions none;
  none.out = (dir / "t.goespack").string();
  EXPECT_THAT(run_goes_cloud_top(none), FailedWithText(StartsWith("cloud-top needs at least one of --acha")));

  // Either cloud-top product may stand alone; the absent one leaves neither a data plane nor a DQF
  // plane.
  GoesToolOptions only_ctp;
  only_ctp.ctp = granule("CTPC");
  only_ctp.out = (dir / "ctp.goespack").string();
  auto record = run_goes_cloud_top(only_ctp);
  ASSERT_TRUE(record) << record.error();
  auto pack = read_cloudtop_pack(test_support::read_bytes(dir / "ctp.goespack"));
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->meta.plane_order, (std::vector<std::string>{"cloud_top_pressure_hpa", "lat", "lon", "ctp_dqf"}));
  EXPECT_EQ(pack->meta.arrays.size(), 4U);
  // The map is sorted by key and the keys are zero-padded, so the last entry is the highest index:
  // four arrays end at a00003.
  EXPECT_EQ(pack->meta.arrays.rbegin()->first, "a00003");
  EXPECT_FALSE(pack->meta.sibling);
  auto r = json::parse_value(*record);
  EXPECT_TRUE(r->find("sibling")->is_null());
  EXPECT_EQ(*r->find("pairs_with_schema")->as_string(), "nimbra-obs.goes-cwp.v2");

  // Pairing: a windowed CWP pack of the same scan is pinned with its window.
  auto cwp = goes_test::trio(dir / "nest.goespack");
  cwp.window = std::array<std::uint64_t, 4>{0, 8, 0, 8};
  ASSERT_TRUE(run_goes_cwp(cwp));
  // The cloud-top pack itself is not windowed and is on another grid; pairing needs the same
  // satellite, sector and scan start, not the same pixels.
  auto paired = goes_test::tops(dir / "paired.goespack");
  paired.pairs_with = (dir / "nest.goespack").string();
  ASSERT_TRUE(run_goes_cloud_top(paired));
  auto p = read_cloudtop_pack(test_support::read_bytes(dir / "paired.goespack"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->meta.sibling);
  // The sibling entry describes the CWP pack: its window, its 8 columns rather than the full 40,
  // and its digest. The cloud-top pack's own window stays empty.
  EXPECT_EQ(p->meta.sibling->window, (WindowEntry{0, 8, 0, 8}));
  EXPECT_EQ(p->meta.sibling->filename, "nest.goespack");
  EXPECT_EQ(p->meta.sibling->nx, 8U);
  EXPECT_FALSE(p->meta.window);
  EXPECT_EQ(p->meta.sibling->content_sha256,
            read_goes_pack(test_support::read_bytes(dir / "nest.goespack"))->meta.content_sha256);

  // The cloud-top pack just written serves as a readable pack of the wrong schema.
  paired.pairs_with = (dir / "paired.goespack").string();
  EXPECT_THAT(run_goes_cloud_top(paired),
              FailedWithText(StartsWith("GOES pack declares schema \"nimbra-obs.goes-cloudtop.v2\"")));
  paired.pairs_with = (dir / "absent.goespack").string();
  EXPECT_THAT(run_goes_cloud_top(paired), FailedWithText(StartsWith("cannot read the --pairs-with pack " +
                                                                    (dir / "absent.goespack").string() + ": ")));
  // A CWP pack of another scan time, and of another satellite.
  auto later = goes_test::trio(dir / "later.goespack");
  // The start stamp 20262161806173 is day 216 of 2026, 18:06:17 and 3 tenths. The copied granules
  // keep their bytes, so the pack's scan start follows the file name.
  const std::string scan2 = "_G19_s20262161806173_e20262161803544_c20262161804337.nc";
  later.cod = renamed(dir, "CODC", "OR_ABI-L2-CODC-M6" + scan2);
  later.cps = renamed(dir, "CPSC", "OR_ABI-L2-CPSC-M6" + scan2);
  later.actp = renamed(dir, "ACTPC", "OR_ABI-L2-ACTPC-M6" + scan2);
  ASSERT_TRUE(run_goes_cwp(later));
  paired.pairs_with = (dir / "later.goespack").string();
  EXPECT_THAT(run_goes_cloud_top(paired),
              FailedWithText("--pairs-with " + (dir / "later.goespack").string() +
                             " is a different scan: its scan start is 2026-08-04T18:06:17.300Z, these granules' scan "
                             "start is 2026-08-04T18:01:17.100Z. The two packs of one scan pair on (satellite, sector, "
                             "scan_start); pairing across scans would place cloud tops on the wrong cloud"));
  auto other = goes_test::trio(dir / "other.goespack");
  // Satellite and start time both differ here, and the message names the satellite, so that is
  // compared first.
  const std::string scan3 = "_G18_s20262161806173_e20262161803544_c20262161804337.nc";
  other.cod = renamed(dir, "CODC", "OR_ABI-L2-CODC-M6" + scan3);
  other.cps = renamed(dir, "CPSC", "OR_ABI-L2-CPSC-M6" + scan3);
  other.actp = renamed(dir, "ACTPC", "OR_ABI-L2-ACTPC-M6" + scan3);
  ASSERT_TRUE(run_goes_cwp(other));
  paired.pairs_with = (dir / "other.goespack").string();
  EXPECT_THAT(run_goes_cloud_top(paired), FailedWithText(HasSubstr("is a different scan: its satellite is G18")));
}

TEST(GoesBuild, PushPlane) {
  GoesPlaneSet set;
  const std::vector<float> six(6, 1.0F);
  EXPECT_TRUE(push_goes_plane(set, "a", six, 2, 3));
  // The shape 4 by 3 needs 12 values and 6 are given. The refused plane must leave no trace: the
  // order still lists only the first, and the payload stays at 6 * 4 = 24 bytes.
  EXPECT_THAT(push_goes_plane(set, "b", six, 4, 3),
              FailedWithText("plane b holds 6 values but the declared shape [4, 3] needs 12"));
  EXPECT_EQ(set.plane_order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(set.payload().size(), 24U);
}
