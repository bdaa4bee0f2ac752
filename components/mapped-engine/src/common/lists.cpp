/*
 * Searches and filters short lists of names and numbers. Filters return new vectors in the order
 * of the list they walk, or in sorted order when they walk a set, and searches for one position
 * return an empty optional when nothing matches. The functions keep no state between calls; the
 * one argument changed in place is the cursor of next_equal_text.
 */
#include "mapped_engine/common/lists.hpp"

#include <algorithm>

namespace mapped_engine {

std::optional<std::size_t> position_of_soil_axis(std::span<const std::string> axes) {
  for (std::size_t i = 0; i < axes.size(); ++i)
    if (axes[i] == "soil") return i;
  return std::nullopt;
}

bool has_vertical_axis(std::span<const std::string> axes) { return vertical_axis_position(axes).has_value(); }

std::optional<std::size_t> vertical_axis_position(std::span<const std::string> axes) {
  for (std::size_t i = 0; i < axes.size(); ++i)
    if (axes[i] == "vertical") return i;
  return std::nullopt;
}

// Compares with ==, so -0.0 matches 0.0, and searching for NaN finds nothing.
std::vector<std::size_t> positions_equal_to(std::span<const double> values, double value) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) out.push_back(i);
  return out;
}

bool equal_double_lists(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Resumes at cursor and leaves it just past the match, so repeated calls walk through equal items.
// Searching (a, b, a) for a from 0 leaves the cursor at 1, then 3, and a third call finds nothing.
// The returned view points into items, which must outlive it.
std::optional<std::string_view> next_equal_text(std::span<const std::string> items, std::size_t& cursor,
                                                std::string_view text) {
  while (cursor < items.size()) {
    const std::string& item = items[cursor++];
    if (item == text) return std::string_view(item);
  }
  return std::nullopt;
}

// Repeated items stay repeated in the result.
std::vector<std::string> texts_absent_from_set(std::span<const std::string> items, const std::set<std::string>& set) {
  std::vector<std::string> out;
  for (const auto& t : items)
    if (!set.contains(t)) out.push_back(t);
  return out;
}

std::vector<std::string> ordered_texts_absent_from_set(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& t : a)
    if (!b.contains(t)) out.push_back(t);
  return out;
}

std::vector<std::string> texts_absent_from_both_sets(std::span<const std::string> items, const std::set<std::string>& a,
                                                     const std::set<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& t : items)
    if (!a.contains(t) && !b.contains(t)) out.push_back(t);
  return out;
}

// Scans the whole list for each member of the set, so the cost grows with the product of both
// sizes.
std::vector<std::string> ordered_texts_absent_from_list(const std::set<std::string>& a,
                                                        std::span<const std::string> b) {
  std::vector<std::string> out;
  for (const auto& t : a)
    if (std::find(b.begin(), b.end(), t) == b.end()) out.push_back(t);
  return out;
}

std::vector<double> second_coordinates_in_range(std::span<const std::pair<double, double>> pairs, std::size_t begin,
                                                std::size_t end) {
  std::vector<double> out;
  // Only the end is clamped to the list; a begin at or past it gives an empty result. With 5
  // pairs, the range 2 to 10 reads 2, 3 and 4.
  end = std::min(end, pairs.size());
  for (std::size_t i = begin; i < end; ++i) out.push_back(pairs[i].second);
  return out;
}

// Gives one name per path, so positions still line up. Both slash kinds separate, whatever the
// platform: "a/b\c.nc" gives "c.nc". A path ending in a separator gives an empty name.
std::vector<std::string> input_base_names(std::span<const std::string> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    const auto cut = p.find_last_of("/\\");
    out.push_back(cut == std::string::npos ? p : p.substr(cut + 1));
  }
  return out;
}

}  // namespace mapped_engine
