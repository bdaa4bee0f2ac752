// Automatic full eta levels with the two methods of the WRF real-data
// initialisation: a reference column refined to equal geometric thickness
// (option 1) and layers stretched upward from a bottom thickness (option 2).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "preprocess_cpu/eta.hpp"
#include "preprocess_cpu/status.hpp"
#include "base/result.hpp"

namespace nimbra_preprocess {
namespace {

// The k-messages are views of string literals, which live for the whole program, so they can be
// returned as the error value without copying. Three levels bound two mass layers, hence the
// e_vert < 3 test that goes with this text.
constexpr std::string_view kMsgTooFewLevels =
    "e_vert must include at least two mass layers for automatic eta generation";
constexpr std::string_view kMsgNotFinite = "automatic eta controls must be finite FP32 values";
constexpr std::string_view kMsgPTop = "automatic eta generation requires 0 < p_top_requested < 100000 Pa";
constexpr std::string_view kMsgMaxDz = "max_dz must be positive for automatic eta generation";
constexpr std::string_view kMsgOption = "auto_levels_opt must be 1 or 2";
constexpr std::string_view kMsgOpt1Levels =
    "auto_levels_opt=1 requires e_vert >= 12 for its fixed PBL and transition levels";
constexpr std::string_view kMsgOpt2Controls =
    "dzbot, dzstretch_s and dzstretch_u must be positive for auto_levels_opt=2";
constexpr std::string_view kMsgFirstEstimate =
    "WRF automatic layer thickness exceeds max_dz; increase e_vert or max_dz, or adjust p_top_requested";
constexpr std::string_view kMsgExhausted = "auto_levels_opt=1 exhausted its reference column before reaching p_top";
constexpr std::string_view kMsgConverged =
    "WRF converged layer thickness exceeds max_dz; increase e_vert or max_dz, or adjust p_top_requested";
constexpr std::string_view kMsgUpperLayer =
    "WRF automatic upper-layer thickness exceeds 1.5 * max_dz; increase e_vert or max_dz, or adjust generator "
    "controls";
constexpr std::string_view kMsgNotEnough =
    "not enough eta levels to reach p_top; increase e_vert, dzbot or stretching, or adjust p_top_requested";
constexpr std::string_view kMsgFinalCheck =
    "automatic eta calculation produced nonfinite or nondecreasing levels; adjust e_vert, p_top_requested or "
    "generator controls";

// Strictly decreasing from 1.0 to 0.0. method_one() depends on both properties: its search takes
// the first entry below a level, and the final 0.0 guarantees a hit for any positive level. The
// first eight entries are also copied out unchanged as levels 1 to 8.
constexpr std::array<double, 59> kReferenceColumn = {
    1.0,    0.993,  0.983,  0.97,   0.954,  0.934,  0.909,  0.88,   0.85,   0.8,     0.75,   0.7,
    0.65,   0.6,    0.55,   0.5,    0.45,   0.4,    0.35,   0.3,    0.25,   0.2,     0.15,   0.1,
    0.08,   0.06,   0.04,   0.02,   0.015,  0.01,   0.009,  0.008,  0.007,  0.006,   0.005,  0.004,
    0.0035, 0.003,  0.0028, 0.0026, 0.0024, 0.0022, 0.002,  0.0018, 0.0016, 0.0014,  0.0012, 0.001,
    0.0009, 0.0008, 0.0007, 0.0006, 0.0005, 0.0004, 0.0003, 0.0002, 0.0001, 0.00005, 0.0};

constexpr double kP0 = 100000.0;
// These constants are rounded to single precision first and widened afterwards. Writing them as
// double literals would change the low bits of every thickness computed from them.
constexpr double kGravity1 = static_cast<double>(9.81f);
constexpr double kRdCp = static_cast<double>(2.0f / 7.0f);
constexpr double kMinusCvCp = static_cast<double>(-5.0f / 7.0f);
constexpr double kRdP0 = static_cast<double>(0.00287f);

// Volume per unit mass (alpha) of the option-1 reference atmosphere at pressure p.
double alpha_ref(double p, double base_temp) {
  // Temperature falls with the logarithm of pressure and is held at 200 or above. At p = 100000
  // the logarithm is 0, so t is base_temp; with 290 the function returns 290 * 0.00287, about
  // 0.832.
  const double t = std::fmax(std::log(p / kP0) * 50.0 + base_temp, 200.0);
  // Subtracting and re-adding 300 is not a no-op in floating point: it rounds the potential
  // temperature, so simplifying it away can change the last bits.
  return std::pow(p / kP0, kMinusCvCp) * ((((t * std::pow(kP0 / p, kRdCp)) - 300.0) + 300.0) * kRdP0);
}

// The count passes through float, so a value above 2^24 may be rounded before the division.
inline double widen_count(std::size_t n) { return static_cast<double>(static_cast<float>(n)); }

// Needs N >= 12, which the caller checks. The arrays are used from index 1, slot 0 being a
// placeholder. Levels 1 to 8 are fixed, the levels above them are iterated to equal thickness on a
// grid two levels short, and the two missing levels are inserted at the end.
std::expected<std::vector<float>, std::string_view> method_one(std::size_t N, const EtaControls& ctl) {
  const double pt = ctl.p_top_requested;
  const double mu = kP0 - pt;
  const double base_temp = ctl.base_temp;
  const double g = kGravity1;
  const double max_dz = ctl.max_dz;
  // The reference integration writes phi up to index 59 and the final shift writes s up to index
  // N, so both bounds must fit.
  const std::size_t size = std::max<std::size_t>(60, N + 1);
  std::vector<float> s(size, 0.0f);
  std::vector<double> phi(size, 0.0);
  auto alpha = [&](double p) { return alpha_ref(p, base_temp); };

  phi[1] = 0.0;
  for (std::size_t k = 0; k <= 57; ++k) {
    const double rk = kReferenceColumn[k];
    const double rk1 = kReferenceColumn[k + 1];
    const double mid = (rk + rk1) * 0.5 * mu + pt;
    // Hydrostatic step: the eta difference is negative, so phi grows with height. Alpha is taken
    // at the pressure midway between the two levels.
    phi[k + 2] = phi[k + 1] - (rk1 - rk) * mu * alpha(mid);
  }
  // First guess of the common layer thickness: the height between level 8 and the top, shared
  // among N - 8 layers.
  double R = (phi[59] / g - phi[8] / g) / widen_count(N - 8);
  if (R >= max_dz) return std::unexpected(kMsgFirstEstimate);
  for (std::size_t k = 1; k <= 8; ++k) s[k] = static_cast<float>(kReferenceColumn[k - 1]);
  double E = g * R;

  for (std::size_t j = 8; j <= N - 3; ++j) {
    const double U = s[j];
    if (!(U > 0.0)) return std::unexpected(kMsgExhausted);
    double D = 0.0;
    for (const double r : kReferenceColumn) {
      if (r < U) {
        D = r;
        break;
      }
    }
    // Two-step estimate of the next level. Alpha at the midpoint to the next lower reference value
    // gives a trial level c, then alpha at the midpoint to c gives the stored one.
    const double a1 = alpha((D + U) * 0.5 * mu + pt);
    const float c = static_cast<float>(U - E / (a1 * mu));
    const float mid = (c + s[j]) * 0.5f;
    const double a2 = alpha(static_cast<double>(mid) * mu + pt);
    s[j + 1] = static_cast<float>(U - E / (a2 * mu));
    phi[j + 1] = phi[j] - (static_cast<double>(s[j + 1]) - U) * mu * a2;
  }

  std::vector<double> a_k(size, 0.0);
  // Each outer pass fixes the target thickness R, lets ten sweeps settle the levels against it,
  // then measures R again from the resulting heights.
  for (int outer = 0; outer < 5; ++outer) {
    E = g * R;
    for (int inner = 0; inner < 10; ++inner) {
      for (std::size_t k = 8; k <= N - 4; ++k) {
        const float mid = (s[k] + s[k + 1]) * 0.5f;
        const double a = alpha(static_cast<double>(mid) * mu + pt);
        // The midpoint uses the previous sweep's s[k + 1] together with the s[k] just updated, so
        // the sweeps must run upward and in place.
        s[k + 1] = static_cast<float>(static_cast<double>(s[k]) - E / (a * mu));
      }
      // The top is pinned to 0 after each sweep, which leaves the last layer to absorb whatever
      // thickness remains.
      s[N - 2] = 0.0f;
    }
    for (std::size_t k = 1; k <= N - 3; ++k) {
      const float mid = (s[k] + s[k + 1]) * 0.5f;
      a_k[k] = alpha(static_cast<double>(mid) * mu + pt);
    }
    phi[1] = 0.0;
    for (std::size_t k = 2; k <= N - 2; ++k) {
      const float ds = s[k] - s[k - 1];
      phi[k] = phi[k - 1] - static_cast<double>(ds) * mu * a_k[k - 1];
    }
    // Levels 8 to N - 2 enclose N - 10 layers, at least two because N >= 12.
    R = (phi[N - 2] / g - phi[8] / g) / widen_count(N - 10);
  }
  if (R > max_dz) return std::unexpected(kMsgConverged);

  // Moves levels 9 and up by two slots, from the top down so that no value is overwritten before
  // it is copied. Levels 9 to 11 then split the gap from s[8] to s[12] evenly. With N = 12, s[8] =
  // 0.88 and s[12] = 0 they become 0.66, 0.44 and 0.22.
  for (std::size_t k = N - 2; k >= 9; --k) s[k + 2] = s[k];
  const float a = s[8];
  const float b = s[12];
  s[9] = 0.25f * b + 0.75f * a;
  s[10] = 0.5f * b + 0.5f * a;
  s[11] = 0.75f * b + 0.25f * a;
  return std::vector<float>(s.begin() + 1, s.begin() + 1 + static_cast<std::ptrdiff_t>(N));
}

std::expected<std::vector<float>, std::string_view> method_two(std::size_t N, const EtaControls& ctl) {
  const float pt = ctl.p_top_requested;
  const float max_dz = ctl.max_dz;
  // Height of the model top in an isothermal 290 K atmosphere, 8484.199 being 287 * 290 / 9.81.
  // For p_top 5000 this gives about 25416 m.
  const float z_top = std::log(100000.0f / pt) * 8484.199f;
  auto eta_of = [&](float z) {
    const float arg = z * -9.81f / 287.0f / 290.0f;
    const float e = static_cast<float>(std::exp(static_cast<double>(arg)));
    return (e * 100000.0f - pt) / (100000.0f - pt);
  };
  std::vector<float> eta(N, 0.0f);
  std::vector<float> z(N, 0.0f);
  eta[0] = 1.0f;
  z[1] = ctl.dzbot;
  eta[1] = eta_of(z[1]);
  float dz = ctl.dzbot;
  std::size_t remaining = N - 2;
  std::size_t i = 2;
  const float half = 0.5f * max_dz;
  for (;;) {
    // The growth factor slides from near dzstretch_s for thin layers to dzstretch_u once dz
    // reaches half of max_dz. With max_dz 1000, dz 50 and factors 1.3 and 1.1 it is 0.9 * 0.2 +
    // 1.1 = 1.28, so dz becomes 64.
    dz = dz * (std::max((half - dz) / half, 0.0f) * (ctl.dzstretch_s - ctl.dzstretch_u) + ctl.dzstretch_u);
    // Thickness that would fill the remaining height evenly. Once stretching would exceed it, all
    // remaining layers take this value.
    const float d = (z_top - z[i - 1]) / static_cast<float>(remaining);
    if (dz > d) {
      if (d > 1.5f * max_dz) return std::unexpected(kMsgUpperLayer);
      for (std::size_t k = i; k < N; ++k) {
        z[k] = z[k - 1] + d;
        eta[k] = eta_of(z[k]);
      }
      // Set exactly, since eta_of() at the top height may miss 0 by rounding and levels_sound()
      // compares for equality.
      eta[N - 1] = 0.0f;
      break;
    }
    z[i] = z[i - 1] + dz;
    eta[i] = eta_of(z[i]);
    i = i + 1;
    remaining = remaining - 1;
    // Every level is used and the top was not reached. Leaving here also keeps remaining from
    // being 0 in the next division.
    if (i == N) return std::unexpected(kMsgNotEnough);
  }
  return eta;
}

bool levels_sound(const std::vector<float>& eta) {
  if (eta.empty() || eta.front() != 1.0f || eta.back() != 0.0f) return false;
  for (std::size_t k = 0; k < eta.size(); ++k) {
    if (!std::isfinite(eta[k])) return false;
    // The negated comparison rejects equal neighbours as well as rising ones.
    if (k + 1 < eta.size() && !(eta[k] > eta[k + 1])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::vector<float>, std::string_view> generate_auto_eta_levels(std::size_t e_vert,
                                                                             const EtaControls& ctl) {
  if (e_vert < 3) return std::unexpected(kMsgTooFewLevels);
  // All six controls must be finite, including those the chosen option does not read.
  for (const float v : {ctl.p_top_requested, ctl.max_dz, ctl.dzbot, ctl.dzstretch_s, ctl.dzstretch_u, ctl.base_temp}) {
    if (!std::isfinite(v)) return std::unexpected(kMsgNotFinite);
  }
  if (!(ctl.p_top_requested > 0.0f && ctl.p_top_requested < 100000.0f)) return std::unexpected(kMsgPTop);
  if (ctl.max_dz <= 0.0f) return std::unexpected(kMsgMaxDz);
  if (ctl.auto_levels_opt != 1 && ctl.auto_levels_opt != 2) return std::unexpected(kMsgOption);
  if (ctl.auto_levels_opt == 1 && e_vert < 12) return std::unexpected(kMsgOpt1Levels);
  if (ctl.auto_levels_opt == 2 && (ctl.dzbot <= 0.0f || ctl.dzstretch_s <= 0.0f || ctl.dzstretch_u <= 0.0f))
    return std::unexpected(kMsgOpt2Controls);
  TESSOR_ASSIGN_OR_RETURN(auto levels, ctl.auto_levels_opt == 1 ? method_one(e_vert, ctl) : method_two(e_vert, ctl));
  if (!levels_sound(levels)) return std::unexpected(kMsgFinalCheck);
  return levels;
}

// Writes out only on success. A generator error puts its text in err, cut to fit and terminated;
// success makes err an empty string. The early argument checks leave err untouched.
std::int32_t wrf_eta_f32(float* out, std::size_t e_vert, const EtaControls& controls, char* err, std::size_t err_cap) {
  if (out == nullptr) return status::kNullPointer;
  if (err == nullptr && err_cap > 0) return status::kNullPointer;
  // Keeps e_vert + 1 and the byte size of the level array within a 64-bit size_t.
  if (e_vert >= (std::size_t{1} << 61)) return status::kInvalidArgument;
  auto levels = generate_auto_eta_levels(e_vert, controls);
  if (!levels) {
    if (err_cap > 0) {
      const std::size_t n = std::min(err_cap - 1, levels.error().size());
      std::memcpy(err, levels.error().data(), n);
      err[n] = '\0';
    }
    return status::kInvalidArgument;
  }
  std::copy(levels->begin(), levels->end(), out);
  if (err_cap > 0) err[0] = '\0';
  return status::kOk;
}

}  // namespace nimbra_preprocess
