// The map projection of a WRF file from its global attributes, and digest
// text.
#include <cmath>
#include <limits>

#include "sk_reruraro/import/local_import.hpp"

namespace sk_reruraro {
namespace {

// Converts a double to int32 without the undefined behaviour of an out-of-range cast: NaN becomes
// 0, values past either limit stick to that limit, and the rest drop their fraction, so 1.9 gives
// 1. The 0 for NaN matches no case in wrf_projection, so such a file ends up with no projection.
std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(v));
}

// STAND_LON, else CEN_LON (read only when STAND_LON is absent), else 0.
double central_meridian(const velloq::File& file) {
  if (auto s = global_attr_f64(file, "STAND_LON")) return *s;
  if (auto c = global_attr_f64(file, "CEN_LON")) return *c;
  return 0.0;
}

}  // namespace

// Gives nullopt both for an absent attribute and for one whose value as_f64 cannot turn into a
// number; callers cannot tell the two apart.
std::optional<double> global_attr_f64(const velloq::File& file, std::string_view name) {
  const auto attr = file.attribute(name);
  if (!attr) return std::nullopt;
  return attr->as_f64();
}

bool wrf_polar_uses_south_pole(double truelat1) { return truelat1 < 0.0; }

// Falls back to the first parallel when the second is absent, not finite or beyond 90 degrees
// either way, which leaves a cone with a single standard parallel: (30, 1e20) gives 30. truelat1
// itself is not checked.
double normalize_lambert_truelat2(double truelat1, std::optional<double> truelat2) {
  if (truelat2 && std::isfinite(*truelat2) && std::fabs(*truelat2) <= 90.0) return *truelat2;
  return truelat1;
}

// Unlike the Lambert and polar cases, CEN_LON is not consulted here; without STAND_LON the
// meridian is 0.
double wrf_mercator_central_longitude(std::optional<double> stand_lon) { return stand_lon ? *stand_lon : 0.0; }

// Both attributes absent means unrotated, but only one present does not: (90, none) is false. The
// comparison is exact, so a pole at 89.999 counts as rotated.
bool wrf_latlon_is_unrotated(std::optional<double> pole_lat, std::optional<double> pole_lon) {
  if (!pole_lat && !pole_lon) return true;
  return pole_lat && pole_lon && *pole_lat == 90.0 && *pole_lon == 0.0;
}

// This overload fills missing true latitudes with defaults (30, 60 or 0 by projection) and a
// missing meridian with 0. The WrfFile overload below returns nullopt for Lambert and polar files
// that lack them, so the two can differ on the same incomplete file.
std::optional<skarvel::GridProjection> wrf_projection(const velloq::File& file) {
  const auto map_proj = global_attr_f64(file, "MAP_PROJ");
  if (!map_proj) return std::nullopt;
  switch (saturating_i32(*map_proj)) {
    case 1: {
      const double t1 = global_attr_f64(file, "TRUELAT1").value_or(30.0);
      const double t2 = normalize_lambert_truelat2(t1, global_attr_f64(file, "TRUELAT2"));
      return skarvel::LambertConformal{t1, t2, central_meridian(file)};
    }
    case 2: {
      const double t1 = global_attr_f64(file, "TRUELAT1").value_or(60.0);
      // The sign of the true latitude picks the pole: -60 selects the south, while 60 and 0 select
      // the north.
      return skarvel::PolarStereographic{t1, central_meridian(file), wrf_polar_uses_south_pole(t1)};
    }
    case 3: {
      const double t1 = global_attr_f64(file, "TRUELAT1").value_or(0.0);
      return skarvel::Mercator{t1, wrf_mercator_central_longitude(global_attr_f64(file, "STAND_LON"))};
    }
    case 6: {
      const auto lat = global_attr_f64(file, "POLE_LAT");
      const auto lon = global_attr_f64(file, "POLE_LON");
      if (wrf_latlon_is_unrotated(lat, lon)) return skarvel::Geographic{};
      // A rotated pole has no counterpart in Geographic{}, which is built without pole parameters,
      // so no projection is reported.
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<skarvel::GridProjection> wrf_projection(const morvent::WrfFile& file) {
  // Every read error counts as an absent attribute.
  const auto f64 = [&](std::string_view name) -> std::optional<double> {
    auto v = morvent::global_attr_f64(file, name);
    return v ? std::optional<double>(*v) : std::nullopt;
  };
  // STAND_LON, else CEN_LON (read only when STAND_LON is absent), else none.
  const auto meridian = [&]() -> std::optional<double> {
    if (auto s = f64("STAND_LON")) return s;
    return f64("CEN_LON");
  };
  // Read directly as an integer, so the saturating conversion of the other overload is not needed.
  const auto map_proj = morvent::global_attr_i32(file, "MAP_PROJ");
  if (!map_proj) return std::nullopt;
  switch (*map_proj) {
    case 1: {
      const auto t1 = f64("TRUELAT1");
      // No default latitude here: a guessed parallel would misplace the whole grid, so the
      // projection is dropped instead.
      if (!t1) return std::nullopt;
      const double t2 = normalize_lambert_truelat2(*t1, f64("TRUELAT2"));
      const auto cm = meridian();
      if (!cm) return std::nullopt;
      return skarvel::LambertConformal{*t1, t2, *cm};
    }
    case 2: {
      const auto t1 = f64("TRUELAT1");
      if (!t1) return std::nullopt;
      const auto cm = meridian();
      if (!cm) return std::nullopt;
      return skarvel::PolarStereographic{*t1, *cm, wrf_polar_uses_south_pole(*t1)};
    }
    case 3: {
      const double t1 = f64("TRUELAT1").value_or(0.0);
      return skarvel::Mercator{t1, wrf_mercator_central_longitude(f64("STAND_LON"))};
    }
    case 6:
      if (wrf_latlon_is_unrotated(f64("POLE_LAT"), f64("POLE_LON"))) return skarvel::Geographic{};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string sha256_hex(const base::sha256::Digest& digest) { return base::sha256::to_hex(digest); }

}  // namespace sk_reruraro
