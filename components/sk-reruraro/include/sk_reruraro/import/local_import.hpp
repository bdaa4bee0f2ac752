// Reading model files for the WRF processing and the local import: import
// errors, UTC time texts, the exact time axes of WRF and NetCDF sources, the
// forecast-hour timeline of a run, 2-D plane reads through the WRF reader or
// the NetCDF access layer, wind rotation and destaggering, the canonical
// surface fields, the WRF map projection and CF time units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash/sha256.hpp"
#include "morvent/file.hpp"
#include "sk_store/records.hpp"
#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"
#include "velloq/velloq.hpp"
#include "sk_reruraro/shared/science_schema.hpp"

namespace sk_reruraro {

// ---------------------------------------------------------------- errors

enum class ImportErrorKind : std::uint8_t {
  MissingAny,
  BadShape,
  GridMismatch,
  PlaneMismatch,
  NoFields,
  TimeAxis,
  UnsupportedPressureUnits,
  UnsupportedFieldUnits,
  NoPlausibleValues,
  IncompleteWrf2d,
  PostprocessedVolume,
  Netcdf,
  Core,
};

// One import error. Fields by kind: MissingAny `names`; BadShape `text`
// (variable) and `shape`; GridMismatch, NoFields `text` (path);
// TimeAxis, PostprocessedVolume `text` (reason); UnsupportedPressureUnits
// `text` (variable) and `units`; UnsupportedFieldUnits `text`, `units`,
// `expected`; NoPlausibleValues `text`; IncompleteWrf2d `text` (path) and
// `names` (missing); Netcdf `netcdf`; Core `core`.
struct ImportError {
  ImportErrorKind kind = ImportErrorKind::PlaneMismatch;
  std::string text;
  std::vector<std::string> names;
  std::vector<std::uint64_t> shape;
  std::string units;
  std::string expected;
  std::optional<velloq::Error> netcdf;
  std::optional<skarvel::SkarvelError> core;

  static ImportError missing_any(std::vector<std::string> names);
  static ImportError bad_shape(std::string variable, std::vector<std::uint64_t> shape);
  static ImportError grid_mismatch(const std::filesystem::path& path);
  static ImportError plane_mismatch();
  static ImportError no_fields(const std::filesystem::path& path);
  static ImportError time_axis(std::string reason);
  static ImportError unsupported_pressure_units(std::string variable, std::string units);
  static ImportError unsupported_field_units(std::string variable, std::string units, std::string expected);
  static ImportError no_plausible_values(std::string variable);
  static ImportError incomplete_wrf2d(const std::filesystem::path& path, std::vector<std::string> missing);
  static ImportError postprocessed_volume(std::string reason);
  static ImportError from_netcdf(velloq::Error e);
  static ImportError from_core(skarvel::SkarvelError e);

  [[nodiscard]] std::string message() const;
};

template <class T>
using ImportResult = std::expected<T, ImportError>;

// A path as messages show it: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// ---------------------------------------------------------------- time texts

inline constexpr std::size_t MAX_RUN_TIMESTEPS = 65'536;
inline constexpr std::size_t MAX_TIME_LABEL_WIDTH = 256;
inline constexpr std::size_t MAX_TIME_LABEL_ELEMENTS = 4'194'304;
inline constexpr double WRF_XTIME_SECOND_ROUNDING_TOLERANCE = 0.25;
inline constexpr double WRF_XTIME_ORIGIN_AGREEMENT_TOLERANCE = 0.5;

// Unix seconds of one unambiguous UTC instant (fractions dropped), or none.
std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);
// "%Y-%m-%d %H:%M:%SZ", or "unix:" + t outside the calendar.
std::string format_valid_unix(std::int64_t t);
// "%m/%d %HZ", or format_valid_unix outside the calendar.
std::string format_cycle_label(std::int64_t t);
bool is_time_dimension(std::string_view name);
bool is_wrf_timestamp(std::string_view text);
std::string normalize_wrf_timestamp(std::string_view text);
// "19740403_090000" from the first 19-byte WRF stamp in the file name.
std::optional<std::string> timestamp_from_path(const std::filesystem::path& path);
// The file-name stamp as Unix seconds (none when it names no calendar time).
std::optional<std::int64_t> timestamp_unix_from_path(const std::filesystem::path& path);
std::optional<std::string> compose_initial_condition_disclosure(std::int64_t lead_hours, std::string_view source,
                                                                std::string_view cycle);
std::optional<std::string> initial_condition_disclosure(const morvent::WrfFile& file);
std::optional<std::string> netcdf_initial_condition_disclosure(const velloq::File& file);

// ---------------------------------------------------------------- time axes

struct SourceTimeRecord {
  std::size_t time_index = 0;
  std::int64_t valid_unix = 0;
  std::string label;
  friend bool operator==(const SourceTimeRecord&, const SourceTimeRecord&) = default;
};

struct SourceTimeAxis {
  std::vector<SourceTimeRecord> records;
  std::optional<std::int64_t> reference_unix;
  friend bool operator==(const SourceTimeAxis&, const SourceTimeAxis&) = default;
};

ImportResult<std::vector<SourceTimeRecord>> source_records_from_labels(const std::vector<std::string>& labels,
                                                                       std::size_t expected_count,
                                                                       std::string_view context);

struct WrfReferenceAttributes {
  std::optional<std::int64_t> reference;
  std::vector<std::string> diagnostics;
};
std::expected<WrfReferenceAttributes, std::string> parse_matching_wrf_reference_attributes(
    const std::vector<std::pair<std::string, std::string>>& attributes);
std::expected<std::int64_t, std::string> wrf_reference_from_xtime(const std::vector<SourceTimeRecord>& records,
                                                                  std::span<const double> xtime_minutes);
std::expected<SourceTimeAxis, std::string> wrf_source_times(const morvent::WrfFile& file,
                                                            const std::filesystem::path& path);

// (seconds per unit, origin Unix seconds).
ImportResult<std::pair<double, std::int64_t>> cf_time_unit(std::string_view units);
ImportResult<std::optional<std::int64_t>> explicit_netcdf_reference_time(const velloq::File& file);
ImportResult<std::optional<std::vector<SourceTimeRecord>>> wrf_times_from_netcdf(const velloq::File& file,
                                                                                 std::string_view dimension,
                                                                                 std::uint64_t count);
ImportResult<std::optional<std::vector<SourceTimeRecord>>> cf_time_records(const velloq::File& file,
                                                                           std::string_view dimension,
                                                                           std::uint64_t count);
ImportResult<SourceTimeAxis> netcdf_source_times(const velloq::File& file, const std::filesystem::path& path);

// ---------------------------------------------------------------- timeline

struct PlannedSourceTime {
  std::size_t time_index = 0;
  std::uint16_t storage_slot = 0;
  std::optional<sk_store::SksExactTime> exact_time;
  std::int64_t valid_unix = 0;
  std::string label;
  // "+008:48:00 · {label}" with an exact time, else "f007".
  [[nodiscard]] std::string display_key() const;
  friend bool operator==(const PlannedSourceTime&, const PlannedSourceTime&) = default;
};

// The refusal of two records of one valid time, which would write one set of
// files: "duplicate forecast valid time {time} appears in {path} record {i}
// and {path} record {j}; refusing to overwrite a timestep".
std::string duplicate_valid_time_text(std::string_view time, std::string_view first_path, std::size_t first_index,
                                      std::string_view second_path, std::size_t second_index);

// "008:48:00": hours (at least three digits), minutes, seconds.
std::string format_lead_duration(std::uint64_t seconds);

struct ForecastHourTimeline {
  std::int64_t origin_unix = 0;
  bool exact_time_axis = false;
  std::vector<std::vector<PlannedSourceTime>> records;

  static std::expected<ForecastHourTimeline, std::string> plan_all(
      const std::vector<std::pair<std::filesystem::path, SourceTimeAxis>>& sources);
  [[nodiscard]] const std::vector<PlannedSourceTime>* records_for_source(std::size_t index) const;
  [[nodiscard]] std::string run_name(std::string_view identity, std::string_view profile) const;
};

// ---------------------------------------------------------------- planes

struct Plane2D {
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::vector<float> values;
  friend bool operator==(const Plane2D&, const Plane2D&) = default;
};

struct RawField2D {
  std::string name;
  std::string units;
  std::vector<float> values;
};

struct PlaneSource {
  const velloq::File* nc = nullptr;
  const morvent::WrfFile* wrf = nullptr;
  std::size_t time_index = 0;

  static PlaneSource create(const velloq::File& nc, const morvent::WrfFile* wrf, std::size_t time_index) {
    return PlaneSource{&nc, wrf, time_index};
  }
  static PlaneSource velloq_only(const velloq::File& nc, std::size_t time_index) {
    return PlaneSource{&nc, nullptr, time_index};
  }
};

// The values a variable declares as missing (`_FillValue`, `missing_value`);
// every |v| >= 1e30 counts as missing too.
struct MissingValues {
  std::optional<double> fill_value;
  std::optional<double> missing_value;
};
MissingValues declared_missing_values(const velloq::Variable& variable);

// The plane (the last two dimensions) of one record, its first nx x ny
// values: a leading level dimension yields its first level. Declared fill
// and missing values, non-finite values and magnitudes of 1e30 and more
// become NaN. Fewer than two dimensions give none; too few values BadShape.
ImportResult<std::optional<Plane2D>> plane_from_last_record(std::string_view name, std::span<const std::size_t> shape,
                                                            std::span<const double> values,
                                                            const MissingValues& missing = {});
velloq::NcSliceInfo record_selection(std::size_t dimensions, std::uint64_t time_index);
ImportResult<velloq::DataArray> read_array_f64_record_or_all(const velloq::File& file, std::string_view name,
                                                             std::size_t time_index);
// The first 2-D plane of the source's time record of a variable, through the
// WRF reader when it can serve it and the access layer otherwise; both give
// the same plane. A variable the file lacks gives none.
ImportResult<std::optional<Plane2D>> read_first_2d(const PlaneSource& source, std::string_view name);
ImportResult<Plane2D> read_first_2d_any(const PlaneSource& source, const std::vector<std::string>& names);
std::optional<std::string> variable_units(const velloq::File& file, std::string_view name);

using CanonicalFields = std::vector<std::pair<std::string, skarvel::SelectedField2D>>;
ImportResult<void> push_computed(CanonicalFields& out, const skarvel::LatLonGrid& grid,
                                 const std::optional<skarvel::GridProjection>& projection, std::string_view store_name,
                                 const skarvel::FieldSelector& selector, std::string_view units,
                                 std::vector<float> values);
ImportResult<void> push_direct(CanonicalFields& out, const PlaneSource& source, const skarvel::LatLonGrid& grid,
                               const std::optional<skarvel::GridProjection>& projection, std::string_view wrf_name,
                               std::string_view store_name, const skarvel::FieldSelector& selector,
                               std::optional<std::string_view> units_override);

bool raw_wrf_variable_allowed(std::string_view name);
bool is_coordinate_axis_name(std::string_view name);
std::string sanitize_store_var_name(std::string_view name);

// ---------------------------------------------------------------- winds

struct WrfWindRotation {
  enum class Kind : std::uint8_t { Identity, Angles };
  Kind kind = Kind::Identity;
  std::vector<float> sin;
  std::vector<float> cos;

  static WrfWindRotation identity() { return {}; }
  static WrfWindRotation angles(std::vector<float> s, std::vector<float> c) {
    return WrfWindRotation{Kind::Angles, std::move(s), std::move(c)};
  }
  [[nodiscard]] ImportResult<std::pair<std::vector<float>, std::vector<float>>> rotate_f32_pair(const Plane2D& u,
                                                                                                const Plane2D& v) const;
  [[nodiscard]] ImportResult<void> rotate_f64_levels_in_place(std::vector<double>& u, std::vector<double>& v,
                                                              std::size_t cells) const;
};

// The grid rotation of a WRF time from SINALPHA and COSALPHA. Without both,
// an unrotated latitude-longitude or Mercator grid gets Identity (it runs
// along the meridians); every other grid gets none: its winds cannot be
// made earth-relative.
ImportResult<std::optional<WrfWindRotation>> read_wrf_wind_rotation(
    const PlaneSource& source, const std::optional<skarvel::GridProjection>& projection, std::size_t cells);
ImportResult<std::vector<double>> destagger_x(const velloq::File& file, std::string_view name, std::size_t time_index,
                                              std::size_t nz, std::size_t ny, std::size_t nx);
ImportResult<std::vector<double>> destagger_y(const velloq::File& file, std::string_view name, std::size_t time_index,
                                              std::size_t nz, std::size_t ny, std::size_t nx);

// ---------------------------------------------------------------- surface

ImportResult<std::vector<float>> combine_same_grid(const Plane2D& a, const Plane2D& b,
                                                   const std::function<float(float, float)>& cell);
// Dewpoint (K) and relative humidity (%) from T2, the 2 m water-vapour
// mixing ratio Q2 and PSFC (Pa).
ImportResult<std::vector<float>> derive_dewpoint_k(const Plane2D& t2, const Plane2D& q2, const Plane2D& psfc);
ImportResult<std::vector<float>> derive_relative_humidity_percent(const Plane2D& t2, const Plane2D& q2,
                                                                  const Plane2D& psfc);
ImportResult<std::vector<float>> combine_precip(const Plane2D& rainc, const Plane2D& rainnc, const Plane2D* rainsh);
std::optional<float> pressure_scale_to_pa(std::optional<std::string_view> units, float missing_units_scale);
ImportResult<std::optional<Plane2D>> read_pressure_plane_pa(const PlaneSource& source, std::string_view name,
                                                            float missing_units_scale);
ImportResult<void> push_canonical_surface_fields(CanonicalFields& out, const PlaneSource& source,
                                                 const skarvel::LatLonGrid& grid,
                                                 const std::optional<skarvel::GridProjection>& projection);
// The selectors of the two published reflectivity planes: the column
// maximum over the entire atmosphere, and radar reflectivity at 1000 m above
// ground.
skarvel::FieldSelector composite_reflectivity_selector();
skarvel::FieldSelector reflectivity_1km_selector();

// ---------------------------------------------------------------- projection

std::optional<double> global_attr_f64(const velloq::File& file, std::string_view name);
bool wrf_polar_uses_south_pole(double truelat1);
double normalize_lambert_truelat2(double truelat1, std::optional<double> truelat2);
double wrf_mercator_central_longitude(std::optional<double> stand_lon);
bool wrf_latlon_is_unrotated(std::optional<double> pole_lat, std::optional<double> pole_lon);
// Through the NetCDF layer: missing standard parallels and central meridians
// take the conventional defaults.
std::optional<skarvel::GridProjection> wrf_projection(const velloq::File& file);
// Through the WRF reader, for a raw wrfout file: a Lambert or polar file
// without TRUELAT1, or without both STAND_LON and CEN_LON, has no projection.
std::optional<skarvel::GridProjection> wrf_projection(const morvent::WrfFile& file);

// ---------------------------------------------------------------- digest text

// A SHA-256 digest as 64 lower-case hexadecimal digits in byte order: the
// text of source identities and publish lock names.
std::string sha256_hex(const base::sha256::Digest& digest);

}  // namespace sk_reruraro
