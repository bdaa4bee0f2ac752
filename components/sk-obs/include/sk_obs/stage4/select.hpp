// The one total-precipitation message of a Stage IV object (discipline 0,
// category 1, number 8, grid template 3.20), unpacked, placed and cleaned
// into an observed/masked grid in millimetres with its reports.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "sk_obs/error.hpp"
#include "sk_obs/stage4/records.hpp"

namespace sk_obs::stage4 {

// The largest grid decoded (HRAP has about a million cells).
inline constexpr std::uint64_t kMaxStage4Cells = 25'000'000;

// Per-cell lists in the decoder's point order.
struct Stage4Field {
  GridSpec grid;
  std::vector<double> latitudes;
  std::vector<double> longitudes;  // folded into [-180, 180)
  std::vector<double> values;      // mm; 0.0 in masked cells
  std::vector<std::uint8_t> valid;
  MaskReport mask;
  double value_min_mm = 0;
  double value_max_mm = 0;
  PackingReport packing;
};

// A cell: not finite, missing; in [-0.01, 0) set to 0 and counted clamped;
// then below 0 or above 2000, missing; 0 dry; above 0 wet. Refusals, in
// order:
//   "Stage-IV object will not parse as GRIB2: {decoder text}"
//   "no total-precipitation message (discipline 0, category 1, number 8) in this
//    object; it carried {n} message(s)"
//   "this object carries more than one total-precipitation message; which one is the
//    accumulation is then a guess, and a guess that picks the other one is a
//    silently wrong score"
//   "Stage-IV message states grid template 3.{n}, expected 3.20 (polar stereographic HRAP)"
//   "Stage-IV message uses data representation template 5.{n}; every archived object
//    measured used 5.3s. Pass --allow-missing-value-management to decode it anyway,
//    having first confirmed the vendored decoder handles 5.{n}'s missing-value management"
//   "Stage-IV grid {nx}x{ny} has {cells} cells; at most 25000000 are decoded"
//   "Stage-IV message will not unpack: {decoder text}"
//   "Stage-IV message unpacked to {n} values for a {nx}x{ny} grid"
//   "Stage-IV grid will not place: {decoder text}"
//   "Stage-IV grid template 3.{n} yielded {a}/{b} coordinates for {cells} cells"
//   "every cell of this Stage-IV object is masked; a field with no observation cannot be scored"
std::expected<Stage4Field, ObsError> select_stage4_message(std::span<const std::byte> object,
                                                           bool allow_missing_value_management);

}  // namespace sk_obs::stage4
