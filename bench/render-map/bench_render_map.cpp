// Seconds per panel of render_map_png (one thread, after one warm-up, median
// of 10) on a field given as float32 files, with the converted basemap's
// coastline and labelled isolines, as bench_cartopy.py draws it.
//
//   bench_render_map FIELD_DIR NX NY STYLE OUT.png
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "skarvel/grid.hpp"
#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/product/render.hpp"
#include "skarvel_render/color/weather.hpp"

namespace sr = skarvel::render;

// Loads the lat, lon and t2 planes, projects the grid and builds one RenderRequest from the field,
// its color levels, isolines and clipped coastline. All of this is setup outside the timing. The
// coastline goes through the transform made from the grid, so both lie in the same plane
// coordinates. The `once` lambda then renders the finished request: its first call supplies the
// bytes for OUT.png, and ten timed calls follow.
static std::vector<float> load(const std::string& path, std::size_t n) {
  std::vector<float> v(n);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(float)));
  return v;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench_render_map FIELD_DIR NX NY STYLE OUT.png\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t nx = std::stoul(argv[2]), ny = std::stoul(argv[3]), n = nx * ny;
  const auto style = static_cast<sr::PlotStyle>(std::stoi(argv[4]));
  std::vector<float> lat = load(dir + "/lat.f32", n), lon = load(dir + "/lon.f32", n), t2 = load(dir + "/t2.f32", n);
  // Kelvin to Celsius, so 300 K becomes 26.85. This comes before t2 is used for the field, the
  // levels and the isolines, which must all share one unit.
  for (float& v : t2) v -= 273.15f;
  sr::ProjectedMapOptions options;
  options.projection = {static_cast<std::uint8_t>(sr::ProjectionKind::Automatic), 0, {}};
  auto transform = sr::build_projected_map(lat, lon, options);
  if (!transform) {
    std::fprintf(stderr, "%s\n", transform.error().c_str());
    return 1;
  }
  std::vector<double> x(n), y(n);
  // x0 to y1 collect the extent in the plane for the panel, and w, e, s and no the extent in
  // degrees for clipping the coastline. The start values lie outside the possible range, so the
  // first point replaces them.
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY, w = 1e9, e = -1e9, s = 1e9, no = -1e9;
  for (std::size_t k = 0; k < n; ++k) {
    std::tie(x[k], y[k]) = sr::project_lat_lon(*transform, lat[k], lon[k]);
    x0 = std::min(x0, x[k]), x1 = std::max(x1, x[k]), y0 = std::min(y0, y[k]), y1 = std::max(y1, y[k]);
    w = std::min<double>(w, lon[k]), e = std::max<double>(e, lon[k]), s = std::min<double>(s, lat[k]),
    no = std::max<double>(no, lat[k]);
  }
  sr::RenderRequest req;
  req.field.name = "T2";
  req.field.units = "C";
  req.field.grid = *skarvel::LatLonGrid::create(*skarvel::GridShape::create(nx, ny), lat, lon);
  req.field.values = t2;
  double lo = INFINITY, hi = -INFINITY;
  for (float v : t2) lo = std::min<double>(lo, v), hi = std::max<double>(hi, v);
  sr::ColorScale scale{std::nullopt, {}, sr::weather_palette_colors(sr::WeatherPalette::Temperature), sr::Extend::Both};
  // Steps of 2 up to hi + 2 put the last level above hi: lo = -3.4 and hi = 5.1 give -4, -2, 0, 2,
  // 4, 6.
  for (double v = std::floor(lo); v <= hi + 2; v += 2) scale.levels.push_back(v);
  req.color_scale = scale;
  req.title = "T2 (C)";
  req.projected_domain = sr::ProjectedDomain{x, y, x0, x1, y0, y1};
  sr::IsolineLayer iso;
  iso.values = t2;
  // Takes every second fill level, so lines are 4 degrees apart: from -4, -2, 0, 2, 4, 6 come -4,
  // 0 and 4.
  for (std::size_t i = 0; i < scale.levels.size(); i += 2) iso.levels.push_back(scale.levels[i]);
  iso.color = {20, 24, 30, 255};
  iso.labels = true;
  req.isolines.push_back(iso);
  for (const auto& layer : sr::basemap_line_layers(false, sr::BasemapDetail::standard)) {
    if (layer.kind != sr::BasemapLineKind::coast) continue;
    sr::LineLayer out{{}, layer.color, 1};
    for (const auto& line : layer.lines) {
      std::vector<sr::XY> run;
      for (const auto& [lo_, la] : line) {
        // Beyond a 3 degree margin around the grid a point ends the current run, so no segment
        // bridges the gap. A run of one point draws nothing and is dropped.
        if (lo_ < w - 3 || lo_ > e + 3 || la < s - 3 || la > no + 3) {
          if (run.size() >= 2) out.lines.push_back(run);
          run.clear();
          continue;
        }
        // Basemap points hold longitude first, while project_lat_lon takes latitude first.
        const auto [px, py] = sr::project_lat_lon(*transform, la, lo_);
        run.push_back({px, py});
      }
      // A line that ends inside the margin has no outside point to close its last run.
      if (run.size() >= 2) out.lines.push_back(run);
    }
    req.basemap_over.push_back(std::move(out));
  }
  // A failed render ends the process, so callers can use the result unchecked.
  auto once = [&] {
    auto png = sr::render_map_png(req, style, sr::PngCompression::Balanced);
    if (!png) {
      std::fprintf(stderr, "%s\n", png.error().message().c_str());
      std::exit(1);
    }
    return png;
  };
  (void)base::fs::atomic_write_bytes(argv[5], std::as_bytes(std::span(once()->png)), base::fs::Parents::Create);
  std::vector<double> secs;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    once();
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(secs.begin(), secs.end());
  // With ten sorted times the median is the mean of the fifth and sixth.
  std::printf("%.4f\n", (secs[4] + secs[5]) / 2);
  return 0;
}
