// The JSON forms of field selectors and grid projections.
//
// Selector: {"field": name, "product": ... (only when not default),
// "vertical": ...}; payload-free variants as their name, variants with a
// payload as a one-key object. Read from a json::Value (objects, or the
// [field, vertical] / [field, vertical, product] arrays).
//
// Projection: null, "geographic", or {"lambert_conformal": {...}},
// {"polar_stereographic": {...}}, {"mercator": {...}}, {"other":
// {"template": n}}, the fields in declaration order.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"

namespace skarvel {

// The object form; keys in ascending byte order (the Value keeps them so).
json::Value selector_to_json(const FieldSelector& s);
// Reads a selector from a value. Errors carry no position.
std::expected<FieldSelector, json::Error> deserialize_field_selector(const json::Value& v);
// The name held by a derived plane's selector {"derived": name}: the text of
// the `derived` member of an object; none for every other form (and for a
// `derived` member that is not a string).
std::optional<std::string> variable_is_derived(const json::Value& selector);

inline constexpr std::array<std::string_view, 5> kProjectionStoredNames{"geographic", "lambert_conformal",
                                                                        "polar_stereographic", "mercator", "other"};

std::string_view projection_stored_name(const GridProjection& p) noexcept;
// The variant index of a stored name, or an "unknown variant" error text.
std::expected<std::size_t, std::string> grid_projection_variant(std::string_view name);

// Writes the projection (null when none) at the writer's position.
void write_grid_projection(json::Writer& w, const std::optional<GridProjection>& p);
// Reads a projection value at the reader's cursor.
std::expected<std::optional<GridProjection>, json::Error> parse_grid_projection(json::Reader& r);

}  // namespace skarvel
