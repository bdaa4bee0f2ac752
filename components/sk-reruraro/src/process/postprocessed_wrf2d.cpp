// Post-processed WRF archives: detection, routing and the wrf2d hour.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "sk_reruraro/process/postprocessed_wrf.hpp"
#include "sk_reruraro/process/run.hpp"

namespace sk_reruraro {

namespace {

// Recognises post-processed WRF archives by their variables and reads the hour of those whose TK
// is a plane, leaving the rest to the 3D reader. try_postprocessed_wrf_shared is the way in: it
// tests the variable set, validates the declared grid and then routes on the shape of TK. The 2D
// reader builds the grid from latitude and longitude, fills the canonical surface fields on it and
// then copies the planes that match its size under "wrf_" names. Read errors end the hour, while
// planes of another size or with a repeated store name are passed over.
const std::vector<std::string> LAT_NAMES{"XLAT", "XLAT_M", "lat", "latitude"};
const std::vector<std::string> LON_NAMES{"XLONG", "XLONG_M", "lon", "longitude"};

std::vector<std::string> dim_names(const velloq::Variable& v) {
  std::vector<std::string> names;
  for (const auto& d : v.dimensions()) names.push_back(d.name());
  return names;
}

}  // namespace

// Raw WRF output splits pressure into a perturbation P and a base state PB, so P without PB is
// taken as a sign of post-processing. TK, Z and P must all be present.
bool is_postprocessed_wrf(const velloq::File& nc) {
  for (auto name : {"TK", "Z", "P"})
    if (!nc.variable(name)) return false;
  return !nc.variable("PB");
}

// Counts axes without a leading time axis: (Time, y, x) leaves 2 and is a plane, (Time, z, y, x)
// leaves 3 and is not. Lists of different length give false, which routes the file to the 3D
// reader.
bool postproc_tk_is_2d(const std::vector<std::string>& names, const std::vector<std::size_t>& shape) {
  if (names.size() != shape.size()) return false;
  std::size_t axes = shape.size();
  if (!names.empty() && is_time_dimension(names[0])) --axes;
  return axes == 2;
}

// A three-axis dataset passes if its first axis has length 1 or is flagged as the record axis: [1,
// ny, nx] is accepted either way, [24, ny, nx] only with the flag.
bool is_postproc_2d_hdf5_data_plane(std::string_view name, const std::vector<std::uint64_t>& shape,
                                    bool has_leading_record_axis, std::size_t ny, std::size_t nx) {
  if (!raw_wrf_variable_allowed(name) || is_coordinate_axis_name(name)) return false;
  if (shape.size() == 2) return shape[0] == ny && shape[1] == nx;
  if (shape.size() == 3) return shape[1] == ny && shape[2] == nx && (shape[0] == 1 || has_leading_record_axis);
  return false;
}

// Applies to one exact grid size; on any other grid the list is empty and nothing is demanded. Raw
// names are compared in their stored "wrf_" form, canonical names without a prefix.
std::vector<std::string> missing_conus_ii_wrf2d_fields(std::size_t nx, std::size_t ny,
                                                       const std::vector<std::string>& raw_names,
                                                       const std::vector<std::string>& canonical_names) {
  std::vector<std::string> missing;
  if (nx != CONUS_II_WRF2D_NX || ny != CONUS_II_WRF2D_NY) return missing;
  for (auto n : {"wrf_u10", "wrf_mucape", "wrf_srh03", "wrf_swupt", "wrf_acedir"})
    if (std::find(raw_names.begin(), raw_names.end(), n) == raw_names.end()) missing.emplace_back(n);
  for (auto n : {"u_10m", "v_10m", "wind_speed_10m"})
    if (std::find(canonical_names.begin(), canonical_names.end(), n) == canonical_names.end()) missing.emplace_back(n);
  return missing;
}

// The canonical fields come first because an hour without any is refused before the long plane
// loop starts.
ImportResult<PostprocessedWrfHour> postprocessed_wrf2d_hour(const velloq::File& nc, const std::filesystem::path& path,
                                                            std::size_t t, const ImportProgress& progress) {
  auto say = [&](std::string text) {
    if (progress) progress(std::move(text));
  };
  const auto src = PlaneSource::velloq_only(nc, t);
  auto lat = read_first_2d_any(src, LAT_NAMES);
  if (!lat) return std::unexpected(lat.error());
  auto lon = read_first_2d_any(src, LON_NAMES);
  if (!lon) return std::unexpected(lon.error());
  if (lat->nx != lon->nx || lat->ny != lon->ny || lat->values.size() != lon->values.size())
    return std::unexpected(ImportError::grid_mismatch(path));
  const std::size_t nx = lat->nx, ny = lat->ny;
  auto shape = skarvel::GridShape::create(nx, ny);
  if (!shape) return std::unexpected(ImportError::from_core(shape.error()));
  auto grid = skarvel::LatLonGrid::create(*shape, std::move(lat->values), std::move(lon->values));
  if (!grid) return std::unexpected(ImportError::from_core(grid.error()));
  const auto projection = wrf_projection(nc);
  PostprocessedWrfHour hour;
  if (auto r = push_canonical_surface_fields(hour.canonical, src, *grid, projection); !r)
    return std::unexpected(r.error());
  if (hour.canonical.empty()) {
    // The pressure plane (the lowest level of a stack) as the surface
    // stand-in, converted to Pa as every stored pressure plane is; a plane
    // without units is taken as Pa.
    auto p = read_pressure_plane_pa(src, "P", 1.0f);
    if (!p) return std::unexpected(p.error());
    if (*p)
      if (auto r = push_computed(hour.canonical, *grid, projection, "approx_surface_pressure",
                                 skarvel::FieldSelector::surface(skarvel::CanonicalField::Pressure), "Pa",
                                 std::move((*p)->values));
          !r)
        return std::unexpected(r.error());
    // Still empty when the file offered no usable P plane, which is not an error in itself, so the
    // hour is refused here.
    if (hour.canonical.empty()) return std::unexpected(ImportError::no_fields(path));
  }
  auto vars = nc.variables();
  if (!vars) return std::unexpected(ImportError::from_netcdf(vars.error()));
  std::vector<std::string> planned = postproc_2d_plane_names(*vars, ny, nx);
  auto datasets = nc.hdf5_root_datasets();
  if (!datasets) return std::unexpected(ImportError::from_netcdf(datasets.error()));
  // Adds root datasets that the variable list did not already plan; the search keeps each name
  // once and the existing order intact.
  for (const auto& d : *datasets)
    if (is_postproc_2d_hdf5_data_plane(d.name(), d.shape(), d.has_leading_record_axis(), ny, nx) &&
        std::find(planned.begin(), planned.end(), d.name()) == planned.end())
      planned.push_back(d.name());
  say("reading " + std::to_string(planned.size()) + " 2-D surface planes");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const auto& name = planned[i];
    // Reports at indices 0, 10, 20 and so on, shown as 1, 11 and 21.
    if (i % 10 == 0)
      say("reading 2-D surface plane " + std::to_string(i + 1) + "/" + std::to_string(planned.size()) + " (" + name +
          ")");
    auto plane = read_first_2d(src, name);
    if (!plane) return std::unexpected(plane.error());
    // The plan rests on declared shapes, so the plane actually read is checked again before its
    // values are stored next to the grid.
    if (!*plane || (*plane)->nx != nx || (*plane)->ny != ny) continue;
    const std::string store = "wrf_" + sanitize_store_var_name(name);
    // Two source names can end up as the same store name, and the first one keeps it. A bare
    // "wrf_" means that cleaning left nothing of the name.
    if (store == "wrf_" || !seen.insert(store).second) continue;
    auto units = variable_units(nc, name);
    // A plane without units is stored with "1".
    hour.raw.push_back(RawField2D{store, units ? *units : std::string("1"), std::move((*plane)->values)});
  }
  // Collected from what was stored, not from what was planned, so a plane skipped in the loop
  // counts as missing.
  std::vector<std::string> raw_names, canonical_names;
  for (const auto& r : hour.raw) raw_names.push_back(r.name);
  for (const auto& c : hour.canonical) canonical_names.push_back(c.first);
  if (auto missing = missing_conus_ii_wrf2d_fields(nx, ny, raw_names, canonical_names); !missing.empty())
    return std::unexpected(ImportError::incomplete_wrf2d(path, std::move(missing)));
  say("read " + std::to_string(hour.raw.size()) + " 2-D surface planes (" + std::to_string(hour.canonical.size()) +
      " canonical fields)");
  return hour;
}

// Has three outcomes: an empty optional when the file is not of this kind, an error when it is but
// can't be read, and otherwise the hour.
ImportResult<std::optional<PostprocessedWrfHour>> try_postprocessed_wrf_shared(const velloq::File& nc,
                                                                               const std::filesystem::path& path,
                                                                               std::size_t time_index,
                                                                               bool compute_severe,
                                                                               const ImportProgress& progress) {
  if (!is_postprocessed_wrf(nc)) return std::optional<PostprocessedWrfHour>{};
  auto declared = netcdf_grid_shape(nc, path);
  if (!declared) return std::unexpected(declared.error());
  // Only the check matters, and the shape is dropped; it rejects a bad grid before any plane is
  // read.
  if (auto g = skarvel::GridShape::create(declared->first, declared->second); !g)
    return std::unexpected(ImportError::from_core(g.error()));
  // Dereferenced below without a test, because is_postprocessed_wrf has already found TK.
  const auto tk = nc.variable("TK");
  auto hour = postproc_tk_is_2d(dim_names(*tk), tk->shape())
                  ? postprocessed_wrf2d_hour(nc, path, time_index, progress)
                  : postprocessed_wrf3d_hour(nc, path, time_index, compute_severe, progress);
  if (!hour) return std::unexpected(hour.error());
  return std::optional<PostprocessedWrfHour>(std::move(*hour));
}

}  // namespace sk_reruraro
