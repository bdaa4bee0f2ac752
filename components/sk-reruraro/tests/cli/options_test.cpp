/*
 * Feeds short argument lists to the batch command-line parser and checks which kind of command
 * comes back, which values it carries, or the text of the refusal. The parse helper also takes the
 * theme text that the environment would give. usage_of and run_of unwrap the returned variant, so
 * the tests compare plain strings and option values. base_args supplies an input, a store root and
 * an output directory, because a list without them is refused before a run's options can be looked
 * at.
 */
#include "sk_reruraro/cli/options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sk_reruraro {
namespace {

using Args = std::vector<std::string>;

// Leaving env out passes nullopt, which stands for no theme from the environment; the defaults
// test needs that to see an unset theme.
BatchCommand parse(Args args, std::optional<std::string> env = std::nullopt) { return parse_batch_options(args, env); }

// Any other kind of command yields a marker text, not a failure, so the caller's comparison fails
// and shows the marker beside the expected message.
std::string usage_of(const BatchCommand& c) {
  if (auto* u = std::get_if<BatchUsage>(&c)) return u->message;
  return "<not a usage refusal>";
}

// The result refers into c. When c is the temporary from parse(), the reference ends with the full
// expression, so tests that need the options later copy them into a variable.
const BatchOptions& run_of(const BatchCommand& c) {
  // A static object gives the failing path something to refer to after the function returns; the
  // failure it records does not stop the test.
  static const BatchOptions none;
  if (auto* r = std::get_if<BatchRun>(&c)) return r->options;
  ADD_FAILURE() << "not a run: " << usage_of(c);
  return none;
}

// The extra words follow the five required ones, so a trailing option without its value can still
// be tested as the last word.
Args base_args(Args extra) {
  Args a{"in.nc", "--store-root", "S", "--out-dir", "O"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Words are taken from left to right and the first decisive one ends the scan: help before --bogus
// gives help, while --bogus before --help is refused.
TEST(BatchOptionsParse, Outcomes) {
  EXPECT_TRUE(std::holds_alternative<BatchHelp>(parse({"--help", "--bogus"})));
  EXPECT_TRUE(std::holds_alternative<BatchHelp>(parse({"-h"})));
  EXPECT_TRUE(std::holds_alternative<BatchAbi>(parse({"x", "--abi", "--bogus"})));
  EXPECT_EQ(usage_of(parse({"--bogus", "--help"})), "unknown option --bogus");
  EXPECT_TRUE(std::holds_alternative<BatchListProducts>(parse({"--list-products"})));
  // The product list stands alone as a command. Once a run option such as --store-root joins it,
  // the list becomes a flag of an ordinary run and the input is required again.
  EXPECT_EQ(usage_of(parse({"--list-products", "--store-root", "S"})), "at least one wrfout input is required");
  EXPECT_TRUE(run_of(parse(base_args({"--list-products"}))).list_products);
  EXPECT_EQ(usage_of(parse({})), "at least one wrfout input is required");
}

TEST(BatchOptionsParse, Defaults) {
  const BatchOptions o = run_of(parse(base_args({})));
  EXPECT_EQ(o.inputs, (std::vector<std::filesystem::path>{"in.nc"}));
  EXPECT_EQ(o.products, "all");
  EXPECT_FALSE(o.frames);
  EXPECT_EQ(o.width, 1200u);
  EXPECT_EQ(o.height, 900u);
  // Unset is a value of its own, so a later step can tell that no overlay option was given from an
  // explicit choice.
  EXPECT_EQ(o.wind_overlay, WindOverlayChoice::Unset);
  EXPECT_EQ(o.source_label, "Tessor");
  EXPECT_EQ(o.isotherms, default_isotherms());
  EXPECT_EQ(o.section_top_km, 14.0);
  EXPECT_EQ(o.mesh_labels, (std::pair<std::string, std::string>{"TREATMENT", "CONTROL"}));
  EXPECT_FALSE(o.theme);
}

// One long list covers several options at once, among them repeated ones and values at the edge of
// their range: 2 for the section length, 40 for its top and 0 for the reference height.
TEST(BatchOptionsParse, Values) {
  auto o = run_of(parse(base_args({"--frames",
                                   "3",
                                   "--frames",
                                   "ALL",
                                   "--width",
                                   "+640",
                                   "--height",
                                   "0",
                                   "--barbs",
                                   "--streamlines",
                                   "--source-label",
                                   "  Lab  ",
                                   "--section-across",
                                   "2",
                                   "--section-top-km",
                                   "40",
                                   "--section-reference-km",
                                   "0",
                                   "--section-size",
                                   "800X600",
                                   "--mesh-labels",
                                   " A , B,C",
                                   "--mesh-bounds",
                                   "10,20,x,30,40",
                                   "--isotherms",
                                   "none",
                                   "",
                                   "--footer-title",
                                   ""})));
  // The word for all frames is accepted in capitals, and coming second it does not clear the index
  // 3 given before it.
  EXPECT_EQ(*o.frames, 3u);
  EXPECT_EQ(o.width, 640u);
  // Zero passes the parser for the image height, unlike the two sides of --section-size, which
  // must be 200 to 12000.
  EXPECT_EQ(o.height, 0u);
  // --barbs came first and --streamlines second; the later overlay wins.
  EXPECT_EQ(o.wind_overlay, WindOverlayChoice::Streamlines);
  EXPECT_EQ(o.source_label, "Lab");
  EXPECT_EQ(*o.section_across_km, 2.0);
  EXPECT_EQ(*o.section_reference_km, 0.0);
  EXPECT_EQ(*o.section_size, (std::pair<std::uint32_t, std::uint32_t>{800, 600}));
  // The text is cut at its first comma and both halves are trimmed, so " A , B,C" gives "A" and
  // "B,C" and the second name may hold commas.
  EXPECT_EQ(o.mesh_labels, (std::pair<std::string, std::string>{"A", "B,C"}));
  // The unreadable part x is dropped before the numbers are counted, which leaves exactly four.
  EXPECT_EQ(*o.mesh_bounds, (std::array<double, 4>{10, 20, 30, 40}));
  EXPECT_EQ(o.isotherms, IsothermSetting{});
  EXPECT_EQ(o.inputs.size(), 2u);  // the empty word is an input
  // An empty footer text is kept as a set value, distinct from a footer that was not given.
  EXPECT_EQ(*o.footer.product_title, "");
  // A value is taken whatever it looks like.
  o = run_of(parse({"in.nc", "--store-root", "S", "--out-dir", "--heavy"}));
  EXPECT_EQ(o.out_dir, "--heavy");
  EXPECT_FALSE(o.heavy);
  // West may lie above east, as in a box across the 180 degree meridian; the ordering refusals in
  // the table below concern south and north.
  o = run_of(parse(base_args({"--mesh-bounds", "170,-170,-5,5"})));
  EXPECT_EQ((*o.mesh_bounds)[0], 170.0);
}

// Rows that fail during the scan need no input or directories, since their refusal comes before
// the checks for required arguments. The numeric rows sit just outside a limit:
// 18446744073709551616 is 2^64, 4294967296 is 2^32, and 199 and 12001 are one pixel beyond the
// allowed sizes.
TEST(BatchOptionsParse, Refusals) {
  struct Case {
    Args args;
    // Arguments are counted from 1 in the UTF-8 messages, and the first bad one is reported: in
    // the last row that is the third word, although the fourth is bad as well.
    std::string message;
  } cases[] = {
      {{"-"}, "unknown option -"},
      {{"in.nc", "--Help"}, "unknown option --Help"},
      {{"--width=5"}, "unknown option --width=5"},
      {{"--store-root"}, "--store-root requires a directory"},
      {{"--out-dir"}, "--out-dir requires a directory"},
      {{"--products"}, "--products requires a value"},
      {{"--frames"}, "--frames requires 'all' or an index"},
      {{"--width"}, "--width requires a value"},
      {{"--height"}, "--height requires a value"},
      {{"--source-label"}, "--source-label requires a value"},
      {{"--theme"}, "--theme requires a name or a JSON file"},
      {{"--section"}, "--section requires lat,lon,lat,lon or a JSON file"},
      {{"--section-across"}, "--section-across requires a length in km"},
      {{"--isotherms"}, "--isotherms requires levels in C (or none)"},
      {{"--section-top-km"}, "--section-top-km requires a height in km"},
      {{"--section-size"}, "--section-size requires WxH in pixels"},
      {{"--section-reference-km"}, "--section-reference-km requires a height in km"},
      {{"--mesh-grid"}, "--mesh-grid requires an MPAS grid file"},
      {{"--mesh-reference"}, "--mesh-reference requires the other leg's frame directory or file"},
      {{"--mesh-labels"}, "--mesh-labels requires A,B"},
      {{"--mesh-bounds"}, "--mesh-bounds requires W,E,S,N"},
      {{"--footer-title"}, "--footer-title requires text"},
      {{"--footer-valid"}, "--footer-valid requires text"},
      {{"--footer-mesh"}, "--footer-mesh requires text"},
      {{"--footer-leg"}, "--footer-leg requires text"},
      {{"--footer-note"}, "--footer-note requires text"},
      {{"--overlays"}, "--overlays requires a JSON file"},
      {{"--annotate"}, "--annotate requires a JSON file"},
      {{"--frames", "-1"}, "invalid --frames: invalid digit found in string"},
      {{"--frames", ""}, "invalid --frames: cannot parse integer from empty string"},
      {{"--frames", "18446744073709551616"}, "invalid --frames: number too large to fit in target type"},
      {{"--width", "4294967296"}, "invalid --width: number too large to fit in target type"},
      {{"--width", "12a"}, "invalid --width: invalid digit found in string"},
      {{"--height", "+"}, "invalid --height: invalid digit found in string"},
      {{"--height", " 5"}, "invalid --height: invalid digit found in string"},
      {{"--source-label", " \t "}, "--source-label must not be blank"},
      {{"--theme", "  "}, "--theme must not be blank"},
      {{"--section-across", "1.99"}, "--section-across '1.99' is not a length of at least 2 km"},
      {{"--section-across", "inf"}, "--section-across 'inf' is not a length of at least 2 km"},
      {{"--section-across", "two"}, "--section-across 'two' is not a length of at least 2 km"},
      {{"--section-top-km", "0.5"}, "--section-top-km '0.5' is not within 1-40 km"},
      {{"--section-top-km", "NaN"}, "--section-top-km 'NaN' is not within 1-40 km"},
      {{"--section-reference-km", "nan"}, "--section-reference-km 'nan' is not within 0-40 km"},
      {{"--section-reference-km", "40.1"}, "--section-reference-km '40.1' is not within 0-40 km"},
      {{"--section-size", "800"}, "--section-size '800' is not WxH"},
      {{"--section-size", "199x600"}, "--section-size width '199' is not 200-12000 pixels"},
      {{"--section-size", "800x12001"}, "--section-size height '12001' is not 200-12000 pixels"},
      {{"--section-size", "x"}, "--section-size width '' is not 200-12000 pixels"},
      {{"--mesh-labels", "A,"}, "--mesh-labels 'A,' is not two comma-separated leg names"},
      {{"--mesh-labels", "AB"}, "--mesh-labels 'AB' is not two comma-separated leg names"},
      {{"--mesh-bounds", "1,2,3"}, "--mesh-bounds '1,2,3' is not four finite degrees W,E,S,N"},
      {{"--mesh-bounds", "1,2,3,inf"}, "--mesh-bounds '1,2,3,inf' is not four finite degrees W,E,S,N"},
      {{"--mesh-bounds", "1,2,30,30"}, "--mesh-bounds '1,2,30,30': south 30 is not below north 30"},
      {{"--mesh-bounds", "1,2,30.5,-1e3"}, "--mesh-bounds '1,2,30.5,-1e3': south 30.5 is not below north -1000"},
      // Resolution after the scan, in order.
      {{"--section", "bogus"}, "at least one wrfout input is required"},
      {{"in.nc", "--section", "bogus", "--isotherms", "x"},
       "--section 'bogus' is neither 'lat,lon,lat,lon' nor a readable JSON file"},
      {{"in.nc", "--isotherms", "x"}, "--isotherms: 'x' is not a temperature in C"},
      {{"in.nc", "--out-dir", "O"}, "--store-root is required"},
      {{"in.nc", "--store-root", "S"}, "--out-dir is required"},
      {{"in.nc", "--store-root", "S", "--out-dir", "O", "--overlays", "/nonexistent/o.json"},
       "read overlays /nonexistent/o.json: "},
      {{"in.nc", "--store-root", "S", "--out-dir", "O", "--annotate", "/nonexistent/a.json"},
       "read annotations /nonexistent/a.json: "},
      {{"in.nc", "\xff"}, "argument 2 is not valid UTF-8: \xEF\xBF\xBD"},
      {{"in.nc", "--store-root", "S\xC3", "\xff"}, "argument 3 is not valid UTF-8: S\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string got = usage_of(parse(c.args));
    // For overlay and annotation files the row holds just the start of the message, since the
    // system's own reason follows; the rest must match in full.
    if (c.message.ends_with(": ") && c.message.starts_with("read ")) {
      EXPECT_EQ(got.substr(0, c.message.size()), c.message);
    } else {
      // Each row has at least one argument, which front() needs; a new row with an empty list
      // would break it.
      EXPECT_EQ(got, c.message) << c.args.front();
    }
  }
}

TEST(BatchOptionsParse, ThemeSources) {
  // A blank theme from the environment counts as none, whereas a blank --theme is refused.
  EXPECT_FALSE(run_of(parse(base_args({}), std::string(" \t"))).theme);
  auto env_theme = run_of(parse(base_args({}), std::string("dark")));
  ASSERT_TRUE(env_theme.theme);
  EXPECT_EQ(env_theme.theme->name, "dark");
  // With both sources present the option on the command line beats the environment.
  auto explicit_theme = run_of(parse(base_args({"--theme", "default"}), std::string("dark")));
  EXPECT_EQ(explicit_theme.theme->name, "default");
  const std::string refusal = usage_of(parse(base_args({"--theme", "no-such-theme"})));
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix and
  // leaves the rest of the text free.
  EXPECT_EQ(refusal.rfind("unknown theme 'no-such-theme'", 0), 0u) << refusal;
}

}  // namespace
}  // namespace sk_reruraro
