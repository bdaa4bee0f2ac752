/*
 * Turns the bytes of one GRIB2 object into a Stage4Field: values, validity mask, coordinates and a
 * description of grid and packing. The object must hold exactly one total-precipitation message on
 * grid template 3.20; anything else is refused with a text that says what was found. The checks on
 * templates and grid size come before the unpacking, and the size checks on the unpacked arrays
 * come before the loop that indexes them. The loop then sorts each cell into missing, dry or wet
 * and gathers the range of the observed ones.
 */
#include "sk_obs/stage4/select.hpp"

#include <cmath>
#include <limits>

#include "packel/grib2.hpp"
#include "packel/unpack.hpp"
#include "sk_obs/archived_object.hpp"

namespace sk_obs::stage4 {
namespace {

ObsError refused(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

// All three numbers are needed, since a parameter number has a meaning only within its discipline
// and category.
bool is_total_precipitation(const packel::Grib2Message& m) {
  return m.discipline == 0 && m.product.parameter_category == 1 && m.product.parameter_number == 8;
}

}  // namespace

std::expected<Stage4Field, ObsError> select_stage4_message(std::span<const std::byte> object,
                                                           bool allow_missing_value_management) {
  auto messages = packel::parse_grib2_messages(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(object.data()), object.size()));
  if (!messages)
    return std::unexpected(refused("Stage-IV object will not parse as GRIB2: " + messages.error().message()));
  // Points into the parsed messages, which must stay alive and unchanged until the end of the
  // function.
  const packel::Grib2Message* chosen = nullptr;
  // Runs on after a match, because a second match has to be seen to be refused.
  for (const auto& m : *messages) {
    if (!is_total_precipitation(m)) continue;
    if (chosen) {
      return std::unexpected(
          refused("this object carries more than one total-precipitation message; which one is the accumulation is "
                  "then a guess, and a guess that picks the other one is a silently wrong score"));
    }
    chosen = &m;
  }
  if (!chosen) {
    return std::unexpected(
        refused("no total-precipitation message (discipline 0, category 1, number 8) in this object; it carried " +
                std::to_string(messages->size()) + " message(s)"));
  }
  const packel::Grib2Grid& g = chosen->grid;
  if (g.gdt != 20) {
    return std::unexpected(refused("Stage-IV message states grid template 3." + std::to_string(g.gdt) +
                                   ", expected 3.20 (polar stereographic HRAP)"));
  }
  const std::uint16_t drt = chosen->data_representation.drt;
  // The flag lifts this one check; the size checks and the masking below still apply.
  if (drt != 3 && !allow_missing_value_management) {
    const std::string n = std::to_string(drt);
    return std::unexpected(refused("Stage-IV message uses data representation template 5." + n +
                                   "; every archived object measured used 5.3s. Pass "
                                   "--allow-missing-value-management to decode it anyway, having first confirmed the "
                                   "vendored decoder handles 5." +
                                   n + "'s missing-value management"));
  }
  // Held in 64 bits before multiplying, so two 32-bit counts cannot wrap to a small product and
  // slip under the cell limit.
  const std::uint64_t nx = g.nx, ny = g.ny;
  const std::uint64_t cells = nx * ny;
  const std::string shape = std::to_string(nx) + "x" + std::to_string(ny);
  if (cells > kMaxStage4Cells) {
    return std::unexpected(refused("Stage-IV grid " + shape + " has " + std::to_string(cells) + " cells; at most " +
                                   std::to_string(kMaxStage4Cells) + " are decoded"));
  }
  auto values = packel::unpack_grib2_values(*chosen);
  if (!values) return std::unexpected(refused("Stage-IV message will not unpack: " + values.error().message()));
  // The loop below reads values by cell number up to cells, so a shorter array would be read past
  // its end.
  if (values->size() != cells) {
    return std::unexpected(
        refused("Stage-IV message unpacked to " + std::to_string(values->size()) + " values for a " + shape + " grid"));
  }
  auto placed = packel::grib2_grid_coordinates(g);
  if (!placed) return std::unexpected(refused("Stage-IV grid will not place: " + placed.error().message()));
  if (placed->latitudes.size() != cells || placed->longitudes.size() != cells) {
    return std::unexpected(refused(
        "Stage-IV grid template 3." + std::to_string(g.gdt) + " yielded " + std::to_string(placed->latitudes.size()) +
        "/" + std::to_string(placed->longitudes.size()) + " coordinates for " + std::to_string(cells) + " cells"));
  }

  Stage4Field f;
  f.latitudes = std::move(placed->latitudes);
  f.longitudes = std::move(placed->longitudes);
  for (double& lon : f.longitudes) lon = fold_longitude(lon);
  // Resizing fills with zeros, so a masked cell reads value 0 and valid 0. A zero value alone does
  // not mean dry; valid has to be read with it.
  f.values.resize(cells);
  f.valid.resize(cells);
  MaskReport& mask = f.mask;
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < cells; ++i) {
    double v = (*values)[i];
    if (!std::isfinite(v)) {
      ++mask.missing_cells;
      continue;
    }
    // Must come before the range test: -0.005 becomes 0 and counts as dry and clamped, while -0.02
    // falls through and is masked as missing.
    if (v >= -0.01 && v < 0) {
      v = 0;
      ++mask.clamped_negative_cells;
    }
    // The upper bound is inclusive: 2000 is kept and 2000.5 is missing.
    if (v < 0 || v > 2000) {
      ++mask.missing_cells;
      continue;
    }
    f.values[i] = v;
    f.valid[i] = 1;
    if (v > 0) {
      ++mask.wet_cells;
    } else {
      ++mask.dry_cells;
    }
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  // Also catches a grid of zero cells, so the division below never divides by zero and the
  // infinities that lo and hi start from never reach the metadata.
  if (mask.dry_cells + mask.wet_cells == 0) {
    return std::unexpected(
        refused("every cell of this Stage-IV object is masked; a field with no observation cannot be scored"));
  }
  mask.observed_fraction = static_cast<double>(mask.dry_cells + mask.wet_cells) / static_cast<double>(cells);
  f.value_min_mm = lo;
  f.value_max_mm = hi;
  f.grid = GridSpec{"polar_stereographic", nx,    ny,   g.lat1, fold_longitude(g.lon1),
                    fold_longitude(g.lov), g.lad, g.dx, g.dy,   g.scan_mode,
                    g.projection_centre};
  const auto& d = chosen->data_representation;
  f.packing = PackingReport{d.drt, d.bits_per_value, d.spatial_difference_order, chosen->bitmap.has_value()};
  return f;
}

}  // namespace sk_obs::stage4
