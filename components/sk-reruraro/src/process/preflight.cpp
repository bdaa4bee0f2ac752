// Checking every selected WRF file before anything is written: kind, time
// axis, a usable grid spacing, one grid shape for the run, the joint
// timeline and the run name.
#include <string>
#include <utility>

#include "morvent/error.hpp"
#include "morvent/file.hpp"
#include "sk_reruraro/process/run.hpp"
#include "varlume/file.hpp"
#include "velloq/velloq.hpp"

namespace sk_reruraro {

namespace {

using Shape = std::pair<std::size_t, std::size_t>;

// Gives the last two extents as (nx, ny), because the last dimension varies fastest: a shape of
// [1, 200, 300] gives (300, 200). Names are tried in the order given, and one that is absent or
// has fewer than two dimensions hands the turn to the next; nullopt means that no name qualified.
std::optional<Shape> first_two_d(const velloq::File& file, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    auto v = file.variable(name);
    if (!v) continue;
    const auto shape = v->shape();
    // With fewer than two extents the subtraction of 2 below would wrap around and index far out
    // of bounds.
    if (shape.size() < 2) continue;
    return Shape{shape[shape.size() - 1], shape[shape.size() - 2]};
  }
  return std::nullopt;
}

std::string pair_text(const Shape& s) { return "(" + std::to_string(s.first) + ", " + std::to_string(s.second) + ")"; }

std::string grid_size_text(std::size_t nx, std::size_t ny) { return std::to_string(nx) + "x" + std::to_string(ny); }

// The refusal of a file shorter than its header declares (its last fields
// cut off), or nothing. Such a file may still open, and would import with
// those fields missing. A file the NetCDF reader cannot open at all is left
// to the open that follows.
std::optional<std::string> truncated_source(const std::filesystem::path& path) {
  auto nc = varlume::open_netcdf_by_magic(path);
  if (!nc) return std::nullopt;
  auto whole = varlume::nc_check_data_extent(*nc);
  if (whole) return std::nullopt;
  return display_path(path) + " is truncated: " + whole.error().message();
}

}  // namespace

// The shape comes from the coordinate variables, as (nx, ny). Latitude and longitude are looked up
// separately, so a file may answer to different naming schemes for the two as long as their
// extents agree.
ImportResult<std::pair<std::size_t, std::size_t>> netcdf_grid_shape(const velloq::File& file,
                                                                    const std::filesystem::path& path) {
  const auto lat = first_two_d(file, {"XLAT", "XLAT_M", "lat", "latitude"});
  if (!lat) return std::unexpected(ImportError::missing_any({"XLAT", "lat"}));
  const auto lon = first_two_d(file, {"XLONG", "XLONG_M", "lon", "longitude"});
  if (!lon) return std::unexpected(ImportError::missing_any({"XLONG", "lon"}));
  // The pair comparison covers both extents. Once the two shapes are equal, testing latitude for
  // zero settles longitude as well.
  if (*lat != *lon || lat->first == 0 || lat->second == 0)
    return std::unexpected(ImportError::time_axis(display_path(path) +
                                                  " has incompatible latitude/longitude grid shapes " +
                                                  pair_text(*lat) + " and " + pair_text(*lon)));
  return *lat;
}

// expected is read and written: the first file that passes sets it, and each later file must match
// both extents. After 300x200 a file of 200x300 is refused, although its cell count is the same.
std::expected<void, std::string> merge_preflight_grid_shape(
    std::optional<std::pair<std::size_t, std::size_t>>& expected, const std::filesystem::path& path, std::size_t nx,
    std::size_t ny) {
  // Checked before expected is touched, so a refused grid cannot become the reference for the run.
  if (auto g = skarvel::GridShape::create(nx, ny); !g)
    return std::unexpected(display_path(path) + " declares an unsafe or unsupported grid " + grid_size_text(nx, ny) +
                           ": " + g.error().message());
  if (!expected) {
    expected = Shape{nx, ny};
    return {};
  }
  if (expected->first != nx || expected->second != ny)
    return std::unexpected(display_path(path) + " uses grid " + grid_size_text(nx, ny) +
                           ", but the selected run was preflighted as " +
                           grid_size_text(expected->first, expected->second));
  return {};
}

// Tries each file as raw WRF first and, when that open fails, as a post-processed NetCDF file. The
// first refusal ends the whole preflight, so a returned plan list covers every file in the given
// order. axes, kinds and raw_errors gain one entry per file, which lets index i mean the same
// source in all of them.
std::expected<WrfPreflight, std::string> preflight_wrf_sources(const std::vector<std::filesystem::path>& files,
                                                               std::string_view source_identity,
                                                               std::string_view processing_profile,
                                                               const WrfProcessSender& tx,
                                                               const DisclosureSink& disclosure) {
  std::optional<Shape> expected;
  std::vector<std::pair<std::filesystem::path, SourceTimeAxis>> axes;
  std::vector<WrfSourceKind> kinds;
  std::vector<std::string> raw_errors;
  axes.reserve(files.size());
  kinds.reserve(files.size());
  for (const auto& path : files) {
    send_progress_message(tx, "Preflighting WRF " + display_name(path));
    // A failure here is not final: its text is kept for the plan, and the post-processed branch
    // takes over.
    auto raw =
        isolate_panics("preflight WRF file", [&]() -> std::expected<std::unique_ptr<morvent::WrfFile>, std::string> {
          auto f = morvent::WrfFile::open(path);
          if (!f) return std::unexpected(f.error().message());
          return std::move(*f);
        });
    std::size_t nx = 0, ny = 0;
    if (raw) {
      const auto& file = **raw;
      if (disclosure) disclosure(initial_condition_disclosure(file));
      // Once the raw open has succeeded the file is held to be raw, so a bad time axis or grid
      // spacing ends the preflight instead of trying the other reader.
      auto axis = wrf_source_times(file, path);
      if (!axis) return std::unexpected(axis.error());
      // The vorticity and updraft-helicity diagnostics divide by DX and DY.
      if (auto spacing = morvent::grid_spacing_refusal(file))
        return std::unexpected(display_path(path) + ": " + *spacing);
      nx = static_cast<std::size_t>(file.nx);
      ny = static_cast<std::size_t>(file.ny);
      axes.emplace_back(path, std::move(*axis));
      kinds.push_back(WrfSourceKind::Raw);
      // An empty text holds this file's place, since the plan loop reads raw_errors by source
      // index.
      raw_errors.emplace_back();
      // file refers into this object and must not be used after this point; nx and ny have already
      // been copied out.
      raw->reset();
    } else {
      if (auto cut = truncated_source(path)) return std::unexpected(*cut);
      auto nc = velloq::open(path);
      if (!nc)
        return std::unexpected("Open post-processed WRF " + display_path(path) + " failed: " + nc.error().message());
      if (disclosure) disclosure(netcdf_initial_condition_disclosure(*nc));
      auto axis = netcdf_source_times(*nc, path);
      if (!axis) return std::unexpected("Read times from " + display_path(path) + " failed: " + axis.error().message());
      auto shape = netcdf_grid_shape(*nc, path);
      if (!shape)
        return std::unexpected("Read grid shape from " + display_path(path) + " failed: " + shape.error().message());
      nx = shape->first;
      ny = shape->second;
      axes.emplace_back(path, std::move(*axis));
      kinds.push_back(WrfSourceKind::Postprocessed);
      raw_errors.push_back(raw.error());
    }
    // Runs for both kinds, so raw and post-processed files can share a run when their grids agree.
    if (auto m = merge_preflight_grid_shape(expected, path, nx, ny); !m) return std::unexpected(m.error());
  }
  // Planned after the loop because the timeline needs the axes of all sources together.
  auto timeline = ForecastHourTimeline::plan_all(axes);
  if (!timeline) return std::unexpected(timeline.error());
  WrfPreflight out;
  out.plans.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto* records = timeline->records_for_source(i);
    if (records == nullptr)
      return std::unexpected("internal error: WRF forecast timeline omitted source " + display_path(files[i]));
    out.plans.push_back(WrfSourcePlan{files[i], kinds[i], *records, std::move(raw_errors[i])});
  }
  out.run_name = timeline->run_name(source_identity, processing_profile);
  return out;
}

}  // namespace sk_reruraro
