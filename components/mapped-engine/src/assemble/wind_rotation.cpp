// Grid-relative wind components turned to earth-relative ones.
#include <array>
#include <set>

#include "mapped_engine/assemble/assemble.hpp"
#include "base/result.hpp"
#include "mapped_engine/assemble/lambert_rotation.hpp"

namespace mapped_engine {

namespace {

// Each entry names the eastward component first, the order in which rotate_wind_pair expects its u
// and v.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kWindPairs = {{
    {"eastward_wind", "northward_wind"},
    {"eastward_wind_10m", "northward_wind_10m"},
}};

std::string pair_text(std::string_view e, std::string_view n) {
  return "(" + std::string(e) + ", " + std::string(n) + ")";
}

}  // namespace

// Builds one plane of rotation angles from the grid, then turns each wind pair at every time and
// member. Results are held back until all pairs have passed their checks, then replace the
// originals under the same keys.
Outcome<FieldTable> rotate_grid_relative_winds(FieldTable fields, const LambertParameters& grid) {
  bool any_wind = false;
  for (const auto& [key, f] : fields)
    for (const auto& [e, n] : kWindPairs) any_wind = any_wind || key.name == e || key.name == n;
  // Returning before the grid is checked means that a table without winds is not refused over
  // unusable Lambert parameters.
  if (!any_wind) return fields;
  // A degenerate grid would turn every wind into NaN; it is a mapping fault.
  TESSOR_ASSIGN_OR_RETURN(auto tables, checked_lambert_rotation(grid));
  const auto nx = static_cast<std::size_t>(grid.nx);
  const auto ny = static_cast<std::size_t>(grid.ny);

  std::set<ValidTimeKey> times;
  for (const auto& [key, f] : fields) times.insert(key.time_key());
  std::vector<std::pair<FieldKey, MappedField>> pending;
  for (const auto& t : times) {
    const std::string when = naive_datetime_text(t.valid_time, ' ');
    for (const auto& [east, north] : kWindPairs) {
      const FieldKey ek{t.valid_time, t.member, std::string(east)};
      const FieldKey nk{t.valid_time, t.member, std::string(north)};
      const auto ei = fields.find(ek);
      const auto ni = fields.find(nk);
      // A pair that is wholly absent at this time is fine; one component alone is refused below,
      // because each output needs both inputs.
      if (ei == fields.end() && ni == fields.end()) continue;
      if (ei == fields.end() || ni == fields.end())
        return std::unexpected(refuse_frame_invalid("grid-relative wind rotation at " + when +
                                                    " needs both components of " + pair_text(east, north) + "; " +
                                                    std::string(ei == fields.end() ? east : north) + " is not mapped"));
      // These references into the table stay valid since nothing is written to fields until the
      // loop has ended.
      const auto& ef = ei->second;
      const auto& nf = ni->second;
      // The rotation pairs cells by flat index, so equal element counts would not be enough: the
      // axes and shapes must match as well.
      if (ef.axes != nf.axes || ef.values.shape != nf.values.shape)
        return std::unexpected(refuse_frame_invalid(pair_text(east, north) + " at " + when +
                                                    " disagree in axes/shape; rotation needs one shared grid"));
      const auto& axes = ef.axes;
      // The angle tables are laid out by rows of y with x fastest; with the two axes swapped,
      // cells would be given angles belonging to other places.
      if (axes.size() < 2 || axes[axes.size() - 2] != "y" || axes.back() != "x")
        return std::unexpected(refuse_frame_invalid(pair_text(east, north) + " must end in y/x axes to rotate"));
      const auto& shape = ef.values.shape;
      // Guarantees that each plane has nx * ny cells, so the repeating table index starts afresh
      // at every plane. A 40-level wind on the grid uses the same angles 40 times.
      if (shape.size() < 2 || shape[shape.size() - 2] != ny || shape.back() != nx)
        return std::unexpected(
            refuse_frame_invalid(pair_text(east, north) + " at " + when + " do not share the declared grid shape"));
      // The rotation works in place, so it is given copies and the stored fields keep their values
      // if a later pair is refused.
      MappedField e = ef;
      MappedField n = nf;
      rotate_wind_pair(e.values.data, n.values.data, tables);
      // The rotation mixes both components, so each one's missing values are
      // counted afresh.
      e.missing_count = count_nan_values(e.values);
      n.missing_count = count_nan_values(n.values);
      pending.emplace_back(ek, std::move(e));
      pending.emplace_back(nk, std::move(n));
    }
  }
  // Both keys of a pair already exist, so this overwrites values and adds no entries.
  for (auto& [key, f] : pending) fields.insert_or_assign(key, std::move(f));
  return fields;
}

}  // namespace mapped_engine
