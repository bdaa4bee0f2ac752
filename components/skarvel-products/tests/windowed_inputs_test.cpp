// The per-cell hour reductions behind the windowed demo inputs against
// numpy, and the windowed products of a store filled from the WRF sample:
// values against netCDF4 + numpy, and the rendered files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>

#include "image/png.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "support/shared_store.hpp"
#include "support/windowed_inputs.hpp"
#include "test_support.hpp"
#include "support/wrf_store_writer.hpp"

namespace skarvel::products {
namespace {

namespace fs = std::filesystem;

// Holds one parse of the oracle file: planes has one vector per hour in file order, reductions is
// keyed by the word that starts a row, and qpf_total is kept apart because its row also carries a
// count.
struct WindowedOracle {
  std::vector<std::vector<float>> planes;
  std::map<std::string, std::vector<double>> reductions;
  std::vector<double> qpf_total;
};

// Takes the rest of the row after the caller has read its leading words. The token nan is mapped
// by hand so that missing cells become a quiet NaN, which expect_same_values matches against NaN.
std::vector<double> read_doubles(std::istringstream& row) {
  std::vector<double> out;
  std::string t;
  while (row >> t) out.push_back(t == "nan" ? std::nan("") : std::strtod(t.c_str(), nullptr));
  return out;
}

WindowedOracle read_windowed_oracle() {
  WindowedOracle o;
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/windowed_oracle.txt");
  // ASSERT macros need a void function, so a missing file is recorded here and an empty oracle
  // goes back; the size checks in the tests then fail as well.
  EXPECT_TRUE(in) << "windowed oracle missing";
  std::string line;
  // Counts the plane rows still to come. A header such as "planes 4 384" sets it to 4, and the
  // next four lines are then read as hex values without looking for a keyword.
  std::size_t pending = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    if (pending > 0) {
      std::vector<float> p;
      // The floats are stored as their bit patterns, so no decimal rounding comes in: 3f800000
      // becomes exactly 1.0f.
      std::string hex;
      while (row >> hex) p.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16))));
      o.planes.push_back(std::move(p));
      --pending;
      continue;
    }
    std::string kind;
    row >> kind;
    if (kind == "planes") {
      std::size_t h = 0, n = 0;
      row >> h >> n;
      pending = h;
    } else if (kind == "qpf_total") {
      std::size_t n = 0;
      row >> n;
      o.qpf_total = read_doubles(row);
      EXPECT_EQ(o.qpf_total.size(), n);
    } else {
      o.reductions[kind] = read_doubles(row);
    }
  }
  return o;
}

// The tolerance is relative with a floor: 2.5e-10 for an expected 250, but 1e-12 for anything of
// size 1 or less. A failed ASSERT returns from this helper and not from the test, so the caller
// carries on after a size mismatch.
void expect_same_values(const std::vector<double>& have, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(have.size(), want.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (std::isnan(want[k])) {
      EXPECT_TRUE(std::isnan(have[k])) << what << " cell " << k;
    } else {
      EXPECT_NEAR(have[k], want[k], 1e-12 * std::max(1.0, std::fabs(want[k]))) << what << " cell " << k;
    }
  }
}

// Reads the Total QPF map back at the pyproj-projected centres of rained-on
// cells: where a cell and its eight neighbours fall in one colour band, that
// band's colour is drawn at the cell centre (within a pixel).
void expect_pixels_match_pyproj(const WindowedPanelOutput& out, const std::vector<double>& values, std::size_t nx,
                                std::size_t ny) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/windowed_pixels.txt");
  ASSERT_TRUE(in) << "pixel fixture missing";
  ASSERT_TRUE(out.render.georeference.has_value());
  const auto& g = *out.render.georeference;
  std::string line;
  std::vector<std::tuple<std::size_t, double, double>> cells;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string kind;
    row >> kind;
    // The cell positions in the fixture hold for this one projection, so its parameters are
    // compared too; if they moved, the pixel checks below would look in the wrong place.
    if (kind == "projection") {
      double p[4];
      row >> p[0] >> p[1] >> p[2] >> p[3];
      EXPECT_EQ(g.projection.kind, 3) << "Lambert conformal";
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(g.projection.params[k], p[k], 1e-9) << "regenerate the pixel fixture";
    } else if (kind == "cell") {
      std::size_t idx = 0;
      double x = 0, y = 0;
      row >> idx >> x >> y;
      cells.emplace_back(idx, x, y);
    }
  }
  std::ifstream png(out.png_path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  auto img = image::decode_png_rgba(bytes);
  ASSERT_TRUE(img.has_value());
  // src has to stay a named variable: scale refers into it, and a reference into a temporary would
  // dangle.
  const auto src = windowed_color_scale(HrrrWindowedProduct::QpfTotal);
  const auto& scale = std::get<render::ColorScale>(src);
  // Expected colours are compared byte for byte, so these settings must cut the scale into the
  // same bands as the renderer does.
  render::DiscretizeSettings d;
  d.map_subdivisions = 4;
  d.map_min_levels = 2;
  d.palette_samples = 4;
  const auto cmap = render::discretize_colormap(scale.colors, scale.levels, scale.extend, scale.transparent_below, d);
  // The two ends of the extent fall on the first and last pixel of the plot, hence the minus one:
  // with a width of 101, a point halfway across lies 50 pixels from the left.
  const double wm1 = g.plot_rect_px.width - 1.0, hm1 = g.plot_rect_px.height - 1.0;
  const double xspan = g.extent[1] - g.extent[0], yspan = g.extent[3] - g.extent[2];
  std::size_t checked = 0, matched = 0;
  for (const auto& [idx, x, y] : cells) {
    const std::size_t i = idx % nx, j = idx / nx;
    // Interior cells have all eight neighbours, and the unsigned index j + dj - 1 cannot wrap
    // below zero.
    ASSERT_TRUE(i > 0 && j > 0 && i + 1 < nx && j + 1 < ny);
    const double v = values[idx];
    const render::Rgba c = render::colormap_lookup(cmap, v);
    if (c.a != 255) continue;
    // Away from the band edges by a tenth of the largest step to a neighbour,
    // so that a pixel offset of a fraction of a cell stays in the band.
    double step = 0.0;
    for (std::size_t dj = 0; dj < 3; ++dj)
      for (std::size_t di = 0; di < 3; ++di)
        step = std::max(step, std::fabs(values[(j + dj - 1) * nx + i + di - 1] - v));
    // upper is the first level above v, so v lies in the band from *(upper - 1) up to *upper. In a
    // band from 1.0 to 1.5 with a step of 2.0 the margin is 0.2: 1.1 is dropped and 1.25 is
    // checked.
    const auto upper = std::upper_bound(cmap.levels.begin(), cmap.levels.end(), v);
    if (upper == cmap.levels.begin() || upper == cmap.levels.end()) continue;
    if (v - *(upper - 1) <= 0.1 * step || *upper - v <= 0.1 * step) continue;
    ++checked;
    const auto px = static_cast<long>(std::lround(g.plot_rect_px.x + (x - g.extent[0]) / xspan * wm1));
    // Image rows count downward while projected y grows upward, so the fraction is flipped.
    const auto py = static_cast<long>(std::lround(g.plot_rect_px.y + (1.0 - (y - g.extent[2]) / yspan) * hm1));
    bool found = false;
    for (long qy = py - 1; qy <= py + 1 && !found; ++qy)
      for (long qx = px - 1; qx <= px + 1 && !found; ++qx) {
        if (qx < 0 || qy < 0 || qx >= static_cast<long>(img->width) || qy >= static_cast<long>(img->height)) continue;
        const std::size_t at = (static_cast<std::size_t>(qy) * img->width + static_cast<std::size_t>(qx)) * 4;
        found = img->pixels[at] == c.r && img->pixels[at + 1] == c.g && img->pixels[at + 2] == c.b;
      }
    if (found) {
      ++matched;
    } else {
      ADD_FAILURE() << "cell " << idx << " value " << values[idx] << " expected " << render::hex_text(c) << " at " << px
                    << "," << py;
    }
  }
  // Guards against an empty success: if the filters above dropped nearly all cells, matched would
  // still equal checked.
  EXPECT_GE(checked, 20u);
  EXPECT_EQ(matched, checked);
}

TEST(WindowedInputs, HourReductionsMatchNumpy) {
  const WindowedOracle o = read_windowed_oracle();
  ASSERT_EQ(o.planes.size(), 4u);
  const std::pair<const char*, testing::HourReduction> kinds[] = {{"max", testing::HourReduction::Max},
                                                                  {"min", testing::HourReduction::Min},
                                                                  {"sum", testing::HourReduction::Sum},
                                                                  {"range", testing::HourReduction::Range}};
  for (const auto& [name, r] : kinds) {
    ASSERT_TRUE(o.reductions.count(name)) << name;
    expect_same_values(testing::reduce_hours(o.planes, r), o.reductions.at(name), name);
  }
  EXPECT_TRUE(testing::reduce_hours({}, testing::HourReduction::Max).empty());
}

TEST(WindowedInputs, SampleStoreProductsMatchNetcdfAndRender) {
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
  const fs::path out = fs::path(TESSOR_BINARY_DIR) / ("windowed_out_" + std::to_string(::getpid()));
  fs::remove_all(out);
  auto root = testing::shared_wrf_store(fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc",
                                        fs::path(TESSOR_BINARY_DIR) / "skarvel_products_sample_stores", "20240501_12z");
  ASSERT_TRUE(root) << root.error();
  // The fields come back in the order of the slugs asked for here, which the indexes 0 and 1 below
  // rely on.
  auto inputs = testing::windowed_inputs_from_store(*root, {"qpf_total", "10m_wind_run_max"});
  ASSERT_TRUE(inputs) << inputs.error();
  ASSERT_EQ(inputs->fields.size(), 2u);
  const WindowedOracle o = read_windowed_oracle();
  expect_same_values(inputs->fields[0].values, o.qpf_total, "qpf_total");
  EXPECT_EQ(inputs->fields[0].hours, (std::vector<std::uint16_t>{1, 2}));
  // The run maximum of the wind also takes hour 0, whereas the precipitation total starts with
  // hour 1.
  EXPECT_EQ(inputs->fields[1].hours, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ(inputs->last_hour, 2);

  WindowedRenderRequest q;
  q.cycle_date = inputs->cycle_date;
  q.domain_slug = "d01";
  q.bounds = inputs->bounds;
  q.output_dir = out;
  q.forecast_hour = inputs->last_hour;
  q.model_index = static_cast<std::uint8_t>(inputs->model);
  q.width = 1200;
  q.height = 900;
  auto done = render_windowed_product(q, inputs->cycle_hour, inputs->grid, inputs->projection, inputs->fields);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(done->size(), 2u);
  EXPECT_EQ(done->at(0).png_path.filename(), "skarvel_wrf_20240501_12z_f002_d01_qpf_total.png");
  EXPECT_EQ(done->at(1).png_path.filename(), "skarvel_wrf_20240501_12z_f002_d01_10m_wind_run_max.png");
  for (const auto& p : *done) EXPECT_GT(fs::file_size(p.png_path), 1000u);
  expect_pixels_match_pyproj(done->at(0), inputs->fields[0].values, inputs->grid.shape.nx, inputs->grid.shape.ny);
  fs::remove_all(out);
}

TEST(WindowedInputs, UnknownSlugsAndMissingStores) {
  // The folder is removed and not made again, so the lookup fails on the missing root and the
  // error has to name it.
  const fs::path root = fs::path(TESSOR_BINARY_DIR) / ("windowed_missing_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto none = testing::windowed_inputs_from_store(root, {"qpf_total"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no model folder under " + root.string());
}

}  // namespace
}  // namespace skarvel::products
