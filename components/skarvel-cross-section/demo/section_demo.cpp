// section_demo: a temperature cross-section of a WRF output file along a
// two-waypoint great-circle path, written as PNG.
//
//   section_demo WRFOUT OUT.png [LAT1 LON1 LAT2 LON2]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/source_rev.hpp"
#include "morvent/file.hpp"
#include "skarvel_cross_section/render.hpp"
#include "skarvel_render/product/post_render.hpp"
#include "wrf_section.hpp"

namespace xs = skarvel::section;
namespace sr = skarvel::render;

namespace {

[[noreturn]] void fail(const std::string& text) { std::exit(base::exit_with(1, "section_demo: " + text + "\n")); }

// Parses one command-line coordinate. A failed parse ends the process through fail, so callers get
// a plain double and need no check. The range is left to new_geo_point.
double parse_deg(const char* text) {
  auto v = base::num::parse_f64(text);
  if (!v) fail(std::string("not a number: ") + text);
  return *v;
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  if (argc != 3 && argc != 7) fail("usage: section_demo WRFOUT OUT.png [LAT1 LON1 LAT2 LON2]");
  const std::filesystem::path in = argv[1], out = argv[2];
  auto opened = morvent::WrfFile::open(in);
  if (!opened) fail("cannot open " + in.string() + ": " + opened.error().message());
  const morvent::WrfFile& f = **opened;
  // The default waypoints use columns 2 and nx - 3, so a narrower grid would make the unsigned nx
  // - 3 wrap or land left of column 2.
  if (f.nx < 5 || f.ny < 5) fail("the file's grid is too small for a section");
  auto lat = morvent::read_var(f, "XLAT", 0), lon = morvent::read_var(f, "XLONG", 0);
  if (!lat || !lon) fail("cannot read XLAT/XLONG");
  const std::uint64_t nx = f.nx, ny = f.ny;
  // By default the path crosses the domain from the lower left to the upper right.
  double la1 = (*lat)[(ny / 4) * nx + 2], lo1 = (*lon)[(ny / 4) * nx + 2];
  // Both points sit two columns in from the side edges, at a quarter and three quarters of the
  // rows. With nx = 100 and ny = 80 they are column 2 of row 20 and column 97 of row 60.
  double la2 = (*lat)[(3 * ny / 4) * nx + nx - 3], lo2 = (*lon)[(3 * ny / 4) * nx + nx - 3];
  // The argument count is already known to be 3 or 7, so the four coordinates are replaced
  // together or not at all.
  if (argc == 7) la1 = parse_deg(argv[3]), lo1 = parse_deg(argv[4]), la2 = parse_deg(argv[5]), lo2 = parse_deg(argv[6]);
  auto a = xs::new_geo_point(la1, lo1), b = xs::new_geo_point(la2, lo2);
  if (!a || !b) fail("waypoint: " + (a ? b.error() : a.error()).message());
  std::vector<double> levels;
  // Runs downward from 1000 to 100 in steps of 25, giving 37 levels; the small tolerance keeps the
  // last one in.
  for (double p = 1000.0; p >= 100.0 - 1e-9; p -= 25.0) levels.push_back(p);
  auto built = xs::demo::wrf_temperature_section(f, *a, *b, 121, levels);
  if (!built) fail(built.error());
  xs::SectionMetadata md;
  md.field_key = "temperature";
  md.units = "C";
  auto times = morvent::times(f);
  if (times && !times->empty()) md.aux_text_2 = (*times)[0];
  // The labels show the coordinates as read or typed, not the values held in the GeoPoint.
  md.attributes["start_label"] = base::num::fixed(la1, 2) + ", " + base::num::fixed(lo1, 2);
  md.attributes["end_label"] = base::num::fixed(la2, 2) + ", " + base::num::fixed(lo2, 2);
  md.attributes["route_label"] = in.filename().string();
  const xs::ScalarSection section = xs::with_metadata(std::move(built->section), std::move(md));

  xs::SectionRenderOptions options = xs::default_section_render_options();
  options.source_label = "WRF";
  auto rendered = xs::render_section(section, options);
  if (!rendered) fail(rendered.error().message());
  // The pixels are moved out here, so afterwards only the size and timings of rendered are still
  // usable.
  sr::RgbaImage image{rendered->width, rendered->height, std::move(rendered->pixels)};
  auto png = sr::encode_png_rgba(image, sr::PngCompression::Balanced);
  if (!png) fail(png.error());
  if (auto ok = base::fs::atomic_write_bytes(out, std::as_bytes(std::span(png->bytes)), base::fs::Parents::Create); !ok)
    fail("cannot write " + out.string());
  std::printf("SECTION %s %zu x %zu total_ms=%llu\n", out.string().c_str(), section.distances_km.size(),
              section.axis.levels.size(), static_cast<unsigned long long>(rendered->timings.total_ms));
  return 0;
}
