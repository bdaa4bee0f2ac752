// Product labels and the Plots dialog's candidate rules.
#include "tessor_tui/plotsettings/products.hpp"

#include <gtest/gtest.h>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::plotsettings {
namespace {

using Names = std::vector<std::string>;

// Some names have a fixed label. For the others the label is derived: underscores become spaces
// and the first character is upper-cased, so "lapse_rate_0_3km" gives "Lapse rate 0 3km" and
// "var:T2" gives "Var:T2".
TEST(ProductLabels, BuiltInAndDerived) {
  EXPECT_EQ(product_label("all"), "All available plots");
  EXPECT_EQ(product_label("none"), "No plots");
  EXPECT_EQ(product_label("dcape"), "Downdraft CAPE");
  EXPECT_EQ(product_label("srh_0_1km"), "0-1 km storm-relative helicity");
  EXPECT_EQ(product_label("qpf_total"), "Total precipitation");
  EXPECT_EQ(product_label("var:SNOWH"), "Snow depth (stored SNOWH)");
  EXPECT_EQ(product_label("lapse_rate_0_3km"), "Lapse rate 0 3km");
  EXPECT_EQ(product_label("var:T2"), "Var:T2");
  EXPECT_EQ(product_label("composite_reflectivity"), "Composite reflectivity");
  // Full upper-casing of the first character: "ß" becomes "SS".
  EXPECT_EQ(product_label("\xC3\x9F_x"), "SS x");
  EXPECT_EQ(product_label("\xC3\xA9t\xC3\xA9_rain"), "\xC3\x89t\xC3\xA9 rain");
  EXPECT_EQ(product_label(""), "");
}

TEST(ProductSelectors, PseudoSelectorsSearchAndRemoval) {
  Names candidates = {"wind"};
  // Appends the second list to the candidates while leaving out the exact names "all" and "none";
  // "All" and "NONE" differ in case and stay.
  drop_pseudo_selectors(candidates, {"all", "rain", "none", "All", "NONE"});
  EXPECT_EQ(candidates, (Names{"wind", "rain", "All", "NONE"}));

  Names slugs = {"dcape", "rain", "mlcape", "wind"};
  Names kept = slugs;
  // The text occurs in the label "Downdraft CAPE" but in no slug, and case does not matter.
  filter_products_by_search(kept, "downdraft");  // by the label of dcape only
  EXPECT_EQ(kept, Names{"dcape"});
  kept = slugs;
  filter_products_by_search(kept, "cape");  // by the slugs
  EXPECT_EQ(kept, (Names{"dcape", "mlcape"}));
  kept = slugs;
  filter_products_by_search(kept, "");
  EXPECT_EQ(kept, slugs);
  // Full lower-casing: "İ" lower-cases to "i" + U+0307.
  EXPECT_TRUE(product_matches_search("i\xCC\x87x", "\xC4\xB0X"));
  // Neither case nor an underscore in place of a space prevents a match.
  EXPECT_TRUE(product_matches_search("snow depth", "SNOW_DEPTH"));

  Names typed = {"rain", "snow", "rain"};
  // Both copies of "rain" go in one call; a name that is not in the list changes nothing.
  remove_selector(typed, "rain");
  EXPECT_EQ(typed, Names{"snow"});
  remove_selector(typed, "hail");
  EXPECT_EQ(typed, Names{"snow"});
}

TEST(ProductLabels, FirstCharacterAsPythonUpperCasesIt) {
  // Every assigned code point of the Basic Multilingual Plane as the first
  // character of a derived label, against Python's s[:1].upper() + s[1:].
  test_support::TempDir dir("plots-labels");
  std::string slugs;
  for (char32_t cp = 0x21; cp < 0x10000; ++cp) {
    // Surrogates have no UTF-8 form, and control characters could break the line and tab layout
    // that the script's input and output rely on.
    if ((cp >= 0xD800 && cp < 0xE000) || cp == U'_' || cp == U',' || term::unicode::is_control(cp)) continue;
    base::utf8::append(slugs, cp);
    slugs += "_x\n";
  }
  const auto in = dir.write("slugs.txt", slugs);
  // The script prints each slug, a tab and the expected label, or "-" for an unassigned character.
  // The [:-1] drops the empty piece after the last newline.
  const auto r = test_support::run_command(
      "/usr/bin/python3 -c 'import sys, unicodedata as u\n"
      "for s in open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\n\")[:-1]:\n"
      "  t = s.replace(\"_\", \" \")\n"
      "  print(s + \"\\t\" + (t[:1].upper() + t[1:] if u.category(s[0]) != \"Cn\" else \"-\"))' " +
      in.string());
  ASSERT_EQ(r.status, 0);
  std::size_t compared = 0;
  std::size_t from = 0;
  while (from < r.out.size()) {
    const std::size_t nl = r.out.find('\n', from);
    // Without a final newline nl is npos; the length is then far too large, substr stops at the
    // end of the text, and the next line ends the loop.
    const std::string line = r.out.substr(from, nl - from);
    from = nl == std::string::npos ? r.out.size() : nl + 1;
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string expected = line.substr(tab + 1);
    if (expected == "-") continue;  // not assigned in Python's Unicode version
    EXPECT_EQ(product_label(line.substr(0, tab)), expected) << line;
    ++compared;
  }
  // Guards against a hollow pass: with no output, or "-" on every line, the loop would compare
  // nothing and report no failure.
  EXPECT_GT(compared, 50'000u);
}

}  // namespace
}  // namespace tessor_tui::plotsettings
