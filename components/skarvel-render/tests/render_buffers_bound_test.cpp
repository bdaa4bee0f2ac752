// What a thread's second render holds: the working lists (field values,
// projected x and y, isoline values, streamline components) come from the
// lists its first render handed back, so the second allocates none of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "skarvel/grid.hpp"
#include "skarvel_render/color/weather.hpp"
#include "skarvel_render/product/render.hpp"
#include "test_support/held_bytes.hpp"

namespace sr = skarvel::render;
namespace ts = test_support;

namespace {

sr::RenderRequest projected_request(std::size_t nx, std::size_t ny) {
  const std::size_t n = nx * ny;
  std::vector<float> lat(n), lon(n), v(n);
  std::vector<double> x(n), y(n);
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t k = j * nx + i;
      lat[k] = 30.0f + 0.05f * static_cast<float>(j);
      lon[k] = -100.0f + 0.05f * static_cast<float>(i);
      v[k] = static_cast<float>(i % 50 + j % 40);
      x[k] = 5000.0 * static_cast<double>(i);
      y[k] = 5000.0 * static_cast<double>(j);
    }
  }
  sr::RenderRequest r;
  r.field.name = "demo";
  r.field.units = "K";
  r.field.grid = *skarvel::LatLonGrid::create(*skarvel::GridShape::create(nx, ny), lat, lon);
  r.field.values = v;
  r.color_scale = sr::ColorScale{std::nullopt,
                                 {0, 10, 20, 30, 40, 50, 60, 70},
                                 sr::weather_palette_colors(sr::WeatherPalette::Temperature),
                                 sr::Extend::Both};
  r.projected_domain = sr::ProjectedDomain{x, y, 0.0, x.back(), 0.0, y.back()};
  sr::IsolineLayer iso;
  iso.values = v;
  iso.levels = {20.0, 60.0};
  r.isolines.push_back(iso);
  sr::StreamlineLayer stream;
  stream.u.assign(n, 1.0f);
  stream.v.assign(n, 0.5f);
  stream.seed_stride_x = stream.seed_stride_y = 100;
  r.streamlines.push_back(stream);
  r.canvas_width = 240;
  r.canvas_height = 180;
  return r;
}

}  // namespace

TEST(RenderBufferCache, ASecondRenderOnAThreadTakesItsWorkingListsFromTheFirst) {
  constexpr std::size_t nx = 400, ny = 300;
  const sr::RenderRequest req = projected_request(nx, ny);
  // Values, x, y, isoline values, streamline u and v: 64-bit lists of nx x ny.
  constexpr std::uint64_t lists = 6 * nx * ny * sizeof(double);
  ts::HeldBytes first, second;
  bool rendered = true;
  std::thread([&] {
    first = ts::measure_held(1024 * ts::kMiB, [&] {
      rendered = rendered && sr::render_map_png(req, sr::PlotStyle::Default, sr::PngCompression::Fastest).has_value();
    });
    second = ts::measure_held(1024 * ts::kMiB, [&] {
      rendered = rendered && sr::render_map_png(req, sr::PlotStyle::Default, sr::PngCompression::Fastest).has_value();
    });
  }).join();
  ASSERT_TRUE(rendered);
  EXPECT_GE(first.peak, second.peak + lists) << "first " << first.peak << ", second " << second.peak;
}
