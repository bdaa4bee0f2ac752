// ABI Level 2 granule reading: the identity from the file name, the fixed
// grid ("x" and "y" scan angles) and the imager projection, and one
// two-dimensional variable, whole or as a pixel window, unpacked by its CF
// attributes to 32-bit floats with NaN (0x7FC00000) for every missing value.
//
// Every granule is opened through the NetCDF access layer (velloq); the
// HDF5 reader is used directly, by dataset name, only when the access layer
// lists no variable of that name, or when its window read fails. All reads
// run on the calling thread, with a 64 MiB chunk cache of 521 slots, and no
// read may hold more than kAbiReadLimit (stored values, their decoded form
// and the 64-bit values they are unpacked from, at once): the 2 km full
// disk, 29.4 million pixels, reads within a third of it.
//
// Unpacking of a raw value r (the stored element as a 64-bit float), first
// rule that applies:
//   r not finite                                  -> NaN
//   _FillValue f present and |r - f| < 0.5        -> NaN
//   valid_range [min, max] present, r outside it  -> NaN
//   otherwise r * scale_factor + add_offset, two separately rounded 64-bit
//   operations, then rounded once to 32 bits (beyond the 32-bit range: an
//   infinity).
// scale_factor and add_offset default to 1 and 0 when absent or not
// numeric; a valid_range of fewer than two numbers is no range.
#pragma once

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

#include "sk_sat/common/error.hpp"
#include "sk_sat/goes/identities.hpp"

namespace sk_sat {

inline constexpr std::uint32_t kNanBits = 0x7FC00000U;
inline constexpr std::uint64_t kAbiReadLimit = std::uint64_t{512} << 20;
float quiet_nan() noexcept;

enum class SweepAngleAxis : std::uint8_t { X, Y };

struct GoesImagerProjection {
  double perspective_point_height_m = 0;
  double semi_major_axis_m = 0;
  double semi_minor_axis_m = 0;
  double longitude_of_projection_origin_deg = 0;
  SweepAngleAxis sweep_angle_axis = SweepAngleAxis::X;
  friend bool operator==(const GoesImagerProjection&, const GoesImagerProjection&) = default;
};
// "GoesImagerProjection { perspective_point_height_m: 35786023.0, ...,
// sweep_angle_axis: X }" (floats in their shortest form, ".0" on whole
// numbers).
std::string projection_debug_text(const GoesImagerProjection& p);

struct AbiGranule {
  std::filesystem::path path;
  std::string product_id;
  GoesSatellite satellite;
  GranuleSector sector;
  Instant scan_start;
  Instant scan_end;
  std::optional<std::uint8_t> channel;
  std::vector<double> x_scan_rad;  // one scan angle per column
  std::vector<double> y_scan_rad;  // one scan angle per row
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  GoesImagerProjection projection;
};

struct AbiVariable {
  AbiGranule granule;  // the windowed granule after a window read
  std::string name;
  std::vector<float> values;  // ny rows of nx values, x fastest
  std::optional<std::string> units;
};

// x start, x count, y start, y count, in pixels of the full-sector grid.
struct PixelWindow {
  std::uint64_t x_start = 0;
  std::uint64_t x_count = 0;
  std::uint64_t y_start = 0;
  std::uint64_t y_count = 0;
  friend bool operator==(const PixelWindow&, const PixelWindow&) = default;
};

struct CfPacking {
  double scale_factor = 1.0;
  double add_offset = 0.0;
  std::optional<double> fill_value;
  std::optional<std::pair<double, double>> valid_range;
  // The width in bits of a signed integer variable whose "_Unsigned"
  // attribute is "true" (any letter case), 0 otherwise. The provider stores
  // unsigned counts in signed words and marks them so (the unsigned integer
  // processing of the GOES-R product user's guide, as netCDF readers apply
  // it): a negative raw value, fill value or range end is then the unsigned
  // value of the same bits, value + 2^width.
  unsigned unsigned_bits = 0;
};

// The width in bits of a signed integer stored type marked "_Unsigned" =
// "true" (letter case ignored), 0 when it is not marked or not a signed
// integer of 8, 16, 32 or 64 bits.
unsigned unsigned_marker_bits(std::optional<std::string_view> marker, bool signed_integer, unsigned width_bits);

// One variable as read: the requested name, the shape read, the number of
// values, and the values: in `values`, or in the caller's target (`placed`).
struct UnpackedVariable {
  std::string name;
  std::vector<std::uint64_t> shape;
  std::uint64_t count = 0;
  std::vector<float> values;
  std::span<float> placed;
  std::optional<std::string> units;

  [[nodiscard]] std::span<float> view() noexcept { return placed.data() ? placed : std::span<float>(values); }
};

// Where the values of a plane may go: given the plane's index among the
// requested names and the number of values the grid (or window) holds, a
// span of exactly that many floats, or an empty span to keep them in the
// result. A read that does not fit the span keeps them in the result too.
// A refusal ends the read before the plane is read.
using PlaneTarget = std::function<std::expected<std::span<float>, SatError>(std::size_t plane, std::uint64_t count)>;

// The unpacking rules above, one output per raw value.
void unpack_cf_values(std::span<const double> raw, const CfPacking& packing, float* out);
std::vector<float> unpack_cf_values(std::span<const double> raw, const CfPacking& packing);

// Whether a sweep_angle_axis text names the y axis: trimmed, ASCII
// lower-cased, exactly "y".
bool sweep_axis_is_y(std::string_view text);

// The granule's identity (from its file name, before the file is touched),
// fixed grid and projection. Errors: the file-name messages; the access
// layer's open error; the variable reads of "x" and "y"; "GOES ABI fixed
// grid axis {x|y} has {n} entries, more than the 65536 an ABI grid can have"
// (before the axis is read); "GOES ABI file has empty fixed grid axes:
// {path}"; "variable not found: goes_imager_projection"; "missing numeric
// projection attribute: {name}".
std::expected<AbiGranule, SatError> open_abi_granule(const std::filesystem::path& path);

// The whole variable, which must be [nx * ny] or [ny, nx]:
// "GOES ABI variable {name} length {n} does not match grid {nx}x{ny}",
// "GOES ABI variable {name} shape {shape} does not match grid {nx}x{ny}".
std::expected<AbiVariable, SatError> read_abi_variable(const std::filesystem::path& path, std::string_view name);

// One window of the variable. Refusals: "empty GOES ABI window requested for
// {name}: x_count={xc} y_count={yc}" (before anything is opened), "GOES ABI
// window {xs}..{xe} x {ys}..{ye} exceeds grid {nx}x{ny}" (ends saturate at
// 2^64 - 1), "window reads require a 2D variable; {name} has shape
// [...]", the window length and shape messages ("... window length ...",
// "... window shape ..."), and "failed to read {name} slice through velloq
// ({error}); HDF5 fallback failed: {error}".
std::expected<AbiVariable, SatError> read_abi_window(const std::filesystem::path& path, std::string_view name,
                                                     std::uint64_t x_start, std::uint64_t x_count,
                                                     std::uint64_t y_start, std::uint64_t y_count);

// Several variables of one granule, each read and checked as the one-name
// forms above read and check it, in order, with the granule opened once:
// whole, or all with one window (the result's granule is then windowed).
// `target` may place each plane in the caller's storage.
struct AbiPlanes {
  AbiGranule granule;
  std::vector<UnpackedVariable> planes;  // in the order of `names`
};
std::expected<AbiPlanes, SatError> read_abi_variable(const std::filesystem::path& path,
                                                     std::span<const std::string_view> names,
                                                     const PlaneTarget& target = {});
std::expected<AbiPlanes, SatError> read_abi_window(const std::filesystem::path& path,
                                                   std::span<const std::string_view> names, const PixelWindow& window,
                                                   const PlaneTarget& target = {});

}  // namespace sk_sat
