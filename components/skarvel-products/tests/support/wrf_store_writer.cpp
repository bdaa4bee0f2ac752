/*
 * Turns a WRF output file into a store run, one store hour per time step. wrf_recipe_selectors
 * lists the wanted fields once; fill_wrf_store then hands each of them, hour by hour, to
 * plane_for, which draws its data from a Reader made for that hour. plane_for has three outcomes:
 * a plane to store, an empty optional that puts the selector on the missing list, or an error that
 * ends the whole fill. Fields are flat arrays with cells = nx * ny values per level, so level k of
 * cell c sits at k * cells + c.
 */
#include "wrf_store_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "base/result.hpp"
#include "morvent/compute_opts.hpp"
#include "morvent/file.hpp"
#include "morvent/variables.hpp"
#include "sk_store/write_hour.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/products/recipe_lookup.hpp"
#include "wrf_derived_planes.hpp"

namespace skarvel::products::testing {
namespace {

using CF = CanonicalField;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives access to the variables of one time step. The cache key is the name without the time, so a
// Reader must not serve a second t; fill_wrf_store builds a new one for each hour.
struct Reader {
  const morvent::WrfFile& file;
  std::uint64_t t;
  // std::map leaves its elements in place when others are inserted. plane_for relies on this: it
  // holds a span over the pressure field while it fetches a second variable.
  std::map<std::string, std::vector<double>> cache;

  // Computes a diagnostic on first use and afterwards returns a pointer into the cache, so the
  // isobaric selectors of an hour share one pressure field. The pointer is good for as long as the
  // Reader lives. A failure is not cached.
  std::expected<const std::vector<double>*, std::string> get(const std::string& name) {
    auto it = cache.find(name);
    if (it != cache.end()) return &it->second;
    auto v = morvent::getvar(file, name, t, morvent::ComputeOpts{});
    if (!v) return std::unexpected(name + ": " + v.error().message());
    return &cache.emplace(name, std::move(v->data)).first->second;
  }
  // Reads a variable by its name in the file, past the cache. The caller owns the result and must
  // keep it alive while a span points into it.
  std::expected<std::vector<double>, std::string> raw(const std::string& name) {
    auto v = morvent::read_var(file, name, t);
    if (!v) return std::unexpected(name + ": " + v.error().message());
    return std::move(*v);
  }
};

// Scales first, then adds the offset, both in double, and narrows to float last. A value of -10
// with scale 1 and offset 273.15 becomes 263.15.
std::vector<float> to_f32(std::span<const double> v, double scale = 1.0, double offset = 0.0) {
  std::vector<float> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] * scale + offset);
  return out;
}

// A plane of a 3-D field at a pressure (hPa), linear in log-pressure; NaN
// where the level lies outside the column.
std::vector<float> at_pressure(std::span<const double> field, std::span<const double> p_hpa, std::size_t cells,
                               std::size_t nz, double target, double scale, double offset) {
  std::vector<float> out(cells, kNaN);
  const double lt = std::log(target);
  for (std::size_t c = 0; c < cells; ++c) {
    // Written as k + 1 < nz because nz - 1 would wrap around for an unsigned nz of 0.
    for (std::size_t k = 0; k + 1 < nz; ++k) {
      const double p0 = p_hpa[k * cells + c];
      const double p1 = p_hpa[(k + 1) * cells + c];
      // Pressure must fall as k grows. The conditions are negated so that a NaN pressure fails
      // them and the pair is skipped, and the check for positive values keeps std::log finite.
      // Both ends count as inside, so a target equal to a level is found in the first pair that
      // touches it.
      if (!(p0 >= target && target >= p1) || !(p0 > 0.0 && p1 > 0.0)) continue;
      // w is the share of the upper level. With p0 = 1000, p1 = 800 and a target of 900 it is
      // 0.1054 / 0.2231 = 0.47, where weighting by pressure itself would give 0.5. Equal pressures
      // take w = 0 to avoid 0 / 0.
      const double w = p0 == p1 ? 0.0 : (std::log(p0) - lt) / (std::log(p0) - std::log(p1));
      const double v = field[k * cells + c] + w * (field[(k + 1) * cells + c] - field[k * cells + c]);
      out[c] = static_cast<float>(v * scale + offset);
      break;
    }
  }
  return out;
}

// A plane at a height above ground (m), linear in height.
std::vector<float> at_height(std::span<const double> field, std::span<const double> h, std::size_t cells,
                             std::size_t nz, double target) {
  std::vector<float> out(cells, kNaN);
  for (std::size_t c = 0; c < cells; ++c) {
    for (std::size_t k = 0; k + 1 < nz; ++k) {
      const double h0 = h[k * cells + c];
      const double h1 = h[(k + 1) * cells + c];
      // Heights must grow with k. A target under the lowest level or over the highest matches no
      // pair, so the cell stays NaN and nothing is extrapolated. Between 900 and 1100 a target of
      // 1000 gets w = 0.5.
      if (!(h0 <= target && target <= h1)) continue;
      const double w = h0 == h1 ? 0.0 : (target - h0) / (h1 - h0);
      out[c] = static_cast<float>(field[k * cells + c] + w * (field[(k + 1) * cells + c] - field[k * cells + c]));
      break;
    }
  }
  return out;
}

// The branches are tried in order and the first match returns; a selector that fits none reaches
// the empty optional at the end.
std::expected<std::optional<std::vector<float>>, std::string> plane_for(Reader& r, const FieldSelector& s,
                                                                        std::size_t cells, std::size_t nz) {
  using R = std::expected<std::optional<std::vector<float>>, std::string>;
  auto fetch = [&](const std::string& name) -> std::expected<std::span<const double>, std::string> {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.get(name));
    return std::span<const double>(*v);
  };
  const VerticalSelector& v = s.vertical;
  if (v.kind == VerticalKind::IsobaricHpa) {
    TESSOR_ASSIGN_OR_RETURN(auto p, fetch("pressure"));
    std::string name;
    // These convert the diagnostic to the stored unit: tc and td go from Celsius to kelvin, and an
    // avo of 12 becomes 1.2e-4.
    double scale = 1.0, offset = 0.0;
    switch (s.field) {
      case CF::GeopotentialHeight:
        name = "height";
        break;
      case CF::Temperature:
        name = "tc";
        offset = 273.15;
        break;
      case CF::Dewpoint:
        name = "td";
        offset = 273.15;
        break;
      case CF::RelativeHumidity:
        name = "rh";
        break;
      case CF::AbsoluteVorticity:
        name = "avo";
        scale = 1e-5;
        break;
      case CF::UWind:
        name = "ua";
        break;
      case CF::VWind:
        name = "va";
        break;
      default:
        return R{std::nullopt};
    }
    TESSOR_ASSIGN_OR_RETURN(auto f, fetch(name));
    return R{at_pressure(f, p, cells, nz, v.value, scale, offset)};
  }
  // Keeps the first cells values, so the variable must hold at least one full plane.
  auto two_d = [&](const std::string& name, double scale = 1.0, double offset = 0.0) -> R {
    TESSOR_ASSIGN_OR_RETURN(auto f, fetch(name));
    return R{to_f32(f.first(cells), scale, offset)};
  };
  const bool hag = v.kind == VerticalKind::HeightAboveGroundMeters;
  if (hag && v.value == 2) {
    // t2 goes through unchanged, while dp2m needs the Celsius offset.
    if (s.field == CF::Temperature) return two_d("t2");
    if (s.field == CF::Dewpoint) return two_d("dp2m", 1.0, 273.15);
    if (s.field == CF::RelativeHumidity) return two_d("rh2m");
  }
  // uvmet10 carries both components in one array: the first cells values are u, the next cells
  // values are v. Speed is formed per cell from the pair, so 3 and 4 give 5.
  if (hag && v.value == 10 && (s.field == CF::UWind || s.field == CF::VWind || s.field == CF::WindSpeed)) {
    TESSOR_ASSIGN_OR_RETURN(auto uv, fetch("uvmet10"));
    if (uv.size() < 2 * cells) return std::unexpected(std::string("uvmet10: short"));
    if (s.field == CF::UWind) return R{to_f32(uv.first(cells))};
    if (s.field == CF::VWind) return R{to_f32(uv.subspan(cells, cells))};
    std::vector<float> speed(cells);
    for (std::size_t i = 0; i < cells; ++i) speed[i] = static_cast<float>(std::hypot(uv[i], uv[cells + i]));
    return R{speed};
  }
  if (hag && v.value == 10 && s.field == CF::WindGust) {
    // The gust is optional: if WSPD10MAX cannot be read, the selector counts as missing. A failed
    // read of PSFC, RAINC or RAINNC ends the fill instead.
    auto g = r.raw("WSPD10MAX");
    if (!g) return R{std::nullopt};
    return R{to_f32(std::span<const double>(*g).first(cells))};
  }
  if (hag && v.value == 1000 && s.field == CF::RadarReflectivity) {
    TESSOR_ASSIGN_OR_RETURN(auto dbz, fetch("dbz"));
    TESSOR_ASSIGN_OR_RETURN(auto h, fetch("height_agl"));
    return R{at_height(dbz, h, cells, nz, 1000.0)};
  }
  // The factor takes hPa to Pa: 1013.25 becomes 101325.
  if (v.kind == VerticalKind::MeanSeaLevel && s.field == CF::PressureReducedToMeanSeaLevel) return two_d("slp", 100.0);
  if (v.kind == VerticalKind::Surface && s.field == CF::GeopotentialHeight) return two_d("terrain");
  if (v.kind == VerticalKind::Surface && s.field == CF::Pressure) {
    TESSOR_ASSIGN_OR_RETURN(auto ps, r.raw("PSFC"));
    return R{to_f32(std::span<const double>(ps).first(cells))};
  }
  if (v.kind == VerticalKind::Surface && s.field == CF::TotalPrecipitation) {
    TESSOR_ASSIGN_OR_RETURN(auto a, r.raw("RAINC"));
    TESSOR_ASSIGN_OR_RETURN(auto b, r.raw("RAINNC"));
    std::vector<float> out(cells);
    for (std::size_t i = 0; i < cells; ++i) out[i] = static_cast<float>(a[i] + b[i]);
    return R{out};
  }
  if (v.kind == VerticalKind::EntireAtmosphere) {
    if (s.field == CF::PrecipitableWater) return two_d("pw");
    if (s.field == CF::CompositeReflectivity) return two_d("maxdbz");
    // The layer number is also the position of the plane inside cloudfrac. -1 marks a field that
    // is not a cloud layer and lets it fall through to the empty optional.
    const int layer = s.field == CF::LowCloudCover      ? 0
                      : s.field == CF::MiddleCloudCover ? 1
                      : s.field == CF::HighCloudCover   ? 2
                                                        : -1;
    if (s.field == CF::TotalCloudCover) {
      // Maximum overlap of the three layer fractions.
      TESSOR_ASSIGN_OR_RETURN(auto cf, fetch("cloudfrac"));
      if (cf.size() < 3 * cells) return std::unexpected(std::string("cloudfrac: short"));
      std::vector<float> out(cells);
      // Layer fractions of 0.2, 0.6 and 0.1 give a total of 0.6, not their sum.
      for (std::size_t i = 0; i < cells; ++i)
        out[i] = static_cast<float>(std::max({cf[i], cf[cells + i], cf[2 * cells + i]}));
      return R{out};
    }
    if (layer >= 0) {
      TESSOR_ASSIGN_OR_RETURN(auto cf, fetch("cloudfrac"));
      if (cf.size() < 3 * cells) return std::unexpected(std::string("cloudfrac: short"));
      return R{to_f32(cf.subspan(static_cast<std::size_t>(layer) * cells, cells))};
    }
  }
  if (v.kind == VerticalKind::HeightAboveGroundLayerMeters && s.field == CF::UpdraftHelicity) return two_d("uhel");
  return R{std::nullopt};
}

}  // namespace

std::vector<FieldSelector> wrf_recipe_selectors() {
  std::vector<FieldSelector> out;
  auto add = [&out](const FieldSelector& s) {
    // Recipes share selectors, and a repeat would put the same key into an hour twice. The search
    // keeps the first occurrence and the order in which selectors turn up.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  for (const std::string& slug : supported_direct_plot_recipes(ModelId::WrfGdex)) {
    auto req = models::plot_recipe_store_requirements(slug);
    if (!req) continue;
    for (const auto& r : *req)
      if (r.selector) add(*r.selector);
  }
  // Below-ground blanking of the isobaric products reads the surface pressure.
  add(FieldSelector::surface(CF::Pressure));
  return out;
}

// Returns the first error met. Hour files written before that point are not removed here.
std::expected<WrfStoreFill, std::string> fill_wrf_store(const std::filesystem::path& wrfout,
                                                        const std::filesystem::path& store_root,
                                                        const std::string& run) {
  auto file = morvent::WrfFile::open(wrfout);
  if (!file) return std::unexpected(file.error().message());
  const morvent::WrfFile& f = **file;
  const std::size_t nx = f.nx, ny = f.ny, nz = f.nz, cells = nx * ny;
  // The coordinates of time 0 serve all hours, so the grid must not move during the run.
  auto lat = morvent::read_var(f, "XLAT", 0);
  auto lon = morvent::read_var(f, "XLONG", 0);
  if (!lat || !lon) return std::unexpected(std::string("no XLAT/XLONG"));
  auto shape = GridShape::create(nx, ny);
  if (!shape) return std::unexpected(shape.error().message());
  auto grid = LatLonGrid::create(*shape, to_f32(std::span<const double>(*lat).first(cells)),
                                 to_f32(std::span<const double>(*lon).first(cells)));
  if (!grid) return std::unexpected(grid.error().message());
  std::optional<GridProjection> projection;
  auto proj = morvent::global_attr_i32(f, "MAP_PROJ");
  // Only this map projection is passed on, with defaults for attributes that cannot be read;
  // otherwise projection stays empty and the grid is described by its coordinates alone.
  if (proj && *proj == 1) {
    projection = LambertConformal{morvent::global_attr_f64(f, "TRUELAT1").value_or(30.0),
                                  morvent::global_attr_f64(f, "TRUELAT2").value_or(60.0),
                                  morvent::global_attr_f64(f, "STAND_LON").value_or(0.0)};
  }
  const std::vector<FieldSelector> wanted = wrf_recipe_selectors();
  WrfStoreFill fill;
  fill.run_dir = store_root / "wrf" / run;
  // Holds indices into wanted. Being a set, it lists a selector that is absent in several hours
  // once, and in the order of wanted.
  std::set<std::size_t> missing;
  for (std::uint64_t t = 0; t < f.nt; ++t) {
    Reader reader{f, t, {}};
    std::vector<SelectedField2D> planes;
    std::vector<std::string> names;
    std::vector<FieldSelector> written;
    planes.reserve(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto p, plane_for(reader, wanted[i], cells, nz));
      if (!p) {
        missing.insert(i);
        continue;
      }
      // planes, names and written grow together, so the same index means the same selector in
      // each.
      planes.push_back(
          SelectedField2D{wanted[i], std::string(wanted[i].native_units()), *grid, std::move(*p), projection});
      names.push_back(wanted[i].key());
      written.push_back(wanted[i]);
    }
    std::vector<sk_store::NamedField2D> fields;
    // fields points into planes, so it is filled only after planes has its final size and must not
    // outlive it.
    for (std::size_t i = 0; i < planes.size(); ++i) fields.emplace_back(names[i], &planes[i]);
    // The derived planes (light recipes and heavy grids) of the hour.
    TESSOR_ASSIGN_OR_RETURN(auto derived, wrf_derived_planes(f, t));
    std::vector<sk_store::DerivedFieldInput> derived_inputs;
    for (const DerivedPlane& d : derived.planes) derived_inputs.push_back({d.name, d.units, d.values});
    // The last argument depends on t and not on the clock, so repeated fills pass the same value.
    auto w = sk_store::write_hour_from_grid_with_derived(store_root, "wrf", run, static_cast<std::uint16_t>(t), *grid,
                                                         projection, fields, derived_inputs, {},
                                                         "skarvel-products-tests", 1700000000 + t);
    if (!w) return std::unexpected(w.error().message());
    fill.hour_files.push_back(w->path);
    fill.written = std::move(written);
  }
  for (std::size_t i : missing) fill.missing.push_back(wanted[i]);
  return fill;
}

}  // namespace skarvel::products::testing
