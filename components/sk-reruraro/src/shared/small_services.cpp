// Mesh reductions and conversions, ring shifts, the equilibrium-level column
// and hour keys.
#include "sk_reruraro/shared/small_services.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "morvent/met/composite.hpp"
#include "morvent/met/thermo.hpp"

namespace sk_reruraro {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

template <class Fold>
std::vector<double> column_fold(std::span<const double> values, std::size_t levels, CellRange cells, double start,
                                Fold fold) {
  std::vector<double> out;
  if (cells.end <= cells.begin) return out;
  out.reserve(cells.end - cells.begin);
  for (std::size_t c = cells.begin; c < cells.end; ++c) {
    double acc = start;
    for (std::size_t k = 0; k < levels; ++k) {
      const std::size_t i = c * levels + k;
      if (i >= values.size()) break;
      const double v = values[i];
      if (!std::isnan(v)) acc = fold(acc, v);
    }
    out.push_back(acc);
  }
  return out;
}

}  // namespace

std::vector<double> mesh_level_values(std::span<const double> values, std::size_t levels, CellRange cells,
                                      std::size_t level_k) {
  std::vector<double> out;
  if (cells.end <= cells.begin) return out;
  out.reserve(cells.end - cells.begin);
  for (std::size_t c = cells.begin; c < cells.end; ++c) {
    const std::size_t i = c * levels + level_k - 1;
    out.push_back(level_k >= 1 && i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN());
  }
  return out;
}

std::vector<double> mesh_column_max(std::span<const double> values, std::size_t levels, CellRange cells) {
  return column_fold(values, levels, cells, -std::numeric_limits<double>::infinity(),
                     [](double a, double v) { return v > a ? v : a; });
}

std::vector<double> mesh_column_min(std::span<const double> values, std::size_t levels, CellRange cells) {
  return column_fold(values, levels, cells, std::numeric_limits<double>::infinity(),
                     [](double a, double v) { return v < a ? v : a; });
}

std::vector<float> cell_latitudes_deg(std::span<const double> lat_rad) {
  std::vector<float> out(lat_rad.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(lat_rad[i] * kDegreesPerRadian);
  return out;
}

std::vector<float> cell_longitudes_deg(std::span<const double> lon_rad) {
  std::vector<float> out(lon_rad.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    double d = std::fmod(lon_rad[i] * kDegreesPerRadian, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    out[i] = static_cast<float>(d);
  }
  return out;
}

Ring shift_ring_east(const Ring& ring) {
  Ring out;
  out.reserve(ring.size());
  for (const auto& [lat, lon] : ring) out.emplace_back(lat, lon + 360.0);
  return out;
}

Ring shift_ring_west(const Ring& ring) {
  Ring out;
  out.reserve(ring.size());
  for (const auto& [lat, lon] : ring) out.emplace_back(lat, lon - 360.0);
  return out;
}

void ElScratch::reserve(std::size_t nz) {
  for (auto* v : {&pressure, &temperature, &dewpoint, &height}) v->reserve(nz);
  for (auto* v : {&parcel_pressure, &parcel_temperature, &parcel_dewpoint}) v->reserve(nz + 1);
}

double column_el_height(ElScratch& s, const SevereInputs& in, std::size_t ij) {
  for (auto* v : {&s.pressure, &s.temperature, &s.dewpoint, &s.height, &s.parcel_pressure, &s.parcel_temperature,
                  &s.parcel_dewpoint})
    v->clear();
  for (std::size_t k = 0; k < in.nz; ++k) {
    const std::size_t i = k * in.cells + ij;
    const double p = in.pressure_hpa[i];
    s.pressure.push_back(p);
    s.temperature.push_back(in.temperature_c[i]);
    s.dewpoint.push_back(morvent::met::composite::dewpoint_from_q(in.qvapor[i], p));
    s.height.push_back(in.height_agl_m[i]);
  }
  const double pp = in.psfc_pa[ij] / 100.0;
  const double pt = in.t2_k[ij] - 273.15;
  double pd = morvent::met::composite::dewpoint_from_q(in.q2_kgkg[ij], pp);
  if (std::isnan(pd) || pd > pt) pd = pt;
  s.parcel_pressure.push_back(pp);
  s.parcel_temperature.push_back(pt);
  s.parcel_dewpoint.push_back(pd);
  for (std::size_t k = 0; k < in.nz; ++k) {
    if (s.pressure[k] < pp) {
      s.parcel_pressure.push_back(s.pressure[k]);
      s.parcel_temperature.push_back(s.temperature[k]);
      s.parcel_dewpoint.push_back(s.dewpoint[k]);
    }
  }
  // A parcel without an equilibrium level has no EL height: missing, never
  // a height at the ground.
  if (s.parcel_pressure.size() < 2) return std::numeric_limits<double>::quiet_NaN();
  const auto el = morvent::met::thermo::el(s.parcel_pressure, s.parcel_temperature, s.parcel_dewpoint);
  if (!el || !(el->first > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return morvent::met::thermo::get_height_at_pres(el->first, s.pressure, s.height);
}

std::vector<double> heavy_pressure_levels(std::span<const std::uint16_t> levels, std::span<const std::size_t> order) {
  std::vector<double> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(static_cast<double>(levels[i]));
  return out;
}

std::string severe_suite_thread_name(std::uint64_t index) { return "postproc-severe-" + std::to_string(index); }

std::optional<std::uint16_t> parse_hour_key(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace sk_reruraro
