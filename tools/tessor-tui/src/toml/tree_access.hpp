// Access to the private parts of the document tree for the reader and the
// printer of this library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::toml {

struct TreeAccess {
  // A scalar read from a text: its kind, data and the text it was written as.
  static Value scalar(ValueKind kind, std::string raw) {
    Value v;
    v.kind_ = kind;
    v.raw_ = std::move(raw);
    return v;
  }
  static Value string(std::string raw, std::string text, StringStyle style) {
    Value v;
    v.kind_ = ValueKind::String;
    v.raw_ = std::move(raw);
    v.payload_ = std::move(text);
    v.style_ = style;
    return v;
  }
  // The reader fills values where they will stay.
  static Value blank() { return Value(); }
  static Value::Blank blank_tag() { return {}; }
  static Value& hold_value(Item& item) { return item.v_.emplace<Value>(Value::Blank()); }
  static void set_scalar(Value& v, ValueKind kind, std::string_view raw) {
    v.kind_ = kind;
    v.raw_ = raw;
  }
  static void set_string(Value& v, std::string_view raw, std::string&& text, StringStyle style) {
    v.kind_ = ValueKind::String;
    v.raw_ = raw;
    v.payload_ = std::move(text);
    v.style_ = style;
  }
  // An empty array or inline table made in place in `v`, placed in `arena`,
  // for the reader to fill.
  static Array& make_array(Value& v, NodeArena* arena) {
    v.kind_ = ValueKind::Array;
    return *v.payload_.emplace<Box<Array>>(std::in_place, arena, decltype(Array::values)(NodeAllocator<Value>(arena)),
                                           false, LayoutText());
  }
  static Table& make_inline_table(Value& v, NodeArena* arena) {
    v.kind_ = ValueKind::InlineTable;
    return *v.payload_.emplace<Box<Table>>(std::in_place, arena, TableKind::Inline, arena);
  }
  // Items holding a new table or array of tables, placed in `arena`.
  static Item table_item(TableKind kind, NodeArena* arena) {
    Item item;
    item.v_.emplace<Box<Table>>(std::in_place, arena, kind, arena);
    return item;
  }
  static Item tables_item(NodeArena* arena) {
    Item item;
    item.v_.emplace<Box<ArrayOfTables>>(std::in_place, arena, arena);
    return item;
  }
  static void set_root(Document& d, NodeArena* arena) { d.root_ = Table(TableKind::Root, arena); }
  static void set_integer(Value& v, std::int64_t i) { v.integer_ = i; }
  static void set_float(Value& v, double f) { v.float_ = f; }
  static void set_boolean(Value& v, bool b) { v.boolean_ = b; }
  static void set_datetime(Value& v, const Datetime& dt) { v.payload_ = dt; }
  static Value array(Array a) {
    Value v;
    v.kind_ = ValueKind::Array;
    v.payload_ = Box<Array>(std::move(a));
    return v;
  }
  static Value inline_table(Table t) {
    Value v;
    v.kind_ = ValueKind::InlineTable;
    v.payload_ = Box<Table>(std::move(t));
    return v;
  }

  static TableKind& kind(Table& t) { return t.kind_; }
  static bool& explicit_flag(Table& t) { return t.explicit_; }
  static Entry* find(Table& t, std::string_view key) { return t.find(key); }
  static void reserve(Table& t, std::size_t n) { t.entries_.reserve(n); }
  static Entry& append(Table& t, Entry&& e) { return t.append(std::move(e)); }
  static Entry& append_key(Table& t, std::string_view key) { return t.append_key(key); }
  static LayoutText& header_raw(Table& t) { return t.header().raw; }
  static std::string_view header_raw(const Table& t) { return t.header_ ? t.header_->raw.view() : std::string_view(); }
  static LineEnd& header_eol(Table& t) { return t.header().eol; }
  static const LineEnd* header_eol(const Table& t) { return t.header_ ? &t.header_->eol : nullptr; }
  static void set_position(Table& t, std::uint64_t p) {
    if (p != 0 || t.header_) t.header().position = p;
  }
  static std::uint64_t position(const Table& t) { return t.header_ ? t.header_->position : 0; }
  // The key/value lines read below a header table (in the arena's copy of the
  // text), kept while the table stays as read.
  static void set_lines_as_read(Table& t, std::string_view lines) {
    t.header().lines = lines;
    t.as_read_ = true;
  }
  // Whether a key of the table may hold a table or an array of tables.
  static bool holds_tables(const Table& t) { return t.holds_tables_; }
  // Those lines, or nullptr once the table may have changed.
  static const std::string_view* lines_as_read(const Table& t) {
    return t.as_read_ && t.header_ ? &t.header_->lines : nullptr;
  }
  static std::vector<Table, NodeAllocator<Table>>& tables(ArrayOfTables& a) { return a.tables_; }

  static std::string& trailing(Document& d) { return d.trailing_; }
  static std::string& newline(Document& d) { return d.newline_; }
  static std::size_t& source_size(Document& d) { return d.source_size_; }
};

}  // namespace tessor_tui::toml
