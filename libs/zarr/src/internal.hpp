// Helpers shared by the metadata readers and the box reader.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/ordered.hpp"
#include "zarr/array.hpp"

namespace zarr::detail {

// A reason text or a value; the caller adds its prefix.
template <class T>
using Reasoned = std::expected<T, std::string>;

Reasoned<std::vector<std::uint64_t>> read_extents(const json::Ordered* v, std::string_view name, bool positive);
// One element of `type` in native byte order from a JSON fill value. A fill
// value of null (or none at all) defines no fill: NaN for a floating-point
// type, nothing for any other.
Reasoned<std::optional<Bytes>> read_fill_value(const json::Ordered* v, ElementType type, bool version3);
// A short JSON rendering of a value for messages.
std::string show(const json::Ordered& v);

Reasoned<ArrayMetadata> parse_v2_array(std::string_view zarray, const std::optional<Bytes>& zattrs);
Reasoned<ArrayMetadata> parse_v3_array(json::Ordered document);

}  // namespace zarr::detail
