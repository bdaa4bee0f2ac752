// Where edits put their text: the layout choices that differ from tomlkit
// (comments belong to what follows them, a table replaced by a value stays
// in place, tidy inline tables), the default layout of new keys, tables and
// values, and copies of tables moved around the tree.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tt = tessor_tui::toml;

namespace {

// A failed read is recorded without ending the test, which then goes on with an empty document;
// the message is only built on failure, when there is an error to ask for.
tt::Document read_doc(std::string_view text) {
  auto doc = tt::parse(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().message();
  return doc ? std::move(*doc) : tt::Document();
}

// The key must be in the root and hold an array of tables, since neither pointer is checked. The
// reference points into the document, so edits through it show in its text.
tt::ArrayOfTables& aot_of(tt::Document& d, std::string_view key) { return *d.root().get(key)->as_array_of_tables(); }

TEST(TomlLayout, CommentsAboveGoWithWhatTheyDescribe) {
  // Removing the second element takes "# the nest" above its header along, while "# notes", with
  // no header after it, stays at the end of the document.
  tt::Document d = read_doc(
      "[[domain]]\ngrid_id = 1\n\n# the nest\n[[domain]]\ngrid_id = 2\n\n[[domain]]\ngrid_id = 3\n\n# notes\n");
  aot_of(d, "domain").remove(1);
  EXPECT_EQ(d.to_text(), "[[domain]]\ngrid_id = 1\n\n[[domain]]\ngrid_id = 3\n\n# notes\n");
  // The first removal shifted the elements, so index 1 now names the one with grid_id 3.
  aot_of(d, "domain").remove(1);
  EXPECT_EQ(d.to_text(), "[[domain]]\ngrid_id = 1\n\n# notes\n");

  // A removed key takes both the comment line above it and the one trailing on its own line.
  tt::Document kv = read_doc("[a]\nx = 1\n# about y\ny = 2  # trailing\nz = 3\n");
  ASSERT_TRUE(kv.root().get("a")->as_table()->remove("y"));
  EXPECT_EQ(kv.to_text(), "[a]\nx = 1\nz = 3\n");
}

TEST(TomlLayout, ReplacedValueKeepsItsDecorAndKeyLayout) {
  tt::Document d = read_doc("[fetch]\n  era5_provider   =  \"cds\"   # or \"arco\"\nsource = 'era5'\n");
  tt::Table& fetch = *d.root().get("fetch")->as_table();
  // Only the value's text is swapped: the indent, the spaces around the equals sign and the
  // trailing comment stay. Quotes belong to the value, so source loses its single quotes.
  fetch.set("era5_provider", tt::Value::string("arco"));
  fetch.set("source", tt::Value::floating(41));
  EXPECT_EQ(d.to_text(), "[fetch]\n  era5_provider   =  \"arco\"   # or \"arco\"\nsource = 41.0\n");
}

TEST(TomlLayout, TableReplacedByValueStaysInPlace) {
  tt::Document d = read_doc(
      "[[domain]]\ngrid_id = 2\nfollow.field = \"uh\"\n# fallback\nfollow.fallback = 35\nnx = 10\n\n"
      "[domain.spawn]\ntrigger = \"time\"\n\n[other]\nk = 1\n");
  tt::Table& nest = aot_of(d, "domain")[0];
  // follow exists only through its two dotted lines, so the new value takes the place of the first
  // one and the second goes, together with the comment between them.
  nest.set("follow", tt::Value::integer(3));
  // spawn had its own header. As a value it must print among the nest's own keys, before the blank
  // line, because a line below another header would belong to that table.
  nest.set("spawn", tt::Value::boolean(false));
  EXPECT_EQ(d.to_text(), "[[domain]]\ngrid_id = 2\nfollow = 3\nnx = 10\nspawn = false\n\n[other]\nk = 1\n");
}

TEST(TomlLayout, NewKeysFollowTheirTable) {
  tt::Document d = read_doc(
      "top = 1\n\n[[domain]]\nfollow . field = \"uh\"\nnx = 10\n\n[domain.spawn]\ntrigger = \"time\"\n# end\n");
  tt::Table& nest = aot_of(d, "domain")[0];
  // A key added to a dotted table goes right after that table's last line, but in the default
  // layout: the spaces in "follow . field" are not imitated.
  ASSERT_TRUE(tt::set_dotted_item(nest, "follow.level_hpa", tt::Value::integer(850)));
  // spawn has a header, so the key goes under it, ahead of the closing comment.
  ASSERT_TRUE(tt::set_dotted_item(nest, "spawn.at_s", tt::Value::integer(7200)));
  // No retire table exists yet, so one is made as an inline table after nx. Placed any later, it
  // would fall under [domain.spawn].
  ASSERT_TRUE(tt::set_dotted_item(nest, "retire.trigger", tt::Value::string("uh")));
  // Root keys have to come before the first header. The tab, quotes and backslash are escaped, and
  // the key with a space below is quoted.
  d.root().set("added", tt::Value::string("tab\there \"quoted\" \\ done"));
  d.root().set("two words", tt::Value::integer(-3));
  EXPECT_EQ(d.to_text(),
            "top = 1\nadded = \"tab\\there \\\"quoted\\\" \\\\ done\"\n\"two words\" = -3\n\n[[domain]]\n"
            "follow . field = \"uh\"\nfollow.level_hpa = 850\nnx = 10\nretire = { trigger = \"uh\" }\n\n"
            "[domain.spawn]\ntrigger = \"time\"\nat_s = 7200\n# end\n");
}

TEST(TomlLayout, NewLinesTakeTheDocumentsLineBreak) {
  // The last line has no line break, so adding d must first end "b = 2"; otherwise both would
  // share a line. The breaks added are CRLF, like those already in the text.
  tt::Document d = read_doc("a = 1\r\n[t]\r\nb = 2");
  d.root().set("c", tt::Value::integer(3));
  d.root().get("t")->as_table()->set("d", tt::Value::integer(4));
  EXPECT_EQ(d.to_text(), "a = 1\r\nc = 3\r\n[t]\r\nb = 2\r\nd = 4\r\n");
}

TEST(TomlLayout, InlineTablesStayTidy) {
  tt::Document d = read_doc("p = { cu = 0, pbl = \"mynn\" }\nq = {}\nr = {a=1}\n");
  // An absent item means removal. Taking out the first entry also takes its comma, and the space
  // after the opening brace stays.
  ASSERT_TRUE(tt::set_dotted_item(d.root(), "p.cu", std::nullopt));
  ASSERT_TRUE(tt::set_dotted_item(d.root(), "p.new", tt::Value::integer(1)));
  ASSERT_TRUE(tt::set_dotted_item(d.root(), "q.x", tt::Value::integer(2)));
  // Entries already there keep their tight spacing; only the new one gets the default ", b = 2".
  ASSERT_TRUE(tt::set_dotted_item(d.root(), "r.b", tt::Value::integer(2)));
  EXPECT_EQ(d.to_text(), "p = { pbl = \"mynn\", new = 1 }\nq = { x = 2 }\nr = {a=1, b = 2}\n");
}

TEST(TomlLayout, ArrayElementsRemovedWithTheirLines) {
  struct Case {
    std::string text;
    std::size_t index;
    std::string expected;
  };
  // The comma after the last element survives only where the array had one: dropping 2 from "1, 2"
  // also drops the comma after 1. A comment stays while its line still holds an element, so "#
  // lower" outlives 850 but "# two" goes with 2. An element alone on its line takes the line with
  // it.
  const Case cases[] = {
      {"a = [1, 2, 3]", 0, "a = [2, 3]"},
      {"a = [ 1, 2, 3 ]", 0, "a = [ 2, 3 ]"},
      {"a = [ 1, 2, 3 ]", 2, "a = [ 1, 2 ]"},
      {"a = [ 1 ]", 0, "a = []"},
      {"a = [\n  1000, 925, 850,   # lower\n  700,\n]", 0, "a = [\n  925, 850,   # lower\n  700,\n]"},
      {"a = [\n  1000, 925, 850,   # lower\n  700,\n]", 2, "a = [\n  1000, 925,   # lower\n  700,\n]"},
      {"a = [\n  1000, 925, 850,   # lower\n  700,\n]", 3, "a = [\n  1000, 925, 850,   # lower\n]"},
      {"a = [\n  1,\n  2\n]", 1, "a = [\n  1\n]"},
      {"a = [\n 1, # one\n 2 # two\n]", 1, "a = [\n 1 # one\n]"},
      {"a = [\n  1,\n]", 0, "a = [\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tt::Document d = read_doc(c.text);
    tt::remove_element(*d.root().get("a")->as_value()->as_array(), c.index);
    const std::string out = d.to_text();
    EXPECT_EQ(out, c.expected);
    // Reading the result back catches a lost line break after a comment, which would make the
    // closing bracket part of that comment.
    EXPECT_TRUE(tt::parse(out).has_value());
  }
}

TEST(TomlLayout, RebuiltInlineArrayKeepsItsOwnAndItsElementsLayout) {
  tt::Document d = read_doc("bubbles = [\n  { lat = 40.0 },  # west\n  { lat = 41.0 },\n  { lat = 42 },\n]\n");
  tt::Value& old = *d.root().get("bubbles")->as_value();
  tt::Value rebuilt = tt::Value::array();
  tt::Array& a = *rebuilt.as_array();
  // The text before the closing bracket and the comma after the last element belong to the array,
  // not to its elements, so a rebuilt array has to be given both. Here they put the bracket on its
  // own line.
  a.trailing_comma = old.as_array()->trailing_comma;
  a.trailing = old.as_array()->trailing;
  // "# west" stands after the first comma, so it belongs to the layout of the second element and
  // comes along with its copy, although the first element is dropped.
  a.values.push_back(old.as_array()->values[1]);
  a.values.push_back(old.as_array()->values[2]);
  tt::Value fresh = tt::Value::inline_table();
  fresh.as_inline_table()->set("lat", tt::Value::floating(43));
  a.values.push_back(std::move(fresh));
  // The reference to the old array points into this item, so everything needed from it is copied
  // before the item is replaced.
  d.root().set("bubbles", std::move(rebuilt));
  EXPECT_EQ(d.to_text(), "bubbles = [  # west\n  { lat = 41.0 },\n  { lat = 42 }, { lat = 43.0 },\n]\n");
}

TEST(TomlLayout, ArrayOfTablesRebuiltFromCopiesKeepsPlacesAndDecor) {
  tt::Document d = read_doc(
      "[perturbation]\n\n# first\n[[perturbation.bubbles]]  # one\nlat = 1\n\n[[perturbation.bubbles]]\nlat = 2\n"
      "[perturbation.bubbles.extra]\nk = 1\n\n[after]\nz = 0\n");
  tt::Table& p = *d.root().get("perturbation")->as_table();
  // Taken as a copy, because the set below replaces the array in the document.
  const tt::ArrayOfTables old = *p.get("bubbles")->as_array_of_tables();
  tt::ArrayOfTables rebuilt;
  // push returns the stored element, so the new lat lands in the rebuilt array and not in the old
  // one. The copy brings its extra sub-table along; "# first" and "# one" go with the element left
  // out.
  rebuilt.push(old[1]).set("lat", tt::Value::floating(2.5));
  tt::Table fresh;
  fresh.set("lat", tt::Value::floating(3));
  rebuilt.push(std::move(fresh));
  p.set("bubbles", std::move(rebuilt));
  EXPECT_EQ(d.to_text(),
            "[perturbation]\n\n[[perturbation.bubbles]]\nlat = 2.5\n[perturbation.bubbles.extra]\nk = 1\n\n"
            "[[perturbation.bubbles]]\nlat = 3.0\n\n[after]\nz = 0\n");

  // Copies put back in another order still print in element order.
  tt::Document e = read_doc("[[b]]\nn = 1\n[b.sub]\nx = 1\n[[b]]\nn = 2\n");
  const tt::ArrayOfTables two = *e.root().get("b")->as_array_of_tables();
  tt::ArrayOfTables swapped;
  swapped.push(two[1]);
  swapped.push(two[0]);
  e.root().set("b", std::move(swapped));
  const std::string out = e.to_text();
  EXPECT_EQ(out, "[[b]]\nn = 2\n[[b]]\nn = 1\n[b.sub]\nx = 1\n");
  auto again = tt::parse(out);
  ASSERT_TRUE(again.has_value());
  // A [b.sub] header belongs to the nearest [[b]] above it. Printed in the old order, it would
  // attach to the other element here.
  EXPECT_EQ((*again->root().get("b")->as_array_of_tables())[1].get("sub")->as_table()->size(), 1u);
}

TEST(TomlLayout, ImplicitTableShowsOnlyItsSubTablesAtTheEnd) {
  tt::Document d = read_doc("[projection]\nref_lat = 40\n\n[[domain]]\ngrid_id = 1\n\n# notes\n");
  // An implicit table prints no header of its own, so no [perturbation] line appears. set returns
  // the stored item, which lets the array be added after the table is in the tree.
  tt::Table& p = *d.root().set("perturbation", tt::Table(tt::TableKind::Implicit)).as_table();
  tt::ArrayOfTables bubbles;
  tt::Table b;
  b.set("center_lat", tt::Value::floating(40));
  bubbles.push(std::move(b));
  p.set("bubbles", std::move(bubbles));
  EXPECT_EQ(d.to_text(),
            "[projection]\nref_lat = 40\n\n[[domain]]\ngrid_id = 1\n\n[[perturbation.bubbles]]\ncenter_lat = 40.0\n\n"
            "# notes\n");
}

TEST(TomlLayout, AppendedArrayElementFollowsTheLastElementsSubTables) {
  tt::Document d =
      read_doc("[[domain]]\ngrid_id = 1\n[[domain]]\ngrid_id = 2\n[domain.spawn]\nat_s = 1\n\n[run]\nx = 1\n");
  tt::Table child;
  child.set("grid_id", tt::Value::integer(3));
  // The new element must follow [domain.spawn]: put before it, the new header would take over the
  // spawn table of the second element.
  aot_of(d, "domain").push(std::move(child));
  EXPECT_EQ(d.to_text(),
            "[[domain]]\ngrid_id = 1\n[[domain]]\ngrid_id = 2\n[domain.spawn]\nat_s = 1\n\n[[domain]]\ngrid_id = 3\n\n"
            "[run]\nx = 1\n");
}

TEST(TomlLayout, MovedTablesGetHeadersForTheirNewPlace) {
  tt::Document d = read_doc("[ a . 'b' ]\nx = 1\n[a.b.c]\ny = 2\nd.e = 3\n");
  // The copy holds x, the sub-table c and the dotted d.e. Under the new key only the headers are
  // rewritten, as "d.e = 3" is relative to its header and stays valid.
  const tt::Table b = *d.root().get("a")->as_table()->get("b")->as_table();
  d.root().set("moved", b);
  const std::string out = d.to_text();
  EXPECT_EQ(out, "[ a . 'b' ]\nx = 1\n[a.b.c]\ny = 2\nd.e = 3\n[moved]\nx = 1\n[moved.c]\ny = 2\nd.e = 3\n");
  auto again = tt::parse(out);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*tt::get_dotted_item(again->root(), "moved.c.d.e")->as_value()->as_integer(), 3);
}

TEST(TomlLayout, DocumentPutUnderAKeyBecomesATable) {
  tt::Document inner = read_doc("x = 1\n[sub]\ny = 2\n");
  tt::Document outer = read_doc("top = 0\n");
  // A root has no header, so one is made for x, and the header of sub gains the new prefix.
  outer.root().set("nested", inner.root());
  const std::string out = outer.to_text();
  EXPECT_EQ(out, "top = 0\n\n[nested]\nx = 1\n[nested.sub]\ny = 2\n");
  EXPECT_TRUE(tt::parse(out).has_value());
}

TEST(TomlLayout, NewValuesHaveTheirDefaultText) {
  struct Case {
    tt::Value value;
    std::string text;
  };
  // Floats print without an exponent and keep a decimal point, and negative zero keeps its sign.
  // The offset counts minutes, so -330 gives -05:30, and 250000000 nanoseconds shorten to .25. The
  // smallest integer is written as a subtraction because its digits alone do not fit a signed
  // 64-bit literal.
  const Case cases[] = {
      {tt::Value::floating(41), "41.0"},
      {tt::Value::floating(0.1), "0.1"},
      {tt::Value::floating(-0.0), "-0.0"},
      {tt::Value::floating(1e-7), "0.0000001"},
      {tt::Value::floating(2.5e16), "25000000000000000.0"},
      {tt::Value::floating(std::numeric_limits<double>::infinity()), "inf"},
      {tt::Value::floating(-std::numeric_limits<double>::infinity()), "-inf"},
      {tt::Value::floating(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {tt::Value::integer(-9223372036854775807 - 1), "-9223372036854775808"},
      {tt::Value::boolean(true), "true"},
      {tt::Value::string("é\x01\x7f\n"), "\"é\\u0001\\u007F\\n\""},
      {tt::Value::datetime({tt::Date{2026, 9, 5}, tt::Time{6, 0, 0, 250000000}, tt::Offset{-330, false}}),
       "2026-09-05T06:00:00.25-05:30"},
      {tt::Value::datetime({tt::Date{2026, 9, 5}, std::nullopt, std::nullopt}), "2026-09-05"},
      {tt::Value::datetime({std::nullopt, tt::Time{23, 59, 59, 0}, std::nullopt}), "23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tt::value_text(c.value), c.text);
    // Each reads back as the same value.
    auto doc = tt::parse("v = " + c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    // Comparing kinds catches a float printed as "41", which would read back as an integer, and
    // also works for nan, which never equals itself.
    EXPECT_EQ(doc->root().get("v")->as_value()->kind(), c.value.kind());
  }
}

}  // namespace
