// Dotted keys through tables and inline tables: "follow.level_hpa" names
// level_hpa inside the table (or inline table) follow of the table it is
// looked up in. The key is split at every "."; parts are never quoted.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::toml {

// The item at a dotted key (a value, a table or an array of tables), or
// nullptr when a part is missing or a leading part is not a table or an
// inline table.
const Item* get_dotted_item(const Table& table, std::string_view dotted_key);
Item* get_dotted_item(Table& table, std::string_view dotted_key);

// Sets the value at a dotted key, or removes the key when `value` is empty.
// A missing leading part is made an empty inline table when setting and ends
// a removal with nothing changed. A leading part that holds anything other
// than a table or an inline table fails with
// "{part} must be a table; correct it in Settings first.".
// The last part follows Table::set: a replaced value's decor is taken over,
// a replaced table is replaced in place, a new key is appended.
std::expected<void, std::string> set_dotted_item(Table& table, std::string_view dotted_key, std::optional<Value> value);

}  // namespace tessor_tui::toml
