/*
 * Computes ECAPE results for three parcel types in the columns of a grid. The two public grid
 * functions check array lengths, parse the options and bundle the spans into EcapeFields for
 * run_grid. That function hands ranges of cells to the pool, where parcels_of_cell builds a
 * sounding, settles one storm motion and runs the solver once per parcel type. The per-cell
 * results are then rearranged into separate arrays for each parcel type. A column that cannot be
 * solved is flagged in the output and does not fail the grid.
 */
#include "base/result.hpp"
#include "quorval/ecape_grids.hpp"

#include "base/checked.hpp"
#include "quorval/wind.hpp"
#include "shared_pool.hpp"

namespace quorval {
namespace {

// Declared ahead because run_grid calls it, while its definition needs column_storm_motion further
// down.
ColumnEcape parcels_of_cell(const EcapeFields& fields, PressureLayout layout, std::size_t cell, bool ascending,
                            const ColumnEcapeOptions& options);

constexpr const char* kPairing = "storm_u and storm_v must either both be provided or both be omitted";

std::string unsupported_storm_text(std::string_view text) {
  std::string out = "unsupported ECAPE storm_motion_type '";
  out += text;
  out += "'; expected 'right_moving', 'bunkers_rm', 'left_moving', 'bunkers_lm', or 'mean_wind'";
  return out;
}

// An empty n means the expected size could not be formed, and it counts as a mismatch. Callers can
// thus pass the result of a checked product directly.
bool sized(std::span<const double> s, std::optional<std::size_t> n) { return n && s.size() == *n; }

EcapeGridResult run_grid(const EcapeFields& fields, PressureLayout layout, const ColumnEcapeOptions& options,
                         par::Pool* pool) {
  const std::size_t n = fields.n_cells;
  std::array<EcapeParcelGrids, 3> out;
  // Tested before nz, so a grid without cells succeeds with three empty results even if it also
  // has no levels.
  if (n == 0) return out;
  if (fields.nz == 0) return std::unexpected(std::string("ECAPE inputs must have at least one level"));
  // Isobaric levels are shared by the columns, so their direction is worked out once here instead
  // of once per cell.
  const bool iso_falls = layout == PressureLayout::Isobaric && isobaric_levels_fall(fields.pressure_pa);
  // Sized in full before the parallel loop. A cell writes just its own element, so the workers
  // need no lock and the vector does not reallocate under them.
  std::vector<ColumnEcape> slots(n);
  const std::size_t written = thermo_detail::for_each_range(pool, n, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) {
      const bool up = levels_ascend(fields, layout, c, iso_falls);
      slots[c] = parcels_of_cell(fields, layout, c, up, options);
    }
  });
  // Compares the count reported by the loop with the number of cells, so that untouched slots are
  // not passed on as results.
  if (written != n) return std::unexpected(std::string("internal fault: not every ECAPE column was computed"));
  // The index k means the same parcel type here as in the kinds array of parcels_of_cell: 0
  // surface based, 1 mixed layer, 2 most unstable.
  for (std::size_t k = 0; k < 3; ++k) {
    EcapeParcelGrids& g = out[k];
    g.ecape.resize(n);
    g.ncape.resize(n);
    g.cape.resize(n);
    g.cin.resize(n);
    g.lfc.resize(n);
    g.el.resize(n);
    g.failed.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
      const ParcelEcapeCell& cell = slots[c].parcels[k];
      g.ecape[c] = cell.ecape;
      g.ncape[c] = cell.ncape;
      g.cape[c] = cell.cape;
      g.cin[c] = cell.cin;
      g.lfc[c] = cell.lfc;
      g.el[c] = cell.el;
      // Callers need this flag to tell a failed column from one whose values are really zero.
      g.failed[c] = cell.failed ? 1 : 0;
    }
  }
  return out;
}

std::expected<ColumnEcapeOptions, std::string> parse_options(std::string_view storm_motion_type,
                                                             std::optional<double> entrainment_rate,
                                                             std::optional<bool> pseudoadiabatic,
                                                             std::optional<double> storm_u,
                                                             std::optional<double> storm_v) {
  // A lone component is refused, since column_storm_motion would otherwise ignore it and use a
  // derived motion without notice.
  if (storm_u.has_value() != storm_v.has_value()) return std::unexpected(std::string(kPairing));
  auto kind = entrainer::parse_storm_motion_type(storm_motion_type);
  // The parser's own error is replaced by a message that lists accepted spellings and quotes the
  // caller's text.
  if (!kind) return std::unexpected(unsupported_storm_text(storm_motion_type));
  return ColumnEcapeOptions{*kind, entrainment_rate, pseudoadiabatic, storm_u, storm_v};
}

}  // namespace

std::pair<double, double> column_storm_motion(const EcapeSounding& s, entrainer::StormMotionType kind,
                                              std::optional<double> storm_u, std::optional<double> storm_v) {
  // A complete pair wins over kind, whatever kind says.
  if (storm_u && storm_v) return {*storm_u, *storm_v};
  std::vector<double> ph(s.pressure.size());
  // The sounding holds pascals, while the motion routine is given hPa: 85000 becomes 850.
  for (std::size_t k = 0; k < ph.size(); ++k) ph[k] = s.pressure[k] / 100;
  auto m = bunkers_storm_motion(ph, s.u, s.v, s.height);
  if (!m) return {0, 0};  // an empty sounding never reaches here
  switch (kind) {
    case entrainer::StormMotionType::LeftMoving:
      return {m->left_u, m->left_v};
    case entrainer::StormMotionType::MeanWind:
      return {m->mean_u, m->mean_v};
    case entrainer::StormMotionType::RightMoving:
    // UserDefined arrives here when no pair was given, and it then gets the right-moving motion.
    case entrainer::StormMotionType::UserDefined:
      break;
  }
  return {m->right_u, m->right_v};
}

namespace {

ColumnEcape parcels_of_cell(const EcapeFields& fields, PressureLayout layout, std::size_t cell, bool ascending,
                            const ColumnEcapeOptions& options) {
  ColumnEcape out;
  const EcapeSounding s = build_column_sounding(fields, layout, cell, ascending);
  // A sounding can be this short when the fields do not cover the cell or when push_ecape_level
  // dropped levels. The three parcels are then marked failed together, without calling the solver.
  if (s.height.size() < 2) {
    for (auto& p : out.parcels) p.failed = true;
    return out;
  }
  // Found once per column, so the three parcels share the same storm motion.
  const auto [cu, cv] = column_storm_motion(s, options.storm_motion_type, options.storm_u, options.storm_v);
  entrainer::EcapeOptions o;
  o.mixed_layer_depth_pa = 10000;
  o.inflow_bottom_m = 0;
  o.inflow_top_m = 1000;
  o.storm_u = cu;
  o.storm_v = cv;
  o.entrainment_rate = options.entrainment_rate;
  o.pseudoadiabatic = options.pseudoadiabatic;
  // The pair set above already reflects the requested motion type, so the solver is told to take
  // it as given. Passing the original type on would mix two sources for the same choice.
  o.storm_motion_type = entrainer::StormMotionType::UserDefined;
  const entrainer::CapeType kinds[3] = {entrainer::CapeType::SurfaceBased, entrainer::CapeType::MixedLayer,
                                        entrainer::CapeType::MostUnstable};
  for (std::size_t k = 0; k < 3; ++k) {
    // The options object is reused, and cape_type is the one setting that differs between passes.
    o.cape_type = kinds[k];
    auto r = entrainer::compute_column_ecape(s.height, s.pressure, s.temperature, s.dewpoint, s.u, s.v, o);
    ParcelEcapeCell& cellr = out.parcels[k];
    if (!r) {
      // Resets the cell before flagging it. The loop goes on, because one parcel type may fail
      // while the others succeed.
      cellr = ParcelEcapeCell{};
      cellr.failed = true;
      continue;
    }
    cellr.ecape = r->ecape;
    cellr.ncape = r->ncape;
    cellr.cape = r->cape;
    cellr.cin = r->cin;
    // A missing level is stored as 0, so a zero in lfc or el with failed unset can mean that no
    // such level was found.
    cellr.lfc = r->lfc.value_or(0);
    cellr.el = r->el.value_or(0);
    cellr.failed = false;
  }
  return out;
}

}  // namespace

ColumnEcape column_parcel_ecape(const EcapeFields& fields, PressureLayout layout, std::size_t cell,
                                const ColumnEcapeOptions& options) {
  // Repeats for one cell the direction test that run_grid makes for the grid, so both routes give
  // the same result for a cell. Lengths are not validated up front: a cell the fields do not cover
  // yields an empty sounding and three failed parcels.
  const bool falls = layout == PressureLayout::Isobaric && isobaric_levels_fall(fields.pressure_pa);
  return parcels_of_cell(fields, layout, cell, levels_ascend(fields, layout, cell, falls), options);
}

EcapeGridResult parcel_ecape_grids_3d(std::span<const double> pressure, std::span<const double> temperature,
                                      std::span<const double> qvapor, std::span<const double> height,
                                      std::span<const double> u, std::span<const double> v,
                                      std::span<const double> psfc, std::span<const double> t2,
                                      std::span<const double> q2, std::span<const double> u10,
                                      std::span<const double> v10, std::size_t nx, std::size_t ny, std::size_t nz,
                                      std::string_view storm_motion_type, std::optional<double> entrainment_rate,
                                      std::optional<bool> pseudoadiabatic, std::optional<double> storm_u,
                                      std::optional<double> storm_v, par::Pool* pool) {
  // Sizes are formed with checked products. For nx = 3, ny = 2 and nz = 4, n is 6 and vol is 24.
  const auto n = base::checked_mul(nx, ny);
  const auto vol = n ? base::checked_mul(*n, nz) : std::nullopt;
  for (auto f : {pressure, temperature, qvapor, height, u, v}) {
    if (!sized(f, vol)) return std::unexpected(std::string("ECAPE 3-D inputs must all have length nx*ny*nz"));
  }
  for (auto f : {psfc, t2, q2, u10, v10}) {
    if (!sized(f, n)) return std::unexpected(std::string("ECAPE surface inputs must all have length nx*ny"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto opts,
                          parse_options(storm_motion_type, entrainment_rate, pseudoadiabatic, storm_u, storm_v));
  // Reading *n is valid here because the surface loop above has already returned if n was empty.
  // The initializers follow the member order of EcapeFields, so the order of these spans matters.
  const EcapeFields fields{pressure, temperature, qvapor, height, u, v, psfc, t2, q2, u10, v10, *n, nz};
  return run_grid(fields, PressureLayout::ThreeD, opts, pool);
}

EcapeGridResult parcel_ecape_grids_isobaric(
    std::span<const double> pressure_levels, std::span<const double> temperature, std::span<const double> qvapor,
    std::span<const double> height, std::span<const double> u, std::span<const double> v, std::span<const double> psfc,
    std::span<const double> t2, std::span<const double> q2, std::span<const double> u10, std::span<const double> v10,
    std::size_t nx, std::size_t ny, std::size_t nz, std::string_view storm_motion_type,
    std::optional<double> entrainment_rate, std::optional<bool> pseudoadiabatic, std::optional<double> storm_u,
    std::optional<double> storm_v, par::Pool* pool) {
  // Pressure has one value per level here, not one per cell and level, so it is checked against nz
  // and left out of the volume loop.
  if (pressure_levels.size() != nz)
    return std::unexpected(std::string("ECAPE pressure levels input must have length nz"));
  const auto n = base::checked_mul(nx, ny);
  const auto vol = n ? base::checked_mul(*n, nz) : std::nullopt;
  for (auto f : {temperature, qvapor, height, u, v}) {
    if (!sized(f, vol)) return std::unexpected(std::string("ECAPE 3-D inputs must all have length nx*ny*nz"));
  }
  for (auto f : {psfc, t2, q2, u10, v10}) {
    if (!sized(f, n)) return std::unexpected(std::string("ECAPE surface inputs must all have length nx*ny"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto opts,
                          parse_options(storm_motion_type, entrainment_rate, pseudoadiabatic, storm_u, storm_v));
  const EcapeFields fields{pressure_levels, temperature, qvapor, height, u, v, psfc, t2, q2, u10, v10, *n, nz};
  // The layout tells later steps to index pressure by level alone.
  return run_grid(fields, PressureLayout::Isobaric, opts, pool);
}

}  // namespace quorval
