// One OPERA composite frame: groups and attributes, calibration,
// classification, the optional crop and the production notes.
#include "sk_obs/opera/frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <variant>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "layra/attribute.hpp"
#include "layra/file.hpp"
#include "layra/group.hpp"

namespace sk_obs::opera {

namespace {

ObsError frame_refusal(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

// Used for numbers inside refusal texts only; no stored value goes through it.
std::string plain(double x) { return base::num::display_float(x); }

// Walks down from the root one component at a time and returns the error of the first that fails.
// Both openers below read the kind of that error to tell an absent group from an unreadable one.
std::expected<layra::Hdf5Group, layra::Hdf5Error> open_group_path(const layra::Hdf5File& file, std::string_view path) {
  auto g = layra::root_group(file);
  if (!g) return g;
  for (const auto& part : layra::split_path_components(path)) {
    g = layra::open_child_group(*g, part);
    if (!g) return g;
  }
  return g;
}

// A group is absent only when no member of its name is there (or the member
// is a dataset); one that is there but does not open, or whose parent's
// members do not list, is refused: read as absent, it would be reported
// missing or drop what it holds.
ObsError unreadable_group(std::string_view path, const layra::Hdf5Error& e) {
  return frame_refusal("the frame's " + std::string(path) + " group cannot be read: " + e.message());
}

std::expected<layra::Hdf5Group, ObsError> open_required_group(const layra::Hdf5File& file, std::string_view path) {
  auto g = open_group_path(file, path);
  if (g) return std::move(*g);
  if (g.error().kind != layra::Hdf5ErrorKind::GroupNotFound) return std::unexpected(unreadable_group(path, g.error()));
  return std::unexpected(frame_refusal("the frame has no " + std::string(path) + " group: " + g.error().message()));
}

// The outer error means the frame is refused, while an empty optional inside a success means the
// group is simply not there.
std::expected<std::optional<layra::Hdf5Group>, ObsError> open_optional_group(const layra::Hdf5File& file,
                                                                             std::string_view path) {
  auto g = open_group_path(file, path);
  if (g) return std::optional(std::move(*g));
  if (g.error().kind != layra::Hdf5ErrorKind::GroupNotFound) return std::unexpected(unreadable_group(path, g.error()));
  return std::optional<layra::Hdf5Group>{};
}

std::optional<double> optional_numeric_attribute(const layra::Hdf5Group& g, std::string_view name) {
  auto a = layra::group_attribute(g, name);
  if (!a) return std::nullopt;
  // A value of another type, or one that cannot be read, counts as missing.
  auto v = layra::attribute_as_f64(*a);
  if (!v) return std::nullopt;
  return *v;
}

// An absent attribute, one of another type and one that fails to read all give none. Callers that
// need the value go through required_string_attribute, which turns none into a refusal.
std::optional<std::string> optional_string_attribute(const layra::Hdf5Group& g, std::string_view name) {
  auto a = layra::group_attribute(g, name);
  if (!a) return std::nullopt;
  // The type is tested before the read, so a numeric attribute is never taken for text. A
  // variable-length type passes here and the read then decides.
  if (!std::holds_alternative<layra::String>(a->datatype.v) && !std::holds_alternative<layra::VarLen>(a->datatype.v))
    return std::nullopt;
  auto s = layra::attribute_read_string(*a);
  if (!s) return std::nullopt;
  return std::move(*s);
}

// The label is only used in the message; it has to name the group that was opened, since nothing
// ties the two together.
std::expected<std::string, ObsError> required_string_attribute(const layra::Hdf5Group& g, std::string_view label,
                                                               std::string_view name) {
  if (auto s = optional_string_attribute(g, name)) return std::move(*s);
  return std::unexpected(frame_refusal(std::string(label) + " carries no string attribute " + base::debug_quote(name)));
}

std::expected<double, ObsError> required_numeric_attribute(const layra::Hdf5Group& g, std::string_view label,
                                                           std::string_view name) {
  if (auto v = optional_numeric_attribute(g, name)) return *v;
  return std::unexpected(
      frame_refusal(std::string(label) + " carries no numeric attribute " + base::debug_quote(name)));
}

// Sizes are read as f64 like other numeric attributes and must be whole and at least 1: 3800
// passes, 3800.5 and 0 are refused. The lower bound is what keeps xsize - 1 and ysize - 1 in
// kept_rectangle from wrapping around.
std::expected<std::uint64_t, ObsError> required_grid_size(const layra::Hdf5Group& g, std::string_view name) {
  auto v = required_numeric_attribute(g, "/where", name);
  if (!v) return std::unexpected(std::move(v.error()));
  const double x = *v;
  if (!std::isfinite(x) || x != std::trunc(x) || x < 1) {
    return std::unexpected(frame_refusal("/where attribute " + base::debug_quote(name) + " is " + plain(x) +
                                         ", which is not a grid size"));
  }
  // The constant is 2 to the power 64, the first f64 past the range of the result, and converting
  // such a value would be undefined behaviour. The capped size still has to match the dataset's
  // shape later.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// Date and time are separate attributes, joined without a separator to fit the format of eight
// date digits and six time digits. These times only describe the frame, so a failure gives none
// and not a refusal.
std::optional<std::string> interval_time(const std::optional<layra::Hdf5Group>& g, std::string_view date_name,
                                         std::string_view time_name) {
  if (!g) return std::nullopt;
  auto date = optional_string_attribute(*g, date_name);
  auto time = optional_string_attribute(*g, time_name);
  if (!date || !time) return std::nullopt;
  auto t = base::time::parse(*date + *time, "%Y%m%d%H%M%S");
  if (!t) return std::nullopt;
  return base::time::format_naive(*t);
}

// "startdate" + "starttime" (and "enddate" + "endtime") of a group, parsed
// as "%Y%m%d%H%M%S" and written "%Y-%m-%dT%H:%M:%S"; none when an attribute
// is missing or the text does not parse.
std::optional<std::string> read_odim_start_time(const std::optional<layra::Hdf5Group>& g) {
  return interval_time(g, "startdate", "starttime");
}

std::optional<std::string> read_odim_end_time(const std::optional<layra::Hdf5Group>& g) {
  return interval_time(g, "enddate", "endtime");
}

// Takes the optional group directly, so that an absent group leaves its notes empty without a test
// at each call.
std::optional<std::string> string_of(const std::optional<layra::Hdf5Group>& g, std::string_view name) {
  if (!g) return std::nullopt;
  return optional_string_attribute(*g, name);
}

// Missing notes are left empty, but a group that exists and cannot be read refuses the frame. The
// /what group comes from the caller, which has already opened it.
std::expected<ProductionNotes, ObsError> read_frame_production_notes(const layra::Hdf5File& file,
                                                                     const layra::Hdf5Group& what) {
  TESSOR_ASSIGN_OR_RETURN(auto how, open_optional_group(file, "/how"));
  TESSOR_ASSIGN_OR_RETURN(auto dataset_what, open_optional_group(file, "/dataset1/what"));
  ProductionNotes n;
  n.object = optional_string_attribute(what, "object");
  n.product = string_of(dataset_what, "product");
  n.prodname = string_of(dataset_what, "prodname");
  n.source = optional_string_attribute(what, "source");
  n.odim_version = optional_string_attribute(what, "version");
  n.creator_name = string_of(how, "creator_name");
  n.institution = string_of(how, "institution");
  n.license = string_of(how, "license");
  n.comment = string_of(how, "comment");
  // Without a nodes attribute the count stays as constructed, which keeps unknown apart from an
  // attribute that is present but empty and counts 0.
  if (auto nodes = string_of(how, "nodes")) n.contributing_nodes = count_contributing_nodes(*nodes);
  n.interval_start = read_odim_start_time(dataset_what);
  n.interval_end = read_odim_end_time(dataset_what);
  return n;
}

// Column and row bounds in full-grid indices. As both ends belong to the rectangle, its width is
// i1 - i0 + 1 and it holds at least one cell.
struct KeptRect {
  std::uint64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;  // inclusive
};

// Finds the smallest rectangle of cells that holds every cell centre inside the box. Lines of
// latitude and longitude are not rows and columns of this grid, so each centre is tested. For the
// same reason the rectangle can hold cells outside the box, and read_odim_frame keeps those as
// well.
std::expected<KeptRect, ObsError> kept_rectangle(const LaeaProjection& p, const OdimWhere& w,
                                                 const std::optional<LonLatBox>& box) {
  if (!box) return KeptRect{0, w.xsize - 1, 0, w.ysize - 1};
  bool any = false;
  // The lower bounds start at the largest value and the upper ones at 0, so the first match sets
  // all four: a hit at column 5, row 3 gives 5, 5, 3, 3.
  KeptRect r{std::numeric_limits<std::uint64_t>::max(), 0, std::numeric_limits<std::uint64_t>::max(), 0};
  for (std::uint64_t j = 0; j < w.ysize; ++j) {
    for (std::uint64_t i = 0; i < w.xsize; ++i) {
      const auto c = cell_center_lat_lon(p, w.xscale, w.yscale, i, j);
      // The box edges are inclusive. A centre that could not be inverted to a number fails the
      // comparisons, and a box with west greater than east selects nothing.
      if (c.lat >= box->south && c.lat <= box->north && c.lon >= box->west && c.lon <= box->east) {
        any = true;
        r.i0 = std::min(r.i0, i);
        r.i1 = std::max(r.i1, i);
        r.j0 = std::min(r.j0, j);
        r.j1 = std::max(r.j1, j);
      }
    }
  }
  if (!any) {
    return std::unexpected(frame_refusal("--bbox " + plain(box->west) + "," + plain(box->south) + "," +
                                         plain(box->east) + "," + plain(box->north) + " selects no cell of the " +
                                         std::to_string(w.xsize) + "x" + std::to_string(w.ysize) + " composite"));
  }
  return r;
}

std::string shape_list(const std::vector<std::uint64_t>& shape) {
  std::string s = "[";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k) s += ", ";
    s += std::to_string(shape[k]);
  }
  return s + "]";
}

}  // namespace

// The plane's origin is the outer upper-left corner of the grid, the same one check_opera_corners
// puts at (0, 0). Rows run downward, so y is negative.
LatLon cell_center_lat_lon(const LaeaProjection& p, double xscale, double yscale, std::uint64_t column,
                           std::uint64_t row) noexcept {
  // The half moves from the cell's edge to its centre: with 2000 m cells, column 0 and row 0 lie
  // at x = 1000, y = -1000.
  const double x = (static_cast<double>(column) + 0.5) * xscale;
  const double y = -(static_cast<double>(row) + 0.5) * yscale;
  return laea_inverse(p, x, y);
}

// Counts the comma-separated pieces that are not blank: "a, ,b" gives 2, and an empty text gives
// 0.
std::uint64_t count_contributing_nodes(std::string_view nodes) {
  std::uint64_t n = 0;
  std::size_t start = 0;
  while (true) {
    const auto comma = nodes.find(',', start);
    const auto piece = nodes.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!base::utf8::trim(piece).empty()) ++n;
    // The test comes after the count so that the last piece, which has no comma behind it, is
    // included.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return n;
}

// Decodes one frame, or the part of it around the box, into parallel arrays of position, value and
// validity. Checks run from cheap to costly: object type, time, geometry and corners, quantity,
// sentinels, dataset shape and memory bound all pass before any cell is read. Whatever fails is
// returned as an error, never as a partial frame.
std::expected<OdimFrame, ObsError> read_odim_frame(std::span<const std::byte> bytes,
                                                   const std::optional<LonLatBox>& box, double no_echo_dbz) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  layra::OpenOptions opts;
  opts.chunk_cache_bytes = 64ull << 20;
  opts.chunk_cache_slots = 521;
  // The same ceiling bounds the decoded frame further down.
  opts.max_read_bytes = kOperaFrameCeiling;
  auto file = layra::open_hdf5_bytes(layra::Bytes(first, first + bytes.size()), opts);
  if (!file) return std::unexpected(frame_refusal("the frame is not readable HDF5: " + file.error().message()));

  TESSOR_ASSIGN_OR_RETURN(auto what, open_required_group(*file, "/what"));
  TESSOR_ASSIGN_OR_RETURN(auto object, required_string_attribute(what, "/what", "object"));
  // Tested before the geometry, so that a frame of another kind is refused for what it is and not
  // for a missing grid attribute.
  if (object != "COMP") {
    return std::unexpected(frame_refusal("the frame declares /what/object " + base::debug_quote(object) +
                                         "; this front door writes a composite grid and a polar volume is a "
                                         "different product with a different geometry"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto date, required_string_attribute(what, "/what", "date"));
  TESSOR_ASSIGN_OR_RETURN(auto time, required_string_attribute(what, "/what", "time"));
  auto valid = base::time::parse(date + time, "%Y%m%d%H%M%S");
  if (!valid) {
    return std::unexpected(frame_refusal("/what date " + base::debug_quote(date) + " time " + base::debug_quote(time) +
                                         " is not an instant: " + valid.error().message()));
  }

  TESSOR_ASSIGN_OR_RETURN(auto where_group, open_required_group(*file, "/where"));
  OdimWhere where;
  TESSOR_ASSIGN_OR_RETURN(where.projdef, required_string_attribute(where_group, "/where", "projdef"));
  TESSOR_ASSIGN_OR_RETURN(where.xsize, required_grid_size(where_group, "xsize"));
  TESSOR_ASSIGN_OR_RETURN(where.ysize, required_grid_size(where_group, "ysize"));
  TESSOR_ASSIGN_OR_RETURN(where.xscale, required_numeric_attribute(where_group, "/where", "xscale"));
  TESSOR_ASSIGN_OR_RETURN(where.yscale, required_numeric_attribute(where_group, "/where", "yscale"));
  // Each corner is stored latitude first. check_opera_corners compares index 0 with a derived
  // latitude and index 1 with a longitude, so swapping them would refuse good frames.
  for (auto [pair, lat, lon] : {std::tuple{&where.ll, "LL_lat", "LL_lon"}, std::tuple{&where.ul, "UL_lat", "UL_lon"},
                                std::tuple{&where.ur, "UR_lat", "UR_lon"}, std::tuple{&where.lr, "LR_lat", "LR_lon"}}) {
    TESSOR_ASSIGN_OR_RETURN((*pair)[0], required_numeric_attribute(where_group, "/where", lat));
    TESSOR_ASSIGN_OR_RETURN((*pair)[1], required_numeric_attribute(where_group, "/where", lon));
  }
  // Has to come before the corner check, which multiplies these by the grid size: a zero would
  // collapse the grid and a negative would mirror it.
  if (!(std::isfinite(where.xscale) && where.xscale > 0 && std::isfinite(where.yscale) && where.yscale > 0)) {
    return std::unexpected(frame_refusal("the frame declares cell sizes " + plain(where.xscale) + " x " +
                                         plain(where.yscale) + " m, which are not lengths"));
  }
  // Ties the grid to the corners the frame declares; the projection it returns places every cell
  // from here on.
  TESSOR_ASSIGN_OR_RETURN(auto checked, check_opera_corners(where));
  // These are references into checked, not copies, so checked must outlive them. corner_check is
  // moved out near the end.
  auto& [projection, corner_check] = checked;

  TESSOR_ASSIGN_OR_RETURN(auto data_what, open_required_group(*file, "/dataset1/data1/what"));
  TESSOR_ASSIGN_OR_RETURN(auto quantity, required_string_attribute(data_what, "/dataset1/data1/what", "quantity"));
  if (quantity != "DBZH") {
    return std::unexpected(frame_refusal("the frame carries quantity " + base::debug_quote(quantity) +
                                         "; this front door writes composite reflectivity and refuses to publish "
                                         "another moment under that name"));
  }
  // Without usable attributes the calibration is the identity, and stored codes are taken as dBZ
  // directly.
  const double gain = optional_numeric_attribute(data_what, "gain").value_or(1.0);
  const double offset = optional_numeric_attribute(data_what, "offset").value_or(0.0);
  // nodata may be absent, in which case only non-finite codes count as not covered. undetect may
  // not, as the refusal below explains.
  const auto nodata = optional_numeric_attribute(data_what, "nodata");
  const auto undetect = optional_numeric_attribute(data_what, "undetect");
  if (!undetect) {
    return std::unexpected(frame_refusal(
        "the frame declares no `undetect` sentinel, so a cell the network looked at and found empty cannot be told "
        "from a cell no radar covers. Every correct negative a skill score is built on lives in that distinction, "
        "and guessing which one an unmarked cell is would silently invent observations"));
  }

  auto dataset = layra::resolve_dataset_path(*file, "/dataset1/data1/data");
  if (!dataset) {
    return std::unexpected(frame_refusal("the frame has no /dataset1/data1/data: " + dataset.error().message()));
  }
  if (dataset->shape.size() != 2) {
    return std::unexpected(frame_refusal("the composite dataset must be 2D, got shape " + shape_list(dataset->shape)));
  }
  // Row-major storage: the first axis is ysize and the second xsize. The messages print columns
  // first.
  const std::uint64_t rows = dataset->shape[0];
  const std::uint64_t cols = dataset->shape[1];
  if (rows != where.ysize || cols != where.xsize) {
    return std::unexpected(frame_refusal("the composite dataset is " + std::to_string(cols) + "x" +
                                         std::to_string(rows) + " but /where declares " + std::to_string(where.xsize) +
                                         "x" + std::to_string(where.ysize)));
  }
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t stored_width, composite_stored_width(*dataset));
  // The product is checked for overflow first, since a wrapped value could slip under the cell
  // limit that follows.
  const auto cells = base::checked_mul<std::uint64_t>(rows, cols);
  if (!cells) return std::unexpected(frame_refusal("composite grid shape overflows"));
  // This limit also bounds the work of kept_rectangle, which visits every cell of the full grid
  // when a box is given.
  if (*cells > kOperaMaxGridCells) {
    return std::unexpected(frame_refusal("the frame declares a " + std::to_string(cols) + "x" + std::to_string(rows) +
                                         " grid, " + std::to_string(*cells) + " cells, more than the " +
                                         std::to_string(kOperaMaxGridCells) +
                                         " cells a composite frame may have; the published composite has 16720000"));
  }

  // Only the kept rectangle is read and widened; what it becomes is
  // bounded before anything is read.
  TESSOR_ASSIGN_OR_RETURN(auto rect, kept_rectangle(projection, where, box));
  OdimFrame f;
  const std::uint64_t nx = rect.i1 - rect.i0 + 1;
  const std::uint64_t ny = rect.j1 - rect.j0 + 1;
  // Cannot overflow: the rectangle lies within the grid, whose cell count was checked above.
  const std::uint64_t n = nx * ny;
  // The stored width counts twice, once for the stored bytes and once for the typed buffer read
  // from them. For 2-byte codes that adds 4 to the fixed cost per cell.
  const std::uint64_t per_cell = kOperaBytesPerCell + 2 * stored_width;
  // Dividing the ceiling avoids an overflow in the product and still decides exactly: with a
  // ceiling of 100 and 30 bytes a cell, 3 cells pass and 4 are refused.
  if (n > kOperaFrameCeiling / per_cell) {
    return std::unexpected(frame_refusal(
        "the " + std::to_string(nx) + "x" + std::to_string(ny) + " cells kept of the frame would take " +
        std::to_string(n * per_cell) + " bytes in memory (" + std::to_string(per_cell) +
        " a cell: the code as stored and read, widened to f64, and the centre, value and validity of the cell), "
        "more than the " +
        std::to_string(kOperaFrameCeiling) + "-byte ceiling of a decoded frame; a smaller --bbox keeps fewer cells"));
  }
  // A box that happens to cover the entire grid also takes the path without a window.
  const bool whole = rect.i0 == 0 && rect.j0 == 0 && nx == cols && ny == rows;
  TESSOR_ASSIGN_OR_RETURN(
      auto raw,
      decode_opera_composite(
          *dataset, whole ? std::nullopt : std::optional<CompositeWindow>(CompositeWindow{rect.j0, ny, rect.i0, nx})));
  // The loop below indexes raw without a bounds check, so the count has to be exact.
  if (raw.size() != n) {
    return std::unexpected(frame_refusal("the composite dataset holds " + std::to_string(raw.size()) +
                                         " values for a " + std::to_string(nx) + "x" + std::to_string(ny) + " grid"));
  }
  f.latitude.reserve(n);
  f.longitude.reserve(n);
  f.values.reserve(n);
  f.valid.reserve(n);
  // Start values that any valid cell replaces; masked cells leave them alone.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  // A reference into f, so the counts made in the loop land in the returned frame.
  SentinelReport& s = f.sentinels;
  for (std::uint64_t j = rect.j0; j <= rect.j1; ++j) {
    for (std::uint64_t i = rect.i0; i <= rect.i1; ++i) {
      const auto c = cell_center_lat_lon(projection, where.xscale, where.yscale, i, j);
      f.latitude.push_back(c.lat);
      f.longitude.push_back(c.lon);
      // raw holds only the kept rectangle, so full-grid indices are shifted back: with i0 10, j0
      // 20 and nx 3, the cell at i 11, j 21 is element 1 * 3 + 1 = 4.
      const double r = raw[(j - rect.j0) * nx + (i - rect.i0)];
      // Sentinels are compared with the raw code, before gain and offset. The tolerance of half a
      // code absorbs rounding: with nodata 255, 254.8 matches and 254 does not. This test runs
      // first, so a code near both sentinels counts as not covered.
      if (!std::isfinite(r) || (nodata && std::abs(r - *nodata) < 0.5)) {
        // A masked cell still gets an entry in each array, so one index means the same cell in all
        // four.
        f.values.push_back(kMaskedFillDbz);
        f.valid.push_back(0);
        ++s.no_coverage_cells;
        continue;
      }
      // A cell observed as empty takes the caller's value and is valid. It also enters the minimum
      // and maximum, so a no_echo_dbz outside the bound below refuses any frame with such a cell.
      double v = no_echo_dbz;
      if (std::abs(r - *undetect) < 0.5) {
        ++s.no_echo_cells;
      } else {
        // With gain 0.5 and offset -32, a code of 100 becomes 18 dBZ.
        v = r * gain + offset;
        if (!std::isfinite(v)) {
          return std::unexpected(frame_refusal("a cell calibrated to " + plain(v) + " with gain " + plain(gain) +
                                               " and offset " + plain(offset) +
                                               "; a non-finite reflectivity is not an observation and is not a "
                                               "mask"));
        }
        ++s.echo_cells;
      }
      f.values.push_back(v);
      f.valid.push_back(1);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Must stand before the bound check: with no valid cell lo is still plus infinity and hi minus
  // infinity, and those would pass it.
  if (s.echo_cells + s.no_echo_cells == 0) {
    return std::unexpected(frame_refusal(
        "every cell of the selected region is unobserved; a field with no observation in it cannot be scored, and "
        "scoring it as all-missing would silently contribute nothing while looking like a frame"));
  }
  // Both limits are allowed values. One cell beyond them refuses the whole frame, which catches a
  // wrong gain or offset that yields finite numbers.
  if (lo < -40.0 || hi > 100.0) {
    return std::unexpected(frame_refusal("decoded reflectivity spans [" + base::num::fixed(lo, 3) + ", " +
                                         base::num::fixed(hi, 3) + "] dBZ, outside the seam bound [-40, 100]"));
  }
  TESSOR_ASSIGN_OR_RETURN(f.production, read_frame_production_notes(*file, what));
  s.nodata_raw = nodata;
  s.undetect_raw = undetect;
  s.no_echo_value_dbz = no_echo_dbz;
  s.masked_fill_dbz = kMaskedFillDbz;
  s.masked_cells = s.no_coverage_cells;
  // n is at least 1, so the division is defined. With 60 echo and 15 no-echo cells out of 100 this
  // is 0.75.
  s.observed_fraction = static_cast<double>(s.echo_cells + s.no_echo_cells) / static_cast<double>(n);
  // Filled by position: kept size, full size, then the offset of the kept part. Neighbouring
  // values share a type, so a swapped pair would still compile.
  f.grid = GridSpec{
      std::string(kLaeaGridKind), where.projdef, nx, ny, cols, rows, rect.i0, rect.j0, where.xscale, where.yscale};
  f.projection = projection;
  f.corner_check = std::move(corner_check);
  f.value_min_dbz = lo;
  f.value_max_dbz = hi;
  // The valid time is the one in /what; the interval in the production notes does not affect it.
  f.valid_time = *valid;
  return f;
}

}  // namespace sk_obs::opera
