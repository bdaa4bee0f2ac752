/*
 * Checks the rules that turn import options into a set of stored fields and a run name. Filter
 * lists are first brought to one normal form; should_process and planned_store_fields then decide
 * from them and the group switches what is kept. The same options are condensed into a profile
 * suffix, which run_name joins with the initialization time and the case hash, so options that
 * give different suffixes give different runs. The golden strings and counts here therefore change
 * whenever the defaults or the field list change. The guard tests cover file names, run identities
 * and exceptions turned into error texts.
 */
#include "sk_reruraro/process/wrf_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "sk_reruraro/import/field_conversions.hpp"

namespace sk = sk_reruraro;
using sk::WrfProductGroup;

namespace {
// Compares whole entries, so a field name that merely contains s does not count as found.
bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
// Runs the lists through normalized, so tests may pass mixed case or several tokens in one string.
sk::WrfProcessOptions with_filters(std::vector<std::string> only, std::vector<std::string> skip) {
  auto o = sk::WrfProcessOptions::defaults();
  o.only = std::move(only);
  o.skip = std::move(skip);
  return sk::normalized(std::move(o));
}
}  // namespace

// A run of other characters becomes one underscore, and none stays at either end. In the accented
// case the two bytes of the letter and the space after it collapse together, giving caf_au_lait.
// Input with nothing usable gives an empty slug, not an error.
TEST(wrf_import_options, SlugTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Wind--Speed 10m", "wind_speed_10m"},
               {"UP_HELI_MAX", "up_heli_max"},
               {" , ,", ""},
               {"__a__", "a"},
               {"caf\xc3\xa9 au lait", "caf_au_lait"},
               {"\xff\xfe", ""},
               {"-srh-", "srh"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(sk::slug(c.in), c.out) << c.in;
}

TEST(wrf_import_options, DefaultProfileAndPlanGoldens) {
  const auto o = sk::WrfProcessOptions::defaults();
  // The tail depends on the option values, so a changed default shows up here and in the run name
  // golden below.
  EXPECT_EQ(sk::processing_profile_suffix(o), "full_wrf_science_v4_034b92454d67c6aa");
  const auto plan = sk::planned_store_fields(o);
  EXPECT_EQ(plan.size(), 91u);
  for (auto n : {"temperature_2m", "temperature_iso", "sbcape", "composite_reflectivity", "reflectivity_1km"})
    EXPECT_TRUE(contains(plan, n)) << n;
  // This diagnostic is stored as composite_reflectivity, which the maxdbz filter selects in
  // PlansUnderFilters, so the prefixed name must not appear beside it.
  EXPECT_FALSE(contains(plan, "wrf_maxdbz"));
  for (const auto& n : plan) EXPECT_EQ(n.find("ecape"), std::string::npos) << n;
  EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end()));

  auto heavy = o;
  heavy.heavy_ecape = true;
  const auto heavy_plan = sk::planned_store_fields(heavy);
  // Turning on the heavy group adds eight fields to the default plan: 91 + 8 = 99.
  EXPECT_EQ(heavy_plan.size(), 99u);
  EXPECT_TRUE(contains(heavy_plan, "ecape_scp"));
  EXPECT_NE(sk::processing_profile_suffix(heavy), sk::processing_profile_suffix(o));
  EXPECT_EQ(sk::writer_build(), "sk-reruraro 0.1.0 wrf_science_v4");
  EXPECT_EQ(sk::count_full_twod_diagnostics(), 65u);
}

TEST(wrf_import_options, ShouldProcessTable) {
  const auto d = sk::normalized(sk::WrfProcessOptions::defaults());
  // No filter is set here; the heavy group is refused because its switch is off by default.
  EXPECT_FALSE(sk::should_process(d, "sbecape", "sbecape", WrfProductGroup::Heavy));
  EXPECT_TRUE(sk::should_process(d, "srh1", "srh_0_1km", WrfProductGroup::Diagnostic));
  // The token srh selects srh1 although it equals neither of its two names. For srh3 the skip
  // entry on the stored name wins over the match in only.
  const auto f = with_filters({"srh"}, {"srh_0_3km"});
  EXPECT_TRUE(sk::should_process(f, "srh1", "srh_0_1km", WrfProductGroup::Diagnostic));
  EXPECT_FALSE(sk::should_process(f, "srh3", "srh_0_3km", WrfProductGroup::Diagnostic));
  EXPECT_FALSE(sk::should_process(f, "t2", "temperature_2m", WrfProductGroup::Core));
}

TEST(wrf_import_options, PlansUnderFilters) {
  // A filter may use the WRF name: U10 is normalized to u10, which is one of the two keys of
  // u_10m.
  auto p = sk::planned_store_fields(with_filters({"U10"}, {}));
  EXPECT_TRUE(contains(p, "u_10m"));
  EXPECT_FALSE(contains(p, "v_10m"));
  p = sk::planned_store_fields(with_filters({"sbcape"}, {}));
  EXPECT_TRUE(contains(p, "sbcape"));
  EXPECT_FALSE(contains(p, "temperature_2m"));
  // The isobaric volumes stay in the plan even when the filter names a single surface diagnostic.
  for (auto n : sk::ISO_VOLUME_NAMES) EXPECT_TRUE(contains(p, n));
  // The next three filters show how narrow a token is: maxdbz picks the composite, a full stored
  // name picks just itself, and the shared word reflectivity picks both fields.
  p = sk::planned_store_fields(with_filters({"maxdbz"}, {}));
  EXPECT_TRUE(contains(p, "composite_reflectivity"));
  EXPECT_FALSE(contains(p, "reflectivity_1km"));
  p = sk::planned_store_fields(with_filters({"reflectivity_1km"}, {}));
  EXPECT_FALSE(contains(p, "composite_reflectivity"));
  EXPECT_TRUE(contains(p, "reflectivity_1km"));
  p = sk::planned_store_fields(with_filters({"reflectivity"}, {}));
  EXPECT_TRUE(contains(p, "composite_reflectivity"));
  EXPECT_TRUE(contains(p, "reflectivity_1km"));

  auto core = sk::WrfProcessOptions::defaults();
  core.diagnostics = core.raw_extras = core.heavy_ecape = false;
  p = sk::planned_store_fields(core);
  EXPECT_TRUE(contains(p, "temperature_2m"));
  EXPECT_TRUE(contains(p, "height_iso"));
  EXPECT_FALSE(contains(p, "sbcape"));
  // Both suffixes start with full_, so the readable start does not tell these two option sets
  // apart; the rest of the suffix has to.
  const auto a = sk::processing_profile_suffix(core), b = sk::processing_profile_suffix(sk::WrfProcessOptions{});
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("full_") && b.starts_with("full_"));
}

// Letter case, order, repeats and the way tokens are split over strings must not matter. Otherwise
// one selection could end up under two run names.
TEST(wrf_import_options, EquivalentFilterListsShareOneProfile) {
  const auto a = with_filters({"SBCAPE", "temperature_2m"}, {"raw", "ecape"});
  const auto b = with_filters({" temperature_2m, sbcape "}, {"ECAPE;raw;raw"});
  EXPECT_EQ(a.only, b.only);
  EXPECT_EQ(a.skip, b.skip);
  EXPECT_EQ(sk::processing_profile_suffix(a), sk::processing_profile_suffix(b));
  // Normalizing twice changes nothing, so callers may normalize options that already are.
  EXPECT_EQ(sk::normalized(a), a);
  EXPECT_TRUE(sk::normalize_filter_tokens({" ,;\t", "", "\r\n"}).empty());
  EXPECT_EQ(sk::split_filter_tokens({"a;; b", "-Word-"}), (std::vector<std::string>{"a", "b", "word"}));
}

TEST(wrf_import_options, NameTables) {
  EXPECT_TRUE(sk::is_heavy_wrf_diagnostic("ncape"));
  EXPECT_TRUE(sk::is_heavy_wrf_diagnostic("sbncape"));
  EXPECT_TRUE(sk::is_heavy_wrf_diagnostic("MLECAPE"));
  EXPECT_FALSE(sk::is_heavy_wrf_diagnostic("sbcape"));
  EXPECT_FALSE(sk::is_heavy_wrf_diagnostic("stp"));
  // No slug of its own does not mean no stored name: derived_name still maps srh1 to srh_0_1km,
  // and gives names without such a mapping a wrf_ prefix.
  EXPECT_FALSE(sk::wrf_product_slug("SRH1").has_value());
  EXPECT_FALSE(sk::wrf_product_slug("lapse_rate_700_500").has_value());
  EXPECT_EQ(sk::derived_name("lapse_rate_700_500", std::nullopt), "wrf_lapse_rate_700_500");
  EXPECT_EQ(sk::derived_name("srh1", std::nullopt), "srh_0_1km");
  EXPECT_EQ(sk::derived_name("PBLH", std::nullopt), "wrf_pblh");
  EXPECT_FALSE(sk::excluded_from_full_twod_pass("LAT"));
  EXPECT_TRUE(sk::excluded_from_full_twod_pass("maxdbz"));
  EXPECT_EQ(sk::product_filter_keys("srh1", "srh_0_1km"), (std::vector<std::string>{"srh1", "srh_0_1km"}));
  EXPECT_EQ(sk::product_filter_keys("ecape", "sbecape"), (std::vector<std::string>{"ecape", "sbecape"}));
  EXPECT_EQ(sk::product_filter_keys("PBLH", "wrf_pblh"), (std::vector<std::string>{"pblh", "wrf_pblh"}));
  EXPECT_EQ(sk::product_filter_keys("U10", "u_10m"), (std::vector<std::string>{"u10", "u_10m"}));
  // The stored name goes through slug rules as well, so the trailing underscore is dropped from
  // the key.
  EXPECT_EQ(sk::product_filter_keys("x", "wrf_"), (std::vector<std::string>{"x", "wrf"}));
}

TEST(wrf_import_options, OptionsJsonKeepsKeyOrder) {
  auto o = sk::WrfProcessOptions::defaults();
  o.only = {"sbcape"};
  o.chart_selectors = {skarvel::FieldSelector::isobaric(skarvel::CanonicalField::Temperature, 500)};
  const std::string j = sk::options_to_json(o);
  // Compares the text itself, because parsing the JSON would hide a changed key order. The match
  // stops at the opening brace of the first selector, leaving the selector's own form open.
  EXPECT_TRUE(j.starts_with(
      R"({"core_fields":true,"diagnostics":true,"heavy_ecape":false,"raw_extras":true,"stored_planes":true,"only":["sbcape"],"skip":[],"viewer_2d":false,"chart_selectors":[{)"))
      << j;
}

// Either the wrfout start or a known extension is enough, in any letter case. A leading dot does
// not begin an extension, so .nc fails, while a trailing slash or /. is ignored. A name that is
// not UTF-8 fails even with a good extension.
TEST(wrf_import_guards, SupportedFileNames) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {{"WRFOUT_d01", true}, {"my.NC4", true}, {"x.cdf", true},     {"x.grib2", false}, {".nc", false},
               {"wrfout", true},     {"wrfou", false}, {"x.nc.bak", false}, {"name.", false},   {"dir/a.wrf", true},
               {"a.nc/", true},      {"/", false},     {"a/..", false},     {"a.nc/.", true},   {"d/\xff.nc", false}};
  for (const auto& c : cases) EXPECT_EQ(sk::is_supported_wrf_file(c.path), c.ok) << c.path;
  EXPECT_EQ(sk::display_name("/data/wrfout_d01"), "wrfout_d01");
  // With no UTF-8 file name to show, the whole path is returned, the bad byte replaced by U+FFFD.
  EXPECT_EQ(sk::display_name("/data/\xff.nc"), "/data/\xef\xbf\xbd.nc");
}

TEST(wrf_import_guards, LiveRunNames) {
  // The time pair is lead seconds and valid time. Both targets start at the same moment:
  // 1700006400 - 0 and 1700007300 - 900 are both 2023-11-15 00:00:00 UTC, so two steps of one
  // simulation share a run.
  sk::LiveWrfTarget a{std::string(64, 'a'), 0, {0, 1'700'006'400}};
  sk::LiveWrfTarget b{std::string(64, 'a'), 3, {900, 1'700'006'400 + 900}};
  const auto o = sk::WrfProcessOptions::defaults();
  const auto na = sk::run_name(a, o), nb = sk::run_name(b, o);
  ASSERT_TRUE(na && nb);
  EXPECT_EQ(*na, "simulation_20231115000000_aaaaaaaaaaaaaaaa_full_wrf_science_v4_034b92454d67c6aa_science_v1");
  EXPECT_EQ(*na, *nb);
  auto core = o;
  core.diagnostics = false;
  EXPECT_NE(*sk::run_name(a, core), *na);
  sk::LiveWrfTarget c = a;
  c.case_sha256 = std::string(64, 'b');
  EXPECT_NE(*sk::run_name(c, o), *na);
  c.case_sha256 = std::string(32, 'A') + std::string(32, 'f');
  // Offset 26 is past simulation_ (11), the time (14) and an underscore. Sixteen hash digits
  // follow, with their letter case kept.
  EXPECT_EQ(sk::run_name(c, o)->substr(26, 17), "AAAAAAAAAAAAAAAA_");
  // One identity is a digit short; the other has the right length but ends in a letter that is not
  // hexadecimal.
  for (auto bad : {std::string(63, 'a'), std::string(63, 'a') + "g"})
    EXPECT_EQ(sk::run_name(sk::LiveWrfTarget{bad, 0, {0, 0}}, o).error(),
              "live simulation case identity must be a full SHA-256");
  // Subtracting one second of lead from the smallest 64-bit value would overflow, so this must be
  // caught before the subtraction.
  EXPECT_EQ(sk::run_name(sk::LiveWrfTarget{std::string(64, 'a'), 0, {1, std::numeric_limits<std::int64_t>::min()}}, o)
                .error(),
            "live simulation exact time cannot represent its initialization");
  // Here the subtraction fits, but the result is too far off to be written as a 14-digit date.
  EXPECT_EQ(sk::run_name(sk::LiveWrfTarget{std::string(64, 'a'), 0, {0, std::numeric_limits<std::int64_t>::max()}}, o)
                .error(),
            "live simulation initialization is out of range");
}

TEST(wrf_import_guards, PanicsBecomeTexts) {
  using R = std::expected<int, std::string>;
  EXPECT_EQ(sk::isolate_panics("x", [] { return R(4); }).value(), 4);
  // An error that is returned passes through as it is; the label is added just for something
  // thrown.
  EXPECT_EQ(sk::isolate_panics("x", [] { return R(std::unexpect, "plain"); }).error(), "plain");
  EXPECT_EQ(sk::isolate_panics("cape", []() -> R { throw std::runtime_error("boom"); }).error(),
            "panicked computing cape: boom");
  EXPECT_EQ(sk::isolate_panics("cape", []() -> R { throw std::string("built"); }).error(),
            "panicked computing cape: built");
  // A thrown value that is neither a standard exception nor a string has no text to report.
  EXPECT_EQ(sk::isolate_panics("cape", []() -> R { throw 7; }).error(), "panicked computing cape: unknown panic");
  sk::lower_import_thread_priority();
}
