/*
 * Checks the settings that shape a rendered plot's text and scaling: values parsed from
 * environment variables, run and title labels, file digests and a fixed colour scale. The
 * environment cases set a variable through a guard and then call the reader, which must fall back
 * to a default on text it can't use. The initial-condition disclosure and the streamline override
 * are instead held between calls by setters, so the tests that change them clear them again before
 * they end.
 */
#include "skarvel/products/presentation_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "test_support.hpp"

namespace skarvel::products {
namespace {

using testing::EnvGuard;

TEST(PresentationSettings, ChromeScale) {
  struct Case {
    std::optional<std::string> v;
    float want;
  };
  // Readable numbers are clamped to 0.75 through 2.0, so "0.5" gives 0.75 and "3" gives 2.0.
  // Infinities clamp as well, but NaN falls back to the default of 0.9, as do unset, empty and
  // unreadable text. Blanks are not trimmed: " 1.2" gives 0.9 where "1.2" is accepted.
  const Case cases[] = {{std::nullopt, 0.9f}, {"0.5", 0.75f}, {"3", 2.0f},   {" 1.2", 0.9f},  {"1.2", 1.2f},
                        {"", 0.9f},           {"NaN", 0.9f},  {"inf", 2.0f}, {"-inf", 0.75f}, {"1e308", 2.0f},
                        {"+4 ", 0.9f},        {"\xff", 0.9f}, {"abc", 0.9f}};
  for (const Case& c : cases) {
    EnvGuard g("SKARVEL_CHROME_SCALE", c.v);
    EXPECT_EQ(chrome_scale_from_env(), c.want) << c.v.value_or("<unset>");
  }
}

TEST(PresentationSettings, SupersampleAndSharpen) {
  struct Case {
    std::optional<std::string> v;
    std::uint32_t want;
  };
  // The factor must be a whole number from 1 up to the 32-bit maximum, and a leading plus is
  // allowed. There is no lower cap: 4294967295 passes through, while 4294967296, one more than
  // fits, falls back to 1 as zero, signs below zero, blanks and decimals do.
  const Case cases[] = {{"0", 1},  {"-2", 1},         {" 2", 1}, {"2.0", 1}, {"4294967296", 1},
                        {"+3", 3}, {std::nullopt, 1}, {"", 1},   {"64", 64}, {"4294967295", 4294967295u}};
  for (const Case& c : cases) {
    EnvGuard g("SKARVEL_SUPERSAMPLE_FACTOR", c.v);
    EXPECT_EQ(supersample_factor_from_env(), c.want) << c.v.value_or("<unset>");
  }
  struct Flag {
    std::optional<std::string> v;
    bool want;
  };
  // Unlike the numeric settings, flags are trimmed and matched without regard to case. Words
  // outside the accepted set, such as "enable" or "2", count as false.
  const Flag flags[] = {{" Yes ", true}, {"2", false}, {"enable", false}, {std::nullopt, false},
                        {"ON", true},    {"", false},  {"\xc3", false}};
  for (const Flag& f : flags) {
    EnvGuard g("SKARVEL_SUPERSAMPLE_SHARPEN", f.v);
    EXPECT_EQ(supersample_sharpen_from_env(), f.want) << f.v.value_or("<unset>");
  }
}

TEST(PresentationSettings, TitleSuffixAndNotes) {
  {
    // The suffix is trimmed first, so one made of blanks counts as no suffix and adds no empty
    // parentheses.
    EnvGuard g("SKARVEL_TITLE_SUFFIX", "   ");
    EXPECT_EQ(title_with_suffix("Title"), "Title");
  }
  {
    EnvGuard g("SKARVEL_TITLE_SUFFIX", " draft ");
    EXPECT_EQ(title_with_suffix("Title"), "Title (draft)");
    EXPECT_EQ(apply_title_suffix("T"), "T (draft)");
  }
  {
    EnvGuard g("SKARVEL_TITLE_SUFFIX", std::nullopt);
    EXPECT_EQ(title_with_suffix("Title"), "Title");
  }
  // The note follows the same trimming rule as the title suffix, but comes in as an argument
  // rather than from the environment.
  EXPECT_EQ(label_with_note("L", std::string("  ")), "L");
  EXPECT_EQ(label_with_note("L", std::string(" n ")), "L (n)");
  EXPECT_EQ(label_with_note("L", std::nullopt), "L");
}

TEST(PresentationSettings, RunLabels) {
  // The disclosure outlives a single call and would show up in the WRF label below, so it is
  // cleared before the labels are compared.
  set_initial_condition_disclosure(std::nullopt);
  // 12Z plus 18 hours passes midnight, so the valid time is 06Z on the next day.
  EXPECT_EQ(format_run_time_labels(ModelId::Gfs, "20240615", 12, 18, "F018"),
            "Init 06/15 12Z | F018 | Valid 06/16 06Z | GFS");
  // A date that is not in the eight-digit form is printed as given, and the valid time becomes
  // "unknown" instead of an error.
  EXPECT_EQ(format_run_time_labels(ModelId::HrrrAk, "2024-06-15", 6, 1, "F001"),
            "Init 2024-06-15 06Z | F001 | Valid unknown | HRRR-AK");
  // Hour 24 is out of range, so no valid time is worked out even at forecast hour 0, though the
  // run label still prints it.
  EXPECT_EQ(format_run_time_labels(ModelId::WrfGdex, "20240615", 24, 0, "F000"),
            "Init 06/15 24Z | F000 | Valid unknown | WRF");
  // 1000 hours are 41 days and 16 hours: 12/31 18Z plus 41 days is 02/10 18Z, and 16 more hours
  // give 02/11 10Z. The hour is padded to three digits but not cut, hence F1000.
  EXPECT_EQ(run_subtitle_for_forecast_hour(ModelId::EcmwfOpenData, "20241231", 18, 1000),
            "Init 12/31 18Z | F1000 | Valid 02/11 10Z | ECMWF-OPEN-DATA");
  EXPECT_EQ(run_subtitle_for_forecast_hour(ModelId::Gfs, "20240615", 0, 6),
            "Init 06/15 00Z | F006 | Valid 06/15 06Z | GFS");
  set_initial_condition_disclosure(std::string("  GFS initial conditions "));
  EXPECT_EQ(current_initial_condition_disclosure(), "GFS initial conditions");
  EXPECT_EQ(format_run_time_labels(ModelId::WrfGdex, "20240615", 0, 3, "F003"),
            "Init 06/15 00Z (GFS initial conditions) | F003 | Valid 06/15 03Z | WRF");
  // Blank text clears the disclosure just as an empty optional does, which also leaves no trace
  // for later tests.
  set_initial_condition_disclosure(std::string("   "));
  EXPECT_FALSE(current_initial_condition_disclosure());
}

TEST(PresentationSettings, StreamlineOverride) {
  EXPECT_EQ(wind_streamline_override(), StreamlineOverride::Unset);
  set_wind_streamline_override(StreamlineOverride::Off);
  EXPECT_EQ(wind_streamline_override(), StreamlineOverride::Off);
  // The first check of this test needs the unset state, so it is put back for a repeated run in
  // the same process.
  set_wind_streamline_override(StreamlineOverride::Unset);
}

TEST(PresentationSettings, Digests) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex_of_bytes(std::as_bytes(std::span(abc))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto path = std::filesystem::path(TESSOR_BINARY_DIR) / "skarvel_products_digest_test.bin";
  {
    // The inner block closes the stream, so the bytes are written out before the file is hashed.
    std::ofstream out(path, std::ios::binary);
    out << abc;
  }
  EXPECT_EQ(file_sha256_hex(path).value().hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_sha256_hex(path).value().bytes, 3u);
  std::filesystem::remove(path);
  EXPECT_FALSE(file_sha256_hex(path));
}

TEST(PresentationSettings, RangeScale) {
  const ColorScale s = range_color_scale();
  // 82 levels bound 81 intervals and there are 81 colours, so values above 40.5 have no extra
  // colour in the list even though the scale extends at the top.
  ASSERT_EQ(s.levels.size(), 82u);
  EXPECT_EQ(s.levels.back(), 40.5);
  EXPECT_EQ(s.colors.size(), 81u);
  EXPECT_EQ(s.colors.front(), (Rgba{0x0f, 0x55, 0x75, 255}));
  EXPECT_EQ(s.colors.back(), (Rgba{0x95, 0x93, 0x91, 255}));
  EXPECT_EQ(s.extend, ColorExtend::Max);
}

}  // namespace
}  // namespace skarvel::products
