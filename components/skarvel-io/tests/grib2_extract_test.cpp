// GRIB2 field extraction: the message each selector chooses (against
// `grib_get -w` on ecCodes-made files), the scores and level rules at their
// edges, the output order of every scanning mode, row rotation, projections
// and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "skarvel/grib2_extract.hpp"
#include "test_support/files.hpp"

namespace skarvel {
namespace {

using test_support::data_path;

std::vector<std::uint8_t> fixture(const std::string& name) { return test_support::read_u8(data_path(name)); }

// Leaving out p asks for the default product, the one default_score ranks.
FieldSelector at(CanonicalField f, VerticalSelector v, ProductSelector p = {}) { return FieldSelector{f, v, p}; }

// The first message `grib_get -w` names in the file (its "count"). A key a
// message lacks reads as 0 there, so every constraint on a template's own
// key names the template first.
int grib_get_first(const std::string& file, const std::string& where) {
  // The condition goes into the shell command unquoted, so it must not contain spaces. head keeps
  // the first match, and error output is dropped so that a failed run reads as empty.
  const auto r = test_support::run_command("grib_get -w " + where + " -p count " + data_path(file).string() +
                                           " 2>/dev/null | head -1");
  // No output gives -1, which the caller's check for a positive number turns into a failure with
  // the condition printed.
  return r.out.empty() ? -1 : std::stoi(r.out);
}

// Compares the choice of the extraction with that of a separate tool: grib_get finds a message by
// its keys, and the extracted values tell which message was taken.
TEST(Grib2Extract, ChoosesTheMessageGribGetNames) {
  using F = CanonicalField;
  using V = VerticalSelector;
  const auto t2 = V::height_agl(2);
  // Limits are in thousandths, so 254 stands for 0.254 in the message and 10000 below for 10. The
  // second selection leaves the type open and finds its message, one of type 3, by the lower limit
  // alone.
  ProbabilitySelection above_254{1, 254, std::nullopt};
  ProbabilitySelection above_10mm{std::nullopt, 10000, std::nullopt};
  // A selector and the grib_get condition for the message it should choose. Where several messages
  // meet the condition, the first is meant.
  struct Case {
    FieldSelector selector;
    const char* where;
  };
  // The checks after the loop address results by position (0, 8 and 12), so a case inserted in the
  // middle means changing those numbers.
  const Case cases[] = {
      // PDT 0 (0) beats a member (1), a statistical field (10) and a mean (20);
      // of two equal deterministic fields the earlier wins.
      {at(F::Temperature, t2), "productDefinitionTemplateNumber=0,typeOfFirstFixedSurface=103"},
      {at(F::Temperature, t2, ProductSelector::make(ProductKind::EnsembleMean)),
       "productDefinitionTemplateNumber=2,derivedForecast=0"},
      {at(F::Temperature, t2, ProductSelector::make(ProductKind::EnsembleStandardDeviation)),
       "productDefinitionTemplateNumber=2,derivedForecast=2"},
      {at(F::Temperature, t2, ProductSelector::make(ProductKind::EnsembleSpread)),
       "productDefinitionTemplateNumber=2,derivedForecast=4"},
      {at(F::Temperature, t2, ProductSelector::of_percentile(90)),
       "productDefinitionTemplateNumber=6,percentileValue=90"},
      {at(F::Temperature, t2, ProductSelector::of_percentile(5)),
       "productDefinitionTemplateNumber=2,derivedForecast=201"},
      // The run total (0 h) beats a later start (2) and an instantaneous field (10).
      {at(F::TotalPrecipitation, V::surface()),
       "parameterNumber=8,productDefinitionTemplateNumber=8,forecastTime=0,indicatorOfUnitOfTimeRange=1"},
      {at(F::ProbabilityOfPrecipitation, V::surface()), "parameterNumber=8,productDefinitionTemplateNumber=9"},
      {at(F::TotalPrecipitation, V::surface(), ProductSelector::of_probability(above_254)),
       "productDefinitionTemplateNumber=9,probabilityType=1"},
      {at(F::TotalPrecipitation, V::surface(), ProductSelector::of_probability(above_10mm)),
       "productDefinitionTemplateNumber=9,probabilityType=3"},
      // 500.1 hPa is 500 hPa, 500.3 hPa is not.
      {at(F::GeopotentialHeight, V::isobaric(500)), "scaledValueOfFirstFixedSurface=50010"},
      {at(F::WindGust, V::height_agl(10)), "parameterNumber=22"},
      {at(F::CompositeReflectivity, V::altitude_m(500)), "discipline=209"},
      {at(F::Temperature, V::isobaric(850)), "productDefinitionTemplateNumber=11"},
      {at(F::CategoricalRain, V::surface()), "parameterNumber=192"},
  };
  std::vector<FieldSelector> selectors;
  for (const auto& c : cases) selectors.push_back(c.selector);
  // All selectors go through one call, so this also holds the rule that results come back in
  // selector order, one for each.
  const auto fields = extract_grib2_fields(fixture("select_multi.grib2"), selectors);
  ASSERT_TRUE(fields.has_value()) << fields.error().message();
  ASSERT_EQ(fields->size(), std::size(cases));
  // The values lead back to their message: 19000 / 1000 is 19, and integer division gives the same
  // for any value up to 19011.
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].selector.display());
    const int expected = grib_get_first("select_multi.grib2", cases[k].where);
    // A condition that finds nothing stops the test here, before -1 could be taken for a wrong
    // choice by the extraction.
    ASSERT_GT(expected, 0) << cases[k].where;
    const auto& f = (*fields)[k];
    EXPECT_EQ(f.selector, cases[k].selector);
    // Message m holds m * 1000 + 0 .. 11 (row 0 first, unreordered).
    EXPECT_EQ(static_cast<int>(f.values[0]) / 1000, expected);
  }
  EXPECT_EQ((*fields)[12].units, "dBZ");
  EXPECT_TRUE(std::holds_alternative<Geographic>(*(*fields)[12].projection));
  // The selector at position 8 asks for a probability of total precipitation, so its unit is
  // percent and not that of an amount.
  EXPECT_EQ((*fields)[8].units, "%");
  EXPECT_EQ((*fields)[0].units, "K");
  // An ensemble mean alone is still the field.
  const auto mean = extract_grib2_field(fixture("ensemble_mean.grib2"), at(F::Temperature, t2));
  // The mean scores 20, the weakest accepting score, and is still taken when nothing better is in
  // the file.
  ASSERT_TRUE(mean.has_value());
  EXPECT_EQ(mean->values[5], 5.0f);
}

// Builds a message with just the keys that scoring reads. Derived type, percentile, probability
// type and limits stay empty until a case sets them, and the time unit is hours.
packel::Grib2Message product_message(std::uint8_t d, std::uint8_t c, std::uint8_t n, std::uint16_t pdt,
                                     std::uint8_t surface, double level) {
  packel::Grib2Message m;
  m.discipline = d;
  m.product.parameter_category = c;
  m.product.parameter_number = n;
  m.product.pdt = pdt;
  m.product.level_type = surface;
  m.product.level_value = level;
  m.product.time_unit = 1;
  return m;
}

// Calls the match functions directly on messages built by hand, which reaches edges without a file
// for each. A score of -1 is a rejection.
TEST(Grib2Extract, ScoresAndLevelRules) {
  using F = CanonicalField;
  using V = VerticalSelector;
  // An accumulated precipitation message (template 8) on the ground, where only the unit and the
  // start time vary.
  auto tp = [](std::uint8_t unit, std::uint32_t time) {
    auto m = product_message(0, 1, 8, 8, 1, 0);
    m.product.time_unit = unit;
    m.product.forecast_time = time;
    return m;
  };
  // A 2 m temperature of template 12 whose parameter and level already fit, so that the derived
  // type alone decides the score.
  auto derived = [](std::uint8_t type) {
    auto m = product_message(0, 0, 0, 12, 103, 2);
    m.product.derived_forecast = type;
    return m;
  };
  struct Case {
    const char* what;
    FieldSelector selector;
    packel::Grib2Message message;
    int score;
  };
  // The time cases show that a start which cannot be converted costs rank but does not reject: 90
  // minutes, unit 13 and 4294967295 days all score 2, like a plain later start. The level cases
  // sit around the 0.25 tolerance: 2.2 m passes for 2 m, and 500.3 hPa fails for 500.
  const Case cases[] = {
      {"tp 0 minutes", at(F::TotalPrecipitation, V::surface()), tp(0, 0), 0},
      {"tp 90 minutes does not convert", at(F::TotalPrecipitation, V::surface()), tp(0, 90), 2},
      {"tp 120 minutes", at(F::TotalPrecipitation, V::surface()), tp(0, 120), 2},
      {"tp 0 days", at(F::TotalPrecipitation, V::surface()), tp(2, 0), 0},
      {"tp unit 13", at(F::TotalPrecipitation, V::surface()), tp(13, 0), 2},
      {"tp days beyond 32 bits of hours", at(F::TotalPrecipitation, V::surface()), tp(2, 4294967295u), 2},
      {"tp PDT 6", at(F::TotalPrecipitation, V::surface()), product_message(0, 1, 8, 6, 1, 0), -1},
      {"500 hPa at 50000 Pa", at(F::Temperature, V::isobaric(500)), product_message(0, 0, 0, 0, 100, 50000), 0},
      {"500 hPa at 50030 Pa", at(F::Temperature, V::isobaric(500)), product_message(0, 0, 0, 0, 100, 50030), -1},
      {"2 m on 118", at(F::Temperature, V::height_agl(2)), product_message(0, 0, 0, 0, 118, 2.2), 0},
      {"gust on the ground at any value", at(F::WindGust, V::height_agl(10)), product_message(0, 2, 22, 0, 1, 77), 0},
      {"gust at 20 m", at(F::WindGust, V::height_agl(10)), product_message(0, 2, 22, 0, 103, 20), -1},
      {"low cloud on 214", at(F::LowCloudCover, V::entire_atmosphere()), product_message(0, 6, 3, 0, 214, 0), 0},
      {"low cloud on 224", at(F::LowCloudCover, V::entire_atmosphere()), product_message(0, 6, 3, 0, 224, 0), -1},
      {"composite on 10", at(F::CompositeReflectivity, V::entire_atmosphere()), product_message(0, 16, 196, 0, 10, 0),
       0},
      {"composite at 600 m", at(F::CompositeReflectivity, V::altitude_m(500)), product_message(209, 10, 0, 0, 102, 600),
       -1},
      {"wrong parameter", at(F::Temperature, V::height_agl(2)), product_message(0, 0, 6, 0, 103, 2), -1},
      {"derived mean", at(F::Temperature, V::height_agl(2)), derived(1), 20},
      {"derived spread as default", at(F::Temperature, V::height_agl(2)), derived(4), -1},
      {"PDT 3 rejected", at(F::Temperature, V::height_agl(2)), product_message(0, 0, 0, 3, 103, 2), -1},
      {"categorical at PDT 3", at(F::CategoricalSnow, V::surface()), product_message(0, 1, 36, 3, 1, 0), 0},
      {"maximum", at(F::Temperature, V::height_agl(2), ProductSelector::make(ProductKind::EnsembleMaximum)), derived(9),
       0},
      {"minimum is not maximum",
       at(F::Temperature, V::height_agl(2), ProductSelector::make(ProductKind::EnsembleMinimum)), derived(9), -1},
      {"percentile 33 has no derived type", at(F::Temperature, V::height_agl(2), ProductSelector::of_percentile(33)),
       derived(194), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = grib_match_for_selector(c.selector);
    // The selectors here are all supported, so a -1 below comes from the message and not from a
    // missing rule.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(grib_match_score(*m, c.message), c.score);
  }
}

// Checks how a message's limits turn into the selector's lower and upper bounds for each
// probability type, and how they are rounded to thousandths.
TEST(Grib2Extract, ProbabilityLimits) {
  // Limits are given as the message holds them, in whole units, whereas select below takes
  // thousandths: 2.5 here corresponds to 2500 there.
  auto message = [](std::optional<std::uint8_t> type, std::optional<double> lower, std::optional<double> upper) {
    auto m = product_message(0, 1, 8, 5, 1, 0);
    m.product.probability_type = type;
    m.product.lower_limit = lower;
    m.product.upper_limit = upper;
    return m;
  };
  // An empty argument leaves that part of the selection unchecked.
  auto select = [](std::optional<std::uint8_t> t, std::optional<std::int64_t> lo, std::optional<std::int64_t> hi) {
    return at(CanonicalField::TotalPrecipitation, VerticalSelector::surface(),
              ProductSelector::of_probability(ProbabilitySelection{t, lo, hi}));
  };
  struct Case {
    const char* what;
    FieldSelector selector;
    packel::Grib2Message message;
    int score;
  };
  // In the type 1 case the message's 9.0 must be ignored, so a match shows that 2.5 was read as
  // the lower bound. Rounding takes 0.0025 to 3 and 0.0065 to 7. The last case leaves the whole
  // selection open, so nothing but the template can reject it.
  const Case cases[] = {
      {"type 0: the lower limit is the upper bound", select(std::nullopt, std::nullopt, 1000),
       message(0, 1.0, std::nullopt), 0},
      {"type 0 has no lower bound", select(std::nullopt, 1000, std::nullopt), message(0, 1.0, std::nullopt), -1},
      {"type 1: the upper limit is the lower bound", select(1, 2500, std::nullopt), message(1, 9.0, 2.5), 0},
      {"half away from zero", select(std::nullopt, 3, 7), message(2, 0.0025, 0.0065), 0},
      {"no type given: both limits", select(std::nullopt, 1, 2), message(std::nullopt, 0.001, 0.002), 0},
      {"type required but absent", select(3, std::nullopt, std::nullopt), message(std::nullopt, 1.0, 2.0), -1},
      {"NaN limit is 0", select(std::nullopt, 0, std::nullopt), message(3, std::nan(""), std::nullopt), 0},
      {"saturates", select(std::nullopt, INT64_MAX, std::nullopt), message(3, 1e300, std::nullopt), 0},
      {"PDT 0 is no probability", select(std::nullopt, std::nullopt, std::nullopt), product_message(0, 1, 8, 0, 1, 0),
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = grib_match_for_selector(c.selector);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(grib_match_score(*m, c.message), c.score);
  }
}

// Every scanning mode ends in one order: row 0 north, columns eastward,
// each value at its own point.
TEST(Grib2Extract, EveryScanningModeEndsNorthFirstEastward) {
  // The suffix is the scanning mode in hexadecimal. The single flags are tried alone and then in
  // pairs: C0 is 80 with 40, 50 is 40 with 10, 90 is 80 with 10, and 30 is 20 with 10.
  for (const char* scan : {"00", "40", "80", "10", "20", "C0", "50", "90", "30"}) {
    SCOPED_TRACE(scan);
    const auto f = extract_grib2_field(fixture(std::string("scan_") + scan + ".grib2"),
                                       at(CanonicalField::Temperature, VerticalSelector::height_agl(2)));
    ASSERT_TRUE(f.has_value()) << f.error().message();
    // Fatal checks, because the loops below index 20 points on the strength of this shape.
    ASSERT_EQ(f->grid.shape.nx, 5u);
    ASSERT_EQ(f->grid.shape.ny, 4u);
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t c = 0; c < 5; ++c) {
        const std::size_t k = r * 5 + c;
        // Each value names its own cell: row 2, column 3 holds 203 and must stand at index 13. A
        // wrong reordering therefore shows which cell the value came from.
        EXPECT_EQ(f->values[k], static_cast<float>(100 * r + c)) << r << "," << c;
        // Row 0 lies at 40 N and row 3 at 37 N, with columns from 10 E to 14 E. Checking
        // coordinates and values together catches the case where only one of them was reordered.
        EXPECT_EQ(f->grid.lat_deg[k], static_cast<float>(40 - static_cast<int>(r)));
        EXPECT_EQ(f->grid.lon_deg[k], static_cast<float>(10 + c));
      }
    }
  }
}

// Longitudes are expected between -180 and 180, increasing along each row, which for a global row
// means starting it at another point than the file does.
TEST(Grib2Extract, RowsAcrossTheDateLine) {
  const auto sel = at(CanonicalField::Temperature, VerticalSelector::height_agl(2));
  const auto east = extract_grib2_field(fixture("wrap_east.grib2"), sel);
  ASSERT_TRUE(east.has_value());
  // Western longitudes come out negative, and the first value still belongs to the first point.
  EXPECT_EQ(east->grid.lon_deg[0], -130.0f);
  EXPECT_EQ(east->grid.lon_deg[11], -127.5f);
  EXPECT_EQ(east->values[0], 0.0f);
  // A global row from 0 E starts at its first point past 180 E, values with it.
  const auto global = extract_grib2_field(fixture("wrap_global.grib2"), sel);
  ASSERT_TRUE(global.has_value());
  // Each row is checked because each has to be rotated by itself; moving the array as one block
  // would carry points from one row into the next.
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(global->grid.lon_deg[r * 16], -157.5f);
    // The 16 points are 22.5 degrees apart, so -157.5 + 15 * 22.5 is 180. The point at 180 stays
    // positive and closes the row.
    EXPECT_EQ(global->grid.lon_deg[r * 16 + 15], 180.0f);
    for (std::size_t c = 0; c < 16; ++c) {
      const float lon = global->grid.lon_deg[r * 16 + c];
      // The file's values are the longitudes counted from 0 to 360, so the point at -157.5 must
      // hold 202.5. A rotation of the coordinates without the values would fail here.
      EXPECT_EQ(global->values[r * 16 + c], lon < 0 ? lon + 360 : lon);
    }
  }
}

TEST(Grib2Extract, Projections) {
  const auto sel = at(CanonicalField::Temperature, VerticalSelector::height_agl(2));
  const auto lambert = extract_grib2_field(fixture("projection_lambert.grib2"), sel);
  const auto polar = extract_grib2_field(fixture("projection_polar_south.grib2"), sel);
  const auto mercator = extract_grib2_field(fixture("projection_mercator.grib2"), sel);
  // Stops before any of the three results is dereferenced.
  ASSERT_TRUE(lambert.has_value() && polar.has_value() && mercator.has_value());
  // std::get throws when another projection is held, so these lines check the kind as well as its
  // parameters.
  EXPECT_EQ(std::get<LambertConformal>(*lambert->projection), (LambertConformal{40, 40, -95}));
  EXPECT_EQ(std::get<PolarStereographic>(*polar->projection), (PolarStereographic{-71, 140, true}));
  EXPECT_EQ(std::get<Mercator>(*mercator->projection), (Mercator{20, -175}));
}

// The full wording is compared, so a change to an error text has to be made here too.
TEST(Grib2Extract, Refusals) {
  using F = CanonicalField;
  using V = VerticalSelector;
  const auto bytes = fixture("select_multi.grib2");
  // The first three selectors are refused for themselves: a field without parameters, a height
  // without a rule, and 510 hPa, which is no multiple of 25. The last two are supported but match
  // no message. A type 1 probability has no upper bound once its limits are read, so asking for
  // one of 500 rejects it.
  const std::pair<FieldSelector, const char*> cases[] = {
      {at(F::RelativeVorticity, V::isobaric(500)),
       "selector 'relative_vorticity@500hpa' is not supported by structured GRIB extraction"},
      {at(F::Temperature, V::height_agl(10)),
       "selector 'temperature@10m_agl' is not supported by structured GRIB "
       "extraction"},
      {at(F::Temperature, V::isobaric(510)),
       "selector 'temperature@510hpa' is not supported by structured GRIB "
       "extraction"},
      {at(F::Dewpoint, V::height_agl(2)), "field 'dewpoint@2m_agl' was not found in GRIB data"},
      {at(F::TotalPrecipitation, V::surface(),
          ProductSelector::of_probability(ProbabilitySelection{1, std::nullopt, 500})),
       "field 'total_precipitation@surface:prob_type1_lt_500m' was not found in GRIB data"},
  };
  for (const auto& [sel, text] : cases) {
    const auto f = extract_grib2_field(bytes, sel);
    ASSERT_FALSE(f.has_value()) << text;
    EXPECT_EQ(f.error().message(), text);
  }
  // A GRIB edition 2 header that declares a length of 99 bytes in a buffer of 16.
  const std::vector<std::uint8_t> junk{'G', 'R', 'I', 'B', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 99};
  // No selector is given, yet the call fails: the bytes are parsed even when nothing is asked of
  // them.
  const auto bad = extract_grib2_fields(junk, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("grib error: Parse error: ")) << bad.error().message();
  // With readable bytes, an empty request is a success with no fields, not an error.
  const auto none = extract_grib2_fields(bytes, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // Grid checks come before any coordinate work; a value count other than
  // the grid's is refused after placement.
  auto messages = packel::parse_grib2_messages(bytes);
  ASSERT_TRUE(messages.has_value());
  // A copy, whose grid is altered step by step below while its 12 data values stay the same. Its
  // product still matches the 2 m temperature, so each refusal is about the grid.
  auto message = (*messages)[3];
  const FieldSelector t2 = at(F::Temperature, V::height_agl(2));
  // 5000 x 5001 is just over the limit of 25000000 cells. 5 x 3 is a valid shape, but its 15
  // points do not fit the 12 values, so it gets as far as the count check.
  const std::pair<std::pair<std::uint32_t, std::uint32_t>, const char*> shapes[] = {
      {{5000, 5001}, "grid shape nx=5000, ny=5001 has 25005000 cells; supported maximum is 25000000"},
      {{0, 3}, "invalid grid shape: nx=0, ny=3"},
      {{5, 3}, "invalid field data length: expected 15, got 12"},
  };
  for (const auto& [shape, text] : shapes) {
    message.grid.nx = shape.first;
    message.grid.ny = shape.second;
    const auto f = extract_fields_from_messages(std::span(&message, 1), std::span(&t2, 1));
    ASSERT_FALSE(f.has_value()) << text;
    EXPECT_EQ(f.error().message(), text);
  }
  // Selectors are taken one after another: the first selector's refusal
  // comes before a later selector's missing message.
  message.grid.nx = 5;
  // The message cannot supply the dewpoint, so the second selector alone would end in a "not
  // found" error. Seeing the length error shows that the first selector was finished before the
  // second was looked for.
  const FieldSelector first_then_missing[] = {t2, at(F::Dewpoint, V::height_agl(2))};
  const auto first = extract_fields_from_messages(std::span(&message, 1), first_then_missing);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "invalid field data length: expected 15, got 12");
  // 4 x 3 fits the 12 values again, which leaves the grid template as the only thing to refuse.
  message.grid.nx = 4;
  message.grid.gdt = 50;
  const auto unplaced = extract_fields_from_messages(std::span(&message, 1), std::span(&t2, 1));
  ASSERT_FALSE(unplaced.has_value());
  EXPECT_EQ(unplaced.error().message(),
            "grib error: Unsupported grid definition (Section 3; supporting it needs this template's point placement "
            "implemented in grib2/grid) template: 50");
}

// Two selectors on one grid each receive the whole grid.
TEST(Grib2Extract, SharedGridIsCopiedToEveryField) {
  // Two fields from different messages of the same file, so the grids can be compared while the
  // values differ.
  const FieldSelector both[] = {at(CanonicalField::Temperature, VerticalSelector::height_agl(2)),
                                at(CanonicalField::WindGust, VerticalSelector::height_agl(10))};
  const auto fields = extract_grib2_fields(fixture("select_multi.grib2"), both);
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].grid.lat_deg, (*fields)[1].grid.lat_deg);
  // Two empty grids would also be equal, so the size is checked as well: all 12 points must be
  // there.
  EXPECT_EQ((*fields)[0].grid.lon_deg.size(), 12u);
  // The gust keeps the values of its own message, number 19, although the grid is shared.
  EXPECT_EQ((*fields)[1].values[0], 19000.0f);
}

}  // namespace
}  // namespace skarvel
