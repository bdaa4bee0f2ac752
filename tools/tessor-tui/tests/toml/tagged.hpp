// The data of a document in the tagged form the fixture scripts write with
// tomllib (tests/data/toml/make_acceptance.py): tables as objects, arrays as
// lists, scalars as {"type": ..., "value": ...}.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/num.hpp"
#include "json/value.hpp"
#include "tessor_tui/toml/document.hpp"

namespace toml_test {

namespace tt = tessor_tui::toml;

// Parsed documents are turned into JSON that can be compared directly with data written from
// Python. The ours() overloads call each other down the tree: items lead to values or tables,
// tables and arrays lead back to their members, and scalars end in tag(). Each scalar becomes a
// type name and a string, so the string has to be spelled exactly as the Python side spells it.
inline json::Value tag(std::string_view type, std::string value) {
  json::Value::Object o;
  o.emplace("type", json::Value(std::string(type)));
  o.emplace("value", json::Value(std::move(value)));
  return json::Value(std::move(o));
}

inline std::string date_text(int y, int m, int d) { return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d); }
// Cut, not rounded, to the six digits of Python's microseconds: 123456789 ns gives .123456.
inline std::string time_text(int h, int m, int s, std::uint32_t ns) {
  return fmt::format("{:02d}:{:02d}:{:02d}.{:06d}", h, m, s, ns / 1000);
}
inline std::string offset_text(int minutes) {
  // The sign is split off first, since dividing a negative number would put a minus on both parts:
  // -90 gives a = 90 and so "-01:30".
  const int a = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02d}:{:02d}", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

// Declared ahead because the table overload calls it, while its definition needs the table
// overload.
inline json::Value ours(const tt::Item& item);

inline json::Value ours(const tt::Table& t) {
  json::Value::Object o;
  for (const tt::Entry& e : t.entries()) o.emplace(e.key, ours(e.item));
  return json::Value(std::move(o));
}

inline json::Value ours(const tt::Value& v) {
  switch (v.kind()) {
    case tt::ValueKind::String:
      return tag("string", *v.as_string());
    case tt::ValueKind::Integer:
      // Written from the number, not the source text, so 0x10 and 16 both give "16".
      return tag("integer", std::to_string(*v.as_integer()));
    case tt::ValueKind::Float:
      // Floats are compared as strings, so they need Python's repr spelling.
      return tag("float", base::num::py_repr(*v.as_float()));
    case tt::ValueKind::Boolean:
      return tag("bool", *v.as_bool() ? "true" : "false");
    case tt::ValueKind::Array: {
      json::Value::Array a;
      for (const tt::Value& x : v.as_array()->values) a.push_back(ours(x));
      return json::Value(std::move(a));
    }
    case tt::ValueKind::InlineTable:
      return ours(*v.as_inline_table());
    // What remains are the four date and time kinds, which share the code below.
    default:
      break;
  }
  const tt::Datetime& dt = *v.as_datetime();
  // Put together from the parts present: date and time with an offset of 0 minutes gives
  // "2026-09-05T06:00:00.000000+00:00", a date alone just "2026-09-05". The T appears only between
  // two parts.
  std::string text;
  if (dt.date) text = date_text(dt.date->year, dt.date->month, dt.date->day);
  if (dt.date && dt.time) text += 'T';
  if (dt.time) text += time_text(dt.time->hour, dt.time->minute, dt.time->second, dt.time->nanosecond);
  if (dt.offset) text += offset_text(dt.offset->minutes);
  // The parts alone would not tell the reader which type name to use, so the kind is asked again;
  // the last case is a time without a date.
  switch (v.kind()) {
    case tt::ValueKind::OffsetDateTime:
      return tag("datetime", text);
    case tt::ValueKind::LocalDateTime:
      return tag("datetime-local", text);
    case tt::ValueKind::LocalDate:
      return tag("date-local", text);
    default:
      return tag("time-local", text);
  }
}

inline json::Value ours(const tt::Item& item) {
  if (const tt::Value* v = item.as_value()) return ours(*v);
  if (const tt::Table* t = item.as_table()) return ours(*t);
  // Neither a value nor a table, so an array of tables. It becomes a plain list, just like an
  // array of inline tables.
  json::Value::Array a;
  for (const tt::Table& t : item.as_array_of_tables()->tables()) a.push_back(ours(t));
  return json::Value(std::move(a));
}

}  // namespace toml_test
