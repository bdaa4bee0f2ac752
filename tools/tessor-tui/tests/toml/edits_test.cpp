// Each kind of edit against the same edit made with tomlkit
// (tests/data/toml/make_edits.py): replacements and removals give the same
// bytes; insertions give the same data and keep every line of the file.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "tagged.hpp"
#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "test_support/files.hpp"

namespace tt = tessor_tui::toml;

namespace {

// The lookups in these three helpers are dereferenced unchecked, so a fixture must hold the key an
// edit names. They return references into the document, and a change through one shows in to_text.
tt::Table& table(tt::Document& d, std::string_view key) { return *d.root().get(key)->as_table_like(); }

tt::ArrayOfTables& tables(tt::Document& d, std::string_view key) { return *d.root().get(key)->as_array_of_tables(); }

tt::Array& array(tt::Document& d, std::string_view dotted) {
  return *tt::get_dotted_item(d.root(), dotted)->as_value()->as_array();
}

// ASSERT_TRUE returns only from this helper: after a failed set the failure is recorded, but the
// calling edit and the comparison still run.
void set(tt::Table& t, std::string_view dotted, tt::Value v) {
  ASSERT_TRUE(tt::set_dotted_item(t, dotted, std::move(v)));
}

tt::Table bubble(double lat) {
  tt::Table t;
  t.set("center_lat", tt::Value::floating(lat));
  t.set("center_lon", tt::Value::floating(-97.0));
  t.set("center_height_m", tt::Value::floating(1500.0));
  t.set("radius_km", tt::Value::floating(8.0));
  t.set("depth_m", tt::Value::floating(1000.0));
  t.set("amplitude_k", tt::Value::floating(2.0));
  t.set("rh_preserve", tt::Value::boolean(true));
  return t;
}

// Maps a case name to the edit made on the parsed fixture. The names must be the keys of
// edits.json, which also picks the fixture; that is why two cases, such as append-key and
// append-key-crlf, can have the same edit. The map is built on the first call and shared by later
// ones.
const std::map<std::string, std::function<void(tt::Document&)>, std::less<>>& edits() {
  static const std::map<std::string, std::function<void(tt::Document&)>, std::less<>> m = {
      {"replace-string-keeps-comment",
       [](tt::Document& d) { table(d, "fetch").set("era5_provider", tt::Value::string("arco")); }},
      {"replace-int-by-whole-float", [](tt::Document& d) { table(d, "shared").set("nz", tt::Value::floating(41.0)); }},
      {"replace-dotted-value",
       [](tt::Document& d) { set(tables(d, "domain")[1], "follow.threshold", tt::Value::floating(80.0)); }},
      {"replace-array-element",
       [](tt::Document& d) {
         // replace_value gets the element itself, by reference, so the array keeps its length and
         // the other elements are not touched.
         tt::replace_value(array(d, "case_data.forcing").values[0], tt::Value::string("inputs/era5-combined.nc"));
       }},
      {"replace-inline-member", [](tt::Document& d) { set(d.root(), "shared.physics.pbl", tt::Value::string("ysu")); }},
      {"replace-nested-inline-member",
       [](tt::Document& d) { set(d.root(), "shared.physics.sfclay.scheme", tt::Value::integer(1)); }},
      {"replace-array-value",
       [](tt::Document& d) {
         tt::Value levels = tt::Value::array();
         levels.as_array()->values.push_back(tt::Value::integer(850));
         levels.as_array()->values.push_back(tt::Value::integer(700));
         set(d.root(), "relocation.follow.level_hpa", std::move(levels));
       }},
      {"replace-datetime",
       [](tt::Document& d) {
         set(d.root(), "experiment.start_time", tt::Value::datetime({tt::Date{2026, 5, 21}, tt::Time{}, std::nullopt}));
       }},
      {"replace-float-form", [](tt::Document& d) { tables(d, "domain")[0].set("dy", tt::Value::floating(12000.0)); }},
      {"replace-in-inline-value",
       [](tt::Document& d) { set(tables(d, "domain")[2], "rearm.max_firings", tt::Value::integer(3)); }},
      {"replace-in-sub-table",
       [](tt::Document& d) { set(tables(d, "domain")[1], "spawn.at_s", tt::Value::integer(3600)); }},
      {"replace-crlf", [](tt::Document& d) { table(d, "fetch").set("era5_provider", tt::Value::string("arco")); }},
      {"remove-key", [](tt::Document& d) { ASSERT_TRUE(table(d, "shared").remove("nz")); }},
      {"remove-last-key-of-table", [](tt::Document& d) { ASSERT_TRUE(table(d, "fetch").remove("cycle")); }},
      {"remove-sub-table", [](tt::Document& d) { ASSERT_TRUE(tables(d, "domain")[1].remove("spawn")); }},
      {"remove-last-element", [](tt::Document& d) { tables(d, "domain").remove(2); }},
      {"remove-root-key-with-sub-tables", [](tt::Document& d) { ASSERT_TRUE(d.root().remove("relocation")); }},
      {"remove-dotted-table", [](tt::Document& d) { ASSERT_TRUE(tables(d, "domain")[1].remove("follow")); }},
      {"remove-sub-table-of-table", [](tt::Document& d) { ASSERT_TRUE(table(d, "relocation").remove("follow")); }},
      {"remove-dotted-key", [](tt::Document& d) { ASSERT_TRUE(table(d, "relocation").remove("containment")); }},
      {"remove-inline-value", [](tt::Document& d) { ASSERT_TRUE(tables(d, "domain")[2].remove("rearm")); }},
      {"remove-crlf-element", [](tt::Document& d) { tables(d, "domain").remove(2); }},
      {"remove-array-element", [](tt::Document& d) { tt::remove_element(array(d, "case_data.levels"), 1); }},
      {"remove-inline-array-first", [](tt::Document& d) { tt::remove_element(array(d, "perturbation.bubbles"), 0); }},
      {"remove-inline-array-middle", [](tt::Document& d) { tt::remove_element(array(d, "perturbation.bubbles"), 1); }},
      {"remove-inline-array-last", [](tt::Document& d) { tt::remove_element(array(d, "perturbation.bubbles"), 2); }},
      {"remove-element-with-comment-above", [](tt::Document& d) { tables(d, "domain").remove(1); }},
      {"remove-last-table-keeps-trailing-notes", [](tt::Document& d) { ASSERT_TRUE(d.root().remove("perturbation")); }},
      {"replace-dotted-table-by-value",
       [](tt::Document& d) { tables(d, "domain")[1].set("follow", tt::Value::integer(3)); }},
      {"replace-sub-table-by-value",
       [](tt::Document& d) { tables(d, "domain")[1].set("spawn", tt::Value::integer(3)); }},
      {"remove-inline-member",
       [](tt::Document& d) { ASSERT_TRUE(tt::set_dotted_item(d.root(), "shared.physics.cu", std::nullopt)); }},
      {"append-inline-member", [](tt::Document& d) { set(d.root(), "shared.physics.new", tt::Value::integer(1)); }},
      {"rebuild-array-of-tables",
       [](tt::Document& d) {
         // Builds a second array from the old one: a copy of element 0 with another center_lat,
         // then one new bubble. Old elements past the first are dropped, as nothing copies them.
         tt::Table& perturbation = table(d, "perturbation");
         // old refers to the array inside the document, so it may be used only until set replaces
         // bubbles at the end.
         const tt::ArrayOfTables& old = *perturbation.get("bubbles")->as_array_of_tables();
         tt::ArrayOfTables rebuilt;
         // old is const, so push takes a copy and the change to center_lat leaves the document's
         // element alone. The reference push returns is last used before the next push, so it need
         // not survive the growth of rebuilt.
         tt::Table& first = rebuilt.push(old[0]);
         first.set("center_lat", tt::Value::floating(36.0));
         rebuilt.push(bubble(37.0));
         perturbation.set("bubbles", std::move(rebuilt));
       }},
      {"append-key", [](tt::Document& d) { table(d, "fetch").set("new_key", tt::Value::integer(1)); }},
      {"append-key-crlf", [](tt::Document& d) { table(d, "fetch").set("new_key", tt::Value::integer(1)); }},
      {"append-to-dotted-table",
       [](tt::Document& d) { set(tables(d, "domain")[1], "follow.level_hpa", tt::Value::integer(850)); }},
      {"create-inline-intermediate",
       [](tt::Document& d) { set(tables(d, "domain")[0], "spawn.trigger", tt::Value::string("time")); }},
      {"append-array-of-tables-element",
       [](tt::Document& d) {
         tt::Table child;
         child.set("grid_id", tt::Value::integer(4));
         child.set("parent_id", tt::Value::integer(1));
         child.set("specified", tt::Value::boolean(false));
         child.set("nested", tt::Value::boolean(true));
         child.set("nx", tt::Value::integer(99));
         tables(d, "domain").push(std::move(child));
       }},
      {"add-implicit-table",
       [](tt::Document& d) {
         // An implicit table has no header of its own; it exists through the array of tables set
         // below it. set hands back the stored item and [0] dereferences the pointer from
         // as_table, so bubbles goes into the document's table and not into the temporary.
         tt::Table& perturbation = d.root().set("perturbation", tt::Table(tt::TableKind::Implicit)).as_table()[0];
         tt::ArrayOfTables bubbles;
         bubbles.push(bubble(36.5));
         perturbation.set("bubbles", std::move(bubbles));
       }},
  };
  return m;
}

// Splits at LF and leaves a CR at the end of its line, so a changed line end counts as a changed
// line. A text ending in LF gives a last empty line: "a\nb\n" gives a, b and an empty one. The
// results are views, so the text must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The condition is <= so that the round after a final LF, with start equal to the size, still
  // adds the empty line; an empty text gives one line too.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// Every line of `before` is in `after`, in the same order.
bool keeps_lines(std::string_view before, std::string_view after) {
  // A greedy search forward is enough: the earliest match leaves the most lines for the rest. For
  // before a, b and after a, x, b, j ends at 3 and the result is true; for after b, a, the line b
  // is sought past the end and the result is false.
  const auto a = lines(before);
  const auto b = lines(after);
  std::size_t j = 0;
  for (std::string_view line : a) {
    while (j < b.size() && b[j] != line) ++j;
    if (j == b.size()) return false;
    // A matched line is used up, so two equal lines in before need two in after.
    ++j;
  }
  return true;
}

TEST(TomlEdits, MatchTomlkit) {
  const auto expected = json::parse_value(test_support::read_text(test_support::data_path("toml/edits.json")));
  ASSERT_TRUE(expected.has_value());
  // Equal sizes, with the lookup of each name below, make the two sets of names the same: an edit
  // without a recorded result fails here.
  ASSERT_EQ(expected->as_object()->size(), edits().size());
  for (const auto& [name, c] : *expected->as_object()) {
    SCOPED_TRACE(name);
    const auto it = edits().find(name);
    ASSERT_NE(it, edits().end());
    const std::string& fixture = *c.find("fixture")->as_string();
    const std::string& compare = *c.find("compare")->as_string();
    const std::string& theirs = *c.find("expected")->as_string();
    const std::string original = test_support::read_text(test_support::data_path("toml/roundtrip/" + fixture));
    // Each case parses its fixture anew, so an edit never sees the changes of another.
    auto doc = tt::parse(original);
    ASSERT_TRUE(doc.has_value());
    it->second(*doc);
    const std::string ours = doc->to_text();
    // bytes asks for the exact text. The other modes read both texts again and compare the data,
    // since a new key may stand elsewhere or be spaced otherwise; insert also asks that the
    // fixture's lines survive.
    if (compare == "bytes") {
      EXPECT_EQ(ours, theirs);
      continue;
    }
    auto reread = tt::parse(ours);
    ASSERT_TRUE(reread.has_value()) << reread.error().message() << "\n" << ours;
    auto reference = tt::parse(theirs);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(toml_test::ours(reread->root()), toml_test::ours(reference->root())) << ours;
    if (compare == "insert") {
      EXPECT_TRUE(keeps_lines(original, ours)) << ours;
    }
  }
}

// Which tables end the printed text: removing exactly those only cuts the end
// of the text (the document's trailing lines aside).
TEST(TomlEdits, PrintsLastFindsTheTablesEndingTheText) {
  struct Case {
    std::string_view text;
    std::string_view key;  // a top-level key; "d#1" is element 1 of the array of tables d
    bool last;
  };
  const Case cases[] = {
      {"[a]\nx = 1\n[b]\ny = 2\n", "b", true},
      {"[a]\nx = 1\n[b]\ny = 2\n", "a", false},
      {"[[d]]\nx = 1\n\n[[d]]\nx = 2\n# end\n", "d#1", true},
      {"[[d]]\nx = 1\n\n[[d]]\nx = 2\n", "d#0", false},
      {"[[d]]\nx = 1\n[d.sub]\ny = 1\n[[d]]\nx = 2\n", "d#0", false},
      {"[[d]]\nx = 1\n[[d]]\nx = 2\n[d.sub]\ny = 1\n", "d#1", true},
      // A table whose sub-table stands above it, with another table between.
      {"[a.b]\nx = 1\n[c]\n[a]\ny = 1\n", "a", false},
      {"[a.b]\nx = 1\n[a]\ny = 1\n", "a", true},
      // A table without a header of its own, made by the header below it.
      {"top = 1\n[x.y]\nk = 1\n", "x", true},
      {"[x.y]\nk = 1\n[z]\n", "x", false},
      // Inline tables and tables of dotted keys print with their statement.
      {"r = { a = 1 }\n[t]\n", "r", false},
      {"[t]\nf.g = 1\n", "t", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(c.key);
    auto doc = tt::parse(c.text);
    ASSERT_TRUE(doc.has_value());
    const std::size_t hash = c.key.find('#');
    const std::string key(c.key.substr(0, hash));
    const tt::Table* t = nullptr;
    if (hash == std::string_view::npos) {
      t = doc->root().get(key)->as_table_like();
    } else {
      // The index is one digit: for d#1 the character '1' less '0' gives 1.
      t = &tables(*doc, key)[static_cast<std::size_t>(c.key[hash + 1] - '0')];
    }
    // Asked before the removal below, which takes away the table t points to.
    EXPECT_EQ(tt::prints_last(*doc, *t), c.last);
    // The same answer from the texts before and after the removal.
    const std::string before = doc->to_text();
    // The size of the trailing lines is taken before the removal and cut from both texts. With a
    // note such as # end left in, the shorter text would end in it and no longer be a start of the
    // longer one.
    const std::size_t tail = doc->trailing().size();
    if (hash == std::string_view::npos) {
      doc->root().remove(key);
    } else {
      tables(*doc, key).remove(static_cast<std::size_t>(c.key[hash + 1] - '0'));
    }
    const std::string after = doc->to_text();
    // The table ended the text if what remains is a start of what was there. In the first two
    // cases, removing b leaves the lines of a, a start of the old text; removing a leaves the
    // lines of b, which are not.
    const bool cut_end = std::string_view(before)
                             .substr(0, before.size() - tail)
                             .starts_with(std::string_view(after).substr(0, after.size() - tail));
    EXPECT_EQ(cut_end, c.last) << after;
  }
}

}  // namespace
