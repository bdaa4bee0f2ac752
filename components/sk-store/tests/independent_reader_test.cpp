// Runs the independent Python reader over a run written by the store and
// compares its planes with those of the C++ reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "sk_store/hour_reader.hpp"
#include "sk_store/write_hour.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

// Writes bare floats in the machine's byte order with no header, so the reading side must know the
// shape already.
void dump(const std::filesystem::path& p, const std::vector<float>& v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

TEST(IndependentReader, ReproducesThePlanes) {
  // Probes for the interpreter and both modules first, so a machine without them skips the test
  // instead of failing it.
  if (std::system("/usr/bin/python3 -c 'import zstandard, numpy' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with zstandard and numpy is not available";
  }
  testing::TempDir dir;
  // Neither side is a multiple of 256 or 16, so partial tiles and columns occur at the right and
  // bottom edges.
  const std::size_t nx = 300, ny = 270;
  const auto grid = testing::make_grid(nx, ny);
  const auto dump_dir = dir.path() / "dump";
  std::filesystem::create_directories(dump_dir);
  dump(dump_dir / "lat.f32", grid.lat_deg);
  dump(dump_dir / "lon.f32", grid.lon_deg);
  // The slot is the forecast hour, the file name prefix and an offset in the data, so mixing up
  // the two hours would show.
  for (std::uint16_t slot : {0, 6}) {
    auto t2 =
        skarvel::SelectedField2D::create(skarvel::FieldSelector::height_agl(skarvel::CanonicalField::Temperature, 2),
                                         "K", grid, testing::make_plane(nx, ny, slot))
            .value();
    // Index 100 is row 0, column 100, and index 301 is row 1, column 1; both non-finite values
    // land in the first tile.
    t2.values[100] = NAN;
    t2.values[301] = INFINITY;
    const skarvel::SelectedField2D* tp = &t2;
    const NamedField2D fields[] = {{"temperature_2m", tp}};
    // One plane without any finite value and one without any variation.
    std::vector<float> empty(nx * ny, NAN), flat(nx * ny, -3.5f);
    const DerivedFieldInput derived[] = {{"empty", "", empty}, {"flat", "", flat}};
    std::vector<std::vector<float>> planes;
    const std::uint16_t hpa[] = {925, 850, 700, 500, 300, 200};
    for (int l = 0; l < 6; ++l) planes.push_back(testing::make_plane(nx, ny, 30.0f * static_cast<float>(l) + slot));
    // Row 16, column 200 of the 850 level, outside the constant corner set below.
    planes[1][5000] = NAN;
    for (std::size_t y = 0; y < 16; ++y) {
      for (std::size_t x = 0; x < 16; ++x) {
        for (auto& p : planes) p[y * nx + x] = 1.0f;  // one constant column chunk
      }
    }
    PressureVolumeInput vol;
    vol.name = "temperature_iso";
    vol.units = "K";
    vol.selector_template = json::Value("template");
    // Levels are handed over from 200 up to 925, the reverse of the strictly descending order that
    // stored metadata requires.
    for (int l = 5; l >= 0; --l) vol.levels.emplace_back(hpa[l], planes[static_cast<std::size_t>(l)]);
    auto w = write_hour_from_grid_with_derived(dir.path(), "wrf", "run1", slot, grid, skarvel::Geographic{}, fields,
                                               derived, std::span(&vol, 1), "test", 1700000000);
    ASSERT_TRUE(w) << w.error().message();
    auto r = HourReader::open(w->path).value();
    const std::string s = std::to_string(slot);
    for (const char* n : {"temperature_2m", "empty", "flat"})
      dump(dump_dir / (s + "_" + n + ".f32"), r.read_full_2d(n).value());
    dump(dump_dir / (s + "_temperature_iso.3d.f32"), r.read_full_3d("temperature_iso").value());
    // Joins the input planes with 925 first, independent of the order in which they were handed to
    // the writer.
    std::vector<float> given;
    for (const auto& p : planes) given.insert(given.end(), p.begin(), p.end());
    dump(dump_dir / (s + "_temperature_iso.in.f32"), given);
  }
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR +
                          "/components/sk-store/tests/independent_reader.py " + (dir.path() / "wrf" / "run1").string() +
                          " " + dump_dir.string();
  // Zero means the script ran and exited with success; the command is printed otherwise.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
}  // namespace sk_store
