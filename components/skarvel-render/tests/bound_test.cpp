// What the shapefile loaders hold for a small pair whose index lists one
// record many times: the committed pair (tests/data/shapes_hostile, written
// by make_repeated.py) is grown here to 50000 index entries (400 kB) over a
// 16 kB main file, 50 million points if every entry were read. The second
// entry is refused as overlapping the first.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "skarvel_render/map/basemap.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;

TEST(ShapefileBound, AnIndexListingOneRecordManyTimesIsRefused) {
  constexpr std::uint64_t kBound = 64 * ts::kMiB;
  ts::TempDir dir;
  const auto shp = ts::read_bytes(ts::data_path("shapes_hostile/repeated.shp"));
  auto shx = ts::read_bytes(ts::data_path("shapes_hostile/repeated.shx"));
  const std::vector<std::byte> entry(shx.begin() + 100, shx.begin() + 108);
  shx.resize(100);
  for (int i = 0; i < 50000; ++i) shx.insert(shx.end(), entry.begin(), entry.end());
  const std::uint32_t words = static_cast<std::uint32_t>(shx.size() / 2);  // big-endian file length
  for (int i = 0; i < 4; ++i) shx[24 + i] = static_cast<std::byte>(words >> (8 * (3 - i)));
  ts::write_bytes(dir / "repeated.shp", shp);
  ts::write_bytes(dir / "repeated.shx", shx);
  std::string lines, polygons;
  const auto held = ts::measure_held(kBound, [&] {
    try {
      auto l = skarvel::render::load_line_shapes(dir / "repeated.shp");
      lines = l ? std::to_string(l->size()) + " lines" : l.error().message();
      auto p = skarvel::render::load_polygon_shapes(dir / "repeated.shp");
      polygons = p ? std::to_string(p->size()) + " polygons" : p.error().message();
    } catch (const std::bad_alloc&) {
      lines = polygons = "out of memory";
    }
  });
  EXPECT_NE(lines.find("record 2: record overlaps the record before it"), std::string::npos) << lines;
  EXPECT_NE(polygons.find("record 2: record overlaps the record before it"), std::string::npos) << polygons;
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, kBound);
}
