// Times the render core: PNG encoding of an 1100 x 850 map canvas with each
// preset, 10^6 Lambert conformal projections, and the map content pass of a
// 1799 x 1059 Lambert conformal field. Leaves the canvas and the points as
// raw files for the Pillow and pyproj side.
//
// usage: bench_render_core WORK_DIR
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/png.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/color/weather.hpp"

using namespace skarvel::render;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the shortest run, which is least disturbed by other work on the machine. The callable's
// return value is dropped, so callers store what they need through captured references.
double best_ms(int runs, const auto& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// All planes are row-major with nx columns. Coordinates and wind are floats, while temperature and
// pressure are doubles.
struct Field {
  std::uint64_t nx, ny;
  std::vector<float> lat, lon;
  std::vector<double> temp, mslp;
  std::vector<float> u, v;
};

// Fills all planes from closed formulas, so equal sizes give equal fields. Both sizes must be at
// least 2, because the spacing divides by nx - 1 and ny - 1.
Field make_field(std::uint64_t nx, std::uint64_t ny) {
  Field f{nx, ny, {}, {}, {}, {}, {}, {}};
  const std::uint64_t n = nx * ny;
  f.lat.resize(n);
  f.lon.resize(n);
  f.temp.resize(n);
  f.mslp.resize(n);
  f.u.resize(n);
  f.v.resize(n);
  for (std::uint64_t i = 0; i < ny; ++i) {
    for (std::uint64_t j = 0; j < nx; ++j) {
      const std::uint64_t k = i * nx + j;
      // Here i is the row and j the column. Latitude spans 21 to 53 degrees, and the sine bends
      // each row by up to 2 degrees, so the grid is not a plain latitude-longitude mesh.
      const double la = 21.0 + 32.0 * static_cast<double>(i) / (ny - 1) + 2.0 * std::sin(j * 0.003);
      const double lo = -125.0 + 58.0 * static_cast<double>(j) / (nx - 1);
      f.lat[k] = static_cast<float>(la);
      f.lon[k] = static_cast<float>(lo);
      f.temp[k] = 30.0 - 0.9 * (la - 21.0) + 5.0 * std::sin(lo * 0.2) * std::cos(la * 0.15);
      const double dl = la - 42.0, dg = lo + 95.0;
      // A round low centred on 42 N, 95 W: 994 in the middle, about 1006.6 where the squared
      // distance is 150, and close to 1014 far away.
      f.mslp[k] = 1014.0 - 20.0 * std::exp(-(dl * dl + dg * dg) / 150.0);
      // The wind turns counterclockwise around the same centre on top of a westerly flow of 10: v
      // is positive to the east, and u drops towards the north.
      f.u[k] = static_cast<float>(10.0 - 0.6 * dl);
      f.v[k] = static_cast<float>(0.6 * dg);
    }
  }
  return f;
}

// The canvas and the report come from the last run, while pass_ms is the best of all runs.
struct Panel {
  Canvas canvas;
  double pass_ms;
  MapContentReport report;
};

// Projects the field, fits it into the map area and times the content pass alone; projection and
// request set-up stay outside the measurement.
Panel render(const Field& f, std::uint32_t W, std::uint32_t H, int runs) {
  ProjectedMapOptions opts;
  opts.projection.kind = 7;
  const auto t = *build_projected_map(f.lat, f.lon, opts);
  const std::uint64_t n = f.nx * f.ny;
  std::vector<double> px(n), py(n);
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  // The extent has to be known in full before any point can be scaled to pixels, hence two loops
  // over the cells.
  for (std::uint64_t k = 0; k < n; ++k) {
    auto [x, y] = project_lat_lon(t, f.lat[k], f.lon[k]);
    px[k] = x;
    py[k] = y;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  // The margins leave 1080 x 760 pixels of an 1100 x 850 canvas.
  const MapArea area{10, 60, W - 20, H - 90, 2, {255, 255, 255, 255}};
  std::vector<ProjectedPixel> screen(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    // Pixels count from the corner of the map area: x0 lands on 0 and x1 on 1079 for a width of
    // 1080. The y axis is flipped because rows grow downwards. Each axis is stretched on its own,
    // so the map fills the area whatever its shape.
    screen[k] = {1, static_cast<float>((px[k] - x0) / (x1 - x0) * (area.width - 1)),
                 static_cast<float>((1.0 - (py[k] - y0) / (y1 - y0)) * (area.height - 1))};
  }
  ContentRequest req;
  std::vector<double> levels;
  // Gives 27 levels. Steps of 2 are exact in a double, so the last level, 40, is reached.
  for (double l = -12; l <= 40; l += 2) levels.push_back(l);
  req.colormap = discretize_colormap(weather_palette_colors(WeatherPalette::Temperature), levels, Extend::Both,
                                     std::nullopt, DiscretizeSettings{});
  ContourLayer iso;
  iso.nx = f.nx;
  iso.ny = f.ny;
  iso.values = f.mslp;
  // Nine levels from 992 to 1024, of which 996 to 1012 cross the synthetic pressure field.
  for (double l = 992; l <= 1024; l += 4) iso.levels.push_back(l);
  iso.color = {20, 20, 30, 255};
  iso.width = 2;
  iso.labels = true;
  iso.extrema = true;
  req.contour_layers.push_back(iso);
  BarbLayer barb;
  barb.nx = f.nx;
  barb.ny = f.ny;
  barb.u = f.u;
  barb.v = f.v;
  barb.column_stride = 40;
  barb.row_stride = 40;
  barb.min_spacing_px = 40;
  barb.length_px = 22;
  barb.color = {10, 10, 10, 255};
  req.barb_layers.push_back(barb);
  Panel p{make_canvas(W, H), 0.0, {}};
  p.pass_ms = best_ms(runs, [&] {
    // Each run starts on a new canvas and an empty report, so no run draws over the one before.
    // Creating the canvas counts in the measured time.
    p.canvas = make_canvas(W, H, {250, 250, 247, 255});
    MapContentReport report;
    rasterize_field_layer(report, p.canvas, f.temp, f.ny, f.nx, req, area, std::span<const ProjectedPixel>(screen),
                          {236, 236, 232, 255});
    p.report = report;
  });
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_render_core WORK_DIR\n");
    return 2;
  }
  const std::filesystem::path work = argv[1];
  std::filesystem::create_directories(work);

  // 1. PNG encoding of an 1100 x 850 map canvas.
  const Field small = make_field(600, 400);
  // One run is enough, as the picture is wanted here and not its time.
  const Panel map = render(small, 1100, 850, 1);
  // Writes 3,740,000 bytes, four per pixel, with no header, so the reader must know the size.
  std::ofstream(work / "canvas_1100x850.rgba", std::ios::binary)
      .write(reinterpret_cast<const char*>(map.canvas.pixels.data()),
             static_cast<std::streamsize>(map.canvas.pixels.size()));
  // The loop index is cast to the compression preset, so these names have to follow the order of
  // that enum. Indices 0 and 2 also pick the two times for the speed-up ratio.
  const char* names[] = {"Balanced", "Fast", "Fastest", "Stored"};
  double balanced_ms = 0, fastest_ms = 0;
  for (int p = 0; p < 4; ++p) {
    // Declared outside the callable so that the bytes of the last run remain for the size and the
    // file.
    std::vector<std::uint8_t> png;
    const double ms = best_ms(
        7, [&] { png = *image::encode_png_rgba(map.canvas.pixels, 1100, 850, static_cast<image::PngCompression>(p)); });
    std::printf("png_encode_%s_ms %.3f bytes %zu\n", names[p], ms, png.size());
    if (p == 0) {
      balanced_ms = ms;
      std::ofstream(work / "canvas_balanced.png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    if (p == 2) fastest_ms = ms;
  }
  std::printf("png_fastest_speedup_over_balanced %.2f\n", balanced_ms / fastest_ms);

  // 2. 10^6 Lambert conformal projections.
  ProjectedMapOptions opts;
  opts.projection = {3, 0, {33, 45, -96, 0}};
  opts.reference_latitude = 39.0;
  // Two points are enough to build the transform, which is then applied to a million others, many
  // of them outside this span.
  const std::vector<float> la{30, 50}, lo{-100, -90};
  const auto t = *build_projected_map(la, lo, opts);
  const std::size_t n = 1000000;
  std::vector<double> lat(n), lon(n), x(n), y(n);
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned product wraps at 2^32 by definition. The shift drops the low 8 bits, the least
    // random ones in such a generator, and dividing by 2^24 gives a fraction from 0 up to but not
    // including 1. Latitudes thus fall in 15 to 60 and longitudes in -140 to -50.
    s = s * 1664525u + 1013904223u;
    lat[i] = 15.0 + 45.0 * (s >> 8) / 16777216.0;
    s = s * 1664525u + 1013904223u;
    lon[i] = -140.0 + 90.0 * (s >> 8) / 16777216.0;
  }
  // All latitudes come first and then all longitudes, 8,000,000 bytes each. The temporary stream
  // closes at the end of the statement, before the timing starts.
  std::ofstream(work / "points.f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(lat.data()), static_cast<std::streamsize>(n * 8))
      .write(reinterpret_cast<const char*>(lon.data()), static_cast<std::streamsize>(n * 8));
  const double proj_ms = best_ms(5, [&] {
    for (std::size_t i = 0; i < n; ++i) {
      // The results are stored and one is printed below, so the projection work has a visible use.
      auto [px, py] = project_lat_lon(t, lat[i], lon[i]);
      x[i] = px;
      y[i] = py;
    }
  });
  std::printf("project_lat_lon_1e6_ms %.3f (x[0] %.3f)\n", proj_ms, x[0]);

  // 3. The content pass of a 1799 x 1059 Lambert conformal field.
  const Field big = make_field(1799, 1059);
  const Panel panel = render(big, 1100, 850, 3);
  std::printf("content_pass_1799x1059_ms_per_panel %.1f\n", panel.pass_ms);
  // The stage times belong to the last of the three runs and need not add up to the best time
  // printed above.
  const auto& r = panel.report;
  std::printf(
      "  stages_ms raster %llu composite %llu overlays %llu contours %llu (labels %llu, extrema %llu) "
      "vectors %llu finish %llu\n",
      static_cast<unsigned long long>(r.raster_ms), static_cast<unsigned long long>(r.composite_ms),
      static_cast<unsigned long long>(r.overlays_ms), static_cast<unsigned long long>(r.contours_ms),
      static_cast<unsigned long long>(r.contour_labels_ms), static_cast<unsigned long long>(r.extrema_ms),
      static_cast<unsigned long long>(r.vectors_ms), static_cast<unsigned long long>(r.finish_ms));
  return 0;
}
