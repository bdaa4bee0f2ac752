// The GeoTIFF writer: refusals, encoding and what the reader gives back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "../support/geotiff_fixture.hpp"
#include "base/fs.hpp"
#include "landbase/raster.hpp"

namespace {

// Writes small rasters with write_geotiff and checks either the exact refusal message or what the
// reader gives back from the same path. small_raster puts them all on one north-up geotransform,
// so a case changes only the field it is about. The round-trip test reuses one path, so each read
// has to come before the next write.
landbase::Raster small_raster(std::uint64_t h, std::uint64_t w, std::vector<double> v,
                              landbase::RasterCrsKind kind = landbase::RasterCrsKind::Geographic) {
  return landbase::Raster{std::move(v), {kind, {}, {}}, h, w, {0.5, 0, 10, 0, -0.5, 50}};
}

}  // namespace

TEST(GeoTiffWrite, Refusals) {
  const auto path = geotiff_fixture::write_file("w-refused.tif", {});
  // Three values for a 2x2 shape that needs four.
  auto r = small_raster(2, 2, {1, 2, 3});
  EXPECT_EQ(landbase::write_geotiff(path, r, landbase::SampleType::U8, std::nullopt).error().message(),
            "cannot write " + path + ": raster is 2x2 with 3 values");
  r = small_raster(2, 2, {1, 2, 3, 4});
  // Index 1 is the row term of x in the a, b, c, d, e, f order, so a nonzero value there shears
  // the grid. The value count is made right first, so the transform is the only thing left to
  // refuse.
  r.transform[1] = 0.001;
  EXPECT_EQ(landbase::write_geotiff(path, r, landbase::SampleType::U8, std::nullopt).error().message(),
            "cannot write " + path + ": transform [0.5, 0.001, 10.0, 0.0, -0.5, 50.0] is not north-up rectilinear");
  r = small_raster(2, 2, {1, 2, 3, 4}, landbase::RasterCrsKind::ModelGrid);
  EXPECT_EQ(landbase::write_geotiff(path, r, landbase::SampleType::U8, std::nullopt).error().message(),
            "cannot write " + path + ": model-grid CRS rasters are in-memory planes, never files");
}

// The file is created in a folder that is there: a missing folder, or a file
// where it goes, is an I/O failure with the system's text, and nothing is made.
TEST(GeoTiffWrite, MakesNoFolder) {
  const std::filesystem::path blocker = geotiff_fixture::write_file("w-blocker", {1});
  const std::filesystem::path dir = blocker.parent_path();
  // A nodir left in the folder would fail the existence check at the end of the loop.
  std::filesystem::remove_all(dir / "nodir");
  const auto r = small_raster(2, 2, {1, 2, 3, 4});
  const struct {
    std::filesystem::path path;
    // The errno whose system text is expected: ENOENT for a missing parent, ENOTDIR where the
    // parent is the regular file blocker.
    int code;
  } cases[] = {
      {dir / "nodir" / "w.tif", ENOENT}, {dir / "nodir" / "deeper" / "w.tif", ENOENT}, {blocker / "w.tif", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto w = landbase::write_geotiff(c.path.string(), r, landbase::SampleType::U8, std::nullopt);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, landbase::ErrorKind::Io);
    EXPECT_EQ(w.error().message(), "I/O failure: " + base::fs::os_error_text(c.code));
    EXPECT_FALSE(std::filesystem::exists(dir / "nodir"));
  }
}

TEST(GeoTiffWrite, EncodingAndRoundTrip) {
  const auto path = geotiff_fixture::write_file("w-u8.tif", {});
  // Without a nodata value, U8 clamps 300 to 255 and -5 to 0, cuts 7.9 down to 7 and stores NaN as
  // 0.
  auto r = small_raster(1, 4, {300, -5, 7.9, std::nan("")});
  ASSERT_TRUE(landbase::write_geotiff(path, r, landbase::SampleType::U8, std::nullopt));
  auto back = landbase::read_geotiff_unmasked(path, std::nullopt, std::nullopt);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->first.values, (std::vector<double>{255, 0, 7, 0}));
  EXPECT_EQ(back->first.transform, r.transform);
  EXPECT_FALSE(back->second);

  r = small_raster(1, 2, {std::nan(""), 1.5});
  // With a nodata value set, NaN is stored as that value, so the window below reads -9999 where
  // the raster had NaN.
  ASSERT_TRUE(landbase::write_geotiff(path, r, landbase::SampleType::F32, -9999.0));
  auto f = landbase::read_geotiff(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->nodata, -9999.0);
  EXPECT_EQ(f->predictor, 3);
  EXPECT_EQ(landbase::read_geotiff_window(*f, 0, 0, 2, 1).value(), (std::vector<double>{-9999, 1.5}));
  ASSERT_TRUE(landbase::write_geotiff(path, r, landbase::SampleType::F32, std::nan("")));
  f = landbase::read_geotiff(path);
  // NaN never equals itself, so a NaN nodata value has to be tested with isnan.
  ASSERT_TRUE(f && f->nodata && std::isnan(*f->nodata));

  // 300x300 gives four tiles with even offsets; Albers comes back whole.
  std::vector<double> v(300 * 300);
  // Values run from -500 to 499, which I16 holds exactly, so the comparison can be exact. Row 0
  // starts at -500 and row 1 at -200, so swapped neighbouring rows would show.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 1000) - 500;
  r = small_raster(300, 300, v, landbase::RasterCrsKind::AlbersEqualArea);
  r.crs.albers = {29.5, 45.5, 23, -96, 0, 1000000};
  ASSERT_TRUE(landbase::write_geotiff(path, r, landbase::SampleType::I16, std::nullopt));
  f = landbase::read_geotiff(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->block_offsets.size(), 4u);
  for (auto o : f->block_offsets) EXPECT_EQ(o % 2, 0u);
  ASSERT_TRUE(f->crs);
  EXPECT_EQ(f->crs->albers.false_northing, 1000000);
  EXPECT_EQ(f->crs->albers.lat_0, 23);
  EXPECT_EQ(landbase::read_geotiff_window(*f, 0, 0, 300, 300).value(), v);

  // Goode rasters carry no GeoKeys and need a fallback to read back.
  r = small_raster(1, 1, {1}, landbase::RasterCrsKind::SoilGridsGoode);
  ASSERT_TRUE(landbase::write_geotiff(path, r, landbase::SampleType::U16, std::nullopt));
  EXPECT_FALSE(landbase::read_geotiff_raster(path, std::nullopt, std::nullopt, 1.0));
}
