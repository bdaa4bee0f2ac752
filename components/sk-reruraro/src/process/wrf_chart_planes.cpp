// Only the isobaric chart planes the 2-D viewer's selectors name, with the
// same bracket and interpolation as the sounding volumes.
#include <algorithm>
#include <string>
#include <utility>

#include "morvent/cache.hpp"
#include "morvent/error.hpp"
#include "sk_reruraro/process/wrf_chart_planes.hpp"
#include "sk_reruraro/shared/chart_plane.hpp"

namespace sk_reruraro {

namespace wrf_chart_planes {

// Collects the pressure levels requested for one field, ascending and without repeats: 850, 500,
// 850 gives 500, 850. An empty result means that the field was not asked for, and the builder uses
// that to skip its read.
std::vector<std::uint16_t> levels(const std::vector<skarvel::FieldSelector>& selectors, skarvel::CanonicalField field) {
  std::vector<std::uint16_t> out;
  for (const auto& s : selectors)
    if (s.field == field && s.product.is_default() && s.vertical.kind == skarvel::VerticalKind::IsobaricHpa &&
        s.vertical.value > 0)
      out.push_back(s.vertical.value);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace wrf_chart_planes

namespace {

std::string levels_text(const std::vector<std::uint16_t>& levels) {
  std::string s = "[";
  for (std::size_t i = 0; i < levels.size(); ++i) s += (i ? ", " : "") + std::to_string(levels[i]);
  return s + "]";
}

}  // namespace

// Builds one volume for each requested field, holding just the selected levels. Failures differ in
// weight: a pressure or grid problem ends the build because every field depends on it, a field
// from the table that fails is reported through progress and left out, and a failed wind
// interpolation is returned as an error.
std::expected<std::vector<IsoVolume>, std::string> build_chart_planes(
    const morvent::WrfFile& file, std::size_t timeidx, std::size_t cells,
    const std::vector<skarvel::FieldSelector>& selectors, const IsoProgress& progress) {
  std::vector<IsoVolume> out;
  if (selectors.empty()) return out;
  const auto nz = static_cast<std::size_t>(file.nz), ny = static_cast<std::size_t>(file.ny),
             nx = static_cast<std::size_t>(file.nx);
  std::size_t file_cells = 0;
  // The overflow test comes first because file_cells holds a wrapped product when it fires.
  if (__builtin_mul_overflow(ny, nx, &file_cells) || file_cells != cells)
    return std::unexpected(std::string("WRF chart grid dimensions disagree"));
  if (auto pf = preflight_iso_volume_shape(nz, cells); !pf) return std::unexpected(pf.error());
  auto say = [&](std::string text) {
    if (progress) progress(std::move(text));
  };
  using skarvel::CanonicalField;
  // One scalar field: the selector it answers, the variable to read, and the name and units of the
  // resulting volume.
  struct Row {
    CanonicalField field;
    const char* variable;
    const char* volume;
    const char* units;
  };
  static constexpr Row ROWS[] = {{CanonicalField::Temperature, "temp", "temperature_iso", "K"},
                                 {CanonicalField::Dewpoint, "td", "dewpoint_iso", "K"},
                                 {CanonicalField::GeopotentialHeight, "height", "height_iso", "m"},
                                 {CanonicalField::RelativeHumidity, "rh", "rh_chart_levels", "%"},
                                 {CanonicalField::AbsoluteVorticity, "avo", "avo_chart_levels", "s-1"}};
  const auto u_levels = wrf_chart_planes::levels(selectors, CanonicalField::UWind);
  const auto v_levels = wrf_chart_planes::levels(selectors, CanonicalField::VWind);
  // The reader's cache only serves the reads below from here on: what none
  // of them reuses is let go first.
  std::vector<std::string_view> reads{"pressure"};
  // Must stay in step with the reads further down, since whatever is not listed here is released
  // from the cache. The views point at string literals, so they remain valid.
  for (const auto& row : ROWS)
    if (!wrf_chart_planes::levels(selectors, row.field).empty()) reads.push_back(row.variable);
  if (!u_levels.empty() || !v_levels.empty()) reads.push_back("uvmet");
  // Releasing the cache just saves memory, so a failure here does not stop the build.
  try {
    morvent::release_cache_except(file, timeidx, reads);
  } catch (...) {
  }
  say("Reading pressure for selected 2-D chart planes");
  // The cached pressure itself, not a copy.
  auto pressure_out = read_chart_plane_shared(file, "pressure", timeidx);
  if (!pressure_out) return std::unexpected(pressure_out.error());
  // The returned count is also the length of one wind component and is used to split uvmet below.
  auto count = check_native_3d_output(*pressure_out, "pressure", nz, ny, nx);
  if (!count) return std::unexpected(count.error());
  // Refers to data held by pressure_out, which must therefore outlive every interpolation below.
  const std::vector<double>& pressure = *pressure_out->data;
  // The hPa pressure is held now: the Pa field it may have come from goes.
  try {
    morvent::release_cache_except(file, timeidx, reads);
  } catch (...) {
  }
  for (const auto& row : ROWS) {
    const auto levels = wrf_chart_planes::levels(selectors, row.field);
    if (levels.empty()) continue;
    say("Computing " + std::string(row.variable) + " at selected chart levels " + levels_text(levels) + " hPa");
    auto data = read_chart_plane(file, row.variable, timeidx);
    if (!data) {
      say(data.error());
      continue;
    }
    if (auto n = check_native_3d_output(*data, row.variable, nz, ny, nx); !n) {
      say(n.error());
      continue;
    }
    // td is read in degrees Celsius while the volume is declared in kelvin: 20 becomes 293.15. The
    // other rows need no shift.
    if (row.field == CanonicalField::Dewpoint)
      for (double& v : data->data) v += 273.15;
    // All fields are interpolated against the same pressure volume, which is why each one was
    // first checked for the same nz, ny and nx.
    auto planes = interpolate_field_at_levels(pressure, data->data, nz, cells, levels);
    if (!planes) {
      say(planes.error());
      continue;
    }
    out.push_back(IsoVolume{row.volume, row.units, std::move(*planes)});
  }
  // One read of uvmet serves both components, so a request for either is enough to make it.
  if (!u_levels.empty() || !v_levels.empty()) {
    say("Computing earth-relative winds for selected chart levels");
    auto uv_out = read_chart_plane(file, "uvmet", timeidx);
    auto uv = uv_out ? validate_earth_relative_uvmet(std::move(*uv_out), nz, ny, nx, *count)
                     : std::expected<std::vector<double>, std::string>(std::unexpect, uv_out.error());
    if (!uv) {
      say(uv.error());
    } else {
      const std::span<const double> all(*uv);
      // uvmet holds all of u followed by all of v. With a count of 3000000, u takes elements 0 to
      // 2999999 and v starts at 3000000. The spans look into uv without copying it.
      const std::pair<const std::vector<std::uint16_t>*, std::pair<const char*, std::span<const double>>> winds[] = {
          {&u_levels, {"u_iso", all.first(*count)}}, {&v_levels, {"v_iso", all.subspan(*count)}}};
      for (const auto& [levels, named] : winds) {
        // Both components were read together, but one that no selector names is not interpolated.
        if (levels->empty()) continue;
        auto planes = interpolate_field_at_levels(pressure, named.second, nz, cells, *levels);
        if (!planes) return std::unexpected(planes.error());
        out.push_back(IsoVolume{named.first, "m/s", std::move(*planes)});
      }
    }
  }
  return out;
}

}  // namespace sk_reruraro
