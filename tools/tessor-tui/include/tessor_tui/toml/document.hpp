// The format-preserving TOML document: a tree of tables, arrays of tables and
// values that keeps every byte of the text it was read from (blank lines,
// comments, key spellings, number and string forms, how each table was made),
// so that an untouched document prints back unchanged and an edit changes only
// the text it touches.
//
// Layout kept per place:
// - a key/value line: the text before the key (the blank and comment lines
//   above it and its indentation), the key as written (dotted keys with their
//   blanks), the blanks before "=", and the value's decor: the blanks after
//   "=" (prefix) and the blanks and comment after the value (suffix);
// - a header: the lines above it (prefix), the key text between the brackets,
//   the blanks and comment after it (suffix);
// - an array element: everything between "[" or "," and the element (prefix)
//   and between the element and the next "," (suffix); the array keeps what
//   follows its last element or trailing comma, and whether it has one;
// - an inline table member: the blanks after "{" or "," (prefix), the key, the
//   blanks before "=", the value's decor; the table keeps the blanks before "}".
// Decor that is absent (std::nullopt) takes the default layout of its place
// when printed: "key = value", "[header]" after a blank line, "[1, 2]",
// "{ a = 1, b = 2 }".
//
// Comments and blank lines above a key or a header belong to that key or
// header: removing it removes them too; text after the last statement belongs
// to the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessor_tui/toml/layout_text.hpp"
#include "tessor_tui/toml/node_arena.hpp"

namespace tessor_tui::toml {

class Table;
class ArrayOfTables;
struct Array;
struct TreeAccess;

// An owning pointer that copies its object (the recursive members of the
// tree). The reader places boxes in the document's node arena; copies are
// ordinary allocations.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : Box(std::move(value), nullptr) {}
  Box(T value, NodeArena* arena) {
    void* mem = arena != nullptr ? arena->take(sizeof(T)) : nullptr;
    if (mem != nullptr) {
      arena->hold();
      arena_ = arena;
    } else {
      mem = ::operator new(sizeof(T));
    }
    p_ = ::new (mem) T(std::move(value));
  }
  // The object made in place from `args` (braced), in `arena` when it has room.
  template <class... Args>
  Box(std::in_place_t /*tag*/, NodeArena* arena, Args&&... args) {
    void* mem = arena != nullptr ? arena->take(sizeof(T)) : nullptr;
    if (mem != nullptr) {
      arena->hold();
      arena_ = arena;
    } else {
      mem = ::operator new(sizeof(T));
    }
    try {
      p_ = ::new (mem) T{std::forward<Args>(args)...};
    } catch (...) {
      if (arena_ != nullptr) {
        std::exchange(arena_, nullptr)->drop();
      } else {
        ::operator delete(mem);
      }
      throw;
    }
  }
  Box(const Box& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)), arena_(std::exchange(o.arena_, nullptr)) {}
  Box& operator=(const Box& o) {
    if (this != &o) {
      Box copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
      arena_ = std::exchange(o.arena_, nullptr);
    }
    return *this;
  }
  ~Box() { reset(); }

  [[nodiscard]] T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  void reset() noexcept {
    if (p_ == nullptr) return;
    if (arena_ != nullptr) {
      p_->~T();
      std::exchange(arena_, nullptr)->drop();
    } else {
      delete p_;
    }
    p_ = nullptr;
  }

  T* p_ = nullptr;
  NodeArena* arena_ = nullptr;  // set when p_ lies in it
};

// The object boxed in a variant of boxes, or nullptr when it holds something else.
template <class T, class Variant>
T* boxed(Variant& v) noexcept {
  const auto* b = std::get_if<Box<T>>(&v);
  return b ? b->get() : nullptr;
}
template <class T, class Variant>
const T* boxed(const Variant& v) noexcept {
  const auto* b = std::get_if<Box<T>>(&v);
  return b ? b->get() : nullptr;
}

// The text around a value, a header or an array element.
struct Decor {
  LayoutText prefix;
  LayoutText suffix;
};

enum class ValueKind : std::uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,
  InlineTable,
};

enum class StringStyle : std::uint8_t { Basic, Literal, MultilineBasic, MultilineLiteral };

struct Date {
  std::int32_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  friend bool operator==(const Time&, const Time&) = default;
};

// A UTC offset in minutes east of UTC; `z` when it was written "Z".
struct Offset {
  std::int16_t minutes = 0;
  bool z = false;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// An offset date-time (date, time, offset), a local date-time (date, time),
// a local date or a local time.
struct Datetime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<Offset> offset;
  friend bool operator==(const Datetime&, const Datetime&) = default;
};

// One TOML value with its decor. Scalars keep the text they were written as
// (0x10, 1_000, 1e3, 'literal', a date-time's own form); values made here get
// the default text of their data.
class Value {
 public:
  // A basic string ("...") with the escapes its characters need.
  static Value string(std::string text);
  static Value integer(std::int64_t v);
  // Shortest round-trip digits without an exponent; whole numbers keep ".0"
  // (41.0); non-finite values are nan, inf and -inf.
  static Value floating(double v);
  static Value boolean(bool v);
  // An offset date-time needs a date and a time; the kind follows the parts.
  static Value datetime(const Datetime& dt);
  static Value array();
  static Value inline_table();

  // A blank value made in place by this library's reader (only it can name
  // the tag), so that no temporary is moved into the tree.
  class Blank {
    friend struct TreeAccess;
    Blank() = default;
  };
  explicit Value(Blank /*tag*/) noexcept : Value() {}

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  [[nodiscard]] ValueKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_string() const noexcept { return kind_ == ValueKind::String; }
  [[nodiscard]] bool is_integer() const noexcept { return kind_ == ValueKind::Integer; }
  [[nodiscard]] bool is_float() const noexcept { return kind_ == ValueKind::Float; }
  [[nodiscard]] bool is_boolean() const noexcept { return kind_ == ValueKind::Boolean; }
  [[nodiscard]] bool is_datetime() const noexcept;
  [[nodiscard]] bool is_array() const noexcept { return kind_ == ValueKind::Array; }
  [[nodiscard]] bool is_inline_table() const noexcept { return kind_ == ValueKind::InlineTable; }

  Decor& decor() noexcept { return decor_; }
  [[nodiscard]] const Decor& decor() const noexcept { return decor_; }

  // The text of a scalar as written (empty for arrays and inline tables,
  // whose text comes from their parts).
  [[nodiscard]] std::string_view raw() const noexcept { return raw_.view(); }

  // The unescaped contents of a string; nullptr for other kinds.
  [[nodiscard]] const std::string* as_string() const noexcept { return std::get_if<std::string>(&payload_); }
  [[nodiscard]] StringStyle string_style() const noexcept { return style_; }
  [[nodiscard]] std::optional<std::int64_t> as_integer() const noexcept;
  [[nodiscard]] std::optional<double> as_float() const noexcept;
  [[nodiscard]] std::optional<bool> as_bool() const noexcept;
  [[nodiscard]] const Datetime* as_datetime() const noexcept { return std::get_if<Datetime>(&payload_); }
  Array* as_array() noexcept { return boxed<Array>(payload_); }
  [[nodiscard]] const Array* as_array() const noexcept { return boxed<Array>(payload_); }
  Table* as_inline_table() noexcept { return boxed<Table>(payload_); }
  [[nodiscard]] const Table* as_inline_table() const noexcept { return boxed<Table>(payload_); }

 private:
  friend struct TreeAccess;
  Value() = default;

  ValueKind kind_ = ValueKind::Boolean;
  StringStyle style_ = StringStyle::Basic;
  union {
    bool boolean_ = false;
    std::int64_t integer_;
    double float_;
  };
  Decor decor_;
  LayoutText raw_;
  // Strings: the unescaped text; date-times: their parts; arrays and inline
  // tables: their contents.
  std::variant<std::monostate, std::string, Datetime, Box<Array>, Box<Table>> payload_;
};

// The elements of an array value. `trailing` is the text after the last
// element (or after the trailing comma) up to "]".
struct Array {
  std::vector<Value, NodeAllocator<Value>> values;
  bool trailing_comma = false;
  LayoutText trailing;
};

// What a key holds: nothing, a value, a table or an array of tables.
class Item {
 public:
  Item() = default;
  Item(Value v);          // NOLINT(google-explicit-constructor)
  Item(Table t);          // NOLINT(google-explicit-constructor)
  Item(ArrayOfTables a);  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool is_none() const noexcept { return v_.index() == 0; }
  [[nodiscard]] bool is_value() const noexcept { return v_.index() == 1; }
  [[nodiscard]] bool is_table() const noexcept { return v_.index() == 2; }
  [[nodiscard]] bool is_array_of_tables() const noexcept { return v_.index() == 3; }

  Value* as_value() noexcept { return std::get_if<Value>(&v_); }
  [[nodiscard]] const Value* as_value() const noexcept { return std::get_if<Value>(&v_); }
  Table* as_table() noexcept { return boxed<Table>(v_); }
  [[nodiscard]] const Table* as_table() const noexcept { return boxed<Table>(v_); }
  ArrayOfTables* as_array_of_tables() noexcept { return boxed<ArrayOfTables>(v_); }
  [[nodiscard]] const ArrayOfTables* as_array_of_tables() const noexcept { return boxed<ArrayOfTables>(v_); }
  // A table or an inline table.
  Table* as_table_like() noexcept;
  [[nodiscard]] const Table* as_table_like() const noexcept;

  // The item as a value: a table becomes an inline table and an array of
  // tables an array of inline tables (their header layout is dropped).
  [[nodiscard]] Value into_value() &&;

 private:
  friend struct TreeAccess;
  // Values live in the entry (most keys hold one: no allocation of their
  // own); tables are boxed, so that they stay put when their table grows.
  std::variant<std::monostate, Value, Box<Table>, Box<ArrayOfTables>> v_;
};

// One key of a table with what it holds. When the item is a value the entry
// also holds the layout of its key/value statement.
struct Entry {
  std::string key;
  // This key as written where it was first spelled ("\"a b\"", 'c'); empty
  // for a key written bare and for keys made here, which take the bare form
  // when they can.
  LayoutText key_repr;
  Item item;
  // Before the key: the blank and comment lines above it and its indentation
  // (in an inline table, the blanks after "{" or ",").
  LayoutText prefix;
  // The whole key as written in its statement, relative to the table the
  // statement stands in ("follow . field"), and its number of parts; empty when
  // the key is made here and for a one-part key written bare (it prints from
  // `key` then).
  LayoutText key_raw;
  std::uint16_t key_parts = 0;
  // The line break that ends the statement ("\n", "\r\n", "" at the end of the
  // text); absent for statements made here, which take the document's.
  LineEnd eol;
  // The blanks between the key and "=".
  LayoutText key_suffix;
  // Order of the statement among the others printed in the same place.
  std::uint64_t position = 0;
};

enum class TableKind : std::uint8_t {
  Root,
  // Has a header of its own: "[name]", or "[[name]]" as an element of an array of tables.
  Header,
  // Made by a deeper header ("[a.b]" makes a): no header and no keys of its own.
  Implicit,
  // Made by dotted keys ("follow.field = 1" makes follow): its keys are
  // printed in the table their statements stand in.
  Dotted,
  // The table of an inline table value.
  Inline,
};

class Table {
 public:
  explicit Table(TableKind kind = TableKind::Header);
  // A table whose keys the reader places in `arena`.
  Table(TableKind kind, NodeArena* arena);
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;
  ~Table();

  [[nodiscard]] TableKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_inline() const noexcept { return kind_ == TableKind::Inline; }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  // The keys in the order they were first written or added.
  std::span<Entry> entries() noexcept {
    as_read_ = false;
    holds_tables_ = true;
    return entries_;
  }
  [[nodiscard]] std::span<const Entry> entries() const noexcept { return entries_; }

  // The slots of the key index looked at to find `key` (1 for a table that
  // keeps no index), a measure of the work of reading and looking up keys.
  [[nodiscard]] std::size_t index_probes(std::string_view key) const noexcept;

  Item* get(std::string_view key) noexcept;
  [[nodiscard]] const Item* get(std::string_view key) const noexcept;
  [[nodiscard]] bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }

  // Sets a key. A value that replaces a value takes over its decor (the
  // blanks and comment around it) and the key keeps its place and layout. A
  // table or an array of tables is replaced in place without any layout taken
  // over. A new key is appended after the table's last key. An inline table
  // takes values only: a table item becomes an inline table, an array of
  // tables an array of inline tables.
  Item& set(std::string_view key, Item item);
  // Removes a key with whatever it holds (sub-tables included) and the lines
  // above it; false when absent.
  bool remove(std::string_view key);

  // Header layout (Header tables): prefix = the lines above the header,
  // suffix = blanks and comment after it.
  Decor& decor() { return header().decor; }
  [[nodiscard]] const Decor& decor() const noexcept;
  // Inline tables: the blanks before "}".
  LayoutText& trailing() noexcept {
    as_read_ = false;
    return trailing_;
  }
  [[nodiscard]] const LayoutText& trailing() const noexcept { return trailing_; }

 private:
  friend struct TreeAccess;
  Entry* find(std::string_view key) noexcept;
  [[nodiscard]] const Entry* find(std::string_view key) const noexcept;
  Entry& append(Entry&& e);
  // Appends an entry of that key, made in place.
  Entry& append_key(std::string_view key);
  void index_last();
  void rebuild_index();

  // The layout of a header, kept only by tables that have (or had) one.
  struct HeaderLayout {
    Decor decor;
    LayoutText raw;              // the text between the brackets as written
    std::uint64_t position = 0;  // order of the header among all headers; 0 = made here
    // The key/value lines below the header as read (in the copy of the text
    // kept by the node arena), printed as they stand while the table is as read.
    std::string_view lines;
    LineEnd eol;
  };
  HeaderLayout& header();

  TableKind kind_;
  bool explicit_ = false;  // declared by a header or closed to dotted keys (reading)
  // Its key/value lines are still those read (header_->lines): set by the
  // reader, cleared by every access that can change them (entries(), get(),
  // set(), remove(), trailing() without const, and copies). A value or a
  // dotted table below can only be changed through one of these.
  bool as_read_ = false;
  // Some key may hold a table or an array of tables: set when one is added,
  // by every mutable access to the keys and in copies; false for a table
  // read or made with values only, whose keys the printer then need not
  // look through for headers.
  bool holds_tables_ = false;
  // The seed of index_ (0 until the table first needs one).
  std::uint32_t seed_ = 0;
  std::vector<Entry, NodeAllocator<Entry>> entries_;
  // Open-addressing index over entries_ (entry index + 1, 0 = free) once the
  // table has more than a few keys.
  std::vector<std::uint32_t> index_;
  Box<HeaderLayout> header_;
  LayoutText trailing_;
};

// The hash of a key in the key index of a table whose index takes `seed`.
std::uint64_t key_index_hash(std::string_view key, std::uint32_t seed) noexcept;

// The tables of an "[[name]]" array, in order.
class ArrayOfTables {
 public:
  ArrayOfTables() = default;
  // An array whose tables the reader places in `arena`.
  explicit ArrayOfTables(NodeArena* arena) : tables_(NodeAllocator<Table>(arena)) {}

  [[nodiscard]] std::size_t size() const noexcept { return tables_.size(); }
  [[nodiscard]] bool empty() const noexcept { return tables_.empty(); }
  Table& operator[](std::size_t i) noexcept { return tables_[i]; }
  const Table& operator[](std::size_t i) const noexcept { return tables_[i]; }
  std::span<Table> tables() noexcept { return tables_; }
  [[nodiscard]] std::span<const Table> tables() const noexcept { return tables_; }
  // Appends a table as a new element. A copy of an element keeps its header
  // layout and place; a new table is printed after the elements before it.
  Table& push(Table t);
  void remove(std::size_t i);

 private:
  friend struct TreeAccess;
  std::vector<Table, NodeAllocator<Table>> tables_;
};

class Document {
 public:
  Document();

  Table& root() noexcept { return root_; }
  [[nodiscard]] const Table& root() const noexcept { return root_; }
  // The line break of new lines: the document's first one, "\n" when it has none.
  [[nodiscard]] const std::string& newline() const noexcept { return newline_; }
  // Blank and comment lines after the last statement.
  std::string& trailing() noexcept { return trailing_; }
  [[nodiscard]] const std::string& trailing() const noexcept { return trailing_; }

  // The document as TOML text.
  [[nodiscard]] std::string to_text() const;

 private:
  friend struct TreeAccess;
  Table root_;
  std::string trailing_;
  std::string newline_ = "\n";
  std::size_t source_size_ = 0;  // bytes of the text read (room for printing)
};

// Whether a table of the document (its header, keys and the tables below it)
// is printed after every other statement, so that removing it only cuts the
// end of the text. False when neither it nor a table below it has a header.
bool prints_last(const Document& document, const Table& table);

// Replaces a value in place: `v` takes over the decor (the blanks and comment
// around it) of `target`.
void replace_value(Value& target, Value v);

// Removes element i of an array with the text it stood in, as a person
// editing the text would: "[1, 2, 3]" without 2 is "[1, 3]"; in an array
// written one element per line the element's line goes, comment after its
// comma included; a comment after the comma of an element that shares its
// line with others stays. An array left empty drops the blanks inside it.
void remove_element(Array& a, std::size_t i);

// The TOML text of a value without its outer decor ("0x10", "[850, 700]",
// "{ a = 1 }", "\"quoted\"").
std::string value_text(const Value& v);
// The TOML text of an item: a value as value_text; a table or an array of
// tables as the document text it makes on its own (keys and sub-table headers
// relative to it), without leading or trailing blank lines.
std::string item_text(const Item& item);

// The entry under `key` as the document holds it: item_text with the blanks
// at both ends removed (a string keeps its quotes, a number its notation), ""
// for an empty entry, "?" when the table has no entry under the key.
std::string entry_text_or_unknown(const Table& table, std::string_view key);

}  // namespace tessor_tui::toml
