// Which contour lines carry value labels: only the major levels of a layer
// that emphasises them, and no more labels on a level than the map's count
// allows, however many lines or long stretches the level has.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core_test_util.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/rasterize/raster.hpp"

namespace {

namespace sr = skarvel::render;

// The line is drawn half transparent, its labels opaque: the canvas pixels
// holding the pure ink are label text.
constexpr sr::Rgba kLineInk{0, 0, 200, 128};

sr::Canvas contour_map(std::uint32_t w, std::uint32_t h, std::uint64_t nx, std::uint64_t ny,
                       const std::vector<double>& values, std::vector<double> levels, std::uint64_t major_every) {
  sr::ContourLayer iso;
  iso.nx = nx;
  iso.ny = ny;
  iso.values = values;
  iso.levels = std::move(levels);
  iso.color = kLineInk;
  iso.width = 1;
  iso.labels = true;
  iso.emphasize_major = major_every != 0;
  iso.major_every = major_every;
  sr::ContentRequest req;
  req.colormap.levels = {-1e9, 1e9};
  req.colormap.colors = {{128, 128, 128, 255}};
  req.contour_layers.push_back(iso);
  sr::Canvas c = sr::make_canvas(w, h, {128, 128, 128, 255});
  sr::MapArea area{0, 0, w, h, 1, {255, 255, 255, 255}};
  sr::MapContentReport report;
  sr::rasterize_field_layer(report, c, values, ny, nx, req, area, std::nullopt, {0, 0, 0, 255});
  return c;
}

bool label_ink(const sr::Canvas& c, std::uint32_t x, std::uint32_t y) {
  const sr::Rgba p = core_test::px(c, x, y);
  return p.r < 40 && p.g < 40 && p.b > 170;
}

// Whether label ink lies in the box [x0, x1] x [y0, y1] (clipped).
bool ink_in(const sr::Canvas& c, double x0, double x1, double y0, double y1) {
  const auto lo = [](double v) { return static_cast<std::uint32_t>(std::max(v, 0.0)); };
  for (std::uint32_t y = lo(y0); y <= lo(y1) && y < c.height; ++y)
    for (std::uint32_t x = lo(x0); x <= lo(x1) && x < c.width; ++x)
      if (label_ink(c, x, y)) return true;
  return false;
}

}  // namespace

TEST(ContourLineLabels, OnlyMajorLevelsAreLabelledWhenMajorLevelsAreEmphasised) {
  // Values rise along the columns: every level is one vertical line the
  // height of the map. Every second level is major (indices 0, 2, 4): their
  // lines carry a label, the minor lines between them stay bare.
  const std::uint64_t nx = 41, ny = 31;
  std::vector<double> values(nx * ny);
  for (std::uint64_t i = 0; i < ny; ++i)
    for (std::uint64_t j = 0; j < nx; ++j) values[i * nx + j] = static_cast<double>(j);
  const std::vector<double> levels{6, 12, 18, 24, 30, 36};
  const sr::Canvas c = contour_map(401, 301, nx, ny, values, levels, 2);
  for (std::size_t k = 0; k < levels.size(); ++k) {
    SCOPED_TRACE(levels[k]);
    const double x = levels[k] / 40.0 * 400.0;
    EXPECT_EQ(ink_in(c, x - 14, x + 14, 0, 300), k % 2 == 0);
  }
}

TEST(ContourLineLabels, ALevelCarriesNoMoreLabelsThanTheMapAllows) {
  // A 401 x 301 map and a 1201 x 301 map both allow one label a level
  // (floor(W H / 430,000) raised to 1). A level met on two separate lines
  // labels only the line its scan meets first; a level drawn as one long
  // line labels its first stretch only.
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint64_t nx, ny;
    bool along_rows;  // values rise along the rows (horizontal lines)
    std::array<double, 4> labelled, bare;
  };
  const std::vector<Case> cases{
      // |j - 20|: level 10 crosses at columns 10 and 30 (x 100 and 300).
      {"two lines of one level", 401, 301, 41, 31, false, {{86, 114, 0, 300}}, {{286, 314, 0, 300}}},
      // Rows rise upwards: level 15 is the row y = 150, 1200 px long.
      {"a long line", 1201, 301, 61, 31, true, {{0, 600, 136, 164}}, {{601, 1200, 136, 164}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> values(k.nx * k.ny);
    for (std::uint64_t i = 0; i < k.ny; ++i)
      for (std::uint64_t j = 0; j < k.nx; ++j)
        values[i * k.nx + j] = k.along_rows ? static_cast<double>(i) : std::abs(static_cast<double>(j) - 20.0);
    const sr::Canvas c = contour_map(k.w, k.h, k.nx, k.ny, values, {k.along_rows ? 15.0 : 10.0}, 0);
    EXPECT_TRUE(ink_in(c, k.labelled[0], k.labelled[1], k.labelled[2], k.labelled[3]));
    EXPECT_FALSE(ink_in(c, k.bare[0], k.bare[1], k.bare[2], k.bare[3]));
  }
}

TEST(ContourLineLabels, ShortLinesStayUnlabelled) {
  // A small closed line of a minor level (a ring about 30 px round) cannot
  // hold a label without hiding itself: it stays bare.
  const std::uint64_t n = 41;
  std::vector<double> values(n * n);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      values[i * n + j] = std::hypot(static_cast<double>(i) - 20.0, static_cast<double>(j) - 20.0);
  const sr::Canvas c = contour_map(401, 401, n, n, values, {-1.0, 0.5}, 2);
  EXPECT_FALSE(ink_in(c, 0, 400, 0, 400));
}
