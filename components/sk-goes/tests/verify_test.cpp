// The verify command: both families and both versions, the plane-table and
// DQF-plane checks, the receipt.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "goes_fixture.hpp"
#include "json/value.hpp"
#include "sk_goes/main/verify.hpp"
#include "test_support/expected.hpp"
#include "test_support/regex.hpp"

using namespace sk_goes;
using goes_test::replaced;
using goes_test::with_metadata;
using test_support::FailedWithText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

// Removes the plane name from the source rows, which is the shape of version 1 metadata. The
// schema name is left for the caller to change.
std::string without_dqf_planes(std::string meta) {
  return test_support::regex_replace(meta, ",\"dqf_plane\":\"[a-z]+_dqf\"", "");
}

// Sets only the pack option, so no other option can influence which file is read.
std::expected<std::string, std::string> verify_path(const fs::path& p) {
  GoesToolOptions o;
  o.pack = p.string();
  return run_goes_verify(o);
}

}  // namespace

TEST(GoesVerify, ReceiptsOfBothFamiliesAndVersions) {
  test_support::TempDir dir("sk-goes-verify");
  // A CWP pack under a cloud-top file name is still a CWP pack.
  ASSERT_TRUE(run_goes_cwp(goes_test::trio(dir / "x.cloudtop.goespack")));
  ASSERT_TRUE(run_goes_cloud_top(goes_test::tops(dir / "t.goespack")));
  GoesToolOptions both;
  // With both options set, pack takes precedence over out: the receipt below is that of the CWP
  // file. The family is decided by the schema in the metadata, not by the file name.
  both.pack = (dir / "x.cloudtop.goespack").string();
  both.out = (dir / "t.goespack").string();
  auto cwp = run_goes_verify(both);
  ASSERT_TRUE(cwp) << cwp.error();
  auto r = json::parse_value(*cwp);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->find("schema")->as_string(), "nimbra-obs.goes-cwp-verify.v1");
  EXPECT_TRUE(*r->find("per_pixel_dqf")->as_bool());
  // The receipt writes an absent window as null, although the pack itself omits the key.
  EXPECT_TRUE(r->find("window")->is_null());
  EXPECT_EQ(*r->find("bytes")->as_u64(), fs::file_size(dir / "x.cloudtop.goespack"));
  EXPECT_EQ(*r->find("arrays")->as_u64(), 9U);
  // The receipt is indented by two spaces and ends with a newline. Its last member is an object,
  // hence the two closing braces.
  EXPECT_TRUE(cwp->ends_with("\n  }\n}\n"));
  // Members in their order.
  std::vector<std::size_t> at;
  for (const auto* k :
       {"\"schema\"",      "\"status\": \"PASS\"", "\"path\"",           "\"pack_schema\"",   "\"pack_status\"",
        "\"bytes\"",       "\"payload_bytes\"",    "\"content_sha256\"", "\"per_pixel_dqf\"", "\"satellite\"",
        "\"sector\"",      "\"scan_start\"",       "\"scan_end\"",       "\"window\"",        "\"nx\"",
        "\"ny\"",          "\"planes\"",           "\"arrays\"",         "\"sources\"",       "\"cwp_counts\"",
        "\"coefficients\""}) {
    // The first position of each quoted key is recorded, so a sorted list proves the order of the
    // members. The quotes keep a key from matching inside a longer one such as pack_schema.
    at.push_back(cwp->find(k));
    EXPECT_NE(at.back(), std::string::npos) << k;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));

  GoesToolOptions out_only;
  // Without a pack option the path is taken from out.
  out_only.out = (dir / "t.goespack").string();
  auto top = run_goes_verify(out_only);
  ASSERT_TRUE(top) << top.error();
  EXPECT_THAT(*top, HasSubstr("\"schema\": \"nimbra-obs.goes-cloudtop-verify.v1\""));
  EXPECT_THAT(*top, HasSubstr("\"sibling\": null\n}\n"));

  // v1 packs: no DQF plane named, per_pixel_dqf false, dqf_plane "".
  const auto file = test_support::read_bytes(dir / "x.cloudtop.goespack");
  const auto meta = goes_test::metadata_of(file);
  // The digest covers only the payload, so the metadata can be rewritten as version 1 without
  // computing it again.
  test_support::write_bytes(dir / "v1.goespack",
                            with_metadata(file, replaced(without_dqf_planes(meta), "goes-cwp.v2", "goes-cwp.v1")));
  auto v1 = verify_path(dir / "v1.goespack");
  ASSERT_TRUE(v1) << v1.error();
  EXPECT_THAT(*v1, HasSubstr("\"per_pixel_dqf\": false"));
  EXPECT_THAT(*v1, HasSubstr("\"dqf_plane\": \"\""));
  const auto top_file = test_support::read_bytes(dir / "t.goespack");
  test_support::write_bytes(dir / "top_v1.goespack",
                            with_metadata(top_file, replaced(without_dqf_planes(goes_test::metadata_of(top_file)),
                                                             "cloudtop.v2", "cloudtop.v1")));
  auto top_v1 = verify_path(dir / "top_v1.goespack");
  ASSERT_TRUE(top_v1) << top_v1.error();
  EXPECT_THAT(*top_v1, HasSubstr("\"pack_schema\": \"nimbra-obs.goes-cloudtop.v1\""));

  struct Case {
    std::string what;
    std::string meta;
    std::string text;
  };
  // Version 2 requires a plane name in every source row. Version 1 does not, but a name that is
  // given must still exist in the pack. One extra angle makes 41 values against an nx of 40. The
  // plane-size case passes because only the number of values counts: a flat shape of 960 equals 24
  // * 40.
  const std::vector<Case> cases{
      {"v3", replaced(meta, "goes-cwp.v2", "goes-cwp.v3"),
       " declares schema \"nimbra-obs.goes-cwp.v3\"; this build reads nimbra-obs.goes-cwp.v2, nimbra-obs.goes-cwp.v1 "
       "and nimbra-obs.goes-cloudtop.v2, nimbra-obs.goes-cloudtop.v1"},
      {"v2 row without a plane", replaced(meta, ",\"dqf_plane\":\"cps_dqf\"", ""),
       "pack source CPS names no DQF plane; this schema requires per-pixel flags for every source"},
      {"plane not held", replaced(meta, "\"dqf_plane\":\"cod_dqf\"", "\"dqf_plane\":\"zz_dqf\""),
       "pack source COD names DQF plane \"zz_dqf\", which the pack does not hold (it has: actp_dqf, cod, cod_dqf, cps, "
       "cps_dqf, cwp, lat, lon, phase)"},
      {"v1 row naming a missing plane",
       replaced(replaced(without_dqf_planes(meta), "goes-cwp.v2", "goes-cwp.v1"), "\"dqf\":{",
                "\"dqf_plane\":\"gone\",\"dqf\":{"),
       "pack source COD names DQF plane \"gone\", which the pack does not hold"},
      {"no plane key", replaced(meta, "\"lat\":\"a00004\",", ""),
       "pack declares plane \"lat\" in plane_order but no array key for it"},
      {"no array", replaced(meta, "\"lat\":\"a00004\"", "\"lat\":\"a99999\""),
       "pack plane \"lat\" names array \"a99999\", which the pack does not hold"},
      {"angles", replaced(meta, "\"x_scan_rad\":[", "\"x_scan_rad\":[0.5,"),
       "pack states a 40x24 grid but carries 41/24 scan-angle values"},
      {"plane size",
       replaced(meta, "\"shape\":[24,40],\"offset\":0,\"bytes\":3840", "\"shape\":[960],\"offset\":0,\"bytes\":3840"),
       ""},
  };
  for (const auto& c : cases) {
    const auto p = dir / "case.goespack";
    // Each case overwrites the same file, so the messages are matched by a part that does not
    // depend on the path.
    test_support::write_bytes(p, with_metadata(file, c.meta));
    auto v = verify_path(p);
    if (c.text.empty())
      EXPECT_TRUE(v) << c.what << ": " << (v ? "" : v.error());
    else
      EXPECT_THAT(v, FailedWithText(HasSubstr(c.text))) << c.what;
  }
  EXPECT_THAT(verify_path(dir / "case.goespack.absent"),
              FailedWithText(StartsWith("cannot read " + (dir / "case.goespack.absent").string() + ": No such file")));
  // A folder is refused when it is read, with the system's own reason in the message.
  EXPECT_THAT(verify_path(dir.path()),
              FailedWithText(StartsWith("cannot read " + dir.path().string() + ": Is a directory")));
}

TEST(GoesVerify, PlaneTables) {
  const std::map<std::string, std::string> planes{{"a", "k1"}, {"b", "k2"}};
  // Array k1 holds 4 * 3 = 12 values and k2 holds 2 * 3 = 6, so only k1 fits the 12-point grids
  // below.
  std::map<std::string, ArrayEntry> arrays{{"k1", {"<f4", {4, 3}, 0, 48}}, {"k2", {"<f4", {2, 3}, 48, 24}}};
  // Only the planes in the order list are checked. Plane b would not fit, but it is not listed and
  // does not matter here.
  EXPECT_TRUE(check_pack_planes(3, 4, 3, 4, {"a"}, planes, arrays));
  EXPECT_THAT(check_pack_planes(4, 3, 4, 3, {"a", "b"}, planes, arrays),
              FailedWithText("pack plane \"b\" holds 6 values but the declared grid is 4x3 (12)"));
  // The angle counts are compared with the grid even when no plane is listed.
  EXPECT_THAT(check_pack_planes(4, 3, 4, 2, {}, planes, arrays),
              FailedWithText("pack states a 4x3 grid but carries 4/2 scan-angle values"));
  // Four times this value exceeds 64 bits. The grid size stops at 18446744073709551615 instead of
  // wrapping to a small number that an array might match.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() / 2;
  EXPECT_THAT(check_pack_planes(big, 4, big, 4, {"a"}, planes, arrays),
              FailedWithText(HasSubstr("(18446744073709551615)")));
  // An empty shape counts as one value. The count comes from the shape, since the entry still
  // declares 48 bytes.
  arrays["k1"].shape = {};
  EXPECT_THAT(check_pack_planes(3, 4, 3, 4, {"a"}, planes, arrays), FailedWithText(HasSubstr("holds 1 values")));
  std::vector<SourceEntry> rows(1);
  rows[0].product = "COD";
  rows[0].dqf_plane = "x";
  // The last argument is false, so a plane name is not required, yet one that is given must be
  // held. With no planes at all the list in the message is empty.
  EXPECT_THAT(check_pack_dqf_planes(rows, {}, false),
              FailedWithText("pack source COD names DQF plane \"x\", which the pack does not hold (it has: )"));
  // Requiring plane names has no effect when there are no source rows.
  EXPECT_TRUE(check_pack_dqf_planes({}, {}, true));
}
