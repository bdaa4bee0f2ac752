// The windowed product list: slugs, titles, input fields, colour scales,
// chrome variants, fixed windows, hour labels and file names.
#include <array>
#include <cmath>

#include "fmt/format.h"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/windowed.hpp"
#include "skarvel_render/color/color.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::products {
namespace {

// Describes the windowed products by arithmetic on their index. Indices 0 to 4 are precipitation,
// 5 to 7 updraft helicity and 8 to 12 wind speed, with slugs and titles from a table. From 13 on,
// two_metre_factors splits the index into variable, statistic and span, and slug, title, inputs,
// colours and fixed window follow from those. Reordering the products or the table therefore
// changes what an index means in all of these functions.
struct FirstRow {
  std::string_view slug;
  std::string_view title;
};

// Row order is the product order, since the index is used directly. The size of 13 is repeated as
// a literal in two_metre_factors and must change along with it.
constexpr std::array<FirstRow, 13> kFirstRows{{
    {"qpf_1h", "1-h QPF"},
    {"qpf_6h", "6-h QPF"},
    {"qpf_12h", "12-h QPF"},
    {"qpf_24h", "24-h QPF"},
    {"qpf_total", "Total QPF"},
    {"uh_2to5km_1h_max", "Updraft Helicity: 2-5 km AGL (1 h max)"},
    {"uh_2to5km_3h_max", "Updraft Helicity: 2-5 km AGL (3 h max)"},
    {"uh_2to5km_run_max", "Updraft Helicity: 2-5 km AGL (run max)"},
    {"10m_wind_1h_max", "10 m Wind Speed (1 h max)"},
    {"10m_wind_run_max", "10 m Wind Speed (run max)"},
    {"10m_wind_0_24h_max", "10 m Wind Speed (0-24 h max)"},
    {"10m_wind_24_48h_max", "10 m Wind Speed (24-48 h max)"},
    {"10m_wind_0_48h_max", "10 m Wind Speed (0-48 h max)"},
}};

// These tables are indexed by the factor enumerations, so their order must follow the enumerators.
constexpr std::array<std::string_view, 4> kVarSlug{"temp", "rh", "dewpoint", "vpd"};
constexpr std::array<std::string_view, 4> kVarTitle{"Temperature", "Relative Humidity", "Dewpoint",
                                                    "Vapor Pressure Deficit"};
constexpr std::array<std::string_view, 3> kStatSlug{"max", "min", "range"};
constexpr std::array<std::string_view, 3> kSpanSlug{"0_24", "24_48", "0_48"};
constexpr std::array<std::string_view, 3> kSpanTitle{"0-24", "24-48", "0-48"};

std::size_t index_of(HrrrWindowedProduct p) noexcept { return static_cast<std::size_t>(p); }

bool is_uh(HrrrWindowedProduct p) noexcept {
  const std::size_t i = index_of(p);
  return i >= 5 && i <= 7;
}

// start, start + step, ... count values, each rounded to three decimals.
std::vector<double> generated_levels(double start, double step, std::size_t count) {
  std::vector<double> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Each value is computed from the start instead of adding up steps, so rounding errors do not
    // pile up. The rounding removes the rest: 3 steps of 0.1 give 0.3, not 0.30000000000000004.
    const double v = start + static_cast<double>(k) * step;
    out.push_back(std::round(v * 1000.0) / 1000.0);
  }
  return out;
}

std::vector<render::Rgba> vpd_colors() {
  std::vector<render::Rgba> out;
  for (std::string_view hex : {"#185a91", "#2781ac", "#43a4b8", "#6ebea8", "#9ad38e", "#c4e27e", "#e5e87e", "#f7db76",
                               "#f8c366", "#f0a355", "#e28248", "#cf6441", "#b84a3d", "#9d353c", "#80253f"})
    out.push_back(render::parse_hex_rgb(hex));
  return out;
}

render::ColorScale wind_scale() {
  // 61 levels run from 10 to 70, the same as for the stored hourly wind maximum.
  return render::ColorScale{std::nullopt, generated_levels(10.0, 1.0, 61),
                            render::weather_palette_colors(render::WeatherPalette::Wind), render::Extend::Both};
}

render::ColorScale temperature_scale() {
  static const std::vector<std::string_view> kList{"#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff",
                                                   "#a0b8d6", "#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000",
                                                   "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"};
  // The last level is -50 + 201 * 0.5 = 50.5. 202 levels bound 201 intervals, one for each of the
  // 201 colours asked for.
  return render::ColorScale{std::nullopt, generated_levels(-50.0, 0.5, 202), render::colormap_from_hex_list(kList, 201),
                            render::Extend::Both};
}

render::ColorScale humidity_scale(render::Extend extend) {
  // The levels run from 0 to 101, so a humidity of exactly 100 still has an interval of its own
  // above it.
  return render::ColorScale{std::nullopt, generated_levels(0.0, 1.0, 102),
                            render::weather_palette_colors(render::WeatherPalette::Humidity), extend};
}

render::ColorScale dewpoint_scale() {
  std::vector<double> levels = generated_levels(-40.0, 1.0, 72);
  // The colours must be made before the levels are moved into the scale. The 72 levels run from
  // -40 to 31.
  std::vector<render::Rgba> colors = render::level_colors_from_ramp(levels);
  return render::ColorScale{std::nullopt, std::move(levels), std::move(colors), render::Extend::Both};
}

}  // namespace

std::optional<HrrrWindowedProduct> windowed_product_at(std::size_t index) noexcept {
  // The range is checked before the cast, so an index from outside cannot become a product that
  // does not exist.
  if (index >= WINDOWED_PRODUCT_COUNT) return std::nullopt;
  return static_cast<HrrrWindowedProduct>(index);
}

std::size_t windowed_product_index(HrrrWindowedProduct p) noexcept { return index_of(p); }

std::optional<TwoMetreFactors> two_metre_factors(HrrrWindowedProduct p) noexcept {
  const std::size_t i = index_of(p);
  if (i < 13 || i >= WINDOWED_PRODUCT_COUNT) return std::nullopt;
  // The span changes fastest, then the statistic, then the variable. Index 33 gives k = 20:
  // variable 2, statistic (20 / 3) % 3 = 0 and span 2, which is the slug "2m_dewpoint_0_48h_max".
  const std::size_t k = i - 13;
  return TwoMetreFactors{static_cast<WindowedVariable>(k / 9), static_cast<WindowedStatistic>((k / 3) % 3),
                         static_cast<WindowedSpan>(k % 3)};
}

std::string windowed_product_slug(HrrrWindowedProduct p) {
  const std::size_t i = index_of(p);
  if (i < kFirstRows.size()) return std::string(kFirstRows[i].slug);
  const auto f = two_metre_factors(p);
  if (!f) return {};
  // The span comes before the statistic in the slug, unlike their order in the index.
  return fmt::format("2m_{}_{}h_{}", kVarSlug[static_cast<std::size_t>(f->variable)],
                     kSpanSlug[static_cast<std::size_t>(f->span)], kStatSlug[static_cast<std::size_t>(f->statistic)]);
}

std::string windowed_product_title(HrrrWindowedProduct p) {
  const std::size_t i = index_of(p);
  if (i < kFirstRows.size()) return std::string(kFirstRows[i].title);
  const auto f = two_metre_factors(p);
  if (!f) return {};
  const std::string_view var = kVarTitle[static_cast<std::size_t>(f->variable)];
  const std::string_view span = kSpanTitle[static_cast<std::size_t>(f->span)];
  // The range has its own wording: "2 m Temperature Range (0-24 h)" against "2 m Temperature (0-24
  // h max)".
  if (f->statistic == WindowedStatistic::Range) return fmt::format("2 m {} Range ({} h)", var, span);
  return fmt::format("2 m {} ({} h {})", var, span, kStatSlug[static_cast<std::size_t>(f->statistic)]);
}

std::optional<HrrrWindowedProduct> windowed_product_from_slug(std::string_view slug) noexcept {
  // Compares against the generated slugs, so the lookup cannot drift from windowed_product_slug.
  // The match is exact, and an unknown slug gives none.
  for (std::size_t i = 0; i < WINDOWED_PRODUCT_COUNT; ++i) {
    const auto p = static_cast<HrrrWindowedProduct>(i);
    if (windowed_product_slug(p) == slug) return p;
  }
  return std::nullopt;
}

std::vector<FieldSelector> windowed_input_selectors(HrrrWindowedProduct p) {
  const std::size_t i = index_of(p);
  // The bounds build on each other: each test relies on the ones before it having returned, so
  // their order must stay.
  if (i <= 4) return {FieldSelector::surface(CanonicalField::TotalPrecipitation)};
  if (i <= 7) return {FieldSelector{CanonicalField::UpdraftHelicity, VerticalSelector::layer_agl(2000, 5000), {}}};
  if (i <= 12) return {FieldSelector::height_agl(CanonicalField::WindSpeed, 10)};
  const auto f = two_metre_factors(p);
  if (!f) return {};
  switch (f->variable) {
    case WindowedVariable::Temperature:
      return {FieldSelector::height_agl(CanonicalField::Temperature, 2)};
    case WindowedVariable::RelativeHumidity:
      return {FieldSelector::height_agl(CanonicalField::RelativeHumidity, 2)};
    case WindowedVariable::Dewpoint:
      return {FieldSelector::height_agl(CanonicalField::Dewpoint, 2)};
    case WindowedVariable::VaporPressureDeficit:
      // The deficit is the one product with two inputs, temperature first and relative humidity
      // second.
      return {FieldSelector::height_agl(CanonicalField::Temperature, 2),
              FieldSelector::height_agl(CanonicalField::RelativeHumidity, 2)};
  }
  return {};
}

render::ColorScaleSource windowed_color_scale(HrrrWindowedProduct p) {
  const std::size_t i = index_of(p);
  if (i <= 4) return precip_color_scale();
  if (i <= 7) return render::NamedScale::Uh;
  if (i <= 12) return wind_scale();
  const auto f = two_metre_factors(p);
  if (!f) return render::ColorScale{};
  const bool range = f->statistic == WindowedStatistic::Range;
  switch (f->variable) {
    case WindowedVariable::Temperature:
      return range ? range_color_scale() : temperature_scale();
    case WindowedVariable::RelativeHumidity:
      // A humidity range cannot fall below 0, so its scale is extended at the top only.
      return humidity_scale(range ? render::Extend::Max : render::Extend::Both);
    case WindowedVariable::Dewpoint:
      return range ? range_color_scale() : dewpoint_scale();
    case WindowedVariable::VaporPressureDeficit:
      // The range levels run from 0 to 32 and those of the maximum and minimum from 0 to 42, both
      // in steps of 2.
      return render::ColorScale{std::nullopt, range ? generated_levels(0.0, 2.0, 17) : generated_levels(0.0, 2.0, 22),
                                vpd_colors(), render::Extend::Max};
  }
  return render::ColorScale{};
}

std::uint8_t windowed_chrome_variant(HrrrWindowedProduct p) noexcept { return is_uh(p) ? 3 : 0; }

std::optional<std::pair<std::uint16_t, std::uint16_t>> windowed_fixed_window(HrrrWindowedProduct p) noexcept {
  // Only the two-metre products have a fixed window. The wind products with a span in their slug
  // get none here, and their label comes from the hours.
  const auto f = two_metre_factors(p);
  if (!f) return std::nullopt;
  switch (f->span) {
    case WindowedSpan::Hours0To24:
      return std::pair<std::uint16_t, std::uint16_t>{1, 24};
    case WindowedSpan::Hours24To48:
      // Starts at 25 because hour 24 belongs to the first window, so the two halves share no hour
      // and together cover 1 to 48.
      return std::pair<std::uint16_t, std::uint16_t>{25, 48};
    case WindowedSpan::Hours0To48:
      return std::pair<std::uint16_t, std::uint16_t>{1, 48};
  }
  return std::nullopt;
}

std::string windowed_hour_label(HrrrWindowedProduct p, const std::vector<std::uint16_t>& hours, WindowDescriptor window,
                                std::uint16_t forecast_hour) {
  // A fixed window wins over the hours passed in, so the label names the whole window even if
  // fewer hours are given.
  if (const auto w = windowed_fixed_window(p)) return fmt::format("F{:03}-F{:03}", w->first, w->second);
  if (hours.empty()) return fmt::format("F{:03}", forecast_hour);
  if (hours.size() == 1) {
    // A single hour may hold a value accumulated over several hours; the label then shows the span
    // it covers. A window that is unknown or shorter than 2 hours is labelled as one hour.
    if (window.known && window.hours >= 2) {
      const std::uint32_t next = forecast_hour == 65535 ? 65535u : forecast_hour + 1u;
      // The start is the first hour inside the window: hour 12 with a 6-hour window gives 13 - 6 =
      // 7, so "F007-F012". The comparison keeps the unsigned subtraction from wrapping, and hour 3
      // with the same window starts at 0.
      const std::uint32_t start = next > window.hours ? next - window.hours : 0u;
      return fmt::format("F{:03}-F{:03}", start, forecast_hour);
    }
    return fmt::format("F{:03}", hours.front());
  }
  if (hours.front() == hours.back()) return fmt::format("F{:03}", hours.back());
  // Uses the first and last entries, not the smallest and largest, so the hours must arrive in
  // ascending order.
  return fmt::format("F{:03}-F{:03}", hours.front(), hours.back());
}

std::string windowed_file_name(const WindowedRenderRequest& req, std::uint8_t cycle_hour, HrrrWindowedProduct p) {
  // The index is checked before the cast, and one out of range yields "unknown" in the file name
  // instead of failing.
  std::string model = req.model_index < kModelIdCount
                          ? std::string(model_id_text(static_cast<ModelId>(req.model_index)))
                          : std::string("unknown");
  for (char& c : model)
    if (c == '-') c = '_';
  // The forecast hour is padded to three digits but the cycle hour is not, so cycle 6 and hour 12
  // give "6z_f012". Hyphens are replaced in the model name alone; the date and domain go in as
  // given.
  return fmt::format("skarvel_{}_{}_{}z_f{:03}_{}_{}.png", model, req.cycle_date, cycle_hour, req.forecast_hour,
                     req.domain_slug, windowed_product_slug(p));
}

}  // namespace skarvel::products
