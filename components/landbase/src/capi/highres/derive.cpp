// nimbra_static_highres_derive_window: GeoTIFF windows for the runtime's
// own preprocessing: terrain tiles mosaicked over a box (holes kept or
// filled with a sea-level value) and a land-cover cut around a
// longitude/latitude footprint. Returns the JSON report's length.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "capi/frame.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "landbase/crs.hpp"
#include "landbase/landbase.h"
#include "landbase/raster.hpp"
#include "landbase/warp.hpp"

namespace landbase {
namespace {

// One request shape serves the three kinds, so the inputs that only some kinds need are optional
// here; terrain and landcover check for their own and report what is absent.
struct DeriveRequest {
  std::string kind;
  std::vector<std::string> tiles;
  std::optional<std::string> source;
  std::optional<std::array<double, 4>> bounds;
  // Two latitudes, then two longitudes: landcover interpolates latitude between entries 0 and 1
  // and longitude between entries 2 and 3. The order differs from that of bounds, which is west,
  // south, east, north.
  std::optional<std::array<double, 4>> bounds_lonlat;
  std::optional<double> margin_m;
  std::optional<double> resolution_deg;
  std::optional<double> sea_level_fill;
  std::optional<double> source_nodata;
  std::string out_path;
};
const json::Record<DeriveRequest>& json_record(json::Tag<DeriveRequest>) {
  using R = DeriveRequest;
  static const json::Record<R> r{
      "DeriveRequest",
      {json::field("kind", &R::kind), json::field("tiles", &R::tiles, json::Presence::Default),
       json::field("source", &R::source), json::field("bounds", &R::bounds),
       json::field("bounds_lonlat", &R::bounds_lonlat), json::field("margin_m", &R::margin_m),
       json::field("resolution_deg", &R::resolution_deg), json::field("sea_level_fill", &R::sea_level_fill),
       json::field("source_nodata", &R::source_nodata), json::field("out_path", &R::out_path)}};
  return r;
}

// Output step in degrees of a global terrain window when the request names no resolution.
constexpr double kArcSecond = 1.0 / 3600.0;
// Length of a degree along a meridian, used to turn the margin into degrees: the default 2000 m
// becomes about 0.018 degrees.
constexpr double kMetresPerDegree = 111320.0;

// A failure and the status it returns: -1, or -2 for a land-cover footprint
// the source raster does not cover.
struct DeriveFailure {
  LandbaseError error;
  std::int64_t status = -1;
};
using Derived = std::expected<std::string, DeriveFailure>;

std::unexpected<DeriveFailure> failed(LandbaseError e, std::int64_t status = -1) {
  return std::unexpected(DeriveFailure{std::move(e), status});
}
std::unexpected<DeriveFailure> failed_text(std::string text, std::int64_t status = -1) {
  return failed(LandbaseError{ErrorKind::InvalidInput, std::move(text)}, status);
}

// A missing value is written as null, so its key still appears in the report.
void number_or_null(json::Writer& w, std::optional<double> v) {
  if (v)
    w.f64(*v);
  else
    w.null();
}

void shape(json::Writer& w, std::uint64_t rows, std::uint64_t cols) {
  w.begin_array();
  w.u64(rows);
  w.u64(cols);
  w.end_array();
}

// Turns each tile's nodata into NaN, mosaics the tiles over the box and writes the window as
// 32-bit floats. The global kind resamples to a fixed resolution and fills the holes; the plain
// kind passes no resolution, leaves the holes as NaN and hands the writer the first tile's nodata.
Derived terrain(const DeriveRequest& q) {
  if (!q.bounds) return failed_text("derive kind " + base::debug_quote(q.kind) + " requires bounds [w, s, e, n]");
  if (q.tiles.empty()) return failed_text("terrain window derivation requires >= 1 tile");
  const RasterCrs geographic{RasterCrsKind::Geographic, {}, {}};
  std::vector<Raster> tiles;
  std::optional<double> first_nodata;
  for (std::size_t i = 0; i < q.tiles.size(); ++i) {
    auto read = read_geotiff_unmasked(q.tiles[i], geographic, std::nullopt);
    if (!read) return failed(read.error());
    auto& [raster, nodata] = *read;
    // Each tile is masked with its own nodata, so tiles that mark holes with different values
    // reach the mosaic with the same marker. A nodata that is itself NaN matches nothing here and
    // needs no change.
    if (nodata)
      for (double& v : raster.values)
        if (v == *nodata) v = std::numeric_limits<double>::quiet_NaN();
    // Only the first tile's nodata goes into the plain window's file and report; if that tile
    // declares none, the report says null even when later tiles declare one.
    if (i == 0) first_nodata = nodata;
    tiles.push_back(std::move(raster));
  }
  const bool global = q.kind == "global-terrain-window";
  const double resolution = q.resolution_deg.value_or(kArcSecond);
  auto mosaic =
      mosaic_tiles(tiles, *q.bounds, global ? std::optional<double>(resolution) : std::nullopt, q.source_nodata);
  if (!mosaic) return failed(mosaic.error());
  // The mosaic now holds the window, so the tile pixels are released before the output is written.
  tiles.clear();
  auto& [window, holes] = *mosaic;
  const double fill = q.sea_level_fill.value_or(0.0);
  // The hole count was taken by the mosaic before this loop, so the report still tells how many
  // pixels were filled.
  if (global)
    for (double& v : window.values)
      if (std::isnan(v)) v = fill;

  json::Writer w;
  w.begin_object();
  // Both branches write their keys in alphabetical order, and total_pixels sorts last in either,
  // so it is written once after them.
  if (global) {
    w.key("output_resolution_deg");
    w.f64(resolution);
    w.key("output_shape");
    shape(w, window.height, window.width);
    w.key("resampling");
    w.string("nearest (latitude-banded source resolutions)");
    w.key("sea_level_fill_m");
    w.f64(fill);
    w.key("sea_level_filled_pixels");
    w.u64(holes);
    w.key("source_nodata");
    number_or_null(w, q.source_nodata);
  } else {
    w.key("hole_pixels");
    w.u64(holes);
    w.key("nodata");
    number_or_null(w, first_nodata);
    w.key("output_shape");
    shape(w, window.height, window.width);
  }
  w.key("total_pixels");
  w.u64(window.height * window.width);
  w.end_object();

  // A filled global window has no holes left and is written without a nodata value. The report is
  // returned only after the file has been written.
  auto written = write_geotiff(q.out_path, window, SampleType::F32, global ? std::nullopt : first_nodata);
  if (!written) return failed(written.error());
  return w.take();
}

// Saturating conversion to a signed 64-bit integer; NaN gives 0.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  // The range is checked before the cast because converting an out-of-range double to an integer
  // is undefined. The limit is 2^63, one more than the largest result, so 1e300 and infinity both
  // give the maximum.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Projects the footprint into the raster's CRS, widens its bounding box by the margin and turns
// that into a pixel window. The window is copied without resampling, so it must lie wholly inside
// the raster; otherwise the status is -2.
Derived landcover(const DeriveRequest& q) {
  if (!q.source) return failed_text("landcover-window requires a source raster");
  if (!q.bounds_lonlat) return failed_text("landcover-window requires bounds_lonlat");
  const std::string& path = *q.source;
  const double margin = q.margin_m.value_or(2000.0);
  auto file = read_geotiff(path);
  if (!file) return failed(file.error());
  if (!file->crs) return failed_text("raster " + path + " has no CRS and declares no crs_override");
  const CrsProjector projector = build_projector(*file->crs);
  const auto [b0, b1, b2, b3] = *q.bounds_lonlat;

  // The box starts inverted so that the first finite point sets all four sides. If no point is
  // finite, the window sizes below become NaN, to_i64 makes them 0 and the footprint is reported
  // as outside the raster.
  double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j) {
      // A 41 by 41 grid covers the edges and the interior, because a straight longitude/latitude
      // edge can bend in the raster's CRS and reach beyond the projected corners. Latitudes 40 to
      // 44 are sampled every 0.1 degrees.
      const double lon = b2 + j * (b3 - b2) / 40, lat = b0 + i * (b1 - b0) / 40;
      const auto [x, y] = forward(projector, lon, lat);
      // A point the projection cannot place is skipped; an infinite coordinate would stretch the
      // box without limit.
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      xmin = std::min(xmin, x), xmax = std::max(xmax, x);
      ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }

  // The margin is a distance in metres. On a longitude/latitude raster it
  // becomes degrees: along the meridian directly, along the parallel at the
  // footprint's most poleward latitude.
  double mx = margin, my = margin;
  if (file->crs->kind == RasterCrsKind::Geographic) {
    my = margin / kMetresPerDegree;
    const double phi = std::min(std::max(std::fabs(b0), std::fabs(b1)), 90.0) * (M_PI / 180.0);
    const double c = std::cos(phi);
    // Parallels shrink with the cosine of the latitude: at 60 degrees the cosine is 0.5, so 2000 m
    // is about 0.018 degrees of latitude but 0.036 of longitude. Near a pole the cosine approaches
    // zero, and the margin becomes a full turn instead of a huge quotient.
    mx = c > 1e-9 ? std::min(my / c, 360.0) : 360.0;
  }

  const auto& t = file->transform;
  const double x0 = t[2], px = t[0], y0 = t[5], py = t[4];
  // c and r are the fractional column and row of the window's upper-left corner, u and v its width
  // and height in pixels. Rows are measured from ymax because py is negative on a north-up raster,
  // which is also why v is negated.
  const double c = (xmin - mx - x0) / px, u = (xmax - xmin + 2 * mx) / px;
  const double r = (ymax + my - y0) / py, v = -(ymax - ymin + 2 * my) / py;
  // The start is rounded down and the lost fraction is added back before the size is rounded up,
  // so partly touched pixels are included. With c = 10.7 and u = 5.5, col0 is 10 and cols is
  // ceil(0.7 + 5.5) = 7, which covers up to 16.2.
  const std::int64_t col0 = to_i64(std::floor(c)), cols = to_i64(std::ceil(c - static_cast<double>(col0) + u));
  const std::int64_t row0 = to_i64(std::floor(r)), rows = to_i64(std::ceil(r - static_cast<double>(row0) + v));

  // to_i64 can return the 64-bit limits, so the sums of start and size are formed in 128 bits,
  // where they cannot overflow.
  __extension__ using Wide = __int128;
  const Wide W = file->width, H = file->height;
  const Wide c0 = std::max<Wide>(col0, 0), r0 = std::max<Wide>(row0, 0);
  const Wide ccols = std::min<Wide>(Wide(col0) + cols, W) - c0;
  const Wide crows = std::min<Wide>(Wide(row0) + rows, H) - r0;
  const std::string box = "footprint [" + base::num::display_float(b0) + ", " + base::num::display_float(b1) + "] x [" +
                          base::num::display_float(b2) + ", " + base::num::display_float(b3) + "]";
  // On a raster 100 columns wide, a window of 10 columns from column 120 clips to 100 - 120 = -20
  // columns and is outside.
  if (ccols < 1 || crows < 1) return failed_text(box + " lies outside the land-cover raster extent of " + path, -2);
  // Clipping that changes a start or a size means partial cover: a start of -3 with 10 columns
  // becomes 0 with 7. Such a window is refused, not shortened.
  if (c0 != col0 || r0 != row0 || ccols != cols || crows != rows)
    return failed_text(
        fmt::format("{} is only partially covered by the land-cover raster {}; the source window "
                    "would be truncated from {}x{} to {}x{} pixels",
                    box, path, cols, rows, static_cast<std::int64_t>(ccols), static_cast<std::int64_t>(crows)),
        -2);

  // The cover check has shown that the starts are not negative and the sizes are at least 1, so
  // these unsigned casts keep their values.
  auto values = read_geotiff_window(*file, static_cast<std::uint64_t>(col0), static_cast<std::uint64_t>(row0),
                                    static_cast<std::uint64_t>(cols), static_cast<std::uint64_t>(rows));
  if (!values) return failed(values.error());
  // The window is stored as 8-bit codes; a code that does not fit would be
  // clamped into another class, so it is refused.
  for (double x : *values)
    if (std::isfinite(x) && (x < 0 || x > 255))
      return failed_text("land-cover raster " + path + " holds the value " + base::num::display_float(x) +
                         ", which an 8-bit land-cover window cannot store");

  Raster window{std::move(*values), *file->crs, static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols), t};
  // The pixel size stays the source's and only the origin moves, by whole pixels: with x0 =
  // 500000, px = 30 and col0 = 10 the new origin is 500300.
  window.transform[2] = x0 + static_cast<double>(col0) * px;
  window.transform[5] = y0 + static_cast<double>(row0) * py;

  json::Writer w;
  w.begin_object();
  w.key("nodata");
  number_or_null(w, file->nodata);
  w.key("output_shape");
  shape(w, static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols));
  w.key("window");
  w.begin_array();
  w.i64(col0);
  w.i64(row0);
  w.i64(cols);
  w.i64(rows);
  w.end_array();
  w.end_object();

  auto written = write_geotiff(q.out_path, window, SampleType::U8, file->nodata);
  if (!written) return failed(written.error());
  return w.take();
}

}  // namespace

// Parses the request, runs the derivation for its kind and copies the report out. The GeoTIFF is
// written before text_out sees the buffer, whatever cap is, so a call repeated with another buffer
// derives and writes the window again.
std::int64_t run_highres_derive_window(const uint8_t* request, size_t request_len, uint8_t* buf, size_t cap) {
  using capi::set_last_error_message;
  using capi::set_last_error_string;
  capi::last_error().clear();
  const auto text = capi::text_in(request, request_len);
  if (!text) return set_last_error_message("highres request pointer/UTF-8 invalid"), -1;
  auto parsed = json::from_text<DeriveRequest>(*text);
  if (!parsed) return set_last_error_string("highres derive JSON: " + parsed.error().message()), -1;
  Derived done;
  if (parsed->kind == "terrain-window" || parsed->kind == "global-terrain-window")
    done = terrain(*parsed);
  else if (parsed->kind == "landcover-window")
    done = landcover(*parsed);
  else
    return set_last_error_string("unknown derive-window kind " + base::debug_quote(parsed->kind) +
                                 " (terrain-window, global-terrain-window, landcover-window)"),
           -1;
  // The status comes from the failure itself, which lets the -2 of an uncovered land-cover
  // footprint reach the caller.
  if (!done) return set_last_error_string(done.error().error), done.error().status;
  return capi::text_out(*done, buf, cap);
}

}  // namespace landbase

int64_t nimbra_static_highres_derive_window(const uint8_t* request, size_t request_len, uint8_t* buf, size_t cap) {
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    return landbase::run_highres_derive_window(request, request_len, buf, cap);
  });
}
