// Every stored 2-D mass-grid plane of a raw wrfout file that no product
// catalogue produced, carried into the hour as "wrf_" + its sanitised name.
#include <set>
#include <string>
#include <utility>

#include "sk_reruraro/process/run.hpp"
#include "velloq/velloq.hpp"
#include "process/internal.hpp"

namespace sk_reruraro {

// Accepts exactly time, south_north and west_east, in that order and with the run's extents. WRF
// gives staggered grids other dimension names, so planes on cell edges do not match.
bool is_raw_wrf_mass_grid_variable(const velloq::Variable& variable, std::size_t nx, std::size_t ny) {
  const auto& dims = variable.dimensions();
  return dims.size() == 3 && is_time_dimension(dims[0].name()) && dims[1].name() == "south_north" &&
         dims[1].len() == ny && dims[2].name() == "west_east" && dims[2].len() == nx;
}

// Sweeps the file's variables and reads those that pass. The tests on metadata and names come
// before the read, so rejected variables cost no data access. A read error ends the sweep, whereas
// a variable that yields no plane is passed over.
ImportResult<std::vector<RawField2D>> read_raw_wrf_mass_grid_fields_where(
    const PlaneSource& src, std::size_t nx, std::size_t ny, const WrfProgressSink& progress,
    const std::function<bool(std::string_view, std::string_view)>& accept) {
  std::set<std::string> seen;
  std::vector<RawField2D> raw;
  auto vars = src.nc->variables();
  if (!vars) return std::unexpected(ImportError::from_netcdf(vars.error()));
  for (const auto& v : *vars) {
    if (!is_raw_wrf_mass_grid_variable(v, nx, ny) || !raw_wrf_variable_allowed(v.name())) continue;
    const std::string store = "wrf_" + sanitize_store_var_name(v.name());
    // Nothing was left of the name after sanitising, so the bare prefix would identify no
    // variable.
    if (store == "wrf_") continue;
    if (!accept(v.name(), store)) continue;
    if (progress) progress("reading raw 2D field " + v.name());
    auto plane = read_first_2d(src, v.name());
    if (!plane) return std::unexpected(plane.error());
    if (!*plane) continue;
    if ((*plane)->nx != nx || (*plane)->ny != ny) continue;
    // Two variables can sanitise to the same name, and the first one listed keeps it. The name is
    // claimed after the plane has been read and checked, so a variable without a usable plane does
    // not block a later one.
    if (!seen.insert(store).second) continue;
    auto units = variable_units(*src.nc, v.name());
    // A variable without readable units is carried as "1", the usual mark for a dimensionless
    // value.
    raw.push_back(RawField2D{store, units ? *units : std::string("1"), std::move((*plane)->values)});
  }
  return raw;
}

// Must run after the canonical and derived products have been added to h, because their names
// decide what is left to carry.
void push_stored_planes(WrfHourFields& h, const morvent::WrfFile& file, const velloq::File* index, std::size_t t,
                        const WrfProcessOptions& options, const WrfProgressSink& progress) {
  if (!options.stored_planes || index == nullptr) return;
  // The transparent comparison lets the filter look up a string_view without building a string.
  std::set<std::string, std::less<>> produced;
  for (const auto& c : h.canonical) produced.insert(c.first);
  for (const auto& d : h.derived) produced.insert(d.name);
  const auto src = PlaneSource::create(*index, &file, t);
  const std::size_t nx = h.grid.shape.nx, ny = h.grid.shape.ny;
  auto swept =
      read_raw_wrf_mass_grid_fields_where(src, nx, ny, progress, [&](std::string_view name, std::string_view store) {
        return !produced.contains(store) && should_process(options, name, store, WrfProductGroup::Raw);
      });
  if (!swept) {
    h.notes.push_back("stored 2-D planes unavailable: " + swept.error().message() +
                      "; a variable this file carries but no product catalog names will not render through var:<name>");
    return;
  }
  if (!swept->empty() && progress) {
    // The names are collected before the loop below moves them out of the swept fields.
    std::string names;
    for (const auto& f : *swept) names += (names.empty() ? "" : ", ") + f.name;
    progress("carried " + std::to_string(swept->size()) + " stored 2-D plane(s) no product catalog names: " + names);
  }
  const std::size_t cells = h.grid.shape.len();
  for (auto& f : *swept) {
    // A wrong length costs that one plane and leaves a note; the others are still carried.
    if (f.values.size() != cells) {
      h.notes.push_back(f.name + " skipped: carries " + std::to_string(f.values.size()) + " values; expected " +
                        std::to_string(cells));
      continue;
    }
    h.derived.push_back(OwnedDerivedField{std::move(f.name), std::move(f.units), std::move(f.values)});
  }
}

}  // namespace sk_reruraro
