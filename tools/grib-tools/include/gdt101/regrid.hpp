// The GDT 101 regional remap: mesh source records, the regional target,
// four-donor stencils, the plan file, remap jobs and the regional GRIB2
// output message. Every failure is a one-line message.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gdt101 {

template <class T>
using Result = std::expected<T, std::string>;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::string_view kContract = "tessor.gdt101-regional-remap.v1";

// ---- source records -------------------------------------------------------

struct RemapSelector {
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t parameter = 0;
  std::uint8_t first_level_type = 0;
  double first_level_value = 0;
  std::uint8_t second_level_type = 255;
  double second_level_value = 0;
};

Result<RemapSelector> split_selector_text(std::string_view text);
Result<RemapSelector> parse_field_selector(const std::vector<std::string_view>& pieces);

// The sections of one single-field message (index 1..7; 2 may be absent).
struct Grib2Sections {
  std::array<std::optional<Bytes>, 8> section;
  std::uint8_t discipline = 0;
};
Result<Grib2Sections> check_grib2_envelope(Bytes message);

struct NativeSourceField {
  std::vector<std::uint8_t> message;
  std::vector<std::uint8_t> grid_identity;
  std::vector<double> values;
  std::uint64_t cell_count = 0;
};

Result<NativeSourceField> read_native_source_field(const std::string& path, std::uint64_t cells, std::uint16_t centre,
                                                   const RemapSelector& selector, std::string_view cycle,
                                                   std::uint64_t lead_seconds);
// Whether the reference time (date and seconds of the day) is the cycle's hour.
Result<bool> check_cycle_reference_time(std::uint16_t year, std::uint8_t month, std::uint8_t day,
                                        std::uint32_t seconds_of_day, std::string_view cycle);
// The plan's checks of its three coordinate records.
Result<void> check_coordinate_records(const NativeSourceField& lat, const NativeSourceField& lon,
                                      const NativeSourceField& land);

// ---- target and stencils --------------------------------------------------

struct TargetGrid {
  double west = 0, south = 0, dx = 0, dy = 0;
  std::uint64_t nx = 0, ny = 0;
};

struct RemapStencil {
  std::array<double, 4> weights{};
  std::array<std::uint32_t, 4> donors{};
  std::uint8_t land_mask = 0;
};

struct RemapPlan {
  std::vector<std::uint8_t> grid_identity;
  std::vector<RemapStencil> stencils;
  std::uint64_t source_cell_count = 0;
  TargetGrid target;
  std::uint16_t originating_centre = 0;
};

Result<TargetGrid> parse_target_grid(std::string_view text);
Result<void> validate_target_grid(const TargetGrid& target);
// Latitude and longitude of target point (i, j).
std::pair<double, double> target_point(const TargetGrid& t, std::uint64_t i, std::uint64_t j);
Result<RemapPlan> build_remap_stencils(const std::vector<double>& lat, const std::vector<double>& lon,
                                       const std::vector<double>& land, const std::vector<std::uint8_t>& identity,
                                       std::uint16_t centre, const TargetGrid& target, double radius_m);
Result<void> check_plan_inventory(const RemapPlan& plan);

// ---- plan file --------------------------------------------------------------

std::vector<std::uint8_t> encode_remap_plan_bytes(const RemapPlan& plan);
Result<std::vector<std::uint8_t>> encode_remap_plan(const RemapPlan& plan);
Result<RemapPlan> decode_remap_plan(Bytes file);

// ---- jobs and output --------------------------------------------------------

enum class RemapMethod { Idw4, SurfaceIdw4, Nearest, SoilNearest, SeaiceNearest };

Result<RemapMethod> parse_remap_method(std::string_view text);
Result<std::vector<double>> apply_remap_stencils(const RemapPlan& plan, const std::vector<double>& values,
                                                 RemapMethod method);
Result<std::vector<std::uint8_t>> encode_regional_grib2(Bytes source_message, const TargetGrid& target,
                                                        const std::vector<double>& values);

// Runs the rows of a job list one after the other against the plan. A row
// that would be job number max_jobs + 1 fails with "too many remap jobs"
// before anything of it is read or written; a list with no row fails with
// "empty remap job list".
Result<void> run_remap_jobs(const RemapPlan& plan, std::string_view jobs_text, std::uint64_t max_jobs);

// ---- command line -----------------------------------------------------------

// Runs the program on its arguments (without the program name). Returns the
// exit status; writes the contract to out and failures to err.
int run_gdt101_regrid(const std::vector<std::string>& args, std::string& out, std::string& err);

// Plain decimal text: optional "+", then ASCII digits only, no overflow.
std::optional<std::uint64_t> parse_plain_u64(std::string_view text);

}  // namespace gdt101
