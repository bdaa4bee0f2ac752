// Hour labels against Python's datetime, file tokens against a plain FNV-1a
// and the generic file names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "brindle_weather/hour_labels.hpp"
#include "brindle_weather/stored_variable.hpp"
#include "json/value.hpp"
#include "store_fixture.hpp"

namespace brindle_weather {
namespace {

// Checks hour labels, file tokens, file names and display conversions, partly against fixed texts
// and partly against answers from a Python helper. The tests that use the helper send all their
// requests in one batch and match the answers by position, so they assert the count before
// indexing. wrf_settings supplies the usual base, a 12Z cycle on 1 May 2024 over the conus domain,
// and tests override single fields of it before asking for a label or a name.
BatchRenderSettings wrf_settings(std::string date = "20240501", std::uint8_t hour = 12) {
  BatchRenderSettings s;
  s.cycle_date = std::move(date);
  s.cycle_hour = hour;
  s.model = skarvel::ModelId::WrfGdex;
  s.domain = {"conus", -120, -70, 20, 50};
  return s;
}

TEST(HourLabels, ExactTimesAgreeWithPythonDatetime) {
  struct Case {
    std::uint64_t lead;
    std::int64_t valid;
    std::string date;
    std::uint8_t hour;
    std::optional<std::string> note;
  };
  // Lead and valid time are independent inputs here and need not agree with the cycle date. The
  // lead 235929599 is the last one accepted: divided by 3600 it still rounds down to hour 65,535.
  const std::vector<Case> cases = {
      {12615, 1714577415, "20240501", 12, std::nullopt},  // 3 h 30 min 15 s, 1 May 15:30:15
      {10800, 1714575600, "20240501", 12, std::nullopt},  // no seconds shown
      {0, 0, "19700101", 0, std::nullopt},
      {59, -1, "19691231", 23, std::nullopt},               // one second before 1970
      {3600, -86401, "19691230", 23, std::string("3 km")},  // floor division over a day
      {86400, 1709164800, "20240228", 0, std::nullopt},     // 2024-02-29 00:00
      {1, 951782400, "20000229", 0, std::nullopt},          // 2000-02-29
      {7, -2203891200, "19000301", 0, std::nullopt},        // 1900-03-01 (no leap day)
      {235926000, 1950000000, "2024050", 6, std::nullopt},  // 65,535 h; 7-character date
      {235929599, 4102444799, "20991231", 23, std::nullopt},
      {3599, -62135596800, "00010101", 0, std::nullopt},  // year 1
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) {
    requests.push_back(fmt::format(R"({{"kind":"labels","lead":{},"valid":{},"date":"{}","hour":{}{}}})", c.lead,
                                   c.valid, c.date, c.hour,
                                   c.note ? fmt::format(R"(,"note":"{}")", *c.note) : std::string()));
  }
  const auto answers = testing::python_oracle(requests);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    BatchRenderSettings s = wrf_settings(c.date, c.hour);
    s.spacing_label = c.note;
    // Slot 99 has nothing to do with any of the leads, so the forecast hour can match only if it
    // is taken from the exact time; a lead of 12615 gives hour 3.
    auto got = store_hour_labels(s, 99, sk_store::SksExactTime::create(c.lead, c.valid));
    ASSERT_TRUE(got) << got.error().message();
    auto want = json::parse_value(answers[i]);
    ASSERT_TRUE(want) << answers[i];
    EXPECT_EQ(got->file_suffix, *want->find("suffix")->as_string()) << i;
    EXPECT_EQ(got->subtitle, *want->find("subtitle")->as_string()) << i;
    EXPECT_EQ(got->forecast_hour, *want->find("hour")->as_u64()) << i;
  }
}

TEST(HourLabels, SpecimenAndRangeLimit) {
  // 12615 seconds are 3 hours (10800), 30 minutes (1800) and 15 seconds, which appear in both the
  // suffix and the subtitle.
  auto l = store_hour_labels(wrf_settings(), 0, sk_store::SksExactTime::create(12615, 1714577415));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->file_suffix, "valid_20240501_153015z_lead_003h30m15s");
  EXPECT_EQ(l->subtitle, "Init 05/01 12Z | +003:30:15 | Valid 05/01 15:30:15Z | WRF");
  EXPECT_EQ(l->forecast_hour, 3);
  // 65,536 times 3600, the first lead whose hour no longer fits in 16 bits.
  auto bad = store_hour_labels(wrf_settings(), 0, sk_store::SksExactTime::create(235929600, 0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "exact lead 235929600 seconds exceeds the renderer's forecast-hour range");
}

TEST(HourLabels, PlainSlots) {
  BatchRenderSettings s = wrf_settings();
  auto l = store_hour_labels(s, 6, std::nullopt);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->forecast_hour, 6);
  // Without an exact time or a spacing label neither text is set. The label added below is enough
  // to bring a subtitle.
  EXPECT_FALSE(l->file_suffix.has_value());
  EXPECT_FALSE(l->subtitle.has_value());
  s.spacing_label = "3 km";
  l = store_hour_labels(s, 6, std::nullopt);
  ASSERT_TRUE(l->subtitle.has_value());
  EXPECT_TRUE(l->subtitle->ends_with(" | 3 km")) << *l->subtitle;
  EXPECT_TRUE(l->subtitle->starts_with("Init 05/01 12Z | F006")) << *l->subtitle;
}

TEST(FileToken, TextPartsAndFnvAgainstPython) {
  struct Case {
    std::string name, text;
  };
  // Letters are lowered and each run of other bytes becomes one underscore, dropped at either end.
  // The two bytes of the accented letter and the blank after it therefore give a single
  // underscore. A name with nothing left becomes unnamed, and long text is cut to 56 characters.
  const std::vector<Case> cases = {
      {"T2", "t2"},        {"Snow Depth (m)", "snow_depth_m"},
      {"%%", "unnamed"},   {std::string(80, 'Q'), std::string(56, 'q')},
      {"__a--b__", "a_b"}, {"Caf\xc3\xa9 x", "caf_x"},
      {"t2", "t2"},        {"T-2", "t_2"},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) {
    std::string hex;
    // Read as unsigned char so that bytes above 7F print as two digits and not as negative
    // numbers. Hex also carries non-ASCII names through the JSON request unchanged.
    for (unsigned char b : c.name) hex += fmt::format("{:02x}", b);
    requests.push_back(R"({"kind":"fnv","hex":")" + hex + "\"}");
  }
  const auto answers = testing::python_oracle(requests);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The answer is a quoted JSON string, so the opening quote is skipped and the 16 hex digits of
    // the 64-bit hash are taken.
    const std::string hash = answers[i].substr(1, 16);
    EXPECT_EQ(stored_variable_file_token(cases[i].name), "var_" + cases[i].text + "_" + hash) << cases[i].name;
  }
  // Names differing only in case share the text but not the hash.
  EXPECT_NE(stored_variable_file_token("T2"), stored_variable_file_token("t2"));
}

TEST(FileToken, GenericFileNames) {
  BatchRenderSettings s = wrf_settings();
  s.model = skarvel::ModelId::HrrrAk;
  s.cycle_hour = 6;
  StoreHourLabels plain{std::nullopt, std::nullopt, 6};
  const std::string token = stored_variable_file_token("T2");
  // The cycle hour is written without padding, 6z, while the forecast hour is padded to f006.
  EXPECT_EQ(stored_variable_file_name(s, plain, "T2"), "skarvel_hrrr_ak_20240501_6z_f006_conus_" + token + ".png");
  StoreHourLabels exact{std::string("valid_20240501_153015z_lead_003h30m15s"), std::nullopt, 3};
  // An exact time adds its suffix just before the extension; the whole forecast hour stays in its
  // usual place.
  EXPECT_EQ(stored_variable_file_name(s, exact, "T2"),
            "skarvel_hrrr_ak_20240501_6z_f003_conus_" + token + "_valid_20240501_153015z_lead_003h30m15s.png");
}

TEST(DisplayConversion, Codes) {
  const float nan = std::nanf("");
  struct Case {
    std::uint8_t code;
    float in, out;
  };
  // Most expected values repeat the conversion in float arithmetic, so rounding matches closely.
  // Code 1 takes 273.15 to 32 and code 10 takes 100 to 212, since 100 times 9/5 plus 32 is 212.
  const std::vector<Case> cases = {
      {0, 300.0f, 300.0f},
      {1, 273.15f, 32.0f},
      {2, 300.0f, 300.0f - 273.15f},
      {3, 101325.0f, 1013.25f},
      {4, 25.4f, 1.0f},
      {5, 1000.0f, 1000.0f * 0.0006213712f},
      {6, 1e-5f, 1e-5f * 100000.0f},
      {7, 10.0f, 10.0f * 1.9438446f},
      {8, 1e-9f, 1e-9f * 1e9f},
      {9, 2e-6f, 2e-6f * 1e6f},
      {10, 100.0f, 212.0f},
  };
  for (const Case& c : cases) {
    // The second element checks that a NaN stays NaN under every code listed, so missing points
    // are not turned into numbers.
    std::vector<float> v{c.in, nan};
    apply_display_conversion(c.code, v);
    EXPECT_FLOAT_EQ(v[0], c.out) << int(c.code);
    EXPECT_TRUE(std::isnan(v[1]));
  }
}

}  // namespace
}  // namespace brindle_weather
