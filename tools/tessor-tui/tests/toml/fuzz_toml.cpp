// Fuzz target: the TOML reader and printer. A document that reads prints back
// unchanged (also as a copy), and after replacing or removing any key of the
// root, of a table or inline table of the root, or of the first or last
// element of an array of tables of the root, its text still reads with the
// change made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessor_tui/toml/document.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tt = tessor_tui::toml;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A table of the document: a key of the root (and an element of the array
// of tables it holds), or the root itself (empty key).
struct Place {
  std::string key;
  std::size_t element = 0;
};

tt::Table* find(tt::Document& d, const Place& p) {
  if (p.key.empty()) return &d.root();
  tt::Item* item = d.root().get(p.key);
  if (item == nullptr) return nullptr;
  if (tt::ArrayOfTables* a = item->as_array_of_tables()) return p.element < a->size() ? &(*a)[p.element] : nullptr;
  return item->as_table_like();
}

// Replacing or removing each key of the table keeps the printed text
// readable, with the change made.
void edits(const tt::Document& doc, const Place& place) {
  tt::Document probe = doc;
  const tt::Table* table = find(probe, place);
  if (table == nullptr || table->size() > 64) return;
  for (const tt::Entry& e : table->entries()) {
    tt::Document replaced = doc;
    find(replaced, place)->set(e.key, tt::Item(tt::Value::integer(7)));
    auto again = tt::parse(replaced.to_text());
    check(again.has_value());
    const tt::Table* t = find(*again, place);
    check(t != nullptr);
    const tt::Item* item = t->get(e.key);
    check(item != nullptr && item->as_value() != nullptr && item->as_value()->as_integer() == 7);

    tt::Document removed = doc;
    check(find(removed, place)->remove(e.key));
    auto after = tt::parse(removed.to_text());
    check(after.has_value());
    if (const tt::Table* rest = find(*after, place)) check(rest->get(e.key) == nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = tt::parse(text);
  if (!doc) {
    check(!doc.error().description.empty() && doc.error().line >= 1 && doc.error().column >= 1);
    return 0;
  }
  check(doc->to_text() == text);
  const tt::Document copy = *doc;
  check(copy.to_text() == text);
  edits(*doc, Place{});
  for (const tt::Entry& e : doc->root().entries()) {
    if (e.key.empty()) continue;
    if (const tt::ArrayOfTables* a = e.item.as_array_of_tables()) {
      edits(*doc, Place{e.key, 0});
      edits(*doc, Place{e.key, a->size() - 1});
    } else if (e.item.as_table_like() != nullptr) {
      edits(*doc, Place{e.key, 0});
    }
  }
  return 0;
}
