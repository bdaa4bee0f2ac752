// File names, titles and fetch truths of the direct lane.
#include <gtest/gtest.h>

#include "skarvel/products/direct_render.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

// A missing or blank tag yields no suffix at all, while a tag that loses every character still
// yields the bare underscore. Tracing "  Run 1 / test ": the ends are trimmed, letters lowered,
// each space becomes an underscore and the slash is dropped, so the two spaces around it leave a
// double underscore. Dots and hyphens survive inside a tag, as in "v1.2-B", but not at its ends.
// The no-break space counts as a space, whereas accented letters and the invalid byte vanish.
TEST(DirectNames, FileSuffix) {
  struct Case {
    std::optional<std::string> tag;
    std::string suffix;
  };
  const Case cases[] = {
      {std::nullopt, ""},    {"   ", ""},     {"  Run 1 / test ", "_run_1__test"},
      {"---", "_"},          {"..a..", "_a"}, {"Été\u00a02", "_t_2"},
      {"v1.2-B", "_v1.2-b"}, {"\xff", "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(direct_file_suffix(c.tag), c.suffix) << c.tag.value_or("<none>");
}

// The cycle hour is written unpadded (6z, 0z), while the forecast hour is padded to at least three
// digits and may grow past them: 3 gives f003 and 1000 gives f1000.
TEST(DirectNames, FileName) {
  DirectRenderContext c;
  c.cycle_date = "20240615";
  c.domain_slug = "conus";
  struct Case {
    ModelId model;
    std::uint8_t cycle_hour;
    std::uint16_t forecast_hour;
    std::optional<std::string> tag;
    std::string name;
  };
  const Case cases[] = {
      {ModelId::Hrrr, 6, 3, std::nullopt, "skarvel_hrrr_20240615_6z_f003_conus_composite_reflectivity.png"},
      {ModelId::Hrrr, 18, 120, std::nullopt, "skarvel_hrrr_20240615_18z_f120_conus_composite_reflectivity.png"},
      {ModelId::Gfs, 0, 1000, std::nullopt, "skarvel_gfs_20240615_0z_f1000_conus_composite_reflectivity.png"},
      {ModelId::HrrrAk, 6, 3, "---", "skarvel_hrrr_ak_20240615_6z_f003_conus_composite_reflectivity_.png"},
      {ModelId::Hrrr, 6, 3, " Test ", "skarvel_hrrr_20240615_6z_f003_conus_composite_reflectivity_test.png"},
  };
  // The context is reused between cases, so the tag is assigned even when it is nullopt; otherwise
  // an earlier tag would carry over.
  for (const Case& k : cases) {
    c.model = k.model;
    c.forecast_hour = k.forecast_hour;
    c.file_tag = k.tag;
    EXPECT_EQ(direct_file_name(c, k.cycle_hour, "composite_reflectivity"), k.name);
  }
  EXPECT_EQ(default_source_line(SourceId::AifsInference), "source: aifs-inference");
}

// The label comes from the last path segment, cut at the first underscore: "pgrb212/prob_3hrly"
// reduces to "prob". A hyphen does not cut, so "prob-3hrly" has no label, and a percentile needs
// digits alone after the p.
TEST(DirectTitles, StatisticLabel) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ensprod/conus/mean", "Mean"},
      {"pgrb212/prob_3hrly", "Probability"},
      {"prob_conus", "Probability"},
      {"sprd_ak", "Spread"},
      {"P90", "P90"},
      {"geavg", std::nullopt},
      {"prob-3hrly", std::nullopt},
      {"p", std::nullopt},
      {"p1x", std::nullopt},
      {" STDDEV ", "Std Dev"},
      {"pmmn", "Probability-Matched Mean"},
      {"_conus", std::nullopt},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(statistic_label(name), label) << name;
}

// The token must open the name as d plus digits and end at an underscore, a hyphen or the end of
// the string, so "wrfout_d01" gives nothing.
TEST(DirectTitles, DomainToken) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"d01", "d01"},      {"d02_sfc", "d02"},    {"d612005-hist3d", "d612005"}, {"wrfout_d01", std::nullopt},
      {"d", std::nullopt}, {"d0x", std::nullopt},
  };
  for (const auto& [name, token] : cases) EXPECT_EQ(domain_token(name), token) << name;
}

TEST(DirectTitles, Decoration) {
  // The suffix variable feeds into titles, so a value inherited from the environment would break
  // the expectations below.
  testing::EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::nullopt);
  DirectRenderContext c;
  c.model = ModelId::Gefs;
  c.product_map = {{"pgrb2a", "ensprod/conus/mean"}};
  EXPECT_EQ(decorate_direct_title(c, "pgrb2a", "500mb Height / Winds"), "GEFS Mean 500mb Height / Winds");
  // A model name already leading the title is not repeated, and the statistic is slotted in after
  // it. The match is case-sensitive, as the lowercase title below shows.
  EXPECT_EQ(decorate_direct_title(c, "pgrb2a", "GEFS 500mb Height / Winds"), "GEFS Mean 500mb Height / Winds");
  EXPECT_EQ(decorate_direct_title(c, "pgrb2a", "GEFS Mean 500mb"), "GEFS Mean 500mb");
  EXPECT_EQ(decorate_direct_title(c, "pgrb2a", "gefs mean 500mb"), "GEFS Mean gefs mean 500mb");
  c.source_label = std::optional<std::string>(" archive ");
  EXPECT_EQ(decorate_direct_title(c, "pgrb2a", "T"), "GEFS Mean T (archive)");
  DirectRenderContext w;
  w.model = ModelId::WrfGdex;
  // With no source label set, a WRF title takes its domain in parentheses, falling back to d612005
  // when no product is given.
  EXPECT_EQ(decorate_direct_title(w, std::nullopt, "2m AGL Temperature"), "2m AGL Temperature (d612005)");
  EXPECT_EQ(decorate_direct_title(w, "d01", "2m AGL Temperature"), "2m AGL Temperature (d01)");
  w.source_description = "Local WRF NetCDF import";
  EXPECT_EQ(decorate_direct_title(w, "d01", "2m AGL Temperature"), "2m AGL Temperature");
  w.source_description.reset();
  // A blank label that is set differs from an unset one: it suppresses the domain suffix.
  w.source_label = std::optional<std::string>("  ");
  EXPECT_EQ(decorate_direct_title(w, "d01", "2m AGL Temperature"), "2m AGL Temperature");
  DirectRenderContext h;
  EXPECT_EQ(decorate_direct_title(h, "sfc", "Composite Reflectivity"), "Composite Reflectivity");
  testing::EnvGuard s2("SKARVEL_TITLE_SUFFIX", " test ");
  EXPECT_EQ(decorate_direct_title(h, "sfc", "Composite Reflectivity"), "Composite Reflectivity (test)");
}

TEST(FetchTruth, CanonicalFamily) {
  DirectRenderContext c;
  c.model = ModelId::Hrrr;
  // Surface pressure moves an HRRR nat plan to sfc, while smoke stays in nat.
  EXPECT_EQ(canonical_family_for_plan(c, "nat", {FieldSelector::surface(CanonicalField::Pressure)}), "sfc");
  EXPECT_EQ(
      canonical_family_for_plan(c, "nat", {FieldSelector::entire_atmosphere(CanonicalField::ColumnIntegratedSmoke)}),
      "nat");
  EXPECT_EQ(canonical_family_for_plan(c, "prs", {}), "prs");
  c.product_map = {{"nat", "mapped"}};
  EXPECT_EQ(canonical_family_for_plan(c, "nat", {}), "mapped");
}

TEST(FetchTruth, WrfCompanionAndGrouping) {
  auto plans = require_plot_recipe({"500mb_height_winds", "2m_temperature"}, ModelId::WrfGdex);
  // Stops the test here on failure, because the plans are dereferenced below.
  ASSERT_TRUE(plans) << plans.error().message();
  DirectRenderContext c;
  c.model = ModelId::WrfGdex;
  DirectRunSource run{0, SourceId::Gdex};
  EXPECT_TRUE(build_fetch_runtime_truths(c, run, {}, "k", "sk-store", "loc").empty());
  const auto product = [&](std::size_t i) { return std::string((*plans)[i].plan.product); };
  const std::string p500 = product(0), p2m = product(1);
  auto truths = build_fetch_runtime_truths(c, run, *plans, "k", "sk-store", "loc");
  ASSERT_TRUE(truths.contains(p500)) << p500;
  EXPECT_EQ(truths.at(p500).source, "sk-store");
  EXPECT_EQ(truths.at(p500).fetch_key, "k");
  EXPECT_EQ(truths.at(p500).source_id, SourceId::Gdex);
  if (p500 == "d612005-hist3d") {
    EXPECT_TRUE(truths.contains("d612005-hist2d"));
  }
  for (const auto& [family, t] : truths)
    EXPECT_TRUE(std::is_sorted(t.planned_products.begin(), t.planned_products.end()));
  // The mapped name keeps its spelling as a key, but its 2D companion is derived in lowercase with
  // a hyphen: D01_Future3d adds d01-future2d.
  c.product_map = {{p500, "D01_Future3d"}};
  truths = build_fetch_runtime_truths(c, run, {(*plans)[0]}, "k", "s", "l");
  EXPECT_TRUE(truths.contains("D01_Future3d"));
  EXPECT_TRUE(truths.contains("d01-future2d"));
}

}  // namespace
}  // namespace skarvel::products
