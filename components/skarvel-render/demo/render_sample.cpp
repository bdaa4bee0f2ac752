// render_sample: draws one field of a WRF output file as a map product, for
// looking at the renderer on real-shaped data. A developer tool.
//
//   render_sample [--size WxH] [--theme NAME|FILE] [--contour VAR] [--time N] FILE VAR OUT.png
//
// Writes OUT.png and OUT.georef.json; exits 1 with a message on any error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/source_rev.hpp"
#include "morvent/file.hpp"
#include "skarvel/grid.hpp"
#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/panel/colorbar.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/product/render.hpp"
#include "skarvel_render/theme/theme.hpp"
#include "skarvel_render/color/weather.hpp"

namespace sr = skarvel::render;

namespace {

// Turns command-line arguments into one RenderRequest and writes the rendered panel to disk. main
// runs straight through: theme, input file, field and coordinates, projection, request, basemap,
// optional isolines, then the image and its georeference. Failures in the helpers end the process
// here, so their callers receive results without an error to test. One projection transform places
// both the grid points and the basemap lines, which keeps them in the same map units. The per-cell
// arrays share one order and a length of nx times ny, checked before any loop indexes them.
[[noreturn]] void fail(const std::string& text) { std::exit(base::exit_with(1, "render_sample: " + text + "\n")); }

// An empty theme or contour means the option was not given, and main then skips that step. time is
// a zero-based index that can only be checked once the file is open.
struct Args {
  std::uint32_t width = 1100, height = 850;
  std::string theme, contour;
  std::uint64_t time = 0;
  std::filesystem::path file, out;
  std::string var;
};

Args parse(int argc, char** argv) {
  Args a;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    // Advances the loop's own index, so the value is not examined again as an option or a
    // positional argument. A value that itself begins with dashes is therefore taken as it stands.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + s);
      return argv[++i];
    };
    if (s == "--size") {
      const std::string v = value();
      unsigned w = 0, h = 0;
      char x = 0;
      // All three conversions must succeed: 1100x850 gives three, while 1100 alone gives one and
      // is refused.
      if (std::sscanf(v.c_str(), "%u%c%u", &w, &x, &h) != 3 || x != 'x' || w == 0 || h == 0 || w > 16384 || h > 16384)
        fail("invalid --size " + v + " (expected WxH, each 1 to 16384)");
      a.width = w;
      a.height = h;
    } else if (s == "--theme") {
      a.theme = value();
    } else if (s == "--contour") {
      a.contour = value();
    } else if (s == "--time") {
      const std::string v = value();
      char* end = nullptr;
      const unsigned long long t = std::strtoull(v.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the number, and an empty string also stops at its
      // terminator, so both need their own test. A number too large for the type becomes the
      // largest value, which main's check against nt refuses.
      if (v.empty() || *end != '\0' || v[0] == '-') fail("invalid --time " + v);
      a.time = t;
    } else if (s.rfind("--", 0) == 0) {
      fail("unknown option " + s);
    } else {
      pos.push_back(s);
    }
  }
  if (pos.size() != 3)
    fail("usage: render_sample [--size WxH] [--theme NAME|FILE] [--contour VAR] [--time N] FILE VAR OUT.png");
  a.file = pos[0];
  a.var = pos[1];
  a.out = pos[2];
  return a;
}

// Returns whatever number of values the variable has at that time; callers must compare the size
// with the grid before indexing.
std::vector<double> read(const morvent::WrfFile& f, const std::string& name, std::uint64_t t) {
  auto v = morvent::read_var(f, name, t);
  if (!v) fail("cannot read " + name + ": " + v.error().message());
  return *v;
}

// A round step giving about `count` intervals over the range.
double nice_step(double lo, double hi, double count) {
  const double raw = (hi - lo) / count;
  // Written as a negated comparison so that NaN is caught along with zero and negative ranges. A
  // constant field thus gets a step of 1 and never reaches the logarithm.
  if (!(raw > 0) || !std::isfinite(raw)) return 1.0;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double n = raw / mag;
  // n lies from 1 up to about 10 and is rounded to 1, 2, 5 or 10. For -7 to 33 with count 14, raw
  // is about 2.86, mag is 1 and the step is 2.
  return (n < 1.5 ? 1 : n < 3.5 ? 2 : n < 7.5 ? 5 : 10) * mag;
}

std::vector<double> levels_over(double lo, double hi, double count) {
  const double step = nice_step(lo, hi, count);
  std::vector<double> out;
  // Starts at the multiple of step at or below lo. With -7 to 33 and step 2 the levels run from -8
  // to 34. The last one can lie up to half a step below hi: for hi 32.9 it is 32. The size cap
  // bounds the loop.
  for (double v = std::floor(lo / step) * step; v <= hi + step * 0.5 && out.size() < 200; v += step) out.push_back(v);
  // A constant field of 5 yields the single level 5, because 6 is past 5.5; it is replaced by 5
  // and 6 so that there is an interval to colour.
  if (out.size() < 2) out = {lo, lo + 1};
  return out;
}

// Display units: kelvin to degrees Celsius, pascals to hectopascals.
std::string display(std::vector<double>& v, std::string units) {
  if (units == "K") {
    for (double& x : v) x -= 273.15;
    return "\u00b0C";
  }
  if (units == "Pa") {
    for (double& x : v) x /= 100.0;
    return "hPa";
  }
  return units;
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  const Args args = parse(argc, argv);
  if (!args.theme.empty()) {
    auto theme = sr::parse_theme_arg(args.theme);
    if (!theme) fail(theme.error());
    if (auto ok = sr::install_theme(*theme); !ok) fail(ok.error());
  }
  auto opened = morvent::WrfFile::open(args.file);
  if (!opened) fail("cannot open " + args.file.string() + ": " + opened.error().message());
  // f refers to the object held through opened, so opened must stay alive until the last read.
  const morvent::WrfFile& f = **opened;
  if (args.time >= f.nt)
    fail("--time " + std::to_string(args.time) + " is past the file's " + std::to_string(f.nt) + " times");
  const std::uint64_t nx = f.nx, ny = f.ny, n = nx * ny;
  std::vector<double> lat = read(f, "XLAT", args.time), lon = read(f, "XLONG", args.time);
  std::vector<double> values = read(f, args.var, args.time);
  // A staggered or three-dimensional variable has a different number of values; the loops below
  // index all of these arrays up to n.
  if (lat.size() != n || lon.size() != n || values.size() != n) fail(args.var + " is not a mass-grid surface field");
  std::vector<float> lat32(lat.begin(), lat.end()), lon32(lon.begin(), lon.end());
  // Converts values in place, so the value range and colour levels further down must be computed
  // after this call.
  const std::string units = display(values, f.backend.ops->var_units(args.var));

  // The projection of the file's grid.
  const auto attr = [&](const char* name) {
    auto v = morvent::global_attr_f64(f, name);
    // An absent attribute becomes NaN instead of ending the program here.
    return v ? *v : std::numeric_limits<double>::quiet_NaN();
  };
  auto map_proj = morvent::global_attr_i32(f, "MAP_PROJ");
  if (!map_proj) fail("the file has no MAP_PROJ attribute");
  sr::ProjectionTemplate tmpl;
  switch (*map_proj) {
    case 1:
      tmpl = {static_cast<std::uint8_t>(sr::ProjectionKind::LambertConformal),
              0,
              {attr("TRUELAT1"), attr("TRUELAT2"), attr("STAND_LON"), attr("MOAD_CEN_LAT")}};
      break;
    case 2:
      // The second member is 1 for a negative true latitude, meaning a southern grid. A NaN
      // compares false and gives 0.
      tmpl = {static_cast<std::uint8_t>(sr::ProjectionKind::PolarStereographic),
              attr("TRUELAT1") < 0 ? std::uint8_t{1} : std::uint8_t{0},
              {attr("TRUELAT1"), attr("STAND_LON"), 0, 0}};
      break;
    case 3:
      tmpl = {static_cast<std::uint8_t>(sr::ProjectionKind::Mercator), 0, {attr("TRUELAT1"), attr("STAND_LON"), 0, 0}};
      break;
    case 6:
      tmpl = {static_cast<std::uint8_t>(sr::ProjectionKind::Geographic), 0, {attr("STAND_LON"), 0, 0, 0}};
      break;
    default:
      fail("MAP_PROJ " + std::to_string(*map_proj) + " is not a projection this tool draws");
  }
  sr::ProjectedMapOptions options;
  options.projection = tmpl;
  auto transform = sr::build_projected_map(lat32, lon32, options);
  if (!transform) fail(transform.error());
  std::vector<double> px(n), py(n);
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  double west = INFINITY, east = -INFINITY, south = INFINITY, north = -INFINITY;
  for (std::uint64_t k = 0; k < n; ++k) {
    std::tie(px[k], py[k]) = sr::project_lat_lon(*transform, lat[k], lon[k]);
    // The running bound is the first argument on purpose: std::min and std::max return it when the
    // other is NaN, so a NaN coordinate leaves the bounds unchanged.
    xmin = std::min(xmin, px[k]);
    xmax = std::max(xmax, px[k]);
    ymin = std::min(ymin, py[k]);
    ymax = std::max(ymax, py[k]);
    west = std::min(west, lon[k]);
    east = std::max(east, lon[k]);
    south = std::min(south, lat[k]);
    north = std::max(north, lat[k]);
  }

  sr::RenderRequest req;
  auto shape = skarvel::GridShape::create(nx, ny);
  if (!shape) fail("grid too large");
  auto grid = skarvel::LatLonGrid::create(*shape, lat32, lon32);
  if (!grid) fail("bad latitude/longitude arrays");
  req.field.name = args.var;
  req.field.units = units;
  req.field.grid = std::move(*grid);
  req.field.values.assign(values.begin(), values.end());
  double lo = INFINITY, hi = -INFINITY;
  for (double v : values)
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  // Without a finite value, lo is still plus infinity and hi minus infinity, so the comparison
  // fails.
  if (!(lo <= hi)) fail(args.var + " has no finite value at this time");
  // Compares with the label returned by display, not the file's own unit, which would be K.
  const bool temperature = units == "\u00b0C";
  sr::ColorScale scale;
  scale.levels = levels_over(lo, hi, 14);
  scale.colors = sr::weather_palette_colors(temperature ? sr::WeatherPalette::Temperature : sr::WeatherPalette::Shade);
  scale.extend = sr::Extend::Both;
  req.color_scale = scale;
  req.canvas_width = args.width;
  req.canvas_height = args.height;
  req.chrome_preset = 0;
  auto desc = morvent::global_attr_str(f, "TITLE");
  req.title = args.var + " (" + units + ")";
  auto times = morvent::times(f);
  const std::string valid =
      times && args.time < times->size() ? (*times)[args.time] : std::string("time ") + std::to_string(args.time);
  req.subtitle_left = args.file.filename().string();
  req.subtitle_right = "Valid " + valid;
  req.projected_domain = sr::ProjectedDomain{px, py, xmin, xmax, ymin, ymax};
  req.projection =
      sr::ProjectionSpec{std::array<double, 4>{west, east, south, north}, std::nullopt, std::nullopt, tmpl};
  req.published_projection = sr::published_projection(*transform);
  req.geographic_bounds = std::array<double, 4>{west, east, south, north};
  req.frame = sr::FrameSpec{};
  req.frame->frame_mode = sr::FrameMode::Domain;
  req.frame->frame_width_px = 1;

  // Basemap lines over the field: the parts inside the domain's box (with a
  // margin), projected into map units.
  const double margin = 3.0;
  for (const auto& layer : sr::basemap_line_layers(false, sr::BasemapDetail::standard)) {
    sr::LineLayer out;
    out.color = layer.color;
    // Clamped before narrowing: a width of 300 would otherwise become 301 and wrap to 45.
    out.width_px = static_cast<std::uint8_t>(std::min<std::uint32_t>(layer.width + 1, 255));
    for (const auto& line : layer.lines) {
      std::vector<sr::XY> run;
      // Ends the current piece of line. Without the break, a coastline that leaves the box and
      // returns would be joined by a straight stroke between the two places. A piece of one point
      // has no segment and is dropped.
      auto flush = [&] {
        if (run.size() >= 2) out.lines.push_back(run);
        run.clear();
      };
      for (const auto& [x, y] : line) {
        if (x < west - margin || x > east + margin || y < south - margin || y > north + margin) {
          flush();
          continue;
        }
        // Basemap points are longitude then latitude, while the projection takes latitude first.
        const auto [mx, my] = sr::project_lat_lon(*transform, y, x);
        run.push_back({mx, my});
      }
      // Stores the piece still open when the line ends inside the box.
      flush();
    }
    if (!out.lines.empty()) req.basemap_over.push_back(std::move(out));
  }

  if (!args.contour.empty()) {
    std::vector<double> c = read(f, args.contour, args.time);
    if (c.size() != n) fail(args.contour + " is not a mass-grid surface field");
    // Called for its in-place conversion; the returned label is not needed. The contour levels are
    // therefore in display units.
    display(c, f.backend.ops->var_units(args.contour));
    double clo = INFINITY, chi = -INFINITY;
    for (double v : c)
      if (std::isfinite(v)) clo = std::min(clo, v), chi = std::max(chi, v);
    sr::IsolineLayer iso;
    iso.values.assign(c.begin(), c.end());
    const double step = nice_step(clo, chi, 10);
    // Rounds up, unlike the colour levels, so that the first line falls within the data. For 1003
    // to 1021 hPa the step is 2 and the lines run from 1004 to 1020.
    for (double v = std::ceil(clo / step) * step; v <= chi && iso.levels.size() < 100; v += step)
      iso.levels.push_back(v);
    iso.color = {20, 24, 30, 255};
    iso.width = 1.5f;
    iso.labels = true;
    req.isolines.push_back(std::move(iso));
  }

  auto panel = sr::render_map_png(req, sr::plot_style_from_env(), sr::PngCompression::Balanced);
  if (!panel) fail(panel.error().message());
  if (auto ok = base::fs::atomic_write_bytes(args.out, std::as_bytes(std::span(panel->png)), base::fs::Parents::Create);
      !ok)
    fail(ok.error().located());
  const auto geo = sr::panel_georeference(req, *panel);
  std::filesystem::path geo_path = args.out;
  // Replaces only the last extension: maps/t2.png gives maps/t2.georef.json.
  geo_path.replace_extension(".georef.json");
  // The result holds either a georeference or a text saying why there is none. The second case is
  // reported on stderr and the exit code stays 0, since the image is already written.
  if (const auto* g = std::get_if<sr::PanelGeoreference>(&geo)) {
    const std::string text = sr::panel_georeference_json(*g);
    if (auto ok = base::fs::atomic_write_text(geo_path, text, base::fs::Parents::Create); !ok)
      fail(ok.error().located());
  } else {
    std::fprintf(stderr, "render_sample: no georeference: %s\n", std::get<std::string>(geo).c_str());
  }
  std::printf("%s %ux%u\n", args.out.c_str(), panel->png_width, panel->png_height);
  return 0;
}
