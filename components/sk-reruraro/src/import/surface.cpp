// Wind rotation and destaggering, the derived 2 m moisture fields, the
// precipitation total, pressure units and the canonical surface suite.
#include <bit>
#include <cmath>

#include "base/result.hpp"
#include "base/checked.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "shared/text_util.hpp"

namespace sk_reruraro {
namespace {

using skarvel::CanonicalField;
using skarvel::FieldSelector;

// Written to output cells whose inputs cannot give a value.
constexpr float kMissing = detail::kMissingF32;

// Two planes of one grid: equal nx, ny and value count, else PlaneMismatch.
ImportResult<void> ensure_same_grid(const Plane2D& a, const Plane2D& b) {
  if (a.nx == b.nx && a.ny == b.ny && a.values.size() == b.values.size()) return {};
  return std::unexpected(ImportError::plane_mismatch());
}

// Vapour pressure (Pa) of water-vapour mixing ratio w (kg/kg) at pressure p.
double vapour_pressure(double w, double p) { return w * p / (0.622 + w); }

// Moves a staggered 3D variable to cell centres by averaging the two neighbouring faces. The
// staggered axis has one more point than the mass grid: with nx = 3, the faces 2, 4, 6, 8 become
// 3, 5, 7. along_x picks whether the last or the middle dimension carries the extra point.
ImportResult<std::vector<double>> destagger(const velloq::File& file, std::string_view name, std::size_t time_index,
                                            std::size_t nz, std::size_t ny, std::size_t nx, bool along_x) {
  auto data = read_array_f64_record_or_all(file, name, time_index);
  if (!data) return std::unexpected(std::move(data.error()));
  const auto& shape = data->shape();
  const auto& src = data->values();
  const auto bad = [&] {
    return std::unexpected(
        ImportError::bad_shape(std::string(name), detail::to_u64(std::span<const std::size_t>(shape))));
  };
  // The extra point is added with an overflow check, since a wrapped size could match a wrong
  // shape.
  const auto sx = along_x ? base::checked_add<std::size_t>(nx, 1) : std::optional<std::size_t>(nx);
  const auto sy = along_x ? std::optional<std::size_t>(ny) : base::checked_add<std::size_t>(ny, 1);
  if (!sx || !sy) return bad();
  // Comparing whole vectors also fixes the rank at three and the order at level, y, x.
  if (shape != std::vector<std::size_t>{nz, *sy, *sx}) return bad();
  const auto plane_in = base::checked_mul(*sy, *sx);
  const auto total_in = plane_in ? base::checked_mul(nz, *plane_in) : std::nullopt;
  // The value count must agree with the shape, because the loop below indexes src without bounds
  // checks.
  if (!total_in || *total_in != src.size()) return bad();
  const auto plane_out = base::checked_mul(ny, nx);
  const auto total_out = plane_out ? base::checked_mul(nz, *plane_out) : std::nullopt;
  if (!total_out) return bad();
  std::vector<double> out(*total_out);
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t y = 0; y < ny; ++y) {
      for (std::size_t x = 0; x < nx; ++x) {
        // Input offsets use the staggered strides and the output offset uses the mass-grid ones.
        // For nz = 2, ny = 2, nx = 3 staggered in y, the last cell reads a = (1 * 3 + 1) * 3 + 2 =
        // 14 and b = 17, the last of 18 inputs, and writes slot 11, the last of 12.
        const std::size_t a = (k * *sy + y) * *sx + x;
        const std::size_t b = along_x ? a + 1 : a + *sx;
        out[(k * ny + y) * nx + x] = 0.5 * (src[a] + src[b]);
      }
    }
  }
  return out;
}

}  // namespace

// Turns grid-relative winds into earth-relative ones: east = u cos - v sin, north = u sin + v cos.
// With sin = 1 and cos = 0, the wind (10, 0) becomes (0, 10). An identity rotation returns copies
// of the inputs and never looks at the angle vectors.
ImportResult<std::pair<std::vector<float>, std::vector<float>>> WrfWindRotation::rotate_f32_pair(
    const Plane2D& u, const Plane2D& v) const {
  TESSOR_TRY(ensure_same_grid(u, v));
  if (kind == Kind::Identity) return std::pair{u.values, v.values};
  const std::size_t n = u.values.size();
  // The angles carry no nx or ny, so only their count can be matched to the planes.
  if (sin.size() != n || cos.size() != n) return std::unexpected(ImportError::plane_mismatch());
  std::vector<float> eu(n), ev(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float s = sin[i], c = cos[i], uu = u.values[i], vv = v.values[i];
    // The fused form rounds the first product and the sum together; replacing it with plain
    // arithmetic can change the last bits of the result.
    eu[i] = std::fmaf(uu, c, -(vv * s));
    ev[i] = std::fmaf(uu, s, vv * c);
  }
  return std::pair{std::move(eu), std::move(ev)};
}

// Same rotation for a stack of levels stored one after another, each with `cells` values, all
// sharing one set of angles. The vectors are changed only after every size check has passed, so a
// mismatch leaves them untouched.
ImportResult<void> WrfWindRotation::rotate_f64_levels_in_place(std::vector<double>& u, std::vector<double>& v,
                                                               std::size_t cells) const {
  // The zero test must come first, as the remainder by `cells` is undefined for 0.
  if (cells == 0 || u.size() != v.size() || u.size() % cells != 0)
    return std::unexpected(ImportError::plane_mismatch());
  if (kind == Kind::Identity) return {};
  if (sin.size() != cells || cos.size() != cells) return std::unexpected(ImportError::plane_mismatch());
  for (std::size_t i = 0; i < u.size(); ++i) {
    // With 4 cells, i = 9 is cell 1 of the third level and uses angle 1.
    const std::size_t cell = i % cells;
    // Both components are copied before either is written; otherwise the v line would use the
    // already rotated u.
    const double s = sin[cell], c = cos[cell], uu = u[i], vv = v[i];
    u[i] = std::fma(uu, c, -(vv * s));
    v[i] = std::fma(uu, s, vv * c);
  }
  return {};
}

// Has three outcomes: an error when a read fails, an empty optional when the orientation of the
// grid is not known, and a rotation otherwise. An empty result is not a failure;
// push_canonical_surface_fields then leaves out the wind components and carries on.
ImportResult<std::optional<WrfWindRotation>> read_wrf_wind_rotation(
    const PlaneSource& source, const std::optional<skarvel::GridProjection>& projection, std::size_t cells) {
  auto s = read_first_2d(source, "SINALPHA");
  if (!s) return std::unexpected(std::move(s.error()));
  auto c = read_first_2d(source, "COSALPHA");
  if (!c) return std::unexpected(std::move(c.error()));
  if (!*s && !*c) {
    // Unrotated latitude-longitude and Mercator grids run along the
    // meridians: their winds are earth-relative as they stand.
    if (projection && (std::holds_alternative<skarvel::Geographic>(*projection) ||
                       std::holds_alternative<skarvel::Mercator>(*projection)))
      return std::optional{WrfWindRotation::identity()};
    // With any other projection, or none, the grid may be turned against the meridians, so
    // identity would be a guess.
    return std::optional<WrfWindRotation>{};
  }
  // One of the two alone does not fix the angle, because the sign of the other stays open.
  if (!*s || !*c) return std::optional<WrfWindRotation>{};
  const Plane2D& sp = **s;
  const Plane2D& cp = **c;
  if (sp.nx != cp.nx || sp.ny != cp.ny || sp.values.size() != cells || cp.values.size() != cells)
    return std::optional<WrfWindRotation>{};
  std::vector<float> sin_out(cells), cos_out(cells);
  bool any = false;
  for (std::size_t i = 0; i < cells; ++i) {
    const float sv = sp.values[i], cv = cp.values[i];
    // Dividing by the length makes each pair a unit vector, so the rotation cannot change the wind
    // speed: (0.3, 0.4) has length 0.5 and becomes (0.6, 0.8). The threshold rejects pairs too
    // short to define a direction, such as (0, 0).
    const float norm = std::hypot(sv, cv);
    if (std::isfinite(sv) && std::isfinite(cv) && std::isfinite(norm) && norm > 1e-6f) {
      sin_out[i] = sv / norm;
      cos_out[i] = cv / norm;
      any = true;
    } else {
      sin_out[i] = kMissing;
      cos_out[i] = kMissing;
    }
  }
  // When no cell has a usable angle the rotation counts as unknown rather than as a field of
  // missing values.
  if (!any) return std::optional<WrfWindRotation>{};
  return std::optional{WrfWindRotation::angles(std::move(sin_out), std::move(cos_out))};
}

// Expects the variable as nz, ny, nx + 1 and returns nz * ny * nx values.
ImportResult<std::vector<double>> destagger_x(const velloq::File& file, std::string_view name, std::size_t time_index,
                                              std::size_t nz, std::size_t ny, std::size_t nx) {
  return destagger(file, name, time_index, nz, ny, nx, true);
}

// Expects the variable as nz, ny + 1, nx and returns nz * ny * nx values.
ImportResult<std::vector<double>> destagger_y(const velloq::File& file, std::string_view name, std::size_t time_index,
                                              std::size_t nz, std::size_t ny, std::size_t nx) {
  return destagger(file, name, time_index, nz, ny, nx, false);
}

// Calls `cell` once per grid cell, with a's value first. Missing values are passed through
// unfiltered, so the callback has to handle them, and it must not be an empty std::function.
ImportResult<std::vector<float>> combine_same_grid(const Plane2D& a, const Plane2D& b,
                                                   const std::function<float(float, float)>& cell) {
  TESSOR_TRY(ensure_same_grid(a, b));
  std::vector<float> out(a.values.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = cell(a.values[i], b.values[i]);
  return out;
}

// Gets vapour pressure from mixing ratio and surface pressure, then inverts the saturation formula
// that derive_relative_humidity_percent uses, so the constants of both must stay in step. For w =
// 0.01 and p = 100000 Pa, e is about 1582 Pa, l about 0.951 and the dewpoint about 287.0 K. The
// temperature plane serves only as a grid check; its values are not read and do not cap the
// result.
ImportResult<std::vector<float>> derive_dewpoint_k(const Plane2D& t2, const Plane2D& q2, const Plane2D& psfc) {
  TESSOR_TRY(ensure_same_grid(t2, q2));
  TESSOR_TRY(ensure_same_grid(t2, psfc));
  std::vector<float> out(q2.values.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double w = q2.values[i], p = psfc.values[i];
    // A mixing ratio of zero has no dewpoint, so it gives a missing cell here, whereas the
    // humidity function accepts it and gives 0 %.
    if (!std::isfinite(w) || !std::isfinite(p) || !(w > 0.0) || !(p > 0.0)) {
      out[i] = kMissing;
      continue;
    }
    // The 1 Pa floor keeps the logarithm from running towards minus infinity in very dry air; it
    // limits the dewpoint to about 208.3 K from below.
    const double e = std::max(vapour_pressure(w, p), 1.0);
    const double l = std::log(e / 611.2);
    out[i] = static_cast<float>(243.5 * l / (17.67 - l) + 273.15);
  }
  return out;
}

// Divides the actual vapour pressure by the saturation value at the 2 m temperature. For t =
// 293.15 K, w = 0.01 and p = 100000 Pa, e is about 1582 Pa, es about 2337 Pa and the result about
// 67.7 %.
ImportResult<std::vector<float>> derive_relative_humidity_percent(const Plane2D& t2, const Plane2D& q2,
                                                                  const Plane2D& psfc) {
  TESSOR_TRY(ensure_same_grid(t2, q2));
  TESSOR_TRY(ensure_same_grid(t2, psfc));
  std::vector<float> out(t2.values.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = t2.values[i], w = q2.values[i], p = psfc.values[i];
    if (!std::isfinite(t) || !std::isfinite(w) || !std::isfinite(p) || !(t > 0.0)) {
      out[i] = kMissing;
      continue;
    }
    const double e = vapour_pressure(w, p);
    const double tc = t - 273.15;
    const double es = 611.2 * std::exp(17.67 * tc / (tc + 243.5));
    double rh = 100.0 * e / es;
    // Supersaturated cells are cut to 100 and slightly negative moisture to 0. A NaN ratio, such
    // as 0 / 0 when both pressures are 0, skips the clamp and is stored as NaN.
    if (!std::isnan(rh)) rh = std::clamp(rh, 0.0, 100.0);
    out[i] = static_cast<float>(rh);
  }
  return out;
}

// Adds the precipitation parts cell by cell; rainsh may be null and then adds nothing. If any part
// present is not finite the whole cell is missing, since a partial sum would look like a valid but
// too low total: 2, 3.5 and 0.5 give 6, but 2, NaN and 0.5 give kMissing.
ImportResult<std::vector<float>> combine_precip(const Plane2D& rainc, const Plane2D& rainnc, const Plane2D* rainsh) {
  TESSOR_TRY(ensure_same_grid(rainc, rainnc));
  if (rainsh != nullptr) TESSOR_TRY(ensure_same_grid(rainc, *rainsh));
  std::vector<float> out(rainc.values.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    float sum = 0.0f;
    bool bad = false;
    for (const Plane2D* p : {&rainc, &rainnc, rainsh}) {
      if (p == nullptr) continue;
      const float v = p->values[i];
      if (std::isfinite(v)) {
        sum += v;
      } else {
        bad = true;
      }
    }
    out[i] = bad ? kMissing : sum;
  }
  return out;
}

// Returns the factor that turns a value into pascals. missing_units_scale applies only when there
// is no units text at all, and only if it is finite; text that is present but not recognised gives
// nullopt and does not fall back to it.
std::optional<float> pressure_scale_to_pa(std::optional<std::string_view> units, float missing_units_scale) {
  if (!units) {
    if (std::isfinite(missing_units_scale)) return missing_units_scale;
    return std::nullopt;
  }
  std::string norm;
  // Case, spaces, underscores and hyphens are ignored, so "Milli-Bars" becomes "millibars" and
  // gives 100.
  for (char ch : base::utf8::trim(*units)) {
    if (ch == ' ' || ch == '_' || ch == '-') continue;
    norm.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  for (std::string_view n : {"pa", "pascal", "pascals"})
    if (norm == n) return 1.0f;
  for (std::string_view n : {"hpa", "hectopascal", "hectopascals", "mb", "mbar", "millibar", "millibars"})
    if (norm == n) return 100.0f;
  for (std::string_view n : {"kpa", "kilopascal", "kilopascals"})
    if (norm == n) return 1000.0f;
  return std::nullopt;
}

// Reads a pressure plane and scales it to pascals. An absent variable gives an empty optional, but
// a variable with unknown units is an error, since storing it unscaled could be wrong by a factor
// of 100. source.nc must not be null once a plane has been found.
ImportResult<std::optional<Plane2D>> read_pressure_plane_pa(const PlaneSource& source, std::string_view name,
                                                            float missing_units_scale) {
  auto plane = read_first_2d(source, name);
  // Passes on both a read error and an absent variable unchanged.
  if (!plane || !*plane) return plane;
  const auto units = variable_units(*source.nc, name);
  const auto factor =
      pressure_scale_to_pa(units ? std::optional<std::string_view>(*units) : std::nullopt, missing_units_scale);
  if (!factor) {
    return std::unexpected(
        ImportError::unsupported_pressure_units(std::string(name), units ? *units : std::string("<missing>")));
  }
  if (*factor != 1.0f) {
    // Non-finite cells are left as they are; a finite 1013.25 hPa becomes 101325 Pa.
    for (float& v : (*plane)->values)
      if (std::isfinite(v)) v *= *factor;
  }
  return plane;
}

FieldSelector composite_reflectivity_selector() {
  return FieldSelector::entire_atmosphere(CanonicalField::CompositeReflectivity);
}

FieldSelector reflectivity_1km_selector() { return FieldSelector::height_agl(CanonicalField::RadarReflectivity, 1000); }

// Adds the surface fields to `out` one after another and stops at the first error; fields pushed
// before it stay in `out`. The computed groups are skipped without an error when a required input
// is absent, so a successful return does not mean that every field was written.
ImportResult<void> push_canonical_surface_fields(CanonicalFields& out, const PlaneSource& source,
                                                 const skarvel::LatLonGrid& grid,
                                                 const std::optional<skarvel::GridProjection>& projection) {
  const auto push = [&](std::string_view store, const FieldSelector& sel, std::string_view units,
                        std::vector<float> values) {
    return push_computed(out, grid, projection, store, sel, units, std::move(values));
  };
  if (auto r = push_direct(out, source, grid, projection, "T2", "temperature_2m",
                           FieldSelector::height_agl(CanonicalField::Temperature, 2), "K");
      !r)
    return r;
  {
    // PSFC without units is taken as pascals, while SLP below is taken as hectopascals in the same
    // situation.
    auto psfc = read_pressure_plane_pa(source, "PSFC", 1.0f);
    if (!psfc) return std::unexpected(std::move(psfc.error()));
    if (*psfc) {
      if (auto r = push("surface_pressure", FieldSelector::surface(CanonicalField::Pressure), "Pa",
                        std::move((*psfc)->values));
          !r)
        return r;
    }
  }
  if (auto r = push_direct(out, source, grid, projection, "HGT", "orography",
                           FieldSelector::surface(CanonicalField::GeopotentialHeight), "m");
      !r)
    return r;
  {
    auto slp = read_pressure_plane_pa(source, "SLP", 100.0f);
    if (!slp) return std::unexpected(std::move(slp.error()));
    if (*slp) {
      if (auto r = push("mslp", FieldSelector::mean_sea_level(CanonicalField::PressureReducedToMeanSeaLevel), "Pa",
                        std::move((*slp)->values));
          !r)
        return r;
    }
  }
  if (auto r = push_direct(out, source, grid, projection, "REFD_MAX", "composite_reflectivity",
                           composite_reflectivity_selector(), "dBZ");
      !r)
    return r;
  {
    auto u10 = read_first_2d(source, "U10");
    if (!u10) return std::unexpected(std::move(u10.error()));
    auto v10 = read_first_2d(source, "V10");
    if (!v10) return std::unexpected(std::move(v10.error()));
    if (*u10 && *v10) {
      auto rotation = read_wrf_wind_rotation(source, projection, grid.shape.len());
      if (!rotation) return std::unexpected(std::move(rotation.error()));
      // Without a known rotation the components are left out, because grid-relative values must
      // not be stored as eastward and northward wind.
      if (*rotation) {
        auto earth = (*rotation)->rotate_f32_pair(**u10, **v10);
        if (!earth) return std::unexpected(std::move(earth.error()));
        if (auto r =
                push("u_10m", FieldSelector::height_agl(CanonicalField::UWind, 10), "m/s", std::move(earth->first));
            !r)
          return r;
        if (auto r =
                push("v_10m", FieldSelector::height_agl(CanonicalField::VWind, 10), "m/s", std::move(earth->second));
            !r)
          return r;
      }
      // Speed is taken from the unrotated components and needs no angles, as a rotation keeps the
      // length: (3, 4) gives 5 either way. It is therefore pushed even when u_10m and v_10m are
      // not.
      auto speed = combine_same_grid(**u10, **v10, [](float u, float v) {
        if (!std::isfinite(u) || !std::isfinite(v)) return kMissing;
        return std::sqrt(std::fmaf(u, u, v * v));
      });
      if (!speed) return std::unexpected(std::move(speed.error()));
      if (auto r = push("wind_speed_10m", FieldSelector::height_agl(CanonicalField::WindSpeed, 10), "m/s",
                        std::move(*speed));
          !r)
        return r;
    }
  }
  {
    auto t2 = read_first_2d(source, "T2");
    if (!t2) return std::unexpected(std::move(t2.error()));
    auto q2 = read_first_2d(source, "Q2");
    if (!q2) return std::unexpected(std::move(q2.error()));
    // PSFC is read again because its values were moved into surface_pressure above.
    auto psfc = read_pressure_plane_pa(source, "PSFC", 1.0f);
    if (!psfc) return std::unexpected(std::move(psfc.error()));
    if (*t2 && *q2 && *psfc) {
      auto td = derive_dewpoint_k(**t2, **q2, **psfc);
      if (!td) return std::unexpected(std::move(td.error()));
      if (auto r = push("dewpoint_2m", FieldSelector::height_agl(CanonicalField::Dewpoint, 2), "K", std::move(*td)); !r)
        return r;
      auto rh = derive_relative_humidity_percent(**t2, **q2, **psfc);
      if (!rh) return std::unexpected(std::move(rh.error()));
      if (auto r = push("relative_humidity_2m", FieldSelector::height_agl(CanonicalField::RelativeHumidity, 2), "%",
                        std::move(*rh));
          !r)
        return r;
    }
  }
  {
    auto rainc = read_first_2d(source, "RAINC");
    if (!rainc) return std::unexpected(std::move(rainc.error()));
    auto rainnc = read_first_2d(source, "RAINNC");
    if (!rainnc) return std::unexpected(std::move(rainnc.error()));
    // Both RAINC and RAINNC are required for a total; RAINSH is optional and counts as nothing
    // when absent.
    if (*rainc && *rainnc) {
      auto rainsh = read_first_2d(source, "RAINSH");
      if (!rainsh) return std::unexpected(std::move(rainsh.error()));
      // The pointer refers to the plane held by `rainsh`, which lives until the end of this block.
      auto total = combine_precip(**rainc, **rainnc, *rainsh ? &**rainsh : nullptr);
      if (!total) return std::unexpected(std::move(total.error()));
      if (auto r =
              push("apcp", FieldSelector::surface(CanonicalField::TotalPrecipitation), "kg/m^2", std::move(*total));
          !r)
        return r;
    }
  }
  return {};
}

}  // namespace sk_reruraro
