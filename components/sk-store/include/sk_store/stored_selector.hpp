// Reading the stored selector of an hour variable back into a field
// selector.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "sk_store/records.hpp"
#include "skarvel/field_selector.hpp"

namespace sk_store {

// The refusal that the reading of a selector gives for a key its JSON text
// holds twice in one object the reading looks into: "duplicate field `k`"
// for the selector object and the payloads of HeightAboveGroundLayerMeters
// and probability, "invalid value: map, expected map with a single key" for
// the one-key object of an enumeration value. None when no such key occurs.
// The JSON value a selector is kept as holds only the last of two equal
// keys, so the text is looked at when the record is parsed.
std::optional<std::string> selector_repeated_key(std::string_view selector_text);

// The variable's selector as a field selector: the refusal of a repeated key
// first, then the reading of the selector value.
std::expected<skarvel::FieldSelector, json::Error> read_stored_selector(const SksVariableMeta& variable);

}  // namespace sk_store
