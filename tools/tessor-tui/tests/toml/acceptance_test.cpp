// The reader against two independent TOML 1.0 readers: Python's tomllib
// (acceptance and data, recorded in tests/data/toml/acceptance.json by
// make_acceptance.py) and toml++ (data, parsed here).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <string>
#include <vector>

#include "base/num.hpp"
#include "json/value.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "test_support/files.hpp"

namespace tt = tessor_tui::toml;

namespace {

json::Value tag(std::string_view type, std::string value) {
  json::Value::Object o;
  o.emplace("type", json::Value(std::string(type)));
  o.emplace("value", json::Value(std::move(value)));
  return json::Value(std::move(o));
}

std::string date_text(int y, int m, int d) { return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d); }
std::string time_text(int h, int m, int s, std::uint32_t ns) {
  return fmt::format("{:02d}:{:02d}:{:02d}.{:06d}", h, m, s, ns / 1000);
}
std::string offset_text(int minutes) {
  const int a = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02d}:{:02d}", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

json::Value ours(const tt::Item& item);

json::Value ours(const tt::Table& t) {
  json::Value::Object o;
  for (const tt::Entry& e : t.entries()) o.emplace(e.key, ours(e.item));
  return json::Value(std::move(o));
}

json::Value ours(const tt::Value& v) {
  switch (v.kind()) {
    case tt::ValueKind::String:
      return tag("string", *v.as_string());
    case tt::ValueKind::Integer:
      return tag("integer", std::to_string(*v.as_integer()));
    case tt::ValueKind::Float:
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
    default:
      break;
  }
  const tt::Datetime& dt = *v.as_datetime();
  std::string text;
  if (dt.date) text = date_text(dt.date->year, dt.date->month, dt.date->day);
  if (dt.date && dt.time) text += 'T';
  if (dt.time) text += time_text(dt.time->hour, dt.time->minute, dt.time->second, dt.time->nanosecond);
  if (dt.offset) text += offset_text(dt.offset->minutes);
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

json::Value ours(const tt::Item& item) {
  if (const tt::Value* v = item.as_value()) return ours(*v);
  if (const tt::Table* t = item.as_table()) return ours(*t);
  json::Value::Array a;
  for (const tt::Table& t : item.as_array_of_tables()->tables()) a.push_back(ours(t));
  return json::Value(std::move(a));
}

// toml++'s data in the same form.
json::Value theirs(const ::toml::node& n) {
  if (const auto* t = n.as_table()) {
    json::Value::Object o;
    for (const auto& [k, v] : *t) o.emplace(std::string(k.str()), theirs(v));
    return json::Value(std::move(o));
  }
  if (const auto* a = n.as_array()) {
    json::Value::Array out;
    for (const auto& v : *a) out.push_back(theirs(v));
    return json::Value(std::move(out));
  }
  if (const auto* s = n.as_string()) return tag("string", s->get());
  if (const auto* i = n.as_integer()) return tag("integer", std::to_string(i->get()));
  if (const auto* f = n.as_floating_point()) return tag("float", base::num::py_repr(f->get()));
  if (const auto* b = n.as_boolean()) return tag("bool", b->get() ? "true" : "false");
  if (const auto* d = n.as_date()) return tag("date-local", date_text(d->get().year, d->get().month, d->get().day));
  if (const auto* t = n.as_time()) {
    const auto& x = t->get();
    return tag("time-local", time_text(x.hour, x.minute, x.second, x.nanosecond));
  }
  const auto& dt = n.as_date_time()->get();
  std::string text = date_text(dt.date.year, dt.date.month, dt.date.day) + "T" +
                     time_text(dt.time.hour, dt.time.minute, dt.time.second, dt.time.nanosecond);
  if (!dt.offset) return tag("datetime-local", text);
  return tag("datetime", text + offset_text(dt.offset->minutes));
}

struct Case {
  std::string text;
  bool valid = false;
  bool limit = false;
  json::Value data;
};

std::vector<Case> load_cases() {
  const std::string text = test_support::read_text(test_support::data_path("toml/acceptance.json"));
  auto doc = json::parse_value(text);
  EXPECT_TRUE(doc.has_value());
  std::vector<Case> cases;
  if (!doc) return cases;
  for (const json::Value& c : *doc->as_array()) {
    Case k;
    k.text = *c.find("text")->as_string();
    k.valid = *c.find("valid")->as_bool();
    if (const json::Value* l = c.find("limit")) k.limit = *l->as_bool();
    if (const json::Value* d = c.find("data")) k.data = *d;
    cases.push_back(std::move(k));
  }
  return cases;
}

TEST(TomlAcceptance, EqualsTomllibOnSnippetsAndMutations) {
  const std::vector<Case> cases = load_cases();
  ASSERT_GT(cases.size(), 1000u);
  std::size_t valid = 0;
  for (const Case& c : cases) {
    auto doc = tt::parse(c.text);
    if (c.limit) {
      // tomllib takes integers of any size; this reader keeps to i64.
      ASSERT_FALSE(doc.has_value()) << c.text;
      EXPECT_EQ(doc.error().kind, tt::ParseErrorKind::Limit) << c.text;
      EXPECT_NE(doc.error().description.find("outside the 64-bit range"), std::string::npos) << c.text;
      continue;
    }
    ASSERT_EQ(doc.has_value(), c.valid) << "text: " << c.text << "\n"
                                        << (doc ? std::string("accepted") : doc.error().message());
    if (!doc) {
      EXPECT_FALSE(doc.error().description.empty());
      EXPECT_GE(doc.error().line, 1u);
      EXPECT_GE(doc.error().column, 1u);
      continue;
    }
    ++valid;
    EXPECT_EQ(ours(doc->root()), c.data) << c.text;
  }
  EXPECT_GT(valid, 300u);
}

TEST(TomlAcceptance, DataEqualsTomlPlusPlus) {
  std::size_t compared = 0;
  for (const Case& c : load_cases()) {
    if (!c.valid || c.limit) continue;
    auto doc = tt::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    ::toml::table table;
    try {
      table = ::toml::parse(c.text);
    } catch (const ::toml::parse_error& e) {
      // toml++ refuses floats beyond the double range, which tomllib and this
      // reader take as infinities.
      EXPECT_NE(c.text.find("e400"), std::string::npos) << "toml++ refuses a document tomllib reads: " << c.text << "\n"
                                                        << e.description();
      continue;
    }
    ++compared;
    EXPECT_EQ(ours(doc->root()), theirs(table)) << c.text;
  }
  EXPECT_GT(compared, 300u);
}

}  // namespace
