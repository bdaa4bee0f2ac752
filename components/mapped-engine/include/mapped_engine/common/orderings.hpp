// The engine's orderings that are more than one ascending key: total float
// order, distinct level lists, vertical coverage, window medians and the
// path substitutions of portable frame headers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace mapped_engine {

// The IEEE 754 total order as one signed integer.
std::int64_t total_float_key(double x) noexcept;
inline bool total_float_less(double a, double b) noexcept { return total_float_key(a) < total_float_key(b); }
// Stable sort by total float order.
void sort_total(std::vector<double>& values);
// Sorted by total order, dropping every value numerically equal to the one
// kept before it (-0.0 and +0.0 merge; NaNs never do).
std::vector<double> distinct_level_values(std::span<const double> values);

// Listed levels against carried levels by their exact bit patterns: the
// missing ones (listed, not carried) in list order, and the extra ones
// (carried, not listed) in ascending order of the bit patterns.
struct LevelCoverage {
  std::vector<double> missing;
  std::vector<double> extra;
};
LevelCoverage level_coverage(std::span<const double> listed, std::span<const double> carried);

// The element at n/2 in total order for odd n; for even n the mean of that
// element and the greatest one before it. Empty input gives NaN.
double chunk_median(std::span<const double> values);

// (path, its last component), or none when the component is empty or is the
// whole path.
std::optional<std::pair<std::string, std::string>> input_path_replacement(const std::string& path);
// input_path_replacement of every path that has one, longest path first
// (stable).
std::vector<std::pair<std::string, std::string>> portable_path_substitutions(std::span<const std::string> paths);
// Replaces, in every text value at any depth (keys untouched), every
// occurrence of each path by its component, pair after pair.
json::Value replace_in_json_strings(const json::Value& value,
                                    std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace mapped_engine
