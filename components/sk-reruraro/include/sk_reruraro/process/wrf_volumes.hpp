// Isobaric sounding volumes of one WRF time: native 3-D fields interpolated
// column by column in log-pressure onto a fixed 37-level ladder, with the
// working set admitted (at most 4 GiB) before any 3-D read.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "morvent/file.hpp"
#include "morvent/variables.hpp"
#include "sk_store/write_hour.hpp"

namespace sk_reruraro {

inline constexpr std::size_t STANDARD_LEVEL_COUNT = 37;
inline constexpr std::uint64_t MAX_NATIVE_F64_COMPONENT_COUNT = 8;
inline constexpr std::uint64_t ISO_VOLUME_COUNT = 5;
inline constexpr std::uint64_t SURFACE_F32_PLANE_COUNT = 5;
inline constexpr std::uint64_t MAX_WRF_VOLUME_OWNED_BYTES = 4294967296ULL;
inline constexpr std::array<std::uint16_t, 6> CHART_RECIPE_LEVELS_HPA = {200, 250, 300, 500, 700, 850};

struct IsoVolume {
  std::string name;
  std::string units;
  std::vector<std::pair<std::uint16_t, std::vector<float>>> levels;

  // The store writer's borrowed view.
  [[nodiscard]] sk_store::PressureVolumeInput as_input() const;
};

// The store writer's views of an hour's pressure volumes, one per volume in
// the given order. No plane data is copied: the views borrow the volumes'
// planes, so the volumes must outlive them.
std::vector<sk_store::PressureVolumeInput> pressure_volume_inputs(const std::vector<IsoVolume>& volumes);

struct SurfaceFallback {
  std::vector<float> surface_pressure_pa;
  std::vector<float> temperature_2m_k;
  std::vector<float> dewpoint_2m_k;
  std::vector<float> u_10m;
  std::vector<float> v_10m;
};

struct IsoVolumesResult {
  std::vector<IsoVolume> sounding;
  std::vector<IsoVolume> chart_levels;
  SurfaceFallback surface;
};

struct IsoInterpolation {
  std::vector<IsoVolume> volumes;
  SurfaceFallback surface;
};

using IsoProgress = std::function<void(std::string)>;

// 100, 125, ..., 1000 hPa.
std::array<std::uint16_t, STANDARD_LEVEL_COUNT> standard_levels();

std::expected<std::uint64_t, std::string> preflight_iso_volume_shape(std::uint64_t nz, std::uint64_t cells);

// (k, t): the first native level pair from the ground that brackets target.
std::optional<std::pair<std::size_t, double>> bracket(std::span<const double> column, double target);
// a + t (b - a) where both values are finite.
inline std::optional<double> lerp(double a, double b, double t) {
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  const double step = t * (b - a);
  return a + step;
}

// bracket of several targets in one column, out[i] for targets[i], the
// same (k, t) bit for bit. log_targets[i] is std::log(targets[i]); each
// level's logarithm is taken at most once, and a column whose values are all
// finite and fall strictly from the ground up (pressure) is searched by
// bisection. logs and have are the caller's scratch.
struct IsoColumnScratch {
  std::vector<double> logs;
  std::vector<unsigned char> have;
};
void column_brackets(std::span<const double> column, std::span<const double> targets,
                     std::span<const double> log_targets, std::span<std::optional<std::pair<std::size_t, double>>> out,
                     IsoColumnScratch& scratch);

std::expected<IsoVolumesResult, std::string> build_iso_volumes(const morvent::WrfFile& file, std::size_t timeidx,
                                                               std::size_t cells, const IsoProgress& progress);

std::expected<IsoInterpolation, std::string> try_interpolate_iso_volumes(
    std::span<const double> pressure_hpa, std::span<const double> temp_k, std::span<const double> dewpoint_k,
    std::span<const double> height_m, std::span<const double> u_ms, std::span<const double> v_ms, std::size_t nz,
    std::size_t cells, const IsoProgress& progress);

std::expected<std::vector<std::pair<std::uint16_t, std::vector<float>>>, std::string> interpolate_field_at_levels(
    std::span<const double> pressure_hpa, std::span<const double> data, std::size_t nz, std::size_t cells,
    std::span<const std::uint16_t> levels);

std::expected<std::size_t, std::string> check_native_3d_output(const morvent::VarOutput& output, std::string_view name,
                                                               std::size_t nz, std::size_t ny, std::size_t nx);
// The same check of a shared read (the reader's cached array, not a copy).
std::expected<std::size_t, std::string> check_native_3d_output(const morvent::SharedVarOutput& output,
                                                               std::string_view name, std::size_t nz, std::size_t ny,
                                                               std::size_t nx);
std::expected<std::vector<double>, std::string> validate_earth_relative_uvmet(morvent::VarOutput output, std::size_t nz,
                                                                              std::size_t ny, std::size_t nx,
                                                                              std::size_t expected_component_values);

}  // namespace sk_reruraro
