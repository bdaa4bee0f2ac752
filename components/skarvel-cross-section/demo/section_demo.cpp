// section_demo: a temperature cross-section of a WRF output file along a
// two-waypoint great-circle path, written as PNG.
//
//   section_demo WRFOUT OUT.png [LAT1 LON1 LAT2 LON2]
//
// Temperature (tc) and pressure are sampled at the path's points bilinearly
// in grid index and interpolated to pressure levels linearly in log
// pressure; terrain height and surface pressure give the ground.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/source_rev.hpp"
#include "morvent/file.hpp"
#include "morvent/variables.hpp"
#include "skarvel_cross_section/path.hpp"
#include "skarvel_cross_section/render.hpp"
#include "skarvel_cross_section/section.hpp"
#include "skarvel_render/post_render.hpp"
#include "skarvel_render/projection.hpp"

namespace xs = skarvel::section;
namespace sr = skarvel::render;

namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "section_demo: %s\n", text.c_str());
  std::exit(1);
}

std::vector<double> read(const morvent::WrfFile& f, const char* name, std::uint64_t t) {
  auto v = morvent::read_var(f, name, t);
  if (!v) fail(std::string("cannot read ") + name + ": " + morvent::fmt_wrf_error(v.error()));
  return std::move(*v);
}

// A named diagnostic (tc, pressure, terrain) through the registry.
std::vector<double> diagnostic(const morvent::WrfFile& f, const char* name) {
  auto v = morvent::getvar(f, name, 0, morvent::ComputeOpts{});
  if (!v) fail(std::string("cannot compute ") + name + ": " + morvent::fmt_wrf_error(v.error()));
  return std::move(v->data);
}

double parse_deg(const char* text) {
  auto v = base::num::parse_f64(text);
  if (!v) fail(std::string("not a number: ") + text);
  return *v;
}

// Bilinear value of a 2-D plane (nx fastest) at fractional grid index (i, j).
double bilinear(const double* plane, std::uint64_t nx, std::uint64_t ny, double i, double j) {
  i = std::clamp(i, 0.0, static_cast<double>(nx - 1));
  j = std::clamp(j, 0.0, static_cast<double>(ny - 1));
  const auto i0 = static_cast<std::uint64_t>(std::floor(i)), j0 = static_cast<std::uint64_t>(std::floor(j));
  const std::uint64_t i1 = std::min(i0 + 1, nx - 1), j1 = std::min(j0 + 1, ny - 1);
  const double a = i - static_cast<double>(i0), b = j - static_cast<double>(j0);
  return (1 - a) * (1 - b) * plane[j0 * nx + i0] + a * (1 - b) * plane[j0 * nx + i1] +
         (1 - a) * b * plane[j1 * nx + i0] + a * b * plane[j1 * nx + i1];
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  if (argc != 3 && argc != 7) fail("usage: section_demo WRFOUT OUT.png [LAT1 LON1 LAT2 LON2]");
  const std::filesystem::path in = argv[1], out = argv[2];
  auto opened = morvent::WrfFile::open(in);
  if (!opened) fail("cannot open " + in.string() + ": " + morvent::fmt_wrf_error(opened.error()));
  const morvent::WrfFile& f = **opened;
  const std::uint64_t nx = f.nx, ny = f.ny, nz = f.nz, n2 = nx * ny;
  const std::vector<double> lat = read(f, "XLAT", 0), lon = read(f, "XLONG", 0);
  const std::vector<double> tc = diagnostic(f, "tc"), pres = diagnostic(f, "pressure"), ter = diagnostic(f, "terrain");
  const std::vector<double> psfc = read(f, "PSFC", 0);
  if (lat.size() != n2 || ter.size() != n2 || psfc.size() != n2 || tc.size() != n2 * nz || pres.size() != n2 * nz)
    fail("unexpected variable shapes");

  // Grid index of a point: the WRF grid is regular in its own Lambert
  // projection, so the index is linear in projected coordinates.
  auto lc_lat1 = morvent::global_attr_f64(f, "TRUELAT1"), lc_lat2 = morvent::global_attr_f64(f, "TRUELAT2");
  auto stand = morvent::global_attr_f64(f, "STAND_LON"), cen = morvent::global_attr_f64(f, "MOAD_CEN_LAT");
  auto proj = morvent::global_attr_i32(f, "MAP_PROJ");
  if (!lc_lat1 || !lc_lat2 || !stand || !cen || !proj || *proj != 1) fail("the demo reads Lambert conformal files only");
  std::vector<float> lat32(lat.begin(), lat.end()), lon32(lon.begin(), lon.end());
  sr::ProjectedMapOptions popt;
  popt.projection = sr::ProjectionTemplate{static_cast<std::uint8_t>(sr::ProjectionKind::LambertConformal), 0,
                                           {*lc_lat1, *lc_lat2, *stand, *cen}};
  auto tr = sr::build_projected_map(lat32, lon32, popt);
  if (!tr) fail(tr.error());
  const auto p00 = sr::project_lat_lon(*tr, lat[0], lon[0]);
  const auto p10 = sr::project_lat_lon(*tr, lat[nx - 1], lon[nx - 1]);
  const auto p01 = sr::project_lat_lon(*tr, lat[(ny - 1) * nx], lon[(ny - 1) * nx]);
  // Solve [x y] - p00 = i * ex + j * ey for (i, j).
  const double ex0 = (p10.first - p00.first) / static_cast<double>(nx - 1), ex1 = (p10.second - p00.second) / static_cast<double>(nx - 1);
  const double ey0 = (p01.first - p00.first) / static_cast<double>(ny - 1), ey1 = (p01.second - p00.second) / static_cast<double>(ny - 1);
  const double det = ex0 * ey1 - ex1 * ey0;
  const auto grid_index = [&](double la, double lo) {
    const auto p = sr::project_lat_lon(*tr, la, lo);
    const double dx = p.first - p00.first, dy = p.second - p00.second;
    return std::pair{(dx * ey1 - dy * ey0) / det, (ex0 * dy - ex1 * dx) / det};
  };

  double la1 = lat[(ny / 4) * nx + 2], lo1 = lon[(ny / 4) * nx + 2];
  double la2 = lat[(3 * ny / 4) * nx + nx - 3], lo2 = lon[(3 * ny / 4) * nx + nx - 3];
  if (argc == 7) la1 = parse_deg(argv[3]), lo1 = parse_deg(argv[4]), la2 = parse_deg(argv[5]), lo2 = parse_deg(argv[6]);
  auto a = xs::new_geo_point(la1, lo1), b = xs::new_geo_point(la2, lo2);
  if (!a || !b) fail("waypoint: " + (a ? b.error() : a.error()).message());
  auto path = xs::new_section_path({*a, *b});
  if (!path) fail(path.error().message());
  auto sampling = xs::sample_path_evenly(*path, 121);
  if (!sampling) fail(sampling.error().message());

  std::vector<double> levels;
  for (double p = 1000.0; p >= 100.0 - 1e-9; p -= 25.0) levels.push_back(p);
  auto axis = xs::new_vertical_axis(levels, xs::VerticalKind::Pressure, true, xs::HeightUnits::Unspecified);
  if (!axis) fail(axis.error().message());
  const std::size_t ncol = sampling->points.size(), nlev = levels.size();
  std::vector<double> distances;
  std::vector<float> values(ncol * nlev, std::numeric_limits<float>::quiet_NaN());
  std::vector<double> ground_p, ground_h;
  std::vector<double> col_p(nz), col_t(nz);
  for (std::size_t c = 0; c < ncol; ++c) {
    const auto& pt = sampling->points[c];
    distances.push_back(pt.distance_km);
    const auto [gi, gj] = grid_index(pt.lat, pt.lon);
    for (std::uint64_t k = 0; k < nz; ++k) {
      col_p[k] = bilinear(pres.data() + k * n2, nx, ny, gi, gj);
      col_t[k] = bilinear(tc.data() + k * n2, nx, ny, gi, gj);
    }
    ground_p.push_back(bilinear(psfc.data(), nx, ny, gi, gj) / 100.0);
    ground_h.push_back(bilinear(ter.data(), nx, ny, gi, gj));
    // Pressure falls with model level: interpolate linearly in log p.
    for (std::size_t r = 0; r < nlev; ++r) {
      const double lp = std::log(levels[r]);
      for (std::uint64_t k = 0; k + 1 < nz; ++k) {
        const double pa = col_p[k], pb = col_p[k + 1];
        if (!(levels[r] <= pa && levels[r] >= pb)) continue;
        const double la = std::log(pa), lb = std::log(pb);
        const double w = la == lb ? 0.0 : (lp - la) / (lb - la);
        values[r * ncol + c] = static_cast<float>(col_t[k] + w * (col_t[k + 1] - col_t[k]));
        break;
      }
    }
  }
  auto section = xs::new_scalar_section(distances, std::move(*axis), std::move(values));
  if (!section) fail(section.error().message());
  auto terrain = xs::new_terrain_profile(distances, ground_h);
  if (!terrain) fail(terrain.error().message());
  terrain->surface_pressure_hpa = ground_p;
  auto with = xs::with_terrain(std::move(*section), std::move(*terrain));
  if (!with) fail(with.error().message());
  xs::SectionMetadata md;
  md.field_key = "temperature";
  md.units = "C";
  auto times = morvent::times(f);
  if (times && !times->empty()) md.aux_text_2 = (*times)[0];
  md.attributes["start_label"] = base::num::fixed(la1, 2) + ", " + base::num::fixed(lo1, 2);
  md.attributes["end_label"] = base::num::fixed(la2, 2) + ", " + base::num::fixed(lo2, 2);
  md.attributes["route_label"] = in.filename().string();
  const xs::ScalarSection final_section = xs::with_metadata(std::move(*with), std::move(md));

  xs::SectionRenderOptions options = xs::default_section_render_options();
  options.source_label = "WRF";
  auto rendered = xs::render_section(final_section, options);
  if (!rendered) fail(rendered.error().message());
  sr::RgbaImage image{rendered->width, rendered->height, std::move(rendered->pixels)};
  auto png = sr::encode_png_rgba(image, sr::PngCompression::Balanced);
  if (!png) fail(png.error());
  if (auto ok = base::fs::atomic_write_bytes(out, std::as_bytes(std::span(png->bytes))); !ok) fail("cannot write " + out.string());
  std::printf("SECTION %s %zu x %zu total_ms=%llu\n", out.string().c_str(), ncol, nlev,
              static_cast<unsigned long long>(rendered->timings.total_ms));
  return 0;
}
