// The array steps every mapped field passes through between decoding and the
// canonical frame: stacking members along a new axis, unit conversion in
// place, reordering axes from source to target order, and the missing count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ndarray.hpp"
#include "mapped_engine/common/refusal.hpp"

namespace mapped_engine {

// An n-dimensional array of doubles in row-major storage; NaN marks a
// missing value.
using FieldArray = base::NdArray<double>;

// Every value x becomes x * scale + offset (one product and one sum, each
// rounded). A finite value that turns non-finite refuses the whole array
// after all values were converted.
Outcome<FieldArray> apply_unit_conversion(FieldArray array, double scale, double offset, std::string_view field_name);

// Reorders the axes from the source names to the target names. The same
// names in the same order return the array itself, without copying.
Outcome<FieldArray> map_source_axes_to_target(FieldArray array, std::span<const std::string> source_axes,
                                              std::span<const std::string> target_axes, std::string_view field_name);

// Joins the members along a new axis inserted at position (0 up to the
// members' rank); member k lies at index k along it.
Outcome<FieldArray> stack_member_arrays(std::span<const FieldArray> members, std::size_t position,
                                        std::string_view field_name);
// The same over borrowed members, so values held elsewhere are copied once.
struct ArrayView {
  std::span<const std::size_t> shape;
  std::span<const double> data;
};
Outcome<FieldArray> stack_member_views(std::span<const ArrayView> members, std::size_t position,
                                       std::string_view field_name);

// True when some element is NaN or an infinity, in storage order.
bool contains_non_finite(std::span<const double> values);
// Elements that are NaN (of either sign, any payload); infinities do not count.
std::uint64_t count_nan_values(std::span<const double> values) noexcept;
inline std::uint64_t count_nan_values(const FieldArray& array) noexcept { return count_nan_values(array.data); }

// ["a", "b"]: the axis-name list of messages, JSON-quoted.
std::string quoted_name_list(std::span<const std::string> names);

}  // namespace mapped_engine
