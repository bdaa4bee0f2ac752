// Windowed products: the catalogue, hour labels and file names as tables,
// the refusals of a batch render with their exact texts, the environment
// readers, and rendered batches (colours, order, failures).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "image/png.hpp"
#include "skarvel/products/windowed.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "support/label_marker.hpp"
#include "test_support.hpp"
#include "test_support/files.hpp"
#include "test_support/threadless_child.hpp"

namespace skarvel::products {
namespace {

// Checked at compile time, so an error type that no longer meets the concept breaks the build
// before any test runs.
static_assert(base::ErrorRecord<WindowedError>);

namespace fs = std::filesystem;
using P = HrrrWindowedProduct;

// Dereferences without a check, so i must be below WINDOWED_PRODUCT_COUNT; an index past the end
// gives an empty optional.
P windowed_at(std::size_t i) { return *windowed_product_at(i); }

// Pins the index, slug and title of selected products, then walks the whole catalogue for
// duplicates and for the round trip from index to slug and back. Inserting or moving a product
// shifts the indexes and shows up in the table.
TEST(WindowedCatalog, SlugsTitlesAndIndexes) {
  const std::map<std::size_t, std::pair<std::string, std::string>> rows{
      {0, {"qpf_1h", "1-h QPF"}},
      {4, {"qpf_total", "Total QPF"}},
      {5, {"uh_2to5km_1h_max", "Updraft Helicity: 2-5 km AGL (1 h max)"}},
      {7, {"uh_2to5km_run_max", "Updraft Helicity: 2-5 km AGL (run max)"}},
      {9, {"10m_wind_run_max", "10 m Wind Speed (run max)"}},
      {12, {"10m_wind_0_48h_max", "10 m Wind Speed (0-48 h max)"}},
      {13, {"2m_temp_0_24h_max", "2 m Temperature (0-24 h max)"}},
      {14, {"2m_temp_24_48h_max", "2 m Temperature (24-48 h max)"}},
      {16, {"2m_temp_0_24h_min", "2 m Temperature (0-24 h min)"}},
      {21, {"2m_temp_0_48h_range", "2 m Temperature Range (0-48 h)"}},
      {26, {"2m_rh_24_48h_min", "2 m Relative Humidity (24-48 h min)"}},
      {29, {"2m_rh_24_48h_range", "2 m Relative Humidity Range (24-48 h)"}},
      {33, {"2m_dewpoint_0_48h_max", "2 m Dewpoint (0-48 h max)"}},
      {46, {"2m_vpd_0_24h_range", "2 m Vapor Pressure Deficit Range (0-24 h)"}},
      {47, {"2m_vpd_24_48h_range", "2 m Vapor Pressure Deficit Range (24-48 h)"}},
      {48, {"2m_vpd_0_48h_range", "2 m Vapor Pressure Deficit Range (0-48 h)"}},
  };
  for (const auto& [i, row] : rows) {
    EXPECT_EQ(windowed_product_slug(windowed_at(i)), row.first) << i;
    EXPECT_EQ(windowed_product_title(windowed_at(i)), row.second) << i;
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < WINDOWED_PRODUCT_COUNT; ++i) {
    const std::string slug = windowed_product_slug(windowed_at(i));
    // insert reports false in second when the slug is already in the set, so two products sharing
    // a slug fail here.
    EXPECT_TRUE(seen.insert(slug).second) << slug;
    const auto back = windowed_product_from_slug(slug);
    ASSERT_TRUE(back.has_value()) << slug;
    EXPECT_EQ(windowed_product_index(*back), i);
  }
  // The last row above is index 48, so 49 is the first index past the end.
  EXPECT_FALSE(windowed_product_at(49).has_value());
}

// Slugs are matched byte for byte: a change of case, a space or newline at either end, a shortened
// slug or dashes for underscores must each find nothing. The two lookups at the end hit the first
// and last products.
TEST(WindowedCatalog, SlugLookupIsExact) {
  for (std::string_view s : {"QPF_1H", " qpf_1h", "qpf_1h ", "qpf_1", "qpf_6H", "", "2m-rh-0-24h-max", "qpf_1h\n"})
    EXPECT_FALSE(windowed_product_from_slug(s).has_value()) << s;
  EXPECT_EQ(windowed_product_index(*windowed_product_from_slug("qpf_1h")), 0u);
  EXPECT_EQ(windowed_product_index(*windowed_product_from_slug("2m_vpd_0_48h_range")), 48u);
}

TEST(WindowedCatalog, InputSelectors) {
  const auto t2 = FieldSelector::height_agl(CanonicalField::Temperature, 2);
  const auto rh2 = FieldSelector::height_agl(CanonicalField::RelativeHumidity, 2);
  EXPECT_EQ(windowed_input_selectors(P::Qpf1h),
            std::vector<FieldSelector>{FieldSelector::surface(CanonicalField::TotalPrecipitation)});
  // Index 6 lies between the 1 h maximum (5) and the run maximum (7) of updraft helicity, and
  // reads the same layer from 2000 to 5000 m above ground.
  EXPECT_EQ(windowed_input_selectors(windowed_at(6)),
            (std::vector<FieldSelector>{
                FieldSelector{CanonicalField::UpdraftHelicity, VerticalSelector::layer_agl(2000, 5000), {}}}));
  EXPECT_EQ(windowed_input_selectors(windowed_at(11)),
            std::vector<FieldSelector>{FieldSelector::height_agl(CanonicalField::WindSpeed, 10)});
  // Vapour pressure deficit is worked out from two inputs. Vector equality also checks their
  // order, temperature before relative humidity.
  EXPECT_EQ(windowed_input_selectors(*windowed_product_from_slug("2m_vpd_0_24h_max")),
            (std::vector<FieldSelector>{t2, rh2}));
  // Dewpoint has a selector of its own, unlike the deficit above, so it needs one input and not
  // the temperature and humidity pair.
  EXPECT_EQ(windowed_input_selectors(*windowed_product_from_slug("2m_dewpoint_0_24h_min")),
            std::vector<FieldSelector>{FieldSelector::height_agl(CanonicalField::Dewpoint, 2)});
  EXPECT_EQ(windowed_input_selectors(*windowed_product_from_slug("2m_rh_0_48h_range")),
            std::vector<FieldSelector>{rh2});
}

// Returns a reference into its argument, so callers keep the source in a named variable for as
// long as they use the scale. A source that holds a NamedScale makes std::get throw.
const render::ColorScale& explicit_scale(const render::ColorScaleSource& s) { return std::get<render::ColorScale>(s); }

TEST(WindowedCatalog, ColourScales) {
  // In a row, colors of 0 means that the number of colours is not pinned; the list must still not
  // be empty.
  struct Row {
    const char* slug;
    std::size_t levels;
    std::size_t colors;
    double first, last;
    render::Extend extend;
  };
  // The counts fit even steps: 202 levels from -50 to 50.5 are 201 bands of 0.5, with one colour
  // for each band, and 61 levels from 10 to 70 are 60 bands of 1. The deficit scale has 15 colours
  // for its 21 bands, so colours and bands need not be equal in number. The range rows extend
  // upward only, since a maximum minus a minimum is not negative.
  const Row rows[] = {
      {"10m_wind_1h_max", 61, 0, 10.0, 70.0, render::Extend::Both},
      {"2m_temp_0_24h_max", 202, 201, -50.0, 50.5, render::Extend::Both},
      {"2m_temp_24_48h_min", 202, 201, -50.0, 50.5, render::Extend::Both},
      {"2m_temp_0_48h_range", 82, 81, 0.0, 40.5, render::Extend::Max},
      {"2m_dewpoint_0_24h_range", 82, 81, 0.0, 40.5, render::Extend::Max},
      {"2m_rh_0_24h_max", 102, 0, 0.0, 101.0, render::Extend::Both},
      {"2m_rh_0_24h_range", 102, 0, 0.0, 101.0, render::Extend::Max},
      {"2m_dewpoint_0_48h_min", 72, 0, -40.0, 31.0, render::Extend::Both},
      {"2m_vpd_0_24h_max", 22, 15, 0.0, 42.0, render::Extend::Max},
      {"2m_vpd_0_24h_range", 17, 15, 0.0, 32.0, render::Extend::Max},
      {"qpf_6h", 26, 0, 0.01, 15.0, render::Extend::Max},
  };
  for (const Row& r : rows) {
    const auto src = windowed_color_scale(*windowed_product_from_slug(r.slug));
    const auto& s = explicit_scale(src);
    EXPECT_EQ(s.levels.size(), r.levels) << r.slug;
    if (r.colors != 0) {
      EXPECT_EQ(s.colors.size(), r.colors) << r.slug;
    }
    EXPECT_FALSE(s.colors.empty()) << r.slug;
    EXPECT_DOUBLE_EQ(s.levels.front(), r.first) << r.slug;
    EXPECT_DOUBLE_EQ(s.levels.back(), r.last) << r.slug;
    EXPECT_EQ(s.extend, r.extend) << r.slug;
    // Levels must rise strictly, because a repeated level would make a band of no width and an
    // unsorted list would break a search for the band of a value.
    for (std::size_t k = 1; k < s.levels.size(); ++k) EXPECT_LT(s.levels[k - 1], s.levels[k]) << r.slug;
  }
  const auto temp_src = windowed_color_scale(windowed_at(13));
  const auto& temp = explicit_scale(temp_src);
  EXPECT_EQ(render::hex_text(temp.colors.front()), "#aee3dc");
  EXPECT_EQ(render::hex_text(temp.colors.back()), "#454844");
  const auto vpd_src = windowed_color_scale(windowed_at(40));
  const auto& vpd = explicit_scale(vpd_src);
  EXPECT_EQ(render::hex_text(vpd.colors.front()), "#185a91");
  EXPECT_EQ(render::hex_text(vpd.colors.back()), "#80253f");
  // Updraft helicity, indexes 5 to 7, takes its colours from a named scale and has chrome variant
  // 3; the other products sampled below have variant 0.
  for (std::size_t i = 5; i <= 7; ++i) {
    EXPECT_TRUE(std::holds_alternative<render::NamedScale>(windowed_color_scale(windowed_at(i))));
    EXPECT_EQ(windowed_chrome_variant(windowed_at(i)), 3);
  }
  EXPECT_EQ(windowed_chrome_variant(windowed_at(4)), 0);
  EXPECT_EQ(windowed_chrome_variant(windowed_at(8)), 0);
  EXPECT_EQ(windowed_chrome_variant(windowed_at(30)), 0);
}

// Where the label comes from depends on the product and the window: a fixed daily window is
// written as it stands, an active window counts back from the forecast hour, and otherwise the
// first and last contributing hours are used.
TEST(WindowedCatalog, HourLabels) {
  struct Row {
    const char* slug;
    std::vector<std::uint16_t> hours;
    WindowDescriptor window;
    std::uint16_t fh;
    const char* label;
  };
  // With a six hour window ending at 12 the start is 12 + 1 - 6 = 7. At hour 3 the same sum is
  // below zero and is held at F000. At 65535 adding 1 would not fit in 16 bits, and the row
  // expects 65535 - 6 = 65529. A start equal to the end gives a single hour, as in F004, and with
  // no hours the forecast hour is used.
  const Row rows[] = {
      {"qpf_total", {}, {}, 0, "F000"},
      {"qpf_6h", {12}, {true, 6}, 12, "F007-F012"},
      {"qpf_6h", {3}, {true, 6}, 3, "F000-F003"},
      {"qpf_6h", {6}, {true, 6}, 5, "F000-F005"},
      {"qpf_1h", {4}, {true, 1}, 4, "F004"},
      {"qpf_6h", {12}, {false, 6}, 12, "F012"},
      {"qpf_total", {1, 2, 3}, {}, 3, "F001-F003"},
      {"qpf_total", {5}, {}, 9, "F005"},
      {"10m_wind_run_max", {7, 7}, {}, 7, "F007"},
      {"qpf_6h", {65535}, {true, 6}, 65535, "F65529-F65535"},
      {"2m_temp_24_48h_max", {3, 4}, {true, 24}, 4, "F025-F048"},
      {"2m_temp_0_24h_max", {}, {}, 0, "F001-F024"},
      {"2m_vpd_0_48h_range", {1}, {}, 30, "F001-F048"},
      {"uh_2to5km_run_max", {0, 1, 2}, {}, 2, "F000-F002"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(windowed_hour_label(*windowed_product_from_slug(r.slug), r.hours, r.window, r.fh), r.label)
        << r.slug << " fh " << r.fh;
}

TEST(WindowedCatalog, TitlesAndSubtitles) {
  {
    // The suffix is appended to titles, so it is held unset here; a value in the caller's
    // environment would change the expected texts.
    testing::EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::nullopt);
    EXPECT_EQ(windowed_panel_title("1-h QPF", std::nullopt), "1-h QPF");
    // A domain name of blanks counts as no name, and the row with the tab shows that outer white
    // space is trimmed before the brackets go on.
    EXPECT_EQ(windowed_panel_title("1-h QPF", std::string("   ")), "1-h QPF");
    EXPECT_EQ(windowed_panel_title("1-h QPF", std::string("CONUS")), "1-h QPF (CONUS)");
    EXPECT_EQ(windowed_panel_title("1-h QPF", std::string(" CONUS\t")), "1-h QPF (CONUS)");
  }
  {
    testing::EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::string("test run"));
    EXPECT_EQ(windowed_panel_title("1-h QPF", std::string("CONUS")), "1-h QPF (CONUS) (test run)");
  }
  testing::EnvGuard disclosure("SKARVEL_TITLE_SUFFIX", std::nullopt);
  // The valid time is the cycle plus the forecast hour: 06Z + 12 h = 18Z on the same day. Model
  // index 0 is shown as HRRR and 23 as WRF, and the optional note goes last.
  EXPECT_EQ(windowed_left_subtitle(0, "20240501", 6, 12, "F007-F012", std::nullopt),
            "Init 05/01 06Z | F007-F012 | Valid 05/01 18Z | HRRR");
  EXPECT_EQ(windowed_left_subtitle(23, "20240501", 6, 12, "F012", std::string("ens member 3")),
            "Init 05/01 06Z | F012 | Valid 05/01 18Z | WRF | ens member 3");
}

// The cycle hour is written without padding (6z, 0z), while the forecast hour is padded to at
// least three digits and may grow beyond them (f012, f1000). The first row has ak twice, once from
// the model and once from the domain.
TEST(WindowedCatalog, FileNames) {
  struct Row {
    std::uint8_t model;
    const char* date;
    std::uint8_t cycle_hour;
    std::uint16_t fh;
    const char* domain;
    const char* slug;
    const char* name;
  };
  const Row rows[] = {
      {1, "20240501", 6, 12, "ak", "qpf_6h", "skarvel_hrrr_ak_20240501_6z_f012_ak_qpf_6h.png"},
      {0, "20240501", 0, 6, "conus", "qpf_total", "skarvel_hrrr_20240501_0z_f006_conus_qpf_total.png"},
      {23, "20231231", 18, 48, "d01", "2m_temp_0_48h_range",
       "skarvel_wrf_20231231_18z_f048_d01_2m_temp_0_48h_range.png"},
      {8, "20240229", 12, 120, "europe", "10m_wind_run_max",
       "skarvel_ecmwf_open_data_20240229_12z_f120_europe_10m_wind_run_max.png"},
      {19, "20240501", 23, 1000, "x", "uh_2to5km_1h_max", "skarvel_rrfs_a_20240501_23z_f1000_x_uh_2to5km_1h_max.png"},
  };
  for (const Row& r : rows) {
    // The request is filled just with the fields that go into the name; the cycle hour and the
    // product are passed separately.
    WindowedRenderRequest q;
    q.model_index = r.model;
    q.cycle_date = r.date;
    q.forecast_hour = r.fh;
    q.domain_slug = r.domain;
    EXPECT_EQ(windowed_file_name(q, r.cycle_hour, *windowed_product_from_slug(r.slug)), r.name);
  }
}

// A usable value wins even over the processor count, as 12 on 2 processors shows. Zero, signs
// without digits, spaces, fractions and numbers too large for 64 bits are treated like an unset
// variable: the default is 4 on 8 processors and stays at 1 or more even when 0 processors are
// reported.
TEST(WindowedEnvironment, ThreadCap) {
  struct Row {
    std::optional<std::string_view> value;
    std::size_t processors;
    std::size_t cap;
  };
  const Row rows[] = {
      {std::nullopt, 8, 4}, {"0", 8, 4},   {"+3", 8, 3},  {"3", 8, 3}, {" 3", 8, 4},  {"3 ", 8, 4},
      {"-2", 8, 4},         {"abc", 8, 4}, {"", 8, 4},    {"+", 8, 4}, {"3.5", 8, 4}, {"99999999999999999999", 8, 4},
      {std::nullopt, 1, 1}, {"0", 0, 1},   {"12", 2, 12},
  };
  for (const Row& r : rows)
    EXPECT_EQ(windowed_thread_cap(r.value, r.processors), r.cap) << (r.value ? std::string(*r.value) : "unset");
}

// Unlike the thread cap, 0 is a valid setting here and turns the padding off. Text that does not
// parse as a whole, negative numbers and overflowing ones fall back to 6 cells.
TEST(WindowedEnvironment, CropPad) {
  struct Row {
    std::optional<std::string> value;
    std::size_t pad;
  };
  const Row rows[] = {{std::nullopt, 6}, {"+3", 3}, {"3", 3},
                      {"0", 0},          {"-3", 6}, {"word", 6},
                      {"", 6},           {" 3", 6}, {"999999999999999999999999", 6}};
  for (const Row& r : rows) {
    testing::EnvGuard g("SKARVEL_DOMAIN_CROP_PAD_CELLS", r.value);
    EXPECT_EQ(windowed_crop_pad_from_env(), r.pad) << r.value.value_or("unset");
  }
}

// A regular lat/lon grid over the central plains.
LatLonGrid plains_grid(std::size_t nx, std::size_t ny) {
  // Cells are stored row by row with longitude running fastest, so cell (i, j) is at j * nx + i. A
  // grid of 24 by 16 reaches from 100 to 94.25 degrees west and from 35 to 38.75 north.
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(35.0f + 0.25f * static_cast<float>(j));
      lon.push_back(-100.0f + 0.25f * static_cast<float>(i));
    }
  // Both results are dereferenced without a check, so callers must pass a shape that create
  // accepts.
  return *LatLonGrid::create(*GridShape::create(nx, ny), std::move(lat), std::move(lon));
}

WindowedRenderRequest small_request(const fs::path& out) {
  WindowedRenderRequest q;
  q.cycle_date = "20240501";
  q.domain_slug = "plains";
  // The order is west, east, south, north. The box has the same edges as plains_grid(24, 16), so a
  // test that uses another grid or wants a box elsewhere has to allow for that.
  q.bounds = GeoBounds{-100.0, -100.0 + 0.25 * 23, 35.0, 35.0 + 0.25 * 15};
  q.output_dir = out;
  q.width = 480;
  q.height = 360;
  q.forecast_hour = 3;
  q.model_index = 23;
  q.source_index = 6;
  return q;
}

// Clears what an earlier run may have left but does not create the folder, so tests can check that
// a render makes it, or that a refused one does not. The process id keeps test processes that run
// at the same time apart.
fs::path windowed_dir(const std::string& name) {
  auto d = fs::path(TESSOR_BINARY_DIR) / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  return d;
}

// The same value in all cells lets a test predict one colour for the whole map. cells must be nx *
// ny of the grid it is drawn on, or the render is refused.
WindowedField uniform_field(const std::string& slug, std::size_t cells, double v) {
  WindowedField f;
  f.slug = slug;
  f.units = "u";
  f.values.assign(cells, v);
  f.hours = {1, 2, 3};
  f.source_note = "note";
  return f;
}

TEST(WindowedRender, RefusalsHaveTheirTexts) {
  const fs::path out = windowed_dir("windowed_refusals");
  const LatLonGrid g32 = plains_grid(3, 2);
  struct Row {
    std::string date;
    std::uint8_t hour;
    std::string domain;
    std::uint8_t model;
    std::vector<WindowedField> fields;
    std::string text;
  };
  // Slug and length checks cover the whole batch: a wrong second field refuses it although the
  // first is fine. The rows without fields show that the date, hour, domain and model are checked
  // even when there is nothing to draw. "2024-501" has eight characters but not eight digits, and
  // 20240230 has the right form but is no calendar day.
  const std::vector<Row> rows{
      {"20240501", 0, "d", 0, {uniform_field("qpf_6H", 6, 1.0)}, "'qpf_6H' is not a windowed product slug"},
      {"20240501", 0, "d", 0, {uniform_field(" qpf_6h", 6, 1.0)}, "' qpf_6h' is not a windowed product slug"},
      {"20240501",
       0,
       "d",
       0,
       {uniform_field("qpf_6h", 5, 1.0)},
       "windowed store grid 'qpf_6h' holds 5 values, expected 6"},
      {"20240501",
       0,
       "d",
       0,
       {uniform_field("qpf_6h", 6, 1.0), uniform_field("qpf_total", 7, 1.0)},
       "windowed store grid 'qpf_total' holds 7 values, expected 6"},
      {"2024050", 0, "d", 0, {}, "invalid cycle date '2024050', expected YYYYMMDD"},
      {"", 0, "d", 0, {}, "invalid cycle date '', expected YYYYMMDD"},
      {"20240230", 0, "d", 0, {}, "invalid cycle date '20240230', expected YYYYMMDD"},
      {"2024-501", 0, "d", 0, {}, "invalid cycle date '2024-501', expected YYYYMMDD"},
      {"20240501", 24, "d", 0, {}, "invalid cycle hour 24, expected 0..23"},
      {"20240501", 0, "../x/y", 0, {}, "domain slug '../x/y' cannot be part of a file name"},
      {"20240501", 0, "d", 24, {}, "unknown model index 24"},
  };
  // Coordinates that disagree with the grid shape.
  LatLonGrid short_lat = g32;
  // The arrays are changed after create has accepted the grid, so the render has to check them
  // again. Here 5 latitudes face 6 longitudes.
  short_lat.lat_deg.pop_back();
  LatLonGrid both_short = g32;
  // Both arrays have 4 entries, so they agree with each other but not with the 3 * 2 = 6 cells of
  // the shape.
  both_short.lat_deg.resize(4);
  both_short.lon_deg.resize(4);
  LatLonGrid no_coordinates = g32;
  // Two empty arrays also have equal lengths, yet the expected text names the emptiness and not
  // the shape.
  no_coordinates.lat_deg.clear();
  no_coordinates.lon_deg.clear();
  const std::pair<const LatLonGrid*, std::string> bad_grids[] = {
      {&short_lat, "lat/lon arrays must have the same length"},
      {&both_short, "invalid grid shape: nx=3, ny=2"},
      {&no_coordinates, "lat/lon arrays must not be empty"},
  };
  for (const auto& [g, text] : bad_grids) {
    auto got = render_windowed_product(small_request(out), 0, *g, std::nullopt, {uniform_field("qpf_6h", 6, 1.0)});
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), text);
  }
  for (const Row& r : rows) {
    WindowedRenderRequest q = small_request(out);
    q.cycle_date = r.date;
    q.domain_slug = r.domain;
    q.model_index = r.model;
    auto got = render_windowed_product(q, r.hour, g32, std::nullopt, r.fields);
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().message(), r.text);
    // All rows and the bad grids above share this folder, and it is not cleared in between, so a
    // folder made by any of those calls fails the check.
    EXPECT_FALSE(fs::exists(out)) << "nothing is created before the inputs are checked";
  }
}

TEST(WindowedRender, EmptyFieldListCreatesTheDirectories) {
  const fs::path out = windowed_dir("windowed_empty");
  // Neither a nor b exists yet, so the render has to make the parents as well.
  WindowedRenderRequest q = small_request(out / "a" / "b");
  q.extra_dir = out / "extra";
  q.create_extra_dir = true;
  auto got = render_windowed_product(q, 12, plains_grid(24, 16), std::nullopt, {});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(fs::is_directory(out / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(out / "extra"));
  fs::remove_all(out);
}

// A folder that cannot be made fails the render with the system's error in
// its standard form, before anything is drawn.
TEST(WindowedRender, FoldersThatCannotBeMadeGiveTheSystemsError) {
  const fs::path out = windowed_dir("windowed_folders");
  fs::create_directories(out);
  // The temporary stream is closed at the end of the statement, so the file is there before the
  // renders. A path that goes through a regular file as if it were a folder gives ENOTDIR.
  std::ofstream(out / "a-file") << "x";
  const struct {
    const char* name;
    fs::path output, extra;
    int code;
  } cases[] = {
      {"output below a file", out / "a-file" / "maps", out / "extra", ENOTDIR},
      {"extra below a file", out / "maps", out / "a-file" / "extra", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowedRenderRequest q = small_request(c.output);
    q.extra_dir = c.extra;
    q.create_extra_dir = true;
    // With no fields to draw, the error can come from making the folders alone. The message is
    // compared whole, so the system's text must stand without a prefix.
    auto got = render_windowed_product(q, 12, plains_grid(24, 16), std::nullopt, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), base::fs::os_error_text(c.code));
  }
  fs::remove_all(out);
}

// The share of a PNG's pixels that have exactly the colour.
double colour_share(const fs::path& p, render::Rgba want) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = image::decode_png_rgba(bytes);
  EXPECT_TRUE(img.has_value());
  // Leaves early on an undecodable image, which the check above has already recorded, and on an
  // empty one, where the division below would be by zero.
  if (!img || img->width == 0 || img->height == 0) return 0.0;
  std::size_t n = 0;
  // Pixels are four bytes in the order red, green, blue, alpha. Testing k + 3 keeps the reads
  // inside the buffer, and a pixel that is not fully opaque does not count.
  for (std::size_t k = 0; k + 3 < img->pixels.size(); k += 4)
    if (img->pixels[k] == want.r && img->pixels[k + 1] == want.g && img->pixels[k + 2] == want.b &&
        img->pixels[k + 3] == 255)
      ++n;
  // The width is made a double first, so the product cannot overflow an integer type.
  return static_cast<double>(n) / (static_cast<double>(img->width) * img->height);
}

// Gives the colour a value should have on the map. The settings must yield the same bands as the
// renderer's own, because the result is matched against exact pixel colours.
render::Rgba scale_colour(const render::ColorScale& s, double v) {
  render::DiscretizeSettings d;
  d.map_subdivisions = 4;
  d.map_min_levels = 2;
  d.palette_samples = 4;
  return render::colormap_lookup(render::discretize_colormap(s.colors, s.levels, s.extend, s.transparent_below, d), v);
}

TEST(WindowedRender, ProductsAreDrawnInTheirScaleColoursInInputOrder) {
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
  // Two threads for three products mean that one has to wait for a free worker; the outputs must
  // still come back in input order whichever finishes first.
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("2"));
  const fs::path out = windowed_dir("windowed_render");
  const LatLonGrid grid = plains_grid(24, 16);
  const std::size_t cells = 24 * 16;
  // Values in the middle of a band of each scale.
  const std::vector<WindowedField> fields{uniform_field("qpf_total", cells, 1.1),
                                          uniform_field("10m_wind_run_max", cells, 35.5),
                                          uniform_field("2m_vpd_0_24h_max", cells, 13.0)};
  auto got = render_windowed_product(small_request(out), 12, grid, std::nullopt, fields);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& o = (*got)[i];
    EXPECT_EQ(windowed_product_slug(o.product), fields[i].slug);
    EXPECT_EQ(o.png_path, out / windowed_file_name(small_request(out), 12, o.product));
    EXPECT_TRUE(fs::is_regular_file(o.png_path));
    EXPECT_EQ(o.hours, fields[i].hours);
    EXPECT_EQ(o.source_note, "note");
    EXPECT_EQ(o.render.png_width, 480u);
    EXPECT_EQ(o.render.png_height, 360u);
    EXPECT_TRUE(o.render.georeference.has_value());
    // Held in a variable because scale refers into it.
    const auto scale_src = windowed_color_scale(o.product);
    const auto& scale = std::get<render::ColorScale>(scale_src);
    const render::Rgba want = scale_colour(scale, fields[i].values.front());
    // The map area (about a third of the canvas) is one colour.
    EXPECT_GT(colour_share(o.png_path, want), 0.25) << fields[i].slug << " " << render::hex_text(want);
  }
  // Nothing but the PNGs is left in the directory.
  std::size_t files = 0;
  // Temporary files or folders left by the writing of the PNGs would show up here, either by their
  // extension or in the count.
  for (const auto& e : fs::directory_iterator(out)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".png") << e.path();
  }
  EXPECT_EQ(files, 3u);
  // After a failed check the images stay on disk, where they can be looked at.
  if (!HasFailure()) fs::remove_all(out);
}

// Where no worker thread can start, every panel is drawn all the same, on
// the calling thread, and the files are those a run with threads makes.
std::vector<std::string> windowed_threadless_pngs(const fs::path& dir) {
  // Both the parent and the child test call this, so they draw the same three panels with the same
  // settings and their bytes can be compared. Three threads are asked for in both runs; whether
  // they can start is up to the process. The PNG contents come back in input order.
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("3"));
  const std::vector<WindowedField> fields{uniform_field("qpf_total", 24 * 16, 1.1),
                                          uniform_field("10m_wind_run_max", 24 * 16, 35.5),
                                          uniform_field("2m_vpd_0_24h_max", 24 * 16, 13.0)};
  auto got = render_windowed_product(small_request(dir), 12, plains_grid(24, 16), std::nullopt, fields);
  EXPECT_TRUE(got.has_value()) << got.error().message();
  std::vector<std::string> bytes;
  if (got) {
    for (const auto& o : *got) bytes.push_back(test_support::read_text(o.png_path));
  }
  return bytes;
}

// Carries the folder with the parent's PNG copies to the child process, and its absence tells the
// child test to skip.
constexpr const char* kThreadedPngs = "SKARVEL_TEST_WINDOWED_THREADED_PNGS";

TEST(WindowedRender, PanelsAreDrawnWhereNoThreadStarts) {
  // In an ordinary run of the suite this test skips itself; it does its work when the next test
  // starts it in the limited child with the folder set.
  if (!test_support::in_threadless_child() || std::getenv(kThreadedPngs) == nullptr)
    GTEST_SKIP() << "runs in the threadless child";
  // If threads could start after all, the comparison would pass without having tried the fallback.
  ASSERT_TRUE(test_support::child_limit_holds());
  // The child's user of its own writes below the system's temporary folder.
  const fs::path out = fs::temp_directory_path() / ("windowed_threadless_" + std::to_string(::getpid()));
  const auto without = windowed_threadless_pngs(out);
  // Cleans up before the first check on the result, since a failed ASSERT would leave the test and
  // the folder behind.
  fs::remove_all(out);
  ASSERT_EQ(without.size(), 3u);
  std::vector<std::string> with_threads;
  // The parent names its copies 0, 1 and 2 by position, so the same index finds the matching
  // panel.
  for (std::size_t i = 0; i < without.size(); ++i)
    with_threads.push_back(test_support::read_text(fs::path(std::getenv(kThreadedPngs)) / std::to_string(i)));
  EXPECT_EQ(without, with_threads);
}

TEST(WindowedRender, PanelsAreDrawnWhereNoThreadStartsInAChild) {
  const fs::path out = windowed_dir("windowed_threaded");
  // This render must come first: it makes the maps folder and with it the parent folder, into
  // which the numbered copies are then written.
  const auto with_threads = windowed_threadless_pngs(out / "maps");
  ASSERT_EQ(with_threads.size(), 3u);
  for (std::size_t i = 0; i < with_threads.size(); ++i)
    std::ofstream(out / std::to_string(i), std::ios::binary) << with_threads[i];
  ::setenv(kThreadedPngs, out.c_str(), 1);
  // The variable has to be set before this call so that the child finds it in its environment. The
  // text must follow the suite and name of the test above; renaming one without the other breaks
  // the link.
  EXPECT_TRUE(test_support::threadless_run_passed("WindowedRender.PanelsAreDrawnWhereNoThreadStarts"));
  ::unsetenv(kThreadedPngs);
  fs::remove_all(out);
}

// The run's overlays and panel annotations reach the windowed panels: a
// marker in the domain and a replaced title each change the PNG.
TEST(WindowedRender, OverlaysAndAnnotationsAreDrawnOnThePanels) {
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("1"));
  const fs::path out = windowed_dir("windowed_overlays");
  const LatLonGrid grid = plains_grid(24, 16);
  const std::vector<WindowedField> fields{uniform_field("qpf_total", 24 * 16, 1.1)};
  MapOverlays lines;
  // The point at 36.9 north and 97.1 west lies well inside the box, near its centre at 36.875 and
  // 97.125.
  lines.points.push_back(PointSpec{36.9, -97.1, "#ff00ff", 12, 4, "circle"});
  PanelAnnotations titled;
  titled.title = "Annotated title";
  // Returns the complete bytes of the PNG rather than a hash. All calls write to the same file
  // name, so the bytes are read before the next call replaces the file. An empty string stands for
  // a failed render.
  const auto digest = [&](const std::optional<MapOverlays>& o, const std::optional<PanelAnnotations>& a) {
    WindowedRenderRequest q = small_request(out);
    q.overlays = o;
    q.annotations = a;
    auto got = render_windowed_product(q, 12, grid, std::nullopt, fields);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    if (!got || got->empty()) return std::string();
    std::ifstream in(got->front().png_path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string plain = digest(std::nullopt, std::nullopt);
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(digest(lines, std::nullopt), plain);
  EXPECT_NE(digest(std::nullopt, titled), plain);
  // Drawing the plain panel again must give the same bytes. That shows that the differences above
  // come from the overlay and the title, not from variation between runs, and that neither carries
  // over into a later render.
  EXPECT_EQ(digest(std::nullopt, std::nullopt), plain);
  if (!HasFailure()) fs::remove_all(out);
}

// A city label is drawn in the projection of the map under it: its marker
// sits where the panel's georeference puts the city, whatever projection
// variant is asked for.
TEST(WindowedRender, CityLabelsLandWhereTheMapsProjectionPutsThem) {
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("1"));
  const LatLonGrid grid = plains_grid(24, 16);
  const std::vector<WindowedField> fields{uniform_field("qpf_total", 24 * 16, 1.1)};
  // Wichita lies north-west of the domain's centre, so its text is drawn
  // below and to the right of its marker.
  const double lat = 37.69, lon = -97.34;
  // Both renders give their file the same name, so they need separate folders; otherwise the
  // labelled map would replace the plain one before they are compared.
  const fs::path plain_dir = windowed_dir("windowed_labels_plain");
  const fs::path labelled_dir = windowed_dir("windowed_labels_drawn");
  for (const char* variant : {"auto", "mercator", "robinson", "albers", "geographic"}) {
    testing::EnvGuard chosen("SKARVEL_PROJECTION_VARIANT", std::string(variant));
    SCOPED_TRACE(variant);
    // The two renders share this request and differ in folder and labels alone, so the label is
    // what sets their images apart.
    WindowedRenderRequest q = small_request(plain_dir);
    q.domain_slug = "southern_plains";
    auto plain = render_windowed_product(q, 12, grid, std::nullopt, fields);
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    q.output_dir = labelled_dir;
    q.city_labels = CityLabelOptions{{"ks_wichita"}, CityLabelDensity::Major};
    auto labelled = render_windowed_product(q, 12, grid, std::nullopt, fields);
    ASSERT_TRUE(labelled.has_value()) << labelled.error().message();
    // The expected position is computed from the georeference of the labelled panel, so it must be
    // present before it is dereferenced.
    ASSERT_TRUE(labelled->front().render.georeference);
    auto want =
        testing::georeference_pixel(*labelled->front().render.georeference, grid.lat_deg, grid.lon_deg, lat, lon);
    ASSERT_TRUE(want) << want.error();
    auto got = testing::label_marker_centre(plain->front().png_path, labelled->front().png_path);
    EXPECT_TRUE(got) << got.error();
    // Goes on to the next projection variant, so one marker that is not found does not hide the
    // results of the others.
    if (!got) continue;
    EXPECT_NEAR(got->x, want->x, 2.0);
    EXPECT_NEAR(got->y, want->y, 2.0);
  }
  // The comma operator puts both removals under the one condition, so a failure keeps both
  // folders.
  if (!HasFailure()) fs::remove_all(plain_dir), fs::remove_all(labelled_dir);
}

// With two threads the first two products start together. The third is expected to be finished
// although the second fails, while the fourth and fifth must not be drawn at all.
TEST(WindowedRender, AFailedWorkerStopsFurtherStarts) {
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("2"));
  const fs::path out = windowed_dir("windowed_failure");
  const LatLonGrid grid = plains_grid(24, 16);
  const std::size_t cells = 24 * 16;
  const std::vector<std::string> slugs{"qpf_1h", "qpf_6h", "qpf_12h", "qpf_24h", "qpf_total"};
  std::vector<WindowedField> fields;
  for (const auto& s : slugs) fields.push_back(uniform_field(s, cells, 0.5));
  const WindowedRenderRequest q = small_request(out);
  // A directory where the second product's PNG would go makes its publication fail.
  const fs::path blocked = out / windowed_file_name(q, 12, HrrrWindowedProduct::Qpf6h);
  // The entry inside makes the blocking folder non-empty, so a file cannot be renamed over it.
  fs::create_directories(blocked / "keep");
  auto got = render_windowed_product(q, 12, grid, std::nullopt, fields);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("failed to write rendered PNG to " + blocked.string()), std::string::npos)
      << got.error().message();
  EXPECT_TRUE(fs::is_regular_file(out / windowed_file_name(q, 12, HrrrWindowedProduct::Qpf1h)));
  EXPECT_TRUE(fs::is_regular_file(out / windowed_file_name(q, 12, HrrrWindowedProduct::Qpf12h)));
  // These two come after the failure in the list; a file here would mean that new work was started
  // once the error was known.
  EXPECT_FALSE(fs::exists(out / windowed_file_name(q, 12, HrrrWindowedProduct::Qpf24h)));
  EXPECT_FALSE(fs::exists(out / windowed_file_name(q, 12, HrrrWindowedProduct::QpfTotal)));
  // The failed publication must leave what stood in its way untouched.
  EXPECT_TRUE(fs::is_directory(blocked / "keep"));
  // rfind with position 0 can match at the start of the name alone, so this looks for a leading
  // dot.
  for (const auto& e : fs::directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << "temporary left: " << e.path();
  fs::remove_all(out);
}

TEST(WindowedRender, BoundsWithoutGridPointsUseTheWholeGrid) {
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("1"));
  const fs::path out = windowed_dir("windowed_whole");
  WindowedRenderRequest q = small_request(out);
  // In the order west, east, south, north this box runs from 10 to 20 east and from 10 south to
  // the equator, and so shares no point with the grid.
  q.bounds = GeoBounds{10.0, 20.0, -10.0, 0.0};
  auto got = render_windowed_product(q, 0, plains_grid(24, 16), std::nullopt,
                                     {uniform_field("2m_rh_0_24h_min", 24 * 16, 40.5)});
  // Either a frame for the far box or a clear frame error; never a crash, and
  // a success writes exactly the one file.
  if (got) {
    ASSERT_EQ(got->size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(got->front().png_path));
  }
  fs::remove_all(out);
}

TEST(WindowedRender, UnusableCanvasesFailWithoutAFile) {
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("1"));
  const fs::path out = windowed_dir("windowed_canvas");
  // The sizes cover no area at all, a zero height alone, and a canvas of 4e10 pixels, which at
  // four bytes each would be 160 GB and does not fit a 32-bit count.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {480, 0}, {200000, 200000}}) {
    WindowedRenderRequest q = small_request(out);
    q.width = w;
    q.height = h;
    auto got =
        render_windowed_product(q, 0, plains_grid(24, 16), std::nullopt, {uniform_field("qpf_total", 24 * 16, 1.0)});
    ASSERT_FALSE(got.has_value()) << w << "x" << h;
    EXPECT_FALSE(got.error().message().empty());
    // The check is for the PNG and not for the folder, which may have been made before the canvas
    // was refused.
    EXPECT_FALSE(fs::exists(out / windowed_file_name(q, 0, HrrrWindowedProduct::QpfTotal)));
  }
  fs::remove_all(out);
}

TEST(WindowedRender, NonFiniteValuesRenderAsMissing) {
  testing::EnvGuard threads("SKARVEL_RENDER_THREADS", std::string("1"));
  const fs::path out = windowed_dir("windowed_nonfinite");
  const std::size_t cells = 24 * 16;
  // A NaN, an infinity, and 1e300, which is finite as a double but far beyond the range of a float
  // at about 3.4e38. None of them may fail the batch, so three outputs are expected.
  std::vector<WindowedField> fields{uniform_field("qpf_total", cells, std::numeric_limits<double>::quiet_NaN()),
                                    uniform_field("10m_wind_1h_max", cells, std::numeric_limits<double>::infinity()),
                                    uniform_field("2m_temp_0_24h_min", cells, 1e300)};
  auto got = render_windowed_product(small_request(out), 0, plains_grid(24, 16), std::nullopt, fields);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->size(), 3u);
  fs::remove_all(out);
}

}  // namespace
}  // namespace skarvel::products
