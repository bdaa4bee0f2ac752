// The one failure value of the mapped engine: a class from a fixed table of
// nine, a message and the class's fixed remedy; its one-line JSON report;
// and the scripting-language renderings that messages use for texts, bytes,
// numbers, lists and date-times.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"

namespace mapped_engine {

enum class RefusalClass : std::uint8_t {
  Usage,
  MissingInput,
  DecodeFailed,
  FrameInvalid,
  ManifestMismatch,
  MappingInvalid,
  SelectorUnmatched,
  GridMismatch,
  ForcingSeries,
};

// "usage", "missing_input", ...
std::string_view refusal_class_text(RefusalClass c) noexcept;
// The fixed remedy of the class.
std::string_view refusal_class_remedy(RefusalClass c) noexcept;

inline constexpr std::string_view kRefusalSchema = "nimbra-mapped-refusal-v1";

struct Refusal {
  std::string class_text;
  std::string message;
  std::string remedy;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

template <class T>
using Outcome = std::expected<T, Refusal>;

// The general constructor: the message is taken over, the remedy copied.
Refusal refusal_with_message(std::string_view class_text, std::string message, std::string_view remedy);
Refusal refusal_from_text(std::string_view class_text, std::string_view message, std::string_view remedy);
// A refusal of the class with its remedy filled in: a formatted message is
// taken over, a fixed text is copied.
Refusal refuse(RefusalClass c, std::string message);
Refusal refuse(RefusalClass c, const char* fixed_text);
Refusal refuse_frame_invalid(std::string message);
Refusal refuse_frame_invalid(const char* fixed_text);
// The frame_invalid refusal of a contributing source binding whose grid
// does not hold the primary grid: "contributing source binding " + the
// quoted name + " is cross-grid (" + the inner message + "); borrowing a
// field across grids requires a horizontal regrid capability this
// composition does not declare, so it refuses rather than interpolate".
Refusal refuse_cross_grid(std::string_view binding_name, Refusal inner);
Refusal refuse_mapping_invalid(std::string message);
Refusal refuse_mapping_invalid(const char* fixed_text);
Refusal refuse_selector_unmatched(std::string message);
Refusal refuse_selector_unmatched(const char* fixed_text);

// {"class":..,"message":..,"remedy":..,"schema":"nimbra-mapped-refusal-v1"}
// compact, without a line end.
std::string build_refusal_report(const Refusal& r);

// ---- renderings
// 'abc', "it's", 'a\tb', 'C:\\data'.
std::string repr_string(std::string_view text);
// ['a', 'b'], [] for an empty list; one rendering for any sequence of texts.
std::string repr_string_list(std::span<const std::string> items);
std::string repr_string_list(std::span<const std::string_view> items);
inline std::string repr_str_list(std::span<const std::string_view> items) { return repr_string_list(items); }
std::string repr_string_ref_list(const std::vector<const std::string*>& items);
// b'GRIB\x01'.
std::string repr_bytes(std::span<const std::byte> bytes);
std::string repr_bytes(std::string_view bytes);
// 1.0, 0.5, 1e-05, 1e+16, nan, inf, -0.0.
std::string repr_float(double x);
std::string repr_float_list(std::span<const double> items);
// 2024-05-01 06:00:00 (no fraction, no zone); "unix:" + seconds outside the
// calendar's range.
std::string format_valid_time_text(base::time::Instant t);

}  // namespace mapped_engine
