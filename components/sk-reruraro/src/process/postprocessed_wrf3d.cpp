// The hour of a post-processed wrf3d archive: model-level TK/P/Z/QVAPOR and
// staggered winds, unit-normalised, interpolated to isobaric volumes, with
// lowest-model-level approx_* surface substitutes.
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/process/postprocessed_wrf.hpp"
#include "sk_reruraro/process/run.hpp"

namespace sk_reruraro {

namespace {

struct Affine {
  double scale, offset;
};

// `expected` is the wording for unit errors; `lo` and `hi` are inclusive limits in the target
// unit, applied after conversion.
struct KindInfo {
  const char* expected;
  double lo, hi;
};

KindInfo kind_info(PostprocessedUnitKind k) {
  switch (k) {
    case PostprocessedUnitKind::TemperatureKelvin:
      return {"K or degC", 100.0, 450.0};
    case PostprocessedUnitKind::PressurePascal:
      return {"Pa, hPa/mb, or kPa", 1.0, 200000.0};
    case PostprocessedUnitKind::HeightMeter:
      return {"m/gpm or km", -2000.0, 100000.0};
    case PostprocessedUnitKind::MixingRatioKgKg:
      // The lower limit lets slightly negative mixing ratios through, so -0.0005 is kept as it is.
      return {"kg/kg or g/kg", -0.001, 0.2};
    case PostprocessedUnitKind::WindMetersPerSecond:
      return {"m/s or knots", -500.0, 500.0};
  }
  return {"", 0.0, 0.0};
}

struct Read3d {
  std::vector<double> values;
  std::size_t levels = 0;
};

// Checks the horizontal axes but not the level count, because Z may carry one level more than TK;
// the caller compares the counts.
ImportResult<Read3d> read3d(const velloq::File& nc, std::string_view name, std::size_t t, std::size_t ny,
                            std::size_t nx) {
  auto arr = read_array_f64_record_or_all(nc, name, t);
  if (!arr) return std::unexpected(arr.error());
  const auto& shape = arr->shape();
  if (shape.size() != 3 || shape[1] != ny || shape[2] != nx)
    return std::unexpected(
        ImportError::bad_shape(std::string(name), std::vector<std::uint64_t>(shape.begin(), shape.end())));
  // Read before the array is moved from, since `shape` may refer into it.
  const std::size_t levels = shape[0];
  return Read3d{std::move(*arr).into_values(), levels};
}

}  // namespace

// Reduces spelling variants to one token by keeping ASCII letters, digits and slashes: "kg kg-1"
// becomes "kgkg1", "m s-1" becomes "ms1" and "deg C" becomes "degc".
std::string normalized_unit_token(std::string_view units) {
  std::string token;
  for (char ch : units) {
    // isalnum and tolower are undefined for negative char values, hence the cast; the test against
    // 0x80 drops non-ASCII bytes that a locale might call letters.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 && c < 0x80)
      token.push_back(static_cast<char>(std::tolower(c)));
    else if (c == '/')
      token.push_back('/');
  }
  return token;
}

// Returns the scale and offset that lead to the target unit, or nothing for an unknown spelling.
// The kind is part of the match, so "m" is accepted for height but not for wind.
std::optional<std::pair<double, double>> postprocessed_unit_affine(std::string_view units, PostprocessedUnitKind kind) {
  const std::string token = normalized_unit_token(units);
  struct Row {
    PostprocessedUnitKind kind;
    std::initializer_list<std::string_view> tokens;
    double scale, offset;
  };
  using K = PostprocessedUnitKind;
  // Applied as value * scale + offset: 20 degC gives 293.15 K and 850 hPa gives 85000 Pa. Tokens
  // must be written in the normalised form, lower case without spaces or minus signs, or they
  // never match.
  static const Row ROWS[] = {
      {K::TemperatureKelvin, {"k", "kelvin", "kelvins"}, 1, 0},
      {K::TemperatureKelvin,
       {"c", "degc", "degreec", "degreesc", "celsius", "degreecelsius", "degreescelsius"},
       1,
       273.15},
      {K::PressurePascal, {"pa", "pascal", "pascals"}, 1, 0},
      {K::PressurePascal, {"hpa", "hectopascal", "hectopascals", "mb", "mbar", "millibar", "millibars"}, 100, 0},
      {K::PressurePascal, {"kpa", "kilopascal", "kilopascals"}, 1000, 0},
      {K::HeightMeter, {"m", "meter", "meters", "metre", "metres", "gpm"}, 1, 0},
      {K::HeightMeter, {"km", "kilometer", "kilometers", "kilometre", "kilometres"}, 1000, 0},
      {K::MixingRatioKgKg, {"1", "dimensionless", "kg/kg", "kgkg", "kgkg1"}, 1, 0},
      {K::MixingRatioKgKg, {"g/kg", "gkg", "gkg1"}, 0.001, 0},
      {K::WindMetersPerSecond,
       {"m/s", "ms", "ms1", "meterpersecond", "meterspersecond", "metrepersecond", "metrespersecond"},
       1,
       0},
      {K::WindMetersPerSecond, {"kt", "kts", "knot", "knots"}, 0.514444, 0},
  };
  for (const auto& r : ROWS)
    if (r.kind == kind)
      for (auto tk : r.tokens)
        if (tk == token) return std::pair{r.scale, r.offset};
  return std::nullopt;
}

// Converts in place. Missing or unknown units are an error rather than a guess, and they are found
// before any value is touched.
ImportResult<void> normalize_postprocessed_values(const velloq::File& nc, std::string_view name,
                                                  std::vector<double>& values, PostprocessedUnitKind kind) {
  const auto info = kind_info(kind);
  const auto units = variable_units(nc, name);
  if (!units)
    return std::unexpected(ImportError::unsupported_field_units(std::string(name), "<missing>", info.expected));
  const auto affine = postprocessed_unit_affine(*units, kind);
  if (!affine) return std::unexpected(ImportError::unsupported_field_units(std::string(name), *units, info.expected));
  bool plausible = false;
  for (double& v : values) {
    // Fill markers are tested on the stored value, before conversion; -9999 and 1e30 both become
    // NaN.
    if (!std::isfinite(v) || std::fabs(v) >= 1.0e30 || v <= -9998.0) {
      v = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    // One rounding: a unit conversion is a single affine step.
    const double c = std::fma(v, affine->first, affine->second);
    // A value outside the limits is blanked alone and does not fail the field. With degC input, 25
    // becomes 298.15 and stays, while 200 becomes 473.15 and turns into NaN.
    if (c < info.lo || c > info.hi) {
      v = std::numeric_limits<double>::quiet_NaN();
    } else {
      v = c;
      plausible = true;
    }
  }
  // Fails only if not one value survived, which includes an empty field.
  if (!plausible) return std::unexpected(ImportError::no_plausible_values(std::string(name)));
  return {};
}

// Averages each pair of neighbouring interfaces into the layer between them: heights 0, 100 and
// 300 become 50 and 200. The input must hold exactly nz + 1 levels.
ImportResult<void> destagger_z_to_mass_levels(std::vector<double>& values, std::size_t nz, std::size_t cells) {
  std::size_t staggered = 0;
  if (__builtin_mul_overflow(nz + 1, cells, &staggered) || values.size() != staggered)
    return std::unexpected(ImportError::plane_mismatch());
  // Works upwards in place: level k is overwritten only after its last use, and level k + 1 still
  // holds its original value when it is read. Going downwards would average values already
  // averaged.
  for (std::size_t k = 0; k < nz; ++k)
    for (std::size_t c = 0; c < cells; ++c)
      values[k * cells + c] = 0.5 * (values[k * cells + c] + values[(k + 1) * cells + c]);
  // Drops the top interface, which has no layer above it.
  values.resize(nz * cells);
  return {};
}

ImportResult<PostprocessedWrfHour> postprocessed_wrf3d_hour(const velloq::File& nc, const std::filesystem::path& path,
                                                            std::size_t t, bool compute_severe,
                                                            const ImportProgress& progress) {
  auto say = [&](std::string text) {
    if (progress) progress(std::move(text));
  };
  const auto src = PlaneSource::velloq_only(nc, t);
  auto lat = read_first_2d_any(src, {"XLAT", "XLAT_M", "lat", "latitude"});
  if (!lat) return std::unexpected(lat.error());
  auto lon = read_first_2d_any(src, {"XLONG", "XLONG_M", "lon", "longitude"});
  if (!lon) return std::unexpected(lon.error());
  if (lat->nx != lon->nx || lat->ny != lon->ny) return std::unexpected(ImportError::grid_mismatch(path));
  const std::size_t nx = lat->nx, ny = lat->ny;
  std::size_t cells = 0;
  if (__builtin_mul_overflow(nx, ny, &cells)) return std::unexpected(ImportError::bad_shape("grid", {ny, nx}));
  auto shape = skarvel::GridShape::create(nx, ny);
  if (!shape) return std::unexpected(ImportError::from_core(shape.error()));
  auto grid = skarvel::LatLonGrid::create(*shape, std::move(lat->values), std::move(lon->values));
  if (!grid) return std::unexpected(ImportError::from_core(grid.error()));
  const auto projection = wrf_projection(nc);
  const auto tk = nc.variable("TK");
  if (!tk) return std::unexpected(ImportError::missing_any({"TK"}));
  auto full = tk->shape();
  // The full shape is kept for the error text, while this copy loses a leading time axis: [1, 39,
  // ny, nx] becomes [39, ny, nx].
  std::vector<std::size_t> data_shape = full;
  if (!tk->dimensions().empty() && is_time_dimension(tk->dimensions()[0].name())) data_shape.erase(data_shape.begin());
  if (data_shape.size() != 3 || data_shape[1] != ny || data_shape[2] != nx)
    return std::unexpected(ImportError::bad_shape("TK", std::vector<std::uint64_t>(full.begin(), full.end())));
  const std::size_t nz = data_shape[0];
  // Runs before the large arrays are read, so a volume it refuses costs no reading.
  if (auto pf = preflight_iso_volume_shape(nz, cells); !pf)
    return std::unexpected(ImportError::postprocessed_volume(pf.error()));
  say("reading post-processed 3D fields (TK/P/Z/QVAPOR)");
  std::array<Read3d, 4> f;
  const char* names[] = {"TK", "P", "Z", "QVAPOR"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto r = read3d(nc, names[i], t, ny, nx);
    if (!r) return std::unexpected(r.error());
    f[i] = std::move(*r);
  }
  if (f[0].levels != nz) return std::unexpected(ImportError::bad_shape("TK", {nz, ny, nx}));
  // Z with one extra level sits on layer interfaces and is brought to the nz mass levels here;
  // otherwise the size check below would reject it.
  if (f[2].levels == nz + 1)
    if (auto d = destagger_z_to_mass_levels(f[2].values, nz, cells); !d) return std::unexpected(d.error());
  std::size_t expected = 0;
  // An overflow is turned into 0, which the loop below refuses along with an empty volume.
  if (__builtin_mul_overflow(nz, cells, &expected)) expected = 0;
  for (const auto& b : f)
    if (expected == 0 || b.values.size() != expected) return std::unexpected(ImportError::plane_mismatch());
  using K = PostprocessedUnitKind;
  // Runs parallel to `names` and `f`; the three must keep the same order, or a field is converted
  // by the rules of another.
  const K kinds[] = {K::TemperatureKelvin, K::PressurePascal, K::HeightMeter, K::MixingRatioKgKg};
  for (std::size_t i = 0; i < 4; ++i)
    if (auto n = normalize_postprocessed_values(nc, names[i], f[i].values, kinds[i]); !n)
      return std::unexpected(n.error());
  say("destaggering U/V winds to mass points");
  auto u = destagger_x(nc, "U", t, nz, ny, nx);
  if (!u) return std::unexpected(u.error());
  auto v = destagger_y(nc, "V", t, nz, ny, nx);
  if (!v) return std::unexpected(v.error());
  if (auto n = normalize_postprocessed_values(nc, "U", *u, K::WindMetersPerSecond); !n)
    return std::unexpected(n.error());
  if (auto n = normalize_postprocessed_values(nc, "V", *v, K::WindMetersPerSecond); !n)
    return std::unexpected(n.error());
  // An error ends the hour, but an empty result only means that the winds can't be rotated, and
  // the import goes on without them.
  auto rotation = read_wrf_wind_rotation(src, projection, cells);
  if (!rotation) return std::unexpected(rotation.error());
  bool earth_relative = false;
  if (*rotation) {
    say("rotating U/V winds to earth-relative components");
    // Both components go in together, because each rotated one is a mix of the two.
    if (auto r = (*rotation)->rotate_f64_levels_in_place(*u, *v, cells); !r) return std::unexpected(r.error());
    earth_relative = true;
  } else {
    say("SINALPHA/COSALPHA unavailable for projected grid; withholding canonical wind vectors");
  }
  // Pressure is needed in both units: hPa for the interpolation and the severe suite, Pa for the
  // dewpoint and the suite.
  const auto p_hpa = pascals_to_hpa(f[1].values);
  const auto td_k = dewpoint_k_from_q_p(f[3].values, f[1].values);
  auto interp = try_interpolate_iso_volumes(p_hpa, f[0].values, td_k, f[2].values, *u, *v, nz, cells, progress);
  if (!interp) return std::unexpected(ImportError::postprocessed_volume(interp.error()));
  PostprocessedWrfHour hour;
  // Wind volumes still in grid-relative components are left out, so the stored ones are
  // earth-relative.
  for (auto& vol : interp->volumes)
    if (earth_relative || (vol.name != "u_iso" && vol.name != "v_iso")) hour.volumes.push_back(std::move(vol));
  using skarvel::CanonicalField;
  struct Sub {
    const char* name;
    CanonicalField field;
    const char* units;
    // Points into the interpolation result without owning it; the loop below moves the vector out,
    // so each can be used only once.
    std::vector<float>* values;
    bool wind;
  };
  auto& s = interp->surface;
  Sub subs[] = {{"approx_surface_pressure", CanonicalField::Pressure, "Pa", &s.surface_pressure_pa, false},
                {"approx_temperature_2m", CanonicalField::Temperature, "K", &s.temperature_2m_k, false},
                {"approx_dewpoint_2m", CanonicalField::Dewpoint, "K", &s.dewpoint_2m_k, false},
                {"approx_u_10m", CanonicalField::UWind, "m/s", &s.u_10m, true},
                {"approx_v_10m", CanonicalField::VWind, "m/s", &s.v_10m, true}};
  for (auto& sub : subs) {
    if (sub.wind && !earth_relative) continue;
    if (auto r = push_computed(hour.canonical, *grid, projection, sub.name, skarvel::FieldSelector::surface(sub.field),
                               sub.units, std::move(*sub.values));
        !r)
      return std::unexpected(r.error());
  }
  // A light import returns here with `severe` left empty.
  if (!compute_severe) {
    say("skipping approximate post-processed severe suite (light import)");
    return hour;
  }
  // The suite works on the reader's own buffers: the lowest TK level stays in
  // kelvin as the surface parcel temperature, TK becomes degrees C, and Z
  // becomes height above the lowest level (top down, so level 0 goes last).
  std::vector<double> t2_k(f[0].values.begin(), f[0].values.begin() + static_cast<std::ptrdiff_t>(cells));
  for (double& v : f[0].values) v -= 273.15;
  auto& z = f[2].values;
  // With a lowest level at 200 m and the next at 500 m, the upper one becomes 300 and then the
  // lowest becomes 0. Starting from the bottom would set the lowest to 0 first and leave the
  // others unchanged. The decrement inside the test lets the unsigned index reach 0 without
  // wrapping.
  for (std::size_t k = nz; k-- > 0;)
    for (std::size_t c = 0; c < cells; ++c) z[k * cells + c] -= z[c];
  SevereInputs in;
  in.nx = nx;
  in.ny = ny;
  in.nz = nz;
  in.cells = cells;
  in.pressure_pa = f[1].values;
  in.pressure_hpa = p_hpa;
  in.temperature_c = f[0].values;
  in.qvapor = f[3].values;
  in.height_agl_m = z;
  in.u_ms = *u;
  in.v_ms = *v;
  // The first `cells` values are the lowest model level, which stands in for surface pressure here
  // and for surface humidity below.
  in.psfc_pa = std::span<const double>(f[1].values).first(cells);
  in.t2_k = t2_k;
  in.q2_kgkg = std::span<const double>(f[3].values).first(cells);
  // Kernel errors arrive as exceptions from the suite; once isolated they become a message, and
  // the hour keeps its volumes and canonical fields.
  auto suite =
      isolate_panics("post-processed severe suite", [&]() -> std::expected<std::vector<SevereField>, std::string> {
        // The rotation flag decides whether helicity, shear and the composites are computed, since
        // they depend on the winds.
        return postproc_severe::compute(in, earth_relative, progress);
      });
  // An empty list also counts as success, for instance when the column has too few levels for the
  // suite.
  if (suite)
    hour.severe = std::move(*suite);
  else
    say("severe suite skipped: " + suite.error());
  return hour;
}

}  // namespace sk_reruraro
