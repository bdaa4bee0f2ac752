// Reads a run written by an independent Python writer (tests/data/make_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/manifest.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

const std::filesystem::path kRun = std::filesystem::path(TESSOR_TEST_DATA_DIR) / "run_fixture";

// Reads raw 4-byte floats in the machine's own byte order, as the expected values of a variable.
std::vector<float> floats(const std::filesystem::path& p) {
  const auto b = testing::read_bytes(p);
  std::vector<float> v(b.size() / 4);
  std::memcpy(v.data(), b.data(), b.size());
  return v;
}

// Checks that the manifest, grid and hour agree with each other before comparing values, so a
// mismatch is reported ahead of wrong numbers.
TEST(Fixture, ReadsARunFromAnotherWriter) {
  auto m = SksRunManifest::load_for_run(kRun / "run.json", "wrf", "fixture");
  ASSERT_TRUE(m) << m.error().message();
  // Slot 6 has a lead of 21600 s, which is 6 hours.
  EXPECT_EQ(m->exact_times(), (std::vector<std::pair<std::uint16_t, SksExactTime>>{{6, {21600, 1714543200}}}));
  auto grid = GridFile::open(kRun / "grid.skg");
  ASSERT_TRUE(grid) << grid.error().message();
  EXPECT_TRUE(validate_grid(*m, grid->hash, grid->nx, grid->ny));
  EXPECT_EQ(grid->projection, skarvel::GridProjection(skarvel::Mercator{20.0, -100.0}));
  // With rows of 300 cells, index 301 is row 1, column 1.
  EXPECT_EQ(grid->lat[301], 30.1f);
  auto r = HourReader::open(kRun / "f006.sks");
  ASSERT_TRUE(r) << r.error().message();
  auto entry = validate_hour_meta(*m, 6, r->meta());
  ASSERT_TRUE(entry) << entry.error().message();

  const auto t2m = r->read_full_2d("t2m").value();
  const auto want_t2m = floats(kRun / "t2m.f32");
  ASSERT_EQ(t2m.size(), want_t2m.size());
  // Planes must come back bit for bit, so memcmp is used rather than a tolerance.
  EXPECT_EQ(std::memcmp(t2m.data(), want_t2m.data(), 4 * t2m.size()), 0);
  const auto flag = r->read_full_2d("flag").value();
  const auto want_flag = floats(kRun / "flag.f32");
  EXPECT_EQ(std::memcmp(flag.data(), want_flag.data(), 4 * flag.size()), 0);

  auto sel = r->read_selected_2d(*grid, "t2m");
  ASSERT_TRUE(sel) << sel.error().message();
  EXPECT_EQ(sel->selector, skarvel::FieldSelector::height_agl(skarvel::CanonicalField::Temperature, 2));
  // A derived variable has no field selector to return, so this read is refused and the text names
  // the call to use instead.
  auto derived = r->read_selected_2d(*grid, "flag");
  ASSERT_FALSE(derived);
  EXPECT_TRUE(derived.error().message().ends_with("('flag' is a derived variable; use read_grid_2d)"));

  const auto vol = r->read_full_3d("temperature_iso").value();
  const auto given = floats(kRun / "temperature_iso.f32");
  ASSERT_EQ(vol.size(), given.size());
  for (std::size_t i = 0; i < vol.size(); ++i) {
    // NaN fails any tolerance check, so missing cells are tested apart: they must stay missing.
    // Other volume values may differ by up to 2e-3, unlike the planes above.
    if (std::isnan(given[i])) {
      ASSERT_TRUE(std::isnan(vol[i])) << i;
    } else {
      ASSERT_NEAR(vol[i], given[i], 2e-3f) << i;
    }
  }
  const auto prof = r->read_profile_3d("temperature_iso", 5, 5).value();
  // One value per level at column 5, row 5. The first level's value sits at 5 * 300 + 5 = 1505 in
  // the expected data, and the middle level is missing there.
  ASSERT_EQ(prof.size(), 3u);
  EXPECT_TRUE(std::isnan(prof[1]));
  EXPECT_NEAR(prof[0], given[5 * 300 + 5], 2e-3f);
}

}  // namespace
}  // namespace sk_store
