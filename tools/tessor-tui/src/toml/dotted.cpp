/*
 * Reads and writes an item nested in tables by a path such as "a.b.c". Each function splits the
 * path at every dot, so quotes in it have no special meaning, and steps from table to table until
 * the last part. The getters return null when a part is missing or a part before the last is not a
 * table; the setter creates missing tables.
 */
#include "tessor_tui/toml/dotted.hpp"

#include <fmt/format.h>

namespace tessor_tui::toml {

const Item* get_dotted_item(const Table& table, std::string_view dotted_key) {
  const Table* t = &table;
  while (true) {
    const std::size_t dot = dotted_key.find('.');
    // Without a dot, npos as the length makes substr take the whole rest, so the last part needs
    // no case of its own.
    const Item* item = t->get(dotted_key.substr(0, dot));
    if (item == nullptr || dot == std::string_view::npos) return item;
    t = item->as_table_like();
    if (t == nullptr) return nullptr;
    dotted_key.remove_prefix(dot + 1);
  }
}

// Walks with the tables' own mutable access, so that each table on the way
// knows it may change.
Item* get_dotted_item(Table& table, std::string_view dotted_key) {
  Table* t = &table;
  while (true) {
    const std::size_t dot = dotted_key.find('.');
    Item* item = t->get(dotted_key.substr(0, dot));
    if (item == nullptr || dot == std::string_view::npos) return item;
    t = item->as_table_like();
    if (t == nullptr) return nullptr;
    dotted_key.remove_prefix(dot + 1);
  }
}

std::expected<void, std::string> set_dotted_item(Table& table, std::string_view dotted_key,
                                                 std::optional<Value> value) {
  Table* t = &table;
  while (true) {
    const std::size_t dot = dotted_key.find('.');
    const std::string_view part = dotted_key.substr(0, dot);
    if (dot == std::string_view::npos) {
      if (value) {
        t->set(part, Item(std::move(*value)));
      } else {
        t->remove(part);
      }
      return {};
    }
    Item* item = t->get(part);
    if (item == nullptr) {
      // Removing below a missing table has nothing to remove, and must not create the tables on
      // the way.
      if (!value) return {};
      item = &t->set(part, Item(Value::inline_table()));
    }
    t = item->as_table_like();
    if (t == nullptr) return std::unexpected(fmt::format("{} must be a table; correct it in Settings first.", part));
    dotted_key.remove_prefix(dot + 1);
  }
}

}  // namespace tessor_tui::toml
