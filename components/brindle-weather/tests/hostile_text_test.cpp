// Arbitrary bytes through every text parser of the library: answers or
// refusals, never a crash, and refusals keep their fixed forms.
#include <gtest/gtest.h>

#include <random>

#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/product_selection.hpp"
#include "brindle_weather/renderable_catalog.hpp"
#include "brindle_weather/stored_variable.hpp"

namespace brindle_weather {
namespace {

// Puts 3000 generated strings through the library's parsers and checks the form of whatever comes
// back, accepted or refused. Each string has 0 to 40 bytes, mostly drawn from an alphabet of
// separators, blanks, digits and stray high bytes, with a raw byte at positions 3, 10, 17 and so
// on. The fixed seed gives the same strings on every run with the same standard library, so a
// failure can be repeated.
std::string random_text(std::mt19937& rng) {
  static const std::string alphabet = std::string("var:,/\\.:_- \t\n0123456789azAZ\x00\x7f\xc3\xa9\xff\xe2\x80", 44);
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> raw(0, 255);
  std::string s;
  const int n = len(rng);
  for (int i = 0; i < n; ++i) s.push_back(i % 7 == 3 ? static_cast<char>(raw(rng)) : alphabet[pick(rng)]);
  return s;
}

TEST(HostileText, ParsersAnswerOrRefuse) {
  std::mt19937 rng(20240501);
  for (int i = 0; i < 3000; ++i) {
    const std::string s = random_text(rng);
    if (auto r = check_relative_store_path("run", s); !r) {
      EXPECT_TRUE(r.error().starts_with("store run must be one non-empty path component, got '")) << r.error();
    }
    if (auto c = cycle_from_run_name(s)) {
      EXPECT_EQ(c->first.size(), 8u);
      EXPECT_LT(c->second, 24);
    }
    if (auto sel = select_batch_products(s); sel) {
      // An accepted selection is either an explicit list or a request for everything; the two
      // flags must differ.
      EXPECT_NE(sel->explicit_list, sel->all_requested);
    }
    (void)check_generic_store_name(s);
    const std::string slug = domain_slug(s, "fallback");
    // The cast is needed because isalnum is undefined for negative char values. An empty slug
    // would pass this loop.
    for (char ch : slug)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_');
    const std::string token = stored_variable_file_token(s);
    EXPECT_TRUE(token.starts_with("var_"));
    // The longest token is 77 bytes: the prefix var_, up to 56 of text, an underscore and 16 hash
    // digits.
    EXPECT_LE(token.size(), 4u + 56u + 1u + 16u);
    BatchRenderRequest rq;
    rq.run = s;
    (void)infer_run_cycle(rq);
    (void)check_store_model_name(s);
  }
}

}  // namespace
}  // namespace brindle_weather
