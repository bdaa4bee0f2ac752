// Windowed products: maps computed from several stored hours of one run
// (accumulated precipitation, hourly maxima of updraft helicity and 10 m
// wind, daily 2 m statistics), their catalogue, and the render of a batch
// of them to PNG files on a bounded set of worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/products/city_labels.hpp"
#include "skarvel/products/grid_crop.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/overlays.hpp"
#include "skarvel/products/timed_render.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

// The 49 windowed products, indexes 0 to 48.
enum class HrrrWindowedProduct : std::uint8_t {
  Qpf1h,
  Qpf6h,
  Qpf12h,
  Qpf24h,
  QpfTotal,
  Uh2to5km1hMax,
  Uh2to5km3hMax,
  Uh2to5kmRunMax,
  Wind10m1hMax,
  Wind10mRunMax,
  Wind10m0To24hMax,
  Wind10m24To48hMax,
  Wind10m0To48hMax,
  // 13 + 9 v + 3 s + w for variable v (temp, rh, dewpoint, vpd), statistic
  // s (max, min, range) and window w (0-24, 24-48, 0-48).
  TwoMetreFirst = 13,
  TwoMetreLast = 48,
};
inline constexpr std::size_t WINDOWED_PRODUCT_COUNT = 49;

enum class WindowedVariable : std::uint8_t { Temperature, RelativeHumidity, Dewpoint, VaporPressureDeficit };
enum class WindowedStatistic : std::uint8_t { Max, Min, Range };
enum class WindowedSpan : std::uint8_t { Hours0To24, Hours24To48, Hours0To48 };

struct TwoMetreFactors {
  WindowedVariable variable = WindowedVariable::Temperature;
  WindowedStatistic statistic = WindowedStatistic::Max;
  WindowedSpan span = WindowedSpan::Hours0To24;
};

// The product of an index 0 .. 48; none above.
std::optional<HrrrWindowedProduct> windowed_product_at(std::size_t index) noexcept;
std::size_t windowed_product_index(HrrrWindowedProduct p) noexcept;
// Exact bytes, no trimming or case folding.
std::optional<HrrrWindowedProduct> windowed_product_from_slug(std::string_view slug) noexcept;
std::string windowed_product_slug(HrrrWindowedProduct p);
std::string windowed_product_title(HrrrWindowedProduct p);
// The stored fields a product reads: one, or two (2 m temperature, then 2 m
// relative humidity) for vapour pressure deficit.
std::vector<FieldSelector> windowed_input_selectors(HrrrWindowedProduct p);
// The colour scale: explicit levels and colours, or a named palette.
render::ColorScaleSource windowed_color_scale(HrrrWindowedProduct p);
// 3 for the updraft-helicity products, 0 for all others.
std::uint8_t windowed_chrome_variant(HrrrWindowedProduct p) noexcept;
// The factors of a 2 m product; none for indexes 0 .. 12.
std::optional<TwoMetreFactors> two_metre_factors(HrrrWindowedProduct p) noexcept;
// The fixed forecast-hour window of a 2 m product (1-24, 25-48, 1-48).
std::optional<std::pair<std::uint16_t, std::uint16_t>> windowed_fixed_window(HrrrWindowedProduct p) noexcept;

// Whether the trailing window length is known, and that length in hours.
struct WindowDescriptor {
  bool known = false;
  std::uint16_t hours = 0;
  friend bool operator==(const WindowDescriptor&, const WindowDescriptor&) = default;
};

// "F001-F024" for the 2 m products; otherwise from the contributing hours
// and the window at forecast hour fh.
std::string windowed_hour_label(HrrrWindowedProduct p, const std::vector<std::uint16_t>& hours, WindowDescriptor window,
                                std::uint16_t forecast_hour);

// The panel title: "{title} ({label})" when the trimmed label is not empty,
// then the title suffix of the environment.
std::string windowed_panel_title(const std::string& title, const std::optional<std::string>& title_label);
// The run-time label of the hour label, with " | {note}" when a note is given.
std::string windowed_left_subtitle(std::uint8_t model_index, const std::string& cycle_date, std::uint8_t cycle_hour,
                                   std::uint16_t forecast_hour, const std::string& hour_label,
                                   const std::optional<std::string>& note);

// Values a batch renderer computed over the stored hours for one product.
struct WindowedField {
  std::string slug;
  std::string units;
  std::vector<double> values;
  std::vector<std::uint16_t> hours;
  std::string source_note;
  WindowDescriptor window;
};

struct WindowedRenderRequest {
  std::string cycle_date;
  std::string domain_slug;
  GeoBounds bounds;
  std::filesystem::path output_dir;
  std::filesystem::path extra_dir;
  bool create_extra_dir = false;
  std::optional<CityLabelOptions> city_labels;
  // Drawn on every panel as on the direct maps.
  std::optional<MapOverlays> overlays;
  std::optional<PanelAnnotations> annotations;
  std::optional<std::string> subtitle_note;
  std::optional<std::string> source_label;
  std::optional<std::string> title_label;
  std::uint32_t width = 1200;
  std::uint32_t height = 900;
  std::uint16_t forecast_hour = 0;
  std::uint8_t png_encoding = 0;
  std::uint8_t source_index = 0;
  std::uint8_t model_index = 0;
};

// "skarvel_{model}_{date}_{hour}z_f{fh:03}_{domain}_{slug}.png", the model
// name with '-' as '_'; an index outside the model list names "unknown".
std::string windowed_file_name(const WindowedRenderRequest& req, std::uint8_t cycle_hour, HrrrWindowedProduct p);

struct WindowedPanelJob {
  render::ColorScaleSource color_scale;
  GridField2D field;
  std::string title;
  std::string source_note;
  std::vector<std::uint16_t> hours;
  WindowDescriptor window;
  HrrrWindowedProduct product = HrrrWindowedProduct::Qpf1h;
  std::size_t position = 0;
};

// Read by every worker of one call.
struct WindowedShared {
  const WindowedRenderRequest* request = nullptr;
  std::uint8_t cycle_hour = 0;
  std::optional<CropWindow> crop;
  std::size_t full_nx = 0;
  LatLonGrid grid;  // the cropped grid when crop is set
  ProjectedMapFrame frame;
  render::ResolvedProjection projection;
  std::optional<GridProjection> input_projection;
};

struct WindowedPanelOutput {
  std::filesystem::path png_path;
  std::uint64_t render_ms = 0;
  std::string source_note;
  std::vector<std::uint16_t> hours;
  WindowDescriptor window;
  TimedMapRender render;
  HrrrWindowedProduct product = HrrrWindowedProduct::Qpf1h;
  std::size_t position = 0;
};

// The windowed lane has one kind of failure; its display text says which
// step failed.
enum class WindowedErrorKind : std::uint8_t { Failed };

struct WindowedError {
  WindowedErrorKind kind = WindowedErrorKind::Failed;
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

// One job to one PNG (written through a temporary file; nothing is left
// under the name when the render fails).
std::expected<WindowedPanelOutput, WindowedError> render_windowed_panel(const WindowedPanelJob& job,
                                                                        const WindowedShared& shared);

// SKARVEL_DOMAIN_CROP_PAD_CELLS: an optional "+" and digits, 0 allowed;
// anything else gives 6.
std::size_t windowed_crop_pad_from_env();
// SKARVEL_RENDER_THREADS, read untrimmed: an optional "+" and digits giving
// a positive count; anything else gives half the logical processors, at
// least 1.
std::size_t windowed_thread_cap_from_env();
std::size_t windowed_thread_cap(std::optional<std::string_view> value, std::size_t processors) noexcept;

// Renders each field's panel on a worker thread of its own, at most
// windowed_thread_cap_from_env() at once; a panel whose thread cannot be
// started (a process or memory limit) is rendered on the calling thread in
// its turn.
std::expected<std::vector<WindowedPanelOutput>, WindowedError> render_windowed_product(
    const WindowedRenderRequest& request, std::uint8_t cycle_hour, const LatLonGrid& grid,
    const std::optional<GridProjection>& projection, const std::vector<WindowedField>& fields);

}  // namespace skarvel::products
