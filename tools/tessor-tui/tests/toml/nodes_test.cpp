// Who owns what a document read from a text holds: its layout text is its
// own (the text read may go), and tables, arrays and values taken out of it
// stay valid, editable and print the same after the document is gone, as do
// copies and moves of the document itself. Texts denser in nodes than the
// reader's block still read and print.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/layout_text.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tt = tessor_tui::toml;

namespace {

constexpr std::string_view kNests =
    "# Nests.\n"
    "schema = \"tessor.forecast/1\"   # the schema of this file\n\n"
    "# The outer nest, with a comment longer than the short layout pieces.\n"
    "[[domain]]\n"
    "grid_id = 1\n"
    "levels = [ 1000, 925,   # lower\n"
    "           500 ]        # upper\n"
    "physics = { mp = 8, pbl = \"mynn\", sfclay = { scheme = 5 } }\n"
    "follow.field = 'uh'\n\n"
    "[domain.output]\n"
    "field_00 = { name = \"var0\", levels = [850, 500] }  # field 0\n\n"
    "[[domain]]\n"
    "grid_id = 2\n";

// Reads a text held only for the read: its bytes are overwritten and freed
// before the document is used.
std::unique_ptr<tt::Document> read_then_drop_text(std::string_view text) {
  auto source = std::make_unique<std::string>(text);
  auto doc = tt::parse(*source);
  EXPECT_TRUE(doc.has_value()) << doc.error().message();
  source->assign(source->size(), 'x');
  source.reset();
  return std::make_unique<tt::Document>(doc ? std::move(*doc) : tt::Document());
}

tt::Table& nest(tt::Document& d, std::size_t i) { return (*d.root().get("domain")->as_array_of_tables())[i]; }

TEST(TomlNodes, DocumentPrintsItsTextAfterTheTextIsGone) {
  const std::unique_ptr<tt::Document> doc = read_then_drop_text(kNests);
  EXPECT_EQ(doc->to_text(), kNests);
  ASSERT_TRUE(tt::set_dotted_item(nest(*doc, 0), "physics.mp", tt::Value::integer(6)));
  ASSERT_TRUE(tt::set_dotted_item(nest(*doc, 1), "nx", tt::Value::integer(91)));
  std::string expected(kNests);
  expected.replace(expected.find("mp = 8"), 6, "mp = 6");
  expected += "nx = 91\n";
  EXPECT_EQ(doc->to_text(), expected);
}

// Parts taken out of a document, then edited and printed once it is gone,
// print as the same parts edited while their document is still there.
TEST(TomlNodes, PartsTakenOutOutliveTheirDocument) {
  struct Case {
    std::string name;
    std::function<tt::Item(tt::Document&)> take;
    std::function<void(tt::Item&)> edit;
  };
  const std::vector<Case> cases = {
      {"moved table of an array", [](tt::Document& d) { return tt::Item(std::move(nest(d, 0))); },
       [](tt::Item& i) { i.as_table()->set("nx", tt::Value::integer(91)); }},
      {"moved inline table", [](tt::Document& d) { return std::move(*nest(d, 0).get("physics")); },
       [](tt::Item& i) { i.as_value()->as_inline_table()->set("ra", tt::Value::integer(4)); }},
      {"moved array", [](tt::Document& d) { return std::move(*nest(d, 0).get("levels")); },
       [](tt::Item& i) {
         auto& values = i.as_value()->as_array()->values;
         for (int level = 400; level > 0; level -= 100) values.push_back(tt::Value::integer(level));
       }},
      {"moved array of tables", [](tt::Document& d) { return std::move(*d.root().get("domain")); },
       [](tt::Item& i) { i.as_array_of_tables()->remove(0); }},
      {"copied sub-table", [](tt::Document& d) { return tt::Item(*nest(d, 0).get("output")->as_table()); },
       [](tt::Item& i) { i.as_table()->set("field_01", tt::Value::string("var1")); }},
      {"moved root", [](tt::Document& d) { return tt::Item(std::move(d.root())); },
       [](tt::Item& i) { i.as_table()->remove("schema"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = tt::parse(kNests);
    ASSERT_TRUE(kept.has_value());
    tt::Item control = c.take(*kept);
    c.edit(control);
    const std::string want = tt::item_text(control);
    EXPECT_FALSE(want.empty());

    std::unique_ptr<tt::Document> doc = read_then_drop_text(kNests);
    tt::Item part = c.take(*doc);
    doc.reset();
    c.edit(part);
    EXPECT_EQ(tt::item_text(part), want);
  }
}

// A table left as read prints its lines as read; every way of changing it,
// or a value, an array or a table below it, shows in the text. A copy of the
// document prints each statement from its parts, so it tells what the text
// should be.
TEST(TomlNodes, TablesChangedThroughAnyAccessPrintTheChange) {
  struct Case {
    std::string name;
    std::function<void(tt::Document&)> edit;
  };
  const std::vector<Case> cases = {
      {"value through entries()",
       [](tt::Document& d) {
         for (tt::Entry& e : nest(d, 0).entries()) {
           if (e.key == "grid_id") tt::replace_value(*e.item.as_value(), tt::Value::integer(9));
         }
       }},
      {"key renamed through entries()", [](tt::Document& d) { nest(d, 1).entries()[0].key = "grid"; }},
      {"decor through get()",
       [](tt::Document& d) { nest(d, 0).get("grid_id")->as_value()->decor().suffix = "  # changed"; }},
      {"array element through a dotted path",
       [](tt::Document& d) {
         tt::remove_element(*tt::get_dotted_item(nest(d, 0), "levels")->as_value()->as_array(), 1);
       }},
      {"dotted table through get()",
       [](tt::Document& d) { nest(d, 0).get("follow")->as_table()->set("field", tt::Value::string("w")); }},
      {"inline table in a sub-table",
       [](tt::Document& d) {
         tt::get_dotted_item(nest(d, 0), "output.field_00")->as_value()->as_inline_table()->remove("levels");
       }},
      {"sub-table assigned", [](tt::Document& d) { *nest(d, 0).get("output")->as_table() = tt::Table(); }},
      {"sub-table moved out",
       [](tt::Document& d) {
         tt::Table taken = std::move(*nest(d, 0).get("output")->as_table());
         const tt::Table copy = taken;
         EXPECT_EQ(tt::item_text(tt::Item(std::move(taken))), tt::item_text(tt::Item(copy)));
       }},
      {"tables of the array swapped", [](tt::Document& d) { std::swap(nest(d, 0), nest(d, 1)); }},
      {"table of the array set again", [](tt::Document& d) { nest(d, 1) = nest(d, 0); }},
      // Tables put under a table that held values only.
      {"table put through entries()",
       [](tt::Document& d) { nest(d, 0).get("output")->as_table()->entries()[0].item = tt::Item(tt::Table()); }},
      {"table put through get()",
       [](tt::Document& d) { *nest(d, 0).get("output")->as_table()->get("field_00") = tt::Item(tt::Table()); }},
      {"table put through set()", [](tt::Document& d) { nest(d, 1).set("spawn", tt::Item(tt::Table())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<tt::Document> doc = read_then_drop_text(kNests);
    c.edit(*doc);
    const tt::Document copy = *doc;
    const std::string text = doc->to_text();
    EXPECT_NE(text, kNests);
    EXPECT_EQ(text, copy.to_text());
  }
}

TEST(TomlNodes, CopiesAndMovesOfADocumentAreIndependent) {
  std::unique_ptr<tt::Document> first = read_then_drop_text(kNests);
  tt::Document copy = *first;
  tt::Document moved = std::move(*first);
  first.reset();
  ASSERT_TRUE(tt::set_dotted_item(nest(copy, 0), "grid_id", tt::Value::integer(7)));
  nest(moved, 0).remove("levels");
  tt::Document copy_of_copy = copy;
  { const tt::Document gone = std::move(copy); }

  std::string edited(kNests);
  edited.replace(edited.find("grid_id = 1"), 11, "grid_id = 7");
  EXPECT_EQ(copy_of_copy.to_text(), edited);
  std::string removed(kNests);
  removed.erase(removed.find("levels = ["), removed.find("physics") - removed.find("levels = ["));
  EXPECT_EQ(moved.to_text(), removed);
}

// Far more tables, arrays and elements per byte than configurations hold.
TEST(TomlNodes, TextsDenseInNodesReadAndPrint) {
  std::string text = "a = [";
  for (int i = 0; i < 20000; ++i) text += "[],";
  text += "]\nb = [";
  for (int i = 0; i < 5000; ++i) text += "{x={}},";
  text += "]\n";
  for (int i = 0; i < 3000; ++i) text += "[t" + std::to_string(i) + ".u]\n";
  std::unique_ptr<tt::Document> doc = read_then_drop_text(text);
  EXPECT_EQ(doc->to_text(), text);
  tt::Array& a = *doc->root().get("a")->as_value()->as_array();
  a.values.erase(a.values.begin());
  a.values.push_back(tt::Value::integer(1));
  const tt::Document copy = *doc;
  doc.reset();
  std::string expected = text;
  expected.replace(expected.find("[[],"), 4, "[");
  expected.insert(expected.find("]\nb = ["), " 1,");
  EXPECT_EQ(copy.to_text(), expected);
}

TEST(TomlLayoutText, HoldsAbsentEmptyShortAndLongTexts) {
  const std::string long_text(100, 'c');
  const std::vector<std::optional<std::string>> cases = {
      std::nullopt, "", " ", "\n", std::string(16, 'a'), std::string(17, 'b'), long_text, std::string("a\0b", 3)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c ? "\"" + *c + "\"" : "absent");
    tt::LayoutText t = c ? tt::LayoutText(*c) : tt::LayoutText();
    EXPECT_EQ(t.has_value(), c.has_value());
    EXPECT_EQ(*t, c.value_or(""));
    EXPECT_EQ(t.value_or("fallback"), c ? std::string_view(*c) : std::string_view("fallback"));
    const tt::LayoutText copied = t;
    EXPECT_EQ(copied, t);
    tt::LayoutText moved = std::move(t);
    EXPECT_EQ(moved, copied);
    EXPECT_FALSE(t.has_value());  // NOLINT(bugprone-use-after-move): moved-from texts are absent
    // Parts of its own bytes, shorter and longer than what is kept in place.
    for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{20}}) {
      tt::LayoutText self = copied;
      const std::string_view part = self->substr(self.size() > keep ? 1 : 0, keep);
      const std::string want(part);
      self = part;
      EXPECT_EQ(*self, want);
      EXPECT_TRUE(self.has_value());
    }
    moved = std::nullopt;
    EXPECT_FALSE(moved.has_value());
    moved.emplace();
    EXPECT_TRUE(moved.has_value());
    EXPECT_TRUE(moved.empty());
  }
}

// Line ends as read: absent, none at the end of the text, LF and CRLF, each in
// its own statement of a document, print as they were read.
TEST(TomlLayoutText, LineEndsHoldWhatWasRead) {
  struct Case {
    std::optional<std::string_view> read;
    bool empty;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"\n", false}, Case{"\r\n", false}}) {
    SCOPED_TRACE(c.read ? std::to_string(c.read->size()) + " bytes" : "absent");
    tt::LineEnd end;
    if (c.read) end.emplace(*c.read);
    EXPECT_EQ(end.has_value(), c.read.has_value());
    EXPECT_EQ(*end, c.read.value_or(""));
    EXPECT_EQ(end.empty(), c.empty);
    const tt::LineEnd copy = end;
    EXPECT_EQ(copy, end);
    end.reset();
    EXPECT_FALSE(end.has_value());
  }
  const std::string text = "a = 1\r\nb = 2\n[t]\r\nc = 3\n[u]";
  EXPECT_EQ(tt::parse(text)->to_text(), text);
}

}  // namespace
