// Merging high-resolution overrides into a baseline field set: terrain only
// or the whole land surface, with climatology moved to new land cells from
// the nearest baseline land cell, and the checks of the merged set.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "base/num.hpp"
#include "base/result.hpp"
#include "json/writer.hpp"
#include "landbase/highres.hpp"

namespace landbase {

namespace {

// A field that merge_all_overrides rebuilds from the baseline. water_fill is written to the cells
// that are water in the new mask, in all planes of the field.
struct Rederived {
  const char* name;
  double water_fill;
};
// SOILTEMP is marked with NaN over water so that those cells can still be recognised after
// validation, when merge_all_overrides counts them and turns them into 0. The other fills must be
// finite, because validate_merged_fields accepts non-finite water cells only in SOILTEMP and TMN.
constexpr Rederived kRederived[] = {{"GREENFRAC", 0.0},
                                    {"LAI12M", 0.0},
                                    {"ALBEDO12M", 8.0},
                                    {"SNOALB", 0.0},
                                    {"SOILTEMP", std::numeric_limits<double>::quiet_NaN()}};

// Inclusive limits in K for the land cells of SOILTEMP and TMN; a fill of 0 falls below them.
constexpr double kTemperatureMin = 170.0;
constexpr double kTemperatureMax = 400.0;

}  // namespace

std::string format_significant(double v) { return base::num::general6(v); }

// Only values above 0.5 are land, so 0.5 itself and NaN become water. The bytes are strictly 0 or
// 1, and validate_merged_fields counts land cells by the value 1.
std::vector<std::uint8_t> land_mask_bytes(const std::vector<double>& landmask) {
  std::vector<std::uint8_t> out(landmask.size());
  for (std::size_t i = 0; i < landmask.size(); ++i) out[i] = landmask[i] > 0.5 ? 1 : 0;
  return out;
}

// A counter without a value is left out, whereas a counter of 0 is written. The two merges set
// different optional counters, so a reader must not expect the same keys from both.
std::string override_audit_json(const OverrideAudit& a) {
  json::Writer w;
  w.begin_object();
  auto opt = [&](const char* key, const std::optional<std::uint64_t>& v) {
    if (!v) return;
    w.key(key);
    w.u64(*v);
  };
  opt("terrain_cells_changed", a.terrain_cells_changed);
  opt("land_water_cells_unchanged", a.land_water_cells_unchanged);
  w.key("newly_land_nearest_climatology_fallback_cells");
  w.u64(a.newly_land_nearest_climatology_fallback_cells);
  w.key("newly_water_masked_cells");
  w.u64(a.newly_water_masked_cells);
  opt("unchanged_land_water_cells", a.unchanged_land_water_cells);
  opt("deep_soil_water_masked_cells", a.deep_soil_water_masked_cells);
  w.end_object();
  return w.take();
}

// Sorting makes the error text independent of the order in which the names were asked for.
std::vector<std::string> missing_field_names(const Fieldset& set, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (!set.fields.contains(n)) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

std::string format_name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

// Returns a copy, so a caller can go on replacing fields in the set while it uses the result.
Result<StaticField> require_2d_field(const Fieldset& set, const std::string& name) {
  const auto it = set.fields.find(name);
  if (it == set.fields.end()) return invalid("field set has no field \"" + name + "\"");
  if (it->second.three_d) return invalid("field " + name + " is 3-D where a 2-D plane is required");
  return it->second;
}

// Gives each cell the row and column of its donor; a valid cell is its own donor. Distance counts
// steps along rows and columns, so a diagonal neighbour is 2 away. For the single row 1 0 0 0 1
// the donor columns are 0 0 0 4 4, the middle cell being a tie. A mask without a valid cell is
// refused, so no -1 is left in a successful result.
Result<DonorMap> nearest_donor_fill(const std::vector<std::uint8_t>& mask, std::size_t ny, std::size_t nx) {
  const bool any = std::any_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b != 0; });
  if (mask.size() != ny * nx || !any || ny > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      nx > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return invalid("nearest-donor mask must be 2-D with a valid cell");
  DonorMap d{std::vector<std::int32_t>(mask.size(), -1), std::vector<std::int32_t>(mask.size(), -1)};
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) continue;
    d.rows[i] = static_cast<std::int32_t>(i / nx);
    d.cols[i] = static_cast<std::int32_t>(i % nx);
    queue.push_back(i);
  }
  // Breadth-first from every donor at once, in row-major order: the first
  // donor to reach a cell is the nearest, ties going to the earlier donor.
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    const std::size_t r = i / nx, c = i % nx;
    auto visit = [&](std::size_t j) {
      // -1 marks a cell not reached yet. The first donor written stands, and each cell enters the
      // queue once.
      if (d.rows[j] != -1) return;
      d.rows[j] = d.rows[i];
      d.cols[j] = d.cols[i];
      queue.push_back(j);
    };
    // The edge tests keep a step from running off the end of one row into the next, since i - 1
    // and i + 1 are plain offsets in a flat array. The neighbours are visited in row-major order.
    if (r > 0) visit(i - nx);
    if (c > 0) visit(i - 1);
    if (c + 1 < nx) visit(i + 1);
    if (r + 1 < ny) visit(i + nx);
  }
  return d;
}

// Land must be finite in each field that is checked; over water only SOILTEMP and TMN may be
// non-finite. Fields that are empty or whose plane size differs from the mask are passed over, and
// an empty mask passes at once. The first failing field ends the check.
Result<void> validate_merged_fields(const Fieldset& set, const std::vector<std::uint8_t>& land) {
  const std::size_t n = land.size();
  if (n == 0) return {};
  const auto land_cells = static_cast<std::uint64_t>(std::count(land.begin(), land.end(), std::uint8_t{1}));
  for (const auto& [name, f] : set.fields) {
    if (f.values.empty() || f.ny * f.nx != n) continue;
    const std::size_t planes = f.values.size() / n;
    const std::uint64_t total = planes * land_cells;
    if (planes > 0) {
      std::uint64_t bad = 0;
      for (std::size_t p = 0; p < planes; ++p)
        for (std::size_t i = 0; i < n; ++i)
          if (land[i] != 0 && !std::isfinite(f.values[p * n + i])) ++bad;
      if (bad != 0)
        return invalid(
            fmt::format("merged high-resolution field {} is non-finite on {} land cell(s) of {} -- the "
                        "high-resolution mask resolves land the source field does not cover",
                        name, bad, total));
    }
    // NaN on land was refused above, so these comparisons see finite values. lo and hi cover only
    // the cells outside the limits: land values 0, 280 and 410 give 2 cells with the range 0 to
    // 410.
    if (name == "SOILTEMP" || name == "TMN") {
      std::uint64_t outside = 0;
      double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
      for (std::size_t p = 0; p < planes; ++p)
        for (std::size_t i = 0; i < n; ++i) {
          if (land[i] == 0) continue;
          const double v = f.values[p * n + i];
          if (v >= kTemperatureMin && v <= kTemperatureMax) continue;
          ++outside;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      if (outside != 0)
        return invalid(fmt::format(
            "merged high-resolution {} is not a temperature on {} land cell(s) of {}: range [{}, {}] K outside "
            "{}..{}.  0 K is the geog soil_temperature fill, so this is a deep-soil source that did not decode "
            "over the land this domain resolves -- check the geog soil_temperature tile coverage for this "
            "footprint",
            name, outside, total, format_significant(lo), format_significant(hi), format_significant(kTemperatureMin),
            format_significant(kTemperatureMax)));
      // Skips the test of the whole field below, because water cells of these two fields may still
      // hold the NaN mark at this stage.
      continue;
    }
    for (double v : f.values)
      if (!std::isfinite(v)) return invalid("merged high-resolution field " + name + " is non-finite");
  }
  return {};
}

// Replaces HGT_M and derives TMN anew from it and the baseline's LANDMASK and SOILTEMP; all other
// fields are carried over. Unlike merge_all_overrides, it accepts no non-finite value in any
// field, water cells included.
Result<MergeResult> merge_terrain_overrides(const Fieldset& baseline, const StaticField& hgt) {
  const auto missing_names = missing_field_names(baseline, {"HGT_M", "LANDMASK", "SOILTEMP"});
  if (!missing_names.empty()) return invalid("baseline static fields missing " + format_name_list(missing_names));
  TESSOR_ASSIGN_OR_RETURN(auto base_hgt, require_2d_field(baseline, "HGT_M"));
  if (hgt.ny != base_hgt.ny || hgt.nx != base_hgt.nx)
    return invalid(fmt::format("terrain override shape ({}, {}) differs from baseline ({}, {})", hgt.ny, hgt.nx,
                               base_hgt.ny, base_hgt.nx));
  MergeResult out;
  out.fields = baseline;
  std::uint64_t changed = 0;
  const std::size_t common = std::min(hgt.values.size(), base_hgt.values.size());
  for (std::size_t i = 0; i < common; ++i)
    if (!(hgt.values[i] == base_hgt.values[i])) ++changed;
  out.fields.fields.insert_or_assign("HGT_M", StaticField::plane({hgt.values, hgt.ny, hgt.nx}));
  TESSOR_ASSIGN_OR_RETURN(auto mask, require_2d_field(baseline, "LANDMASK"));
  TESSOR_ASSIGN_OR_RETURN(auto soiltemp, require_2d_field(baseline, "SOILTEMP"));
  if (mask.values.size() != hgt.values.size() || soiltemp.values.size() != hgt.values.size())
    return invalid("baseline LANDMASK/SOILTEMP shapes differ from HGT_M");
  out.fields.fields.insert_or_assign(
      "TMN", StaticField::plane(
                 {deep_soil_temperature_at_terrain(mask.values, soiltemp.values, hgt.values), mask.ny, mask.nx}));
  for (const auto& [name, f] : out.fields.fields)
    for (double v : f.values)
      if (!std::isfinite(v)) return invalid("merged terrain-only field " + name + " is non-finite");
  out.audit.terrain_cells_changed = changed;
  // The mask is not touched by a terrain merge, so each cell counts as unchanged.
  out.audit.land_water_cells_unchanged = hgt.values.size();
  return out;
}

// The order of the steps matters. Overrides go in first, the old and new masks are compared, the
// climatology is rebuilt from the baseline, and TMN is derived from the new SOILTEMP and HGT_M.
// The set is validated while water still carries NaN, and only then are those cells set to 0.
Result<MergeResult> merge_all_overrides(const Fieldset& baseline, const Fieldset& overrides) {
  const std::vector<std::string> override_names = {"HGT_M",    "LANDUSEF", "LANDMASK", "LU_INDEX",
                                                   "SOILCTOP", "SCT_DOM",  "SOILCBOT", "SCB_DOM"};
  std::vector<std::string> baseline_names = override_names;
  for (const char* n : {"GREENFRAC", "LAI12M", "ALBEDO12M", "SNOALB", "SOILTEMP"}) baseline_names.emplace_back(n);
  if (auto m = missing_field_names(baseline, baseline_names); !m.empty())
    return invalid("baseline static fields missing " + format_name_list(m));
  if (auto m = missing_field_names(overrides, override_names); !m.empty())
    return invalid("high-resolution overrides missing " + format_name_list(m));

  MergeResult out;
  out.fields = baseline;
  // Fields beyond the eight required ones are taken over as well. Those named in kRederived, and
  // TMN, are written again below, so an override of them does not last.
  for (const auto& [name, f] : overrides.fields) out.fields.fields.insert_or_assign(name, f);

  TESSOR_ASSIGN_OR_RETURN(auto old_mask, require_2d_field(baseline, "LANDMASK"));
  TESSOR_ASSIGN_OR_RETURN(auto new_mask, require_2d_field(out.fields, "LANDMASK"));
  if (new_mask.ny != old_mask.ny || new_mask.nx != old_mask.nx)
    return invalid(fmt::format("override LANDMASK shape ({}, {}) differs from baseline ({}, {})", new_mask.ny,
                               new_mask.nx, old_mask.ny, old_mask.nx));
  const std::size_t ny = new_mask.ny, nx = new_mask.nx;
  const std::vector<std::uint8_t> old_land = land_mask_bytes(old_mask.values),
                                  new_land = land_mask_bytes(new_mask.values);
  const std::size_t common = std::min(old_land.size(), new_land.size());
  std::vector<std::uint8_t> became(new_land.size(), 0);
  std::uint64_t newly_land = 0, newly_water = 0, unchanged = 0;
  for (std::size_t i = 0; i < common; ++i) {
    if (new_land[i] != 0 && old_land[i] == 0) became[i] = 1, ++newly_land;
    if (old_land[i] != 0 && new_land[i] == 0) ++newly_water;
    if (old_land[i] == new_land[i]) ++unchanged;
  }
  // Donors come from the old mask, as only former land has baseline climatology to give. A
  // baseline without any land fails here, even if no cell became land.
  TESSOR_ASSIGN_OR_RETURN(auto donors, nearest_donor_fill(old_land, old_mask.ny, old_mask.nx));

  const std::size_t m = ny * nx;
  for (const auto& rd : kRederived) {
    const StaticField& src = baseline.fields.at(rd.name);
    // Donor positions are turned into indices with nx, and planes are m values apart, so a
    // baseline field of another shape would be read at the wrong cells.
    if (src.ny != ny || src.nx != nx || src.values.size() % std::max<std::size_t>(m, 1) != 0)
      return invalid(
          fmt::format("baseline {} shape ({}, {}) differs from LANDMASK ({}, {})", rd.name, src.ny, src.nx, ny, nx));
    std::vector<double> v = src.values;
    const std::size_t planes = m == 0 ? 0 : v.size() / m;
    for (std::size_t i = 0; i < m; ++i) {
      if (became[i] == 0) continue;
      const std::size_t d = static_cast<std::size_t>(donors.rows[i]) * nx + static_cast<std::size_t>(donors.cols[i]);
      // A donor was land in the old mask and a target was water, so no value read here has been
      // overwritten earlier in this loop.
      for (std::size_t k = 0; k < planes; ++k) v[k * m + i] = v[k * m + d];
    }
    // This must follow the donor copy, because a donor can itself have turned to water. With old
    // mask 1 0, new mask 0 1 and GREENFRAC 0.4 0, the copy gives 0.4 0.4 and the fill then 0 0.4;
    // filling first would leave the new land cell at 0.
    for (std::size_t i = 0; i < m; ++i) {
      if (new_land[i] != 0) continue;
      for (std::size_t k = 0; k < planes; ++k) v[k * m + i] = rd.water_fill;
    }
    // A single plane is stored as a 2-D field, which require_2d_field demands of SOILTEMP just
    // below.
    out.fields.fields.insert_or_assign(rd.name, planes <= 1 ? StaticField::plane({std::move(v), ny, nx})
                                                            : StaticField::stack(std::move(v), planes, ny, nx));
  }

  TESSOR_ASSIGN_OR_RETURN(auto soiltemp, require_2d_field(out.fields, "SOILTEMP"));
  TESSOR_ASSIGN_OR_RETURN(auto hgt, require_2d_field(out.fields, "HGT_M"));
  if (hgt.ny != ny || hgt.nx != nx)
    return invalid(fmt::format("override HGT_M shape ({}, {}) differs from LANDMASK ({}, {})", hgt.ny, hgt.nx, ny, nx));
  out.fields.fields.insert_or_assign(
      "TMN",
      StaticField::plane({deep_soil_temperature_at_terrain(new_mask.values, soiltemp.values, hgt.values), ny, nx}));

  // Must come before the loop below, which turns non-finite values into 0 without asking whether
  // the cell is land.
  TESSOR_TRY(validate_merged_fields(out.fields, new_land));

  std::uint64_t masked = 0;
  for (const char* name : {"SOILTEMP", "TMN"}) {
    auto it = out.fields.fields.find(name);
    if (it == out.fields.fields.end() || it->second.three_d) continue;
    std::uint64_t count = 0;
    for (double& v : it->second.values)
      if (!std::isfinite(v)) v = 0.0, ++count;
    // The two fields cover the same cells, so the larger count is kept and not the sum: 12 cells
    // masked in each are reported as 12, not 24.
    masked = std::max(masked, count);
  }
  out.audit.newly_land_nearest_climatology_fallback_cells = newly_land;
  out.audit.newly_water_masked_cells = newly_water;
  out.audit.unchanged_land_water_cells = unchanged;
  out.audit.deep_soil_water_masked_cells = masked;
  return out;
}

}  // namespace landbase
