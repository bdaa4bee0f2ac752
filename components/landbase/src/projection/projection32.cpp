// Single-precision projections. Every step is binary32 with
// round-to-nearest-even; the polynomial steps are fused where written with
// std::fma.
#include "landbase/projection32.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace landbase {

namespace {

constexpr float kDeg32 = 0.0174532924f;
constexpr float kRad32 = 57.2957802f;
constexpr float kEarth32 = 6370000.0f;

float pow_sq(float v, float p) { return p == 2.0f ? v * v : std::pow(v, p); }

float wrap32(float v) {
  if (v > 180.0f) v -= 360.0f;
  if (v < -180.0f) v += 360.0f;
  return v;
}

// r is what remains after removing n quarter turns; sin32 and cos32 use the low two bits of n to
// choose the polynomial and the sign.
struct Reduced {
  float r;
  std::int32_t n;
};

Reduced reduce(float v) {
  // Adding 1.5 * 2^23 pushes the sum to where neighbouring floats are 1 apart, so it rounds to a
  // whole number, and subtracting the constant leaves that number. For v = 2 the product is about
  // 1.273 and k is 1.
  const float k = std::fma(v, 0.636619747f, 12582912.0f) - 12582912.0f;
  // Half of pi is taken off in three parts of falling size, because a single float cannot hold
  // enough digits. The fused steps keep each product from being rounded on its own, so their order
  // must stay: v = 2 leaves r of about 0.4292.
  float r = std::fma(k, -1.57079601f, v);
  r = std::fma(k, -3.13916473e-07f, r);
  r = std::fma(k, -5.39030253e-15f, r);
  std::int32_t n = 0;
  // Converting NaN or an out-of-range float to an integer is undefined, so those cases are settled
  // before the cast. 2147483520 is the largest float below 2^31.
  if (std::isnan(k)) {
    n = 0;
  } else if (k > 2147483520.0f) {
    n = 2147483647;
  } else if (k < -2147483648.0f) {
    n = std::numeric_limits<std::int32_t>::min();
  } else {
    n = static_cast<std::int32_t>(k);
  }
  return {r, n};
}

// Takes the square of the remainder, as the cosine is even. It is accurate only for the small
// remainders that reduce produces.
float cos_poly(float s) {
  const float cp = std::fma(std::fma(std::fma(s, 2.43722661e-05f, -0.00138865202f), s, 0.0416666195f), s, -0.5f);
  return std::fma(cp, s, 1.0f);
}

// Ends by adding r to r times a small correction, so the leading term enters unrounded.
float sin_poly(float r, float s) {
  const float sp = std::fma(
      std::fma(std::fma(std::fma(s, 2.84040971e-06f, -0.000198564914f), s, 0.0083333971f), s, -0.166666672f), s, 0.0f);
  return std::fma(sp, r, r);
}

float next_up(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }
float next_down(float v) { return std::nextafter(v, -std::numeric_limits<float>::infinity()); }

}  // namespace

// An odd quadrant swaps sine for cosine, and bit 1 of n flips the sign. For v = 2, n is 1 and the
// cosine of 0.4292 gives about 0.9093.
float sin32(float v) {
  if (std::isnan(v)) return v;
  // With larger arguments k grows and the split subtraction in reduce loses accuracy, so the
  // library function takes over; it handles infinities too.
  if (std::fabs(v) > 117435.9921875f) return std::sin(v);
  const auto [r, n] = reduce(v);
  const float s = r * r;
  float out = (n & 1) ? cos_poly(s) : sin_poly(r, s);
  if (n & 2) out = -out;
  return out;
}

float cos32(float v) {
  if (std::isnan(v)) return v;
  if (std::fabs(v) > 71476.0625f) return std::cos(v);
  const auto [r, n] = reduce(v);
  const float s = r * r;
  float out = (n & 1) ? sin_poly(r, s) : cos_poly(s);
  // The cosine is negative in quadrants 1 and 2, which are those where n + 1 has bit 1 set.
  // Unsigned arithmetic keeps the addition defined at the largest n and right for negative n.
  if ((static_cast<std::uint32_t>(n) + 1u) & 2u) out = -out;
  return out;
}

// Writes v as k * ln 2 + r, approximates exp(r) by the quotient p / q and then multiplies by 2^k
// through the exponent bits. The early returns keep k in a range those bits can take.
float exp32(float v) {
  if (std::isnan(v)) return v;
  if (v >= 88.7228394f) return std::numeric_limits<float>::infinity();
  if (v <= -103.972084f) return 0.0f;
  const float k = std::fma(v, 1.44269502f, 12582912.0f) - 12582912.0f;
  float r = std::fma(k, -0.693145752f, v);
  r = std::fma(k, -1.42860677e-06f, r);
  const float p = std::fma(
      std::fma(std::fma(std::fma(std::fma(r, 0.00050827628f, 0.00675789686f), r, 0.0511451215f), r, 0.247361541f), r,
               0.72576648f),
      r, 1.0f);
  const float q = std::fma(std::fma(r, 0.0215950944f, -0.27423355f), r, 1.0f);
  const float y = p / q;
  const auto ki = static_cast<std::int32_t>(k);
  auto add_exponent = [](float f, std::int32_t e) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits + (static_cast<std::uint32_t>(e) << 23)));
  };
  // Adding to the exponent field is valid only while the result is a normal float. Smaller results
  // are first scaled by 2^-125 and then divided by the remaining power of two, so the division
  // does the subnormal rounding: for ki = -130 the divisor is 32.
  if (ki > -125) return add_exponent(y, ki);
  const float scaled = add_exponent(y, -125);
  return scaled / std::ldexp(1.0f, -(ki + 125));
}

float log32(float v) {
  if (std::isnan(v)) return v;
  if (v == std::numeric_limits<float>::infinity()) return v;
  if (v == 0.0f) return -std::numeric_limits<float>::infinity();
  if (v < 0.0f) return std::numeric_limits<float>::quiet_NaN();
  int adjust = 0;
  // Subnormal inputs are multiplied by 2^100 so that they carry a full mantissa, and adjust takes
  // the 100 off the exponent again.
  if (v < 1.17549435e-38f) {
    v *= 1.2676506e+30f;
    adjust = -100;
  }
  int e = 0;
  float m = std::frexp(v, &e);
  e += adjust;
  float f = 0;
  // frexp returns m in 0.5 to 1. Doubling the lower part keeps f between about -0.29 and 0.41,
  // where the quotient is accurate. For v = 8, m = 0.5 and e = 4 become f = 0 and e = 3, giving 3
  // * 0.693147 = 2.0794.
  if (m > 0.707106769f) {
    f = m - 1.0f;
  } else {
    e -= 1;
    f = 2.0f * m - 1.0f;
  }
  const float p = std::fma(
      std::fma(std::fma(std::fma(std::fma(f, 0.0258997921f, 0.380883783f), f, 1.48000062f), f, 2.11267757f), f, 1.0f),
      f, 0.0f);
  const float q =
      std::fma(std::fma(std::fma(std::fma(std::fma(f, 0.00587509526f, 0.154647633f), f, 0.986494303f), f, 2.45300603f),
                        f, 2.61267757f),
               f, 1.0f);
  return std::fma(static_cast<float>(e), 0.693147182f, p / q);
}

namespace {

// Follows lambert_setup step for step, but narrows the spec to binary32 before any arithmetic.
// Regrouping an expression would change the rounding and so the resulting bits.
Lambert32 lambert32(const GridSpec& s) {
  Lambert32 l{};
  const float tl1 = static_cast<float>(s.truelat1);
  const float tl2 = static_cast<float>(s.truelat2);
  const float ref_lat = static_cast<float>(s.ref_lat);
  const float ref_lon = static_cast<float>(s.ref_lon);
  const float stand_lon = static_cast<float>(s.stand_lon);
  const float dx = static_cast<float>(s.dx);
  const float kx = static_cast<float>(s.known_x);
  const float ky = static_cast<float>(s.known_y);
  const float h = tl1 < 0 ? -1.0f : 1.0f;
  l.hemisphere = h;
  l.truelat1 = tl1;
  l.truelat2 = tl2;
  l.stand_lon = stand_lon;
  // The difference is taken in double precision, so the subtraction adds no binary32 rounding to
  // the choice of formula.
  if (std::fabs(static_cast<double>(tl1) - static_cast<double>(tl2)) > 0.1) {
    l.cone = (std::log10(cos32(tl1 * kDeg32)) - std::log10(cos32(tl2 * kDeg32))) /
             (std::log10(std::tan((45.0f - std::fabs(tl1) * 0.5f) * kDeg32)) -
              std::log10(std::tan((45.0f - std::fabs(tl2) * 0.5f) * kDeg32)));
  } else {
    l.cone = sin32(std::fabs(tl1) * kDeg32);
  }
  float t = std::tan((90.0f * h - ref_lat) * kDeg32 * 0.5f) / std::tan((90.0f * h - tl1) * kDeg32 * 0.5f);
  t = pow_sq(t, l.cone);
  const float deltalon = wrap32(ref_lon - stand_lon);
  l.radius_cells = kEarth32 / dx;
  l.ref_span = cos32(tl1 * kDeg32) * l.radius_cells / l.cone * t;
  const float arg = deltalon * l.cone * kDeg32;
  l.pole_x = kx * h - h * l.ref_span * sin32(arg);
  l.pole_y = cos32(arg) * l.ref_span + ky * h;
  return l;
}

Mercator32 mercator32(const GridSpec& s) {
  Mercator32 m{};
  m.ref_lat = static_cast<float>(s.ref_lat);
  m.ref_lon = static_cast<float>(s.ref_lon);
  m.known_x = static_cast<float>(s.known_x);
  m.known_y = static_cast<float>(s.known_y);
  const float tl1 = static_cast<float>(s.truelat1);
  const float dx = static_cast<float>(s.dx);
  m.lon_step = dx / (cos32(tl1 * kDeg32) * kEarth32);
  m.ref_span = s.ref_lat == 0.0 ? 0.0f : log32(std::tan((90.0f + m.ref_lat) * kDeg32 * 0.5f)) / m.lon_step;
  return m;
}

// Stores true_scale, which both polar conversions reuse rather than deriving it again from
// truelat1.
Polar32 polar32(const GridSpec& s) {
  Polar32 p{};
  const float tl1 = static_cast<float>(s.truelat1);
  const float ref_lat = static_cast<float>(s.ref_lat);
  const float ref_lon = static_cast<float>(s.ref_lon);
  const float dx = static_cast<float>(s.dx);
  const float kx = static_cast<float>(s.known_x);
  const float ky = static_cast<float>(s.known_y);
  const float h = tl1 < 0 ? -1.0f : 1.0f;
  p.hemisphere = h;
  p.truelat1 = tl1;
  p.stand_lon = static_cast<float>(s.stand_lon);
  p.radius_cells = kEarth32 / dx;
  p.true_scale = sin32(tl1 * kDeg32) * h + 1.0f;
  p.ref_span = cos32(ref_lat * kDeg32) * p.radius_cells * p.true_scale / (sin32(ref_lat * kDeg32) * h + 1.0f);
  const float alo = (ref_lon - (90.0f + p.stand_lon)) * kDeg32;
  p.pole_x = kx - cos32(alo) * p.ref_span;
  p.pole_y = ky - h * p.ref_span * sin32(alo);
  return p;
}

// Here too the pole is held in coordinates multiplied by h, so x and y take that factor first.
std::pair<float, float> to_lat_lon(const Lambert32& l, float x, float y) {
  const float h = l.hemisphere;
  const float chi1 = (90.0f - h * l.truelat1) * kDeg32;
  const float chi2 = (90.0f - h * l.truelat2) * kDeg32;
  const float xx = x * h - l.pole_x;
  const float yy = l.pole_y - y * h;
  const float r2 = yy * yy + xx * xx;
  const float r = std::sqrt(r2) / l.radius_cells;
  float lon = std::fmod(l.stand_lon + std::atan2(h * xx, yy) * kRad32 / l.cone + 360.0f, 360.0f);
  if (lon == 0.0f) lon = 0.0f;
  if (lon < 0.0f) lon += 360.0f;
  float q = chi1 == chi2 ? r / std::tan(chi1) : r * l.cone / sin32(chi1);
  q = pow_sq(q, 1.0f / l.cone);
  float lat = r2 == 0.0f ? 90.0f : 2.0f * std::atan(std::tan(0.5f * chi1) * q) * (-kRad32) + 90.0f;
  lat = lat * h;
  // The latitude is moved by two adjacent floats, up in the north and down in the south. Near 45
  // degrees that is about 7.6e-6 degrees. to_grid has no matching step, so a round trip is not
  // exact to the bit.
  if (h > 0) {
    lat = next_up(next_up(lat));
  } else {
    lat = next_down(next_down(lat));
  }
  if (lon > 180.0f) lon -= 360.0f;
  return {lat, lon};
}

// Must stay the inverse of the Mercator to_grid: ref_span is added here before the exponential and
// subtracted there after the logarithm.
std::pair<float, float> to_lat_lon(const Mercator32& m, float x, float y) {
  const float lat = 2.0f * std::atan(exp32((y + m.ref_span - m.known_y) * m.lon_step)) * kRad32 - 90.0f;
  const float lon = wrap32(m.lon_step * (x - m.known_x) * kRad32 + m.ref_lon);
  return {lat, lon};
}

std::pair<float, float> to_lat_lon(const Polar32& p, float x, float y) {
  const float h = p.hemisphere;
  const float reflon = p.stand_lon + 90.0f;
  const float xx = x - p.pole_x;
  const float yy = (y - p.pole_y) * h;
  const float r2 = yy * yy + xx * xx;
  float lat = 0;
  float lon = 0;
  // Avoids dividing zero by zero at the pole, where the reference meridian stands in for the
  // longitude.
  if (r2 == 0.0f) {
    lat = h * 90.0f;
    lon = reflon;
  } else {
    const float gi = p.radius_cells * p.true_scale;
    const float gi2 = gi * gi;
    lat = (h * kRad32) * std::asin((gi2 - r2) / (gi2 + r2));
    const float a = std::acos(xx / std::sqrt(r2)) * kRad32;
    lon = yy > 0.0f ? reflon + a : reflon - a;
  }
  return {lat, wrap32(lon)};
}

// Repeats the span formula of lambert32, so at the reference point rm comes out as ref_span, apart
// from rounding.
std::pair<float, float> to_grid(const Lambert32& l, float lat, float lon) {
  const float h = l.hemisphere;
  const float deltalon = wrap32(lon - l.stand_lon);
  float t = std::tan((90.0f * h - lat) * kDeg32 * 0.5f) / std::tan((90.0f * h - l.truelat1) * kDeg32 * 0.5f);
  t = pow_sq(t, l.cone);
  const float rm = cos32(l.truelat1 * kDeg32) * l.radius_cells / l.cone * t;
  const float arg = deltalon * l.cone * kDeg32;
  return {(l.pole_x + h * rm * sin32(arg)) * h, (l.pole_y - rm * cos32(arg)) * h};
}

std::pair<float, float> to_grid(const Mercator32& m, float lat, float lon) {
  float deltalon = lon - m.ref_lon;
  if (deltalon < -180.0f) deltalon += 360.0f;
  if (deltalon > 180.0f) deltalon -= 360.0f;
  const float x = m.known_x + deltalon / (m.lon_step * kRad32);
  const float y = m.known_y + log32(std::tan((lat + 90.0f) * kDeg32 * 0.5f)) / m.lon_step - m.ref_span;
  return {x, y};
}

std::pair<float, float> to_grid(const Polar32& p, float lat, float lon) {
  const float h = p.hemisphere;
  const float reflon = p.stand_lon + 90.0f;
  const float rm = p.radius_cells * cos32(lat * kDeg32) * p.true_scale / (1.0f + h * sin32(lat * kDeg32));
  const float alo = (lon - reflon) * kDeg32;
  return {p.pole_x + rm * cos32(alo), p.pole_y + h * rm * sin32(alo)};
}

}  // namespace

// The projection constants are those of the root, so window offsets are added before projecting.
// std::visit picks the overload for the stored projection.
std::pair<float, float> Projection32::grid_to_lat_lon(float x, float y) const {
  if (translated) {
    x = x + static_cast<float>(di);
    y = y + static_cast<float>(dj);
  }
  return std::visit([&](const auto& k) { return to_lat_lon(k, x, y); }, kind);
}

// The offsets come off after projecting, mirroring grid_to_lat_lon.
std::pair<float, float> Projection32::lat_lon_to_grid(float lat, float lon) const {
  auto [x, y] = std::visit([&](const auto& k) { return to_grid(k, lat, lon); }, kind);
  if (translated) {
    x = x - static_cast<float>(di);
    y = y - static_cast<float>(dj);
  }
  return {x, y};
}

// Replaces constants that piled up binary32 rounding with the double-precision ones, each rounded
// once. The Lambert cone and the polar true_scale keep their single-precision values. If grid
// holds a different projection, nothing changes.
void Projection32::refine(const ModelGrid& grid) {
  // A translated projection carries the root's pole and scale, so the values must come from the
  // parent; the window's own pole is shifted by the offset, which would then be applied twice.
  const ModelGrid& g = (translated && grid.window) ? *grid.window->parent : grid;
  if (auto* l = std::get_if<Lambert32>(&kind)) {
    if (const auto* p = std::get_if<LambertGrid>(&g.projection)) {
      l->radius_cells = static_cast<float>(p->radius_cells);
      l->pole_x = static_cast<float>(p->pole_x);
      l->pole_y = static_cast<float>(p->pole_y);
    }
  } else if (auto* m = std::get_if<Mercator32>(&kind)) {
    if (const auto* p = std::get_if<MercatorGrid>(&g.projection)) {
      m->lon_step = static_cast<float>(p->lon_step);
      m->ref_span = static_cast<float>(p->ref_span);
    }
  } else if (auto* o = std::get_if<Polar32>(&kind)) {
    if (const auto* p = std::get_if<PolarStereoGrid>(&g.projection)) {
      o->radius_cells = static_cast<float>(p->radius_cells);
      o->pole_x = static_cast<float>(p->pole_x);
      o->pole_y = static_cast<float>(p->pole_y);
    }
  }
}

// For a window the root is projected and the offset merely recorded, so a cell shared by both is
// computed from the same constants.
Projection32 build_projection32(const ModelGrid& grid) {
  if (grid.window) {
    Projection32 p = build_projection32(*grid.window->parent);
    p.translated = true;
    p.di = static_cast<double>(grid.window->di);
    p.dj = static_cast<double>(grid.window->dj);
    return p;
  }
  Projection32 p;
  switch (grid.spec.kind) {
    case GridKind::Lambert:
      p.kind = lambert32(grid.spec);
      break;
    case GridKind::Mercator:
      p.kind = mercator32(grid.spec);
      break;
    case GridKind::Polar:
      p.kind = polar32(grid.spec);
      break;
  }
  return p;
}

}  // namespace landbase
