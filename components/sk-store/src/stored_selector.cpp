#include "sk_store/stored_selector.hpp"

#include <algorithm>
#include <vector>

#include "json/reader.hpp"
#include "skarvel/selector_json.hpp"

namespace sk_store {
namespace {

// What the reading of a selector makes of a value it looks into.
enum class Part { Selector, Field, Vertical, Product, Layer, Probability, Other };

// The refusal found, or none; an empty text ends the walk without one (the
// text has been read as JSON already, so a failing step only ends it).
using Found = std::optional<std::string>;
const Found kStop = std::string();

Part member_part(Part record, std::string_view key) {
  if (record != Part::Selector) return Part::Other;
  if (key == "field") return Part::Field;
  if (key == "vertical") return Part::Vertical;
  if (key == "product") return Part::Product;
  return Part::Other;
}

Part payload_part(Part enumeration, std::string_view variant) {
  if (enumeration == Part::Vertical && variant == "HeightAboveGroundLayerMeters") return Part::Layer;
  if (enumeration == Part::Product && variant == "probability") return Part::Probability;
  return Part::Other;
}

// The value at the cursor, walked as `part`.
Found walk(json::Reader& r, Part part);

// An object the reading takes by key, or the one-key object of an
// enumeration value.
Found walk_object(json::Reader& r, Part part) {
  if (!r.begin_object("an object")) return kStop;
  const bool enumeration = part == Part::Field || part == Part::Vertical || part == Part::Product;
  std::vector<std::string> keys;
  std::string key;
  bool first = true;
  while (true) {
    auto more = r.next_key(first, key);
    if (!more) return kStop;
    if (!*more) return r.end_object() ? std::nullopt : kStop;
    if (!r.colon()) return kStop;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      if (enumeration) return "invalid value: map, expected map with a single key";
      return "duplicate field `" + key + "`";
    }
    keys.push_back(key);
    // A second distinct key of an enumeration value is refused by the
    // reading of the value itself.
    const Part inner = enumeration ? (keys.size() == 1 ? payload_part(part, key) : Part::Other)
                                   : member_part(part, key);
    if (auto found = walk(r, inner)) return found;
  }
}

// The positional form: [field, vertical] or [field, vertical, product].
Found walk_selector_array(json::Reader& r) {
  if (!r.begin_array("an array")) return kStop;
  constexpr Part kOrder[] = {Part::Field, Part::Vertical, Part::Product};
  bool first = true;
  for (std::size_t i = 0;; ++i) {
    auto more = r.next_element(first);
    if (!more) return kStop;
    if (!*more) return r.end_array() ? std::nullopt : kStop;
    if (auto found = walk(r, i < 3 ? kOrder[i] : Part::Other)) return found;
  }
}

Found walk(json::Reader& r, Part part) {
  const auto next = r.peek_ws();
  if (part != Part::Other && next == '{') return walk_object(r, part);
  if (part == Part::Selector && next == '[') return walk_selector_array(r);
  if (!r.skip_value()) return kStop;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> selector_repeated_key(std::string_view selector_text) {
  json::Reader r(selector_text);
  auto found = walk(r, Part::Selector);
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::expected<skarvel::FieldSelector, json::Error> read_stored_selector(const SksVariableMeta& variable) {
  if (variable.selector_repeated_key) return std::unexpected(json::Error{*variable.selector_repeated_key, 0, 0});
  return skarvel::selector_from_json(variable.selector);
}

}  // namespace sk_store
