#include "sk_store/stored_selector.hpp"

#include <algorithm>
#include <vector>

#include "json/reader.hpp"
#include "skarvel/selector_json.hpp"

namespace sk_store {
namespace {

// The role a value plays in the reading of a selector.
enum class Role { Selector, Field, Vertical, Product, Layer, Probability, Other };

// The refusal found, or none; an empty text ends the walk without one (the
// text has been read as JSON already, so a failing step only ends it).
using Found = std::optional<std::string>;
const Found kStop = std::string();

Role member_role(Role record, std::string_view key) {
  if (record != Role::Selector) return Role::Other;
  if (key == "field") return Role::Field;
  if (key == "vertical") return Role::Vertical;
  if (key == "product") return Role::Product;
  return Role::Other;
}

Role payload_role(Role enumeration, std::string_view variant) {
  if (enumeration == Role::Vertical && variant == "HeightAboveGroundLayerMeters") return Role::Layer;
  if (enumeration == Role::Product && variant == "probability") return Role::Probability;
  return Role::Other;
}

// The value at the cursor, walked in its role.
Found walk(json::Reader& r, Role role);

// An object the reading takes by key, or the one-key object of an
// enumeration value.
Found walk_object(json::Reader& r, Role role) {
  if (!r.begin_object("an object")) return kStop;
  const bool enumeration = role == Role::Field || role == Role::Vertical || role == Role::Product;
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
    const Role inner =
        enumeration ? (keys.size() == 1 ? payload_role(role, key) : Role::Other) : member_role(role, key);
    if (auto found = walk(r, inner)) return found;
  }
}

// The positional form: [field, vertical] or [field, vertical, product].
Found walk_selector_array(json::Reader& r) {
  if (!r.begin_array("an array")) return kStop;
  constexpr Role kOrder[] = {Role::Field, Role::Vertical, Role::Product};
  bool first = true;
  for (std::size_t i = 0;; ++i) {
    auto more = r.next_element(first);
    if (!more) return kStop;
    if (!*more) return r.end_array() ? std::nullopt : kStop;
    if (auto found = walk(r, i < 3 ? kOrder[i] : Role::Other)) return found;
  }
}

Found walk(json::Reader& r, Role role) {
  const auto next = r.peek_ws();
  if (role != Role::Other && next == '{') return walk_object(r, role);
  if (role == Role::Selector && next == '[') return walk_selector_array(r);
  if (!r.skip_value()) return kStop;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> selector_repeated_key(std::string_view selector_text) {
  json::Reader r(selector_text);
  auto found = walk(r, Role::Selector);
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::expected<skarvel::FieldSelector, json::Error> read_stored_selector(const SksVariableMeta& variable) {
  if (variable.selector_repeated_key) return std::unexpected(json::Error{*variable.selector_repeated_key, 0, 0});
  return skarvel::deserialize_field_selector(variable.selector);
}

}  // namespace sk_store
