/*
 * Pins down what parse_theme_json accepts and what it answers when it refuses a document.
 * Documents are literals or are built in place; each comes back as a RenderThemeFile, whose fields
 * the tests inspect, or as an error text, which read_error flattens for comparison. Limits such as
 * the 0.0-1.0 range of alpha and the syntax of colours are not judged at this stage, so an
 * infinite alpha or a colour of "a" still parses. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "skarvel_render/theme/theme.hpp"

namespace skarvel::render {

namespace {
// Folds both outcomes into one string so that a table can compare them: "OK" for an accepted
// document, otherwise the parser's message. A document accepted by mistake then shows up as "OK"
// in the failure output.
std::string read_error(std::string_view doc) {
  auto r = parse_theme_json(doc);
  return r ? "OK" : r.error();
}
}  // namespace

TEST(ThemeDocument, FailureTexts) {
  // The order of the keys matters because the whole message is compared. There are eleven, which
  // is also how many elements the array form takes before it reports trailing characters.
  const std::string all_keys =
      "one of `name`, `surface`, `ink`, `grid`, `linework`, `colorbar`, `fonts`, `text`, `colormaps`, `mesh`, "
      "`footer`";
  // An unknown or repeated key is reported at its closing quote, before its value is read: {"Name"
  // ends at column 7. A key counts as seen even if its first value was null. In the twelve-null
  // array, the bracket, eleven nulls and ten commas fill 55 columns and the next comma is 56, so
  // the surplus null starts at 57. Whole numbers written as 48.0 are refused for u32, and 1e400 is
  // refused because it exceeds even a double.
  const std::pair<const char*, std::string> cases[] = {
      {"", "theme JSON: EOF while parsing a value at line 1 column 0"},
      {"  \n ", "theme JSON: EOF while parsing a value at line 2 column 1"},
      {"null", "theme JSON: invalid type: null, expected struct RenderThemeFile at line 1 column 4"},
      {"\"x\"", "theme JSON: invalid type: string \"x\", expected struct RenderThemeFile at line 1 column 3"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null]",
       "theme JSON: trailing characters at line 1 column 57"},
      {"[null,null,null,null,null,null,null,null,null,null,null,]", "theme JSON: trailing comma at line 1 column 57"},
      {"{\"Name\":1}", "theme JSON: unknown field `Name`, expected " + all_keys + " at line 1 column 7"},
      {"{\"grid\":{\"colour\":1}}",
       "theme JSON: unknown field `colour`, expected one of `color`, `alpha`, `frame`, `hairline` at line 1 column 17"},
      {"{\"surface\":{\"Canvas\":1}}",
       "theme JSON: unknown field `Canvas`, expected one of `canvas`, `map`, `ocean`, `land`, `lake` at line 1 column "
       "20"},
      {"{\"grid\":\"x\"}", "theme JSON: invalid type: string \"x\", expected struct GridSpec at line 1 column 11"},
      {"{\"name\":null,\"name\":\"a\"}", "theme JSON: duplicate field `name` at line 1 column 19"},
      {"{\"mesh\":{\"edge\":null,\"edge\":\"#000000\"}}", "theme JSON: duplicate field `edge` at line 1 column 27"},
      {"{\"grid\":{\"alpha\":\"1\"}}", "theme JSON: invalid type: string \"1\", expected f32 at line 1 column 20"},
      {"{\"fonts\":{\"stack\":null}}", "theme JSON: invalid type: null, expected a sequence at line 1 column 22"},
      {"{\"colormaps\":{\"sequential\":null}}",
       "theme JSON: invalid type: null, expected a sequence at line 1 column 31"},
      {"{\"colormaps\":{\"products\":null}}", "theme JSON: invalid type: null, expected a map at line 1 column 29"},
      {"{\"colormaps\":{\"products\":{\"a\":[1]}}}",
       "theme JSON: invalid type: integer `1`, expected a string at line 1 column 32"},
      {"{\"footer\":{\"height\":48.0}}",
       "theme JSON: invalid type: floating point `48.0`, expected u32 at line 1 column 24"},
      {"{\"footer\":{\"height\":-1}}", "theme JSON: invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {"{\"footer\":{\"height\":4294967296}}",
       "theme JSON: invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {"{\"colorbar\":[\"a\",\"b\",\"c\",\"d\",\"e\"]}", "theme JSON: trailing characters at line 1 column 30"},
      {"{\"linework\":[\"a\",\"b\",\"c\",\"d\",\"e\",null,null]}",
       "theme JSON: trailing characters at line 1 column 39"},
      {"{\"linework\":{\"county_visible\":\"yes\"}}",
       "theme JSON: invalid type: string \"yes\", expected a boolean at line 1 column 35"},
      {"{\"footer\":{\"logo\":5}}", "theme JSON: invalid type: integer `5`, expected a string at line 1 column 19"},
      {"{} x", "theme JSON: trailing characters at line 1 column 4"},
      {"{\"name\":NaN}", "theme JSON: expected value at line 1 column 9"},
      {"{\"grid\":{\"alpha\":1e400}}", "theme JSON: number out of range at line 1 column 22"},
  };
  for (const auto& [doc, text] : cases) EXPECT_EQ(read_error(doc), text) << doc;
  // Byte-order mark, comments and trailing commas are all refused.
  for (const char* doc : {"\xef\xbb\xbf{}", "// c\n{}", "/* c */{}", "{\"name\":\"a\",}", "{\"grid\":[\"a\",]}",
                          "{'name':'a'}", "{\"name\":\"\xff\"}", "{\"name\":\"a\tb\"}", "{\"name\":Infinity}"}) {
    // Only the refusal is checked here, not its wording. The list also covers single quotes, a
    // byte that is not UTF-8, a raw tab inside a string and the bare word Infinity.
    EXPECT_NE(read_error(doc), "OK") << doc;
  }
}

TEST(ThemeDocument, UnknownKeysInEverySection) {
  const std::pair<const char*, const char*> sections[] = {
      {"surface", "`canvas`, `map`, `ocean`, `land`, `lake`"},
      {"ink", "`primary`, `secondary`, `muted`, `subtle`, `halo`, `highlight`, `attention`, `contour`"},
      {"grid", "`color`, `alpha`, `frame`, `hairline`"},
      {"linework", "`coast`, `state`, `international`, `county`, `lake`, `county_visible`"},
      {"colorbar", "`frame`, `divider`, `tick`, `label`"},
      {"fonts", "`regular`, `bold`, `stack`, `mono_stack`"},
      {"text", "`title_size`, `label_size`, `source_label`"},
      {"colormaps", "`sequential`, `diverging`, `products`"},
      {"mesh", "`edge`, `edge_width`, `edges`, `empty`"},
      {"footer", "`height`, `background`, `rule`, `logo`, `logo_height`, `title`, `caption`, `title_ink`, `ink`"},
  };
  for (const auto& [section, keys] : sections) {
    const std::string doc = std::string("{\"") + section + "\": {\"x\": 1}}";
    // The column is that of the closing quote of "x": 2 characters for the opening brace and
    // quote, the section name, 4 for the quote, colon, space and brace, then 3 for "x". For
    // surface that is 7 + 9 = 16.
    const std::string column = std::to_string(std::string(section).size() + 9);
    EXPECT_EQ(read_error(doc),
              std::string("theme JSON: unknown field `x`, expected one of ") + keys + " at line 1 column " + column)
        << section;
  }
}

TEST(ThemeDocument, AcceptedForms) {
  EXPECT_EQ(*parse_theme_json("{}"), RenderThemeFile{});
  EXPECT_EQ(*parse_theme_json("[]"), RenderThemeFile{});
  // An array fills the fields by position, name first, and may stop early; fields without an
  // element stay unset.
  const auto one = *parse_theme_json("[\"x\"]");
  EXPECT_EQ(one.name, "x");
  EXPECT_FALSE(one.surface);
  // A null section reads as absent, whereas an empty object gives a section that is present with
  // every field at its default. Resolving depends on that difference: "footer":{} turns the footer
  // on.
  EXPECT_FALSE(parse_theme_json("{\"grid\":null}")->grid);
  const auto g = *parse_theme_json("{\"grid\":{}}");
  ASSERT_TRUE(g.grid);
  EXPECT_EQ(*g.grid, GridSpec{});
  EXPECT_EQ(parse_theme_json("{\"grid\":{\"alpha\":1}}")->grid->alpha, 1.0f);
  EXPECT_EQ(parse_theme_json("{\"grid\":{\"alpha\":0.1}}")->grid->alpha, 0.1f);
  // 1e60 fits a double but not a float, so it parses to infinity instead of failing as 1e400 does.
  // The range check in resolve_theme is what refuses it.
  EXPECT_TRUE(std::isinf(*parse_theme_json("{\"grid\":{\"alpha\":1e60}}")->grid->alpha));
  // The largest u32 is accepted; one more is refused in the table of FailureTexts.
  EXPECT_EQ(parse_theme_json("{\"footer\":{\"height\":4294967295}}")->footer->height, 4294967295u);
  EXPECT_EQ(parse_theme_json("{\"mesh\":{\"edge_width\":-3.5}}")->mesh->edge_width, -3.5f);
  const auto mesh = *parse_theme_json("{\"mesh\":{\"edge\":\"#010203\",\"edges\":false}}");
  EXPECT_EQ(mesh.mesh->edge, "#010203");
  EXPECT_EQ(mesh.mesh->edges, false);
  const auto lw = *parse_theme_json("{\"linework\":[\"#111111\",\"#222222\"]}");
  EXPECT_EQ(lw.linework->coast, "#111111");
  EXPECT_EQ(lw.linework->state, "#222222");
  EXPECT_FALSE(lw.linework->international);
  EXPECT_FALSE(lw.linework->county_visible);
  const auto ink = *parse_theme_json("{\"ink\":[\"a\",\"b\"]}");
  EXPECT_EQ(ink.ink->secondary, "b");
  EXPECT_FALSE(ink.ink->muted);
  // For lists, an explicit empty array and a missing key give the same result.
  const auto fonts = *parse_theme_json("{\"fonts\":{\"stack\":[]}}");
  EXPECT_TRUE(fonts.fonts->stack.empty());
  EXPECT_TRUE(fonts.fonts->mono_stack.empty());
  // Product names are free-form map keys, so the rules differ from those for fields: a repeated
  // name is allowed and its last value wins, and an empty name is legal. The four entries here
  // therefore leave three.
  const auto products = *parse_theme_json(
      "{\"colormaps\":{\"products\":{\"zeta\":[\"a\"],\"alpha\":[\"b\"],\"zeta\":[\"c\",\"d\"],\"\":[]}}}");
  const auto& p = products.colormaps->products;
  ASSERT_EQ(p.size(), 3u);
  // Iteration follows sorted key order, not document order, so "" comes before "alpha" although it
  // was written last.
  EXPECT_EQ(p.begin()->first, "");
  EXPECT_EQ(std::next(p.begin())->first, "alpha");
  EXPECT_EQ(p.at("zeta"), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(parse_theme_json("{\"text\":{\"source_label\":\"\"}}")->text->source_label, "");
}

TEST(ThemeDocument, NestingBudget) {
  // A section value nested 127 levels deep is read to its end and refused by
  // type; at 128 levels the nesting itself is refused. Neither crashes.
  const auto nested = [](int depth) {
    // The two objects use up two levels and arrays supply the rest, so 127 gives 125 brackets. The
    // depth must be at least 2, or the subtraction goes negative and the cast turns it into a huge
    // length.
    return "{\"grid\":{\"color\":" + std::string(static_cast<std::size_t>(depth - 2), '[') +
           std::string(static_cast<std::size_t>(depth - 2), ']') + "}}";
  };
  const std::string at127 = read_error(nested(127));
  const std::string at128 = read_error(nested(128));
  // rfind with position 0 can only match at the start, which makes this a prefix test; the line
  // and column that follow are left open.
  EXPECT_EQ(at127.rfind("theme JSON: invalid type: sequence, expected a string", 0), 0u) << at127;
  EXPECT_EQ(at128.rfind("theme JSON: ", 0), 0u) << at128;
  // The brackets are never closed, so the call has to return an error without recursing once per
  // bracket until the stack runs out.
  EXPECT_NE(read_error(std::string(200000, '[')), "OK");
}

}  // namespace skarvel::render
