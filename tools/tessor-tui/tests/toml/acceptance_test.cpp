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
#include "tagged.hpp"
#include "test_support/files.hpp"

namespace tt = tessor_tui::toml;
using toml_test::date_text;
using toml_test::offset_text;
using toml_test::ours;
using toml_test::tag;
using toml_test::time_text;

namespace {

// toml++'s data in the same form.
json::Value theirs(const ::toml::node& n) {
  // The as_ calls give null for a node of another type, so the first match decides. Tables and
  // arrays recurse into their members; a scalar becomes a tag of its type name and its text, which
  // keeps the integer 1 apart from the float 1.0.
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
  // As text, a nan matches another nan, which two doubles would not.
  if (const auto* f = n.as_floating_point()) return tag("float", base::num::py_repr(f->get()));
  if (const auto* b = n.as_boolean()) return tag("bool", b->get() ? "true" : "false");
  if (const auto* d = n.as_date()) return tag("date-local", date_text(d->get().year, d->get().month, d->get().day));
  if (const auto* t = n.as_time()) {
    const auto& x = t->get();
    return tag("time-local", time_text(x.hour, x.minute, x.second, x.nanosecond));
  }
  // The checks above have returned for the other types a parsed node can have, so as_date_time is
  // dereferenced without a check.
  const auto& dt = n.as_date_time()->get();
  std::string text = date_text(dt.date.year, dt.date.month, dt.date.day) + "T" +
                     time_text(dt.time.hour, dt.time.minute, dt.time.second, dt.time.nanosecond);
  // The offset is optional in toml++ and counted in minutes: +02:00 arrives as 120.
  if (!dt.offset) return tag("datetime-local", text);
  return tag("datetime", text + offset_text(dt.offset->minutes));
}

// One recorded document. With limit set, neither valid nor data decides the outcome; data stays a
// default value where the file gives none.
struct AcceptanceCase {
  std::string text;
  bool valid = false;
  bool limit = false;
  json::Value data;
};

std::vector<AcceptanceCase> load_cases() {
  const std::string text = test_support::read_text(test_support::data_path("toml/acceptance.json"));
  auto doc = json::parse_value(text);
  // An EXPECT, because ASSERT returns from the function without a value and this one returns a
  // vector. On a failed parse the list is empty, and the size checks of the tests fail as well.
  EXPECT_TRUE(doc.has_value());
  std::vector<AcceptanceCase> cases;
  if (!doc) return cases;
  for (const json::Value& c : *doc->as_array()) {
    AcceptanceCase k;
    k.text = *c.find("text")->as_string();
    k.valid = *c.find("valid")->as_bool();
    // Only limit and data may be left out of a case; text and valid are dereferenced unchecked
    // above.
    if (const json::Value* l = c.find("limit")) k.limit = *l->as_bool();
    if (const json::Value* d = c.find("data")) k.data = *d;
    cases.push_back(std::move(k));
  }
  return cases;
}

TEST(TomlAcceptance, EqualsTomllibOnSnippetsAndMutations) {
  const std::vector<AcceptanceCase> cases = load_cases();
  ASSERT_GT(cases.size(), 1000u);
  std::size_t valid = 0;
  for (const AcceptanceCase& c : cases) {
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
    // Both readers refuse the text here. The wording belongs to this reader alone, so only a
    // non-empty description and a position counted from 1 are required.
    if (!doc) {
      EXPECT_FALSE(doc.error().description.empty());
      EXPECT_GE(doc.error().line, 1u);
      EXPECT_GE(doc.error().column, 1u);
      continue;
    }
    ++valid;
    EXPECT_EQ(ours(doc->root()), c.data) << c.text;
  }
  // A floor on accepted documents, as refused ones never reach the data comparison.
  EXPECT_GT(valid, 300u);
}

TEST(TomlAcceptance, DataEqualsTomlPlusPlus) {
  std::size_t compared = 0;
  for (const AcceptanceCase& c : load_cases()) {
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
  // Documents toml++ refuses are not counted, so a run in which it refused nearly all would fail
  // here.
  EXPECT_GT(compared, 300u);
}

}  // namespace
