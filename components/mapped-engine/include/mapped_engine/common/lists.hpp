// Small list operations whose order and equality reach messages and
// reports: lookups, differences, name filters and labels.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.hpp"

namespace mapped_engine {

std::optional<std::size_t> position_of_soil_axis(std::span<const std::string> axes);
// The first axis named exactly "vertical".
bool has_vertical_axis(std::span<const std::string> axes);
std::optional<std::size_t> vertical_axis_position(std::span<const std::string> axes);
// Numeric equality: -0.0 equals +0.0, NaN equals nothing.
std::vector<std::size_t> positions_equal_to(std::span<const double> values, double value);
// The same length and, position by position, numerically equal values.
bool equal_double_lists(std::span<const double> a, std::span<const double> b);
// The next item equal to text from the cursor on; the cursor moves past it
// (or to the end when there is none).
std::optional<std::string_view> next_equal_text(std::span<const std::string> items, std::size_t& cursor,
                                                std::string_view text);
std::vector<std::string> texts_absent_from_set(std::span<const std::string> items, const std::set<std::string>& set);
// The valid times of the keys (anything with a valid_time) whose time the set
// does not hold, in list order, repeats kept.
template <class Key>
std::vector<base::time::Instant> valid_times_absent_from_set(std::span<const Key> keys,
                                                             const std::set<base::time::Instant>& set) {
  std::vector<base::time::Instant> out;
  for (const auto& k : keys)
    if (!set.contains(k.valid_time)) out.push_back(k.valid_time);
  return out;
}
std::vector<std::string> ordered_texts_absent_from_set(const std::set<std::string>& a, const std::set<std::string>& b);
std::vector<std::string> texts_absent_from_both_sets(std::span<const std::string> items, const std::set<std::string>& a,
                                                     const std::set<std::string>& b);
std::vector<std::string> ordered_texts_absent_from_list(const std::set<std::string>& a, std::span<const std::string> b);
std::vector<double> second_coordinates_in_range(std::span<const std::pair<double, double>> pairs, std::size_t begin,
                                                std::size_t end);
// The part after the last "/" or "\" of each path.
std::vector<std::string> input_base_names(std::span<const std::string> paths);

}  // namespace mapped_engine
