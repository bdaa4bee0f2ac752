// Post-processed WRF archives (TK, Z and P instead of the raw model state):
// detection, routing, and the wrf2d surface-archive hour.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "sk_reruraro/process/postproc_severe.hpp"
#include "sk_reruraro/process/wrf_volumes.hpp"

namespace sk_reruraro {

// One record of a post-processed archive. The approximate severe suite is
// not produced by this build, so an hour carries no severe fields.
struct PostprocessedWrfHour {
  CanonicalFields canonical;
  std::vector<IsoVolume> volumes;
  std::vector<RawField2D> raw;
  std::vector<SevereField> severe;  // the approximate severe suite, when asked for
};

inline constexpr std::size_t CONUS_II_WRF2D_NX = 1429;
inline constexpr std::size_t CONUS_II_WRF2D_NY = 1419;

bool is_postprocessed_wrf(const velloq::File& nc);
bool postproc_tk_is_2d(const std::vector<std::string>& dimension_names, const std::vector<std::size_t>& shape);
bool is_postproc_2d_hdf5_data_plane(std::string_view name, const std::vector<std::uint64_t>& shape,
                                    bool has_leading_record_axis, std::size_t ny, std::size_t nx);
std::vector<std::string> missing_conus_ii_wrf2d_fields(std::size_t nx, std::size_t ny,
                                                       const std::vector<std::string>& raw_names,
                                                       const std::vector<std::string>& canonical_names);

using ImportProgress = std::function<void(std::string)>;

enum class PostprocessedUnitKind : std::uint8_t {
  TemperatureKelvin,
  PressurePascal,
  HeightMeter,
  MixingRatioKgKg,
  WindMetersPerSecond,
};

// ASCII letters (lower-cased), digits and "/" of a units text.
std::string normalized_unit_token(std::string_view units);
std::optional<std::pair<double, double>> postprocessed_unit_affine(std::string_view units, PostprocessedUnitKind kind);
// Fill values to NaN, the affine conversion, then the plausibility range.
ImportResult<void> normalize_postprocessed_values(const velloq::File& nc, std::string_view name,
                                                  std::vector<double>& values, PostprocessedUnitKind kind);
ImportResult<void> destagger_z_to_mass_levels(std::vector<double>& values, std::size_t nz, std::size_t cells);
// The model-level route; the approximate severe suite is not computed.
// With `compute_severe` the hour also carries the approximate severe suite
// (a failure of the suite is reported and leaves the hour without it).
ImportResult<PostprocessedWrfHour> postprocessed_wrf3d_hour(const velloq::File& nc, const std::filesystem::path& path,
                                                            std::size_t time_index, bool compute_severe,
                                                            const ImportProgress& progress);

ImportResult<PostprocessedWrfHour> postprocessed_wrf2d_hour(const velloq::File& nc, const std::filesystem::path& path,
                                                            std::size_t time_index, const ImportProgress& progress);

// None when the file is not a post-processed archive.
ImportResult<std::optional<PostprocessedWrfHour>> try_postprocessed_wrf_shared(const velloq::File& nc,
                                                                               const std::filesystem::path& path,
                                                                               std::size_t time_index,
                                                                               bool compute_severe,
                                                                               const ImportProgress& progress);

}  // namespace sk_reruraro
