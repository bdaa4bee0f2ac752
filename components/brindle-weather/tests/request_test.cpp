// Batch request checks: the store path component rule against Python's
// Windows path rules, run cycles, custom and native domains, domain slugs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brindle_weather/batch_request.hpp"
#include "json/writer.hpp"
#include "store_fixture.hpp"

namespace brindle_weather {
namespace {

// Quotes and escapes a value for use inside a request, which the backslashes in the paths below
// need.
std::string json_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// The expected answers are not written down here: each value goes both to the C++ check and to
// Python, and the two must agree. A new value can be added to the list without working out its
// answer by hand.
TEST(StorePathComponent, AgreesWithWindowsPathRules) {
  const std::vector<std::string> values = {"",
                                           ".",
                                           "..",
                                           "wrf",
                                           "wrf/",
                                           "wrf\\",
                                           "wrf//",
                                           "/wrf",
                                           "\\wrf",
                                           "a/b",
                                           "a\\b",
                                           "./a",
                                           ".\\a",
                                           "a/.",
                                           "a/..",
                                           "../a",
                                           "C:",
                                           "C:a",
                                           "c:\\a",
                                           "//server/share",
                                           "\\\\?\\C:\\x",
                                           "\\\\.\\pipe",
                                           ".a",
                                           "..a",
                                           "a.",
                                           "20240501_12z",
                                           "hrrr-ak",
                                           "a b",
                                           "x:",
                                           "a:b"};
  std::vector<std::string> requests;
  // One JSON request per value, in list order, so that the answer at index i belongs to values[i].
  for (const std::string& v : values) requests.push_back("{\"kind\":\"component\",\"value\":" + json_string(v) + "}");
  const auto answers = testing::python_oracle(requests);
  // Stops before the loop if the oracle returned too few or too many answers, since the loop
  // indexes both lists together.
  ASSERT_EQ(answers.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Only acceptance is compared; the wording of a refusal is checked in the next test. Any
    // answer other than the exact text "true" counts as a refusal.
    const bool ours = check_relative_store_path("run", values[i]).has_value();
    EXPECT_EQ(ours, answers[i] == "true") << "'" << values[i] << "'";
  }
}

// The first argument names the part of the path being checked and is repeated in the message, as
// is the refused value, even when it is empty.
TEST(StorePathComponent, RefusalText) {
  EXPECT_EQ(check_relative_store_path("model", "a/b").error(),
            "store model must be one non-empty path component, got 'a/b'");
  EXPECT_EQ(check_relative_store_path("run", "").error(), "store run must be one non-empty path component, got ''");
  // Only an ASCII letter before the colon makes a drive.
  EXPECT_TRUE(check_relative_store_path("run", "1:b"));
}

// The check returns the model's identity and not just a yes or no. A refusal carries the lookup's
// own message after the colon.
TEST(StoreModelName, KnownModelsAndAliases) {
  EXPECT_EQ(check_store_model_name("wrf"), skarvel::ModelId::WrfGdex);
  EXPECT_EQ(check_store_model_name("hrrr-ak"), skarvel::ModelId::HrrrAk);
  EXPECT_EQ(check_store_model_name("nosuch").error(),
            "store model 'nosuch' has no production renderer identity: unknown model 'nosuch'");
}

TEST(RunCycle, FromRunNames) {
  struct Case {
    std::string run;
    // Date and hour come together or not at all: a name with a valid date but no usable hour gives
    // nothing.
    std::optional<std::pair<std::string, std::uint8_t>> want;
  };
  // The hour may be a part of its own ("06", "12z"), be glued to the date ("2024050112") or lead a
  // time such as "T1230". Hour 25 and February 30 do not exist, so those names give nothing. After
  // the date, "99" is passed over and "07" is taken, but the longer "9999999" ends in no result.
  // 2000 is a leap year, being divisible by 400, while 1900 is not.
  const std::vector<Case> cases = {
      {"hrrr_20240501_06", std::pair{std::string("20240501"), std::uint8_t{6}}},
      {"20240501_12z", std::pair{std::string("20240501"), std::uint8_t{12}}},
      {"2024050112", std::pair{std::string("20240501"), std::uint8_t{12}}},
      {"20240501_T1230", std::pair{std::string("20240501"), std::uint8_t{12}}},
      {"20240501", std::nullopt},
      {"2024050125", std::nullopt},
      {"x_20240230_00", std::nullopt},
      {"20240501_9999999_07", std::nullopt},
      {"20240501_99_07", std::pair{std::string("20240501"), std::uint8_t{7}}},
      {"run_20000229_18z", std::pair{std::string("20000229"), std::uint8_t{18}}},
      {"run_19000229_18z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cycle_from_run_name(c.run), c.want) << c.run;
}

// One request is changed step by step, so each check depends on the overrides left by the lines
// before it.
TEST(RunCycle, OverridesAndRefusals) {
  BatchRenderRequest rq;
  rq.run = "2024050125";
  // Neither date nor hour can be had from this run, and the date is complained about first. Once
  // it is given, the hour is next.
  EXPECT_EQ(infer_run_cycle(rq).error(), "cannot infer an init date from run '2024050125'; provide YYYYMMDD");
  // The spaces around the date are trimmed before it is checked, as the successful result below
  // shows.
  rq.cycle_date_override = " 20240501 ";
  EXPECT_EQ(infer_run_cycle(rq).error(), "cannot infer a cycle hour from run '2024050125'; provide 0-23");
  rq.cycle_hour_override = 6;
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(infer_run_cycle(rq), (RunCycle{"20240501", 6}));
  rq.cycle_hour_override = 24;
  EXPECT_EQ(infer_run_cycle(rq).error(), "invalid cycle hour 24, expected 0..23");
  rq.cycle_hour_override.reset();
  rq.run = "wrf_20240601_18z";
  // A blank override counts as none, so the date is June 1 from the run name and not the May 1
  // used before.
  rq.cycle_date_override = "   ";
  EXPECT_EQ(infer_run_cycle(rq), (RunCycle{"20240601", 18}));
  // A malformed override is refused even though the run name holds a valid date; there is no quiet
  // fallback.
  rq.cycle_date_override = "2024-05-01";
  EXPECT_EQ(infer_run_cycle(rq).error(), "invalid cycle date '2024-05-01', expected YYYYMMDD");
  // Eight digits are not enough: 2023 has no February 29.
  rq.cycle_date_override = "20230229";
  EXPECT_EQ(infer_run_cycle(rq).error(), "invalid cycle date '20230229', expected YYYYMMDD");
}

TEST(Domain, CustomBounds) {
  testing::ScratchDir dir;
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240501_12z", 0, {{"t", testing::t2m(), "K"}}), "");
  auto src = StoreFieldSource::open(dir.path(), "wrf", "20240501_12z", 0);
  ASSERT_TRUE(src);
  const double inf = std::numeric_limits<double>::infinity();
  const std::string distinct =
      "custom domain needs distinct west/east bounds no more than 360 degrees apart and south < north";
  struct Case {
    CustomDomain d;
    std::optional<std::string> error;
  };
  // West may be greater than east: 170 to -170 is a box of 20 degrees across the dateline. From
  // -181 to 180 is 361 degrees and therefore too wide. The infinite case also has south above
  // north, yet gets the message about finite bounds, so that check comes first.
  const std::vector<Case> cases = {
      {{"Dateline box", 170, -170, 10, 20}, std::nullopt},
      {{"x", 10, 10, 10, 20}, distinct},
      {{"x", 0, 10, 20, 20}, distinct},
      {{"x", -181, 180, 10, 20}, distinct},
      {{"x", 0, 10, 10, 91}, "custom domain latitude must stay inside -90..90"},
      {{"x", 0, 10, 30, 20}, distinct},
      {{"x", inf, 10, 30, 20}, "custom domain bounds must be finite"},
      {{"x", 0, 10, std::nan(""), 20}, "custom domain bounds must be finite"},
  };
  for (const Case& c : cases) {
    std::optional<BatchDomain> cache;
    auto d = validate_custom_domain(c.d, std::nullopt, *src, cache);
    // A custom domain must leave the cache empty, as the cache is for the domain derived from the
    // grid.
    EXPECT_FALSE(cache.has_value());
    if (c.error) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), *c.error);
    } else {
      ASSERT_TRUE(d) << d.error();
      // The space in the name turns into an underscore while the bounds, west greater than east
      // included, stay as given.
      EXPECT_EQ(*d, (BatchDomain{"Dateline_box", 170, -170, 10, 20}));
    }
  }
  std::optional<BatchDomain> cache;
  auto native = validate_custom_domain(std::nullopt, std::string("d01 3 km"), *src, cache);
  ASSERT_TRUE(native) << native.error();
  EXPECT_EQ(native->slug, "d01_3_km");
  // The box reaches 0.05 degrees beyond the outer grid points. The first column lies at -100 and
  // the 24th at -100 + 0.25 * 23 = -94.25, which gives -100.05 and -94.20.
  EXPECT_NEAR(native->west, -100.05, 1e-9);
  EXPECT_NEAR(native->east, -100.0 + 0.25 * 23 + 0.05, 1e-5);
  ASSERT_TRUE(cache.has_value());
  // Later hours reuse the cached domain.
  cache->west = -1;
  // The grid could not yield a west of -1, so getting it back proves that the cached domain was
  // returned and not worked out again.
  EXPECT_EQ(validate_custom_domain(std::nullopt, std::nullopt, *src, cache)->west, -1);
}

TEST(Domain, NativeGridBounds) {
  auto d = native_grid_domain(std::vector<float>{10, 20}, std::vector<float>{170, 190});
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->west, 169.95, 1e-9);
  EXPECT_NEAR(d->east, 190.05, 1e-9);
  EXPECT_NEAR(d->south, 9.95, 1e-9);
  EXPECT_NEAR(d->north, 20.05, 1e-9);
  EXPECT_EQ(d->slug, "native_grid");
  // -170 is the same meridian as 190, so the result must equal the one above. Taking plain minimum
  // and maximum would give a box of 340 degrees around the wrong side.
  d = native_grid_domain(std::vector<float>{10, 20}, std::vector<float>{170, -170});
  EXPECT_NEAR(d->west, 169.95, 1e-9);
  EXPECT_NEAR(d->east, 190.05, 1e-9);
  // A grid across the zero meridian keeps its negative west instead of being moved to 0..360.
  d = native_grid_domain(std::vector<float>{-5, 5}, std::vector<float>{-10, 10});
  EXPECT_NEAR(d->west, -10.05, 1e-9);
  EXPECT_NEAR(d->east, 10.05, 1e-9);
  // One point: half a degree each side, latitudes clamped.
  d = native_grid_domain(std::vector<float>{89.8f}, std::vector<float>{45});
  EXPECT_NEAR(d->west, 44.5, 1e-9);
  EXPECT_NEAR(d->east, 45.5, 1e-9);
  // The float nearest to 89.8 is not exactly 89.8, so the expected value starts from the same
  // float. To the north 89.8 + 0.5 would be 90.3, which is cut to 90.
  EXPECT_NEAR(d->south, static_cast<double>(89.8f) - 0.5, 1e-9);
  EXPECT_EQ(d->north, 90.0);
  const float nan = std::nanf("");
  EXPECT_EQ(native_grid_domain(std::vector<float>{1, 2}, std::vector<float>{1}).error(),
            "grid.skg coordinate lengths are invalid (lat 2, lon 1)");
  EXPECT_EQ(native_grid_domain(std::vector<float>{}, std::vector<float>{}).error(),
            "grid.skg coordinate lengths are invalid (lat 0, lon 0)");
  // Each list holds one finite number, but no point has both its latitude and longitude finite.
  // Points are thus judged as pairs.
  EXPECT_EQ(native_grid_domain(std::vector<float>{nan, 1}, std::vector<float>{1, nan}).error(),
            "grid.skg has no finite latitude/longitude coordinates");
}

TEST(Domain, Slugs) {
  EXPECT_EQ(domain_slug("d01 3 km", "x"), "d01_3_km");
  // A label of nothing but white space falls back to the second argument.
  EXPECT_EQ(domain_slug("  \t ", "native_grid"), "native_grid");
  // The accented letter takes two bytes in UTF-8 but gives a single underscore, so replacement
  // works by character. Hyphen, dot and underscore are kept, and the outer spaces are trimmed.
  EXPECT_EQ(domain_slug(" Caf\xc3\xa9-1.x_y ", "x"), "Caf_-1.x_y");
  // Neighboring replacements are not merged: two slashes give two underscores.
  EXPECT_EQ(domain_slug("a//b", "x"), "a__b");
}

TEST(Settings, FixedOptionsAndCopies) {
  BatchRenderRequest rq;
  rq.out_dir = "/tmp/o";
  rq.spacing_label = "3 km";
  rq.source_label = "local";
  rq.width = 800;
  rq.height = 600;
  const BatchDomain d{"native_grid", 1, 2, 3, 4};
  const BatchRenderSettings s =
      batch_render_settings(rq, skarvel::ModelId::WrfGdex, RunCycle{"20240501", 12}, skarvel::SourceId::Gdex, d);
  EXPECT_EQ(s.cycle_date, "20240501");
  EXPECT_EQ(s.cycle_hour, 12);
  EXPECT_EQ(s.domain, d);
  // These options have no counterpart set in the request above, so the test pins the values every
  // batch starts with. The render flag being on means that generic maps use the fast PNG encoding
  // unless a caller changes it.
  EXPECT_EQ(s.render_count, 1u);
  EXPECT_TRUE(s.render_flag);
  EXPECT_FALSE(s.presentation_flag);
  EXPECT_FALSE(s.theme.has_value());
  EXPECT_EQ(s.subtitle_note(), "3 km");
  EXPECT_EQ(s.width, 800u);
}

}  // namespace
}  // namespace brindle_weather
