// Render themes: the strict theme file, its resolution into a RenderTheme,
// the built-in themes, installation into the process theme and the lookups
// a render makes in it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/request/request.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

// ---------------------------------------------------------------- the file
// Every member is optional; null means absent. Lists and maps are empty when
// absent and refuse null.

struct SurfaceSpec {
  std::optional<std::string> canvas, map, ocean, land, lake;
  friend bool operator==(const SurfaceSpec&, const SurfaceSpec&) = default;
};
struct InkSpec {
  std::optional<std::string> primary, secondary, muted, subtle, halo, highlight, attention, contour;
  friend bool operator==(const InkSpec&, const InkSpec&) = default;
};
struct GridSpec {
  std::optional<std::string> color;
  std::optional<float> alpha;
  std::optional<std::string> frame, hairline;
  friend bool operator==(const GridSpec&, const GridSpec&) = default;
};
struct LineworkSpec {
  std::optional<std::string> coast, state, international, county, lake;
  std::optional<bool> county_visible;
  friend bool operator==(const LineworkSpec&, const LineworkSpec&) = default;
};
struct ColorbarSpec {
  std::optional<std::string> frame, divider, tick, label;
  friend bool operator==(const ColorbarSpec&, const ColorbarSpec&) = default;
};
struct FontSpec {
  std::optional<std::string> regular, bold;
  std::vector<std::string> stack, mono_stack;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};
struct TextSpec {
  std::optional<float> title_size, label_size;
  std::optional<std::string> source_label;
  friend bool operator==(const TextSpec&, const TextSpec&) = default;
};
struct ColormapSpec {
  std::vector<std::string> sequential, diverging;
  // Ordered by key bytes; a key repeated in the file keeps its last list.
  std::map<std::string, std::vector<std::string>> products;
  friend bool operator==(const ColormapSpec&, const ColormapSpec&) = default;
};
struct MeshSpec {
  std::optional<std::string> edge;
  std::optional<float> edge_width;
  std::optional<bool> edges;
  std::optional<std::string> empty;
  friend bool operator==(const MeshSpec&, const MeshSpec&) = default;
};
struct FooterSpec {
  std::optional<std::uint32_t> height;
  std::optional<std::string> background, rule, logo;
  std::optional<std::uint32_t> logo_height;
  std::optional<std::string> title, caption, title_ink, ink;
  friend bool operator==(const FooterSpec&, const FooterSpec&) = default;
};

struct RenderThemeFile {
  std::optional<std::string> name;
  std::optional<SurfaceSpec> surface;
  std::optional<InkSpec> ink;
  std::optional<GridSpec> grid;
  std::optional<LineworkSpec> linework;
  std::optional<ColorbarSpec> colorbar;
  std::optional<FontSpec> fonts;
  std::optional<TextSpec> text;
  std::optional<ColormapSpec> colormaps;
  std::optional<MeshSpec> mesh;
  std::optional<FooterSpec> footer;
  friend bool operator==(const RenderThemeFile&, const RenderThemeFile&) = default;
};

const json::Record<SurfaceSpec>& json_record(json::Tag<SurfaceSpec>);
const json::Record<InkSpec>& json_record(json::Tag<InkSpec>);
const json::Record<GridSpec>& json_record(json::Tag<GridSpec>);
const json::Record<LineworkSpec>& json_record(json::Tag<LineworkSpec>);
const json::Record<ColorbarSpec>& json_record(json::Tag<ColorbarSpec>);
const json::Record<FontSpec>& json_record(json::Tag<FontSpec>);
const json::Record<TextSpec>& json_record(json::Tag<TextSpec>);
const json::Record<ColormapSpec>& json_record(json::Tag<ColormapSpec>);
const json::Record<MeshSpec>& json_record(json::Tag<MeshSpec>);
const json::Record<FooterSpec>& json_record(json::Tag<FooterSpec>);
const json::Record<RenderThemeFile>& json_record(json::Tag<RenderThemeFile>);

// The section readers of the theme document, each at the section's value:
// none for null, else the section's record read strictly, or the error.
std::expected<std::optional<SurfaceSpec>, json::Error> deserialize_surface_spec(json::Reader& r);
std::expected<std::optional<InkSpec>, json::Error> deserialize_ink_spec(json::Reader& r);
std::expected<std::optional<ColormapSpec>, json::Error> deserialize_colormap_spec(json::Reader& r);
std::expected<std::optional<MeshSpec>, json::Error> deserialize_mesh_spec(json::Reader& r);
std::expected<std::optional<FooterSpec>, json::Error> deserialize_footer_spec(json::Reader& r);
std::expected<std::optional<ColorbarSpec>, json::Error> deserialize_colorbar_spec(json::Reader& r);

// The largest theme file read.
inline constexpr std::uint64_t THEME_FILE_MAX_BYTES = 16u * 1024u * 1024u;

// Reads a whole theme document strictly; failures read "theme JSON: ..."
// and end with the line and column where reading stopped.
std::expected<RenderThemeFile, std::string> parse_theme_json(std::string_view text);

// ---------------------------------------------------------------- resolved

struct ThemeFooter {
  std::string title;
  std::string caption;
  std::optional<std::filesystem::path> logo;
  std::uint32_t height = 64;
  Rgba background;
  std::uint32_t logo_height = 36;
  Rgba title_ink;
  Rgba ink;
  std::optional<Rgba> rule;
  friend bool operator==(const ThemeFooter&, const ThemeFooter&) = default;
};

struct RenderTheme {
  std::string name;
  std::optional<std::filesystem::path> source_path;
  std::optional<Rgba> canvas, map, primary, secondary, highlight, attention, grid, hairline;
  std::optional<Rgba> colorbar_frame, colorbar_divider, colorbar_tick, colorbar_label;
  ThemeMapStyle map_style;
  Rgba mesh_edge = {0x3c, 0x3c, 0x3c, 255};
  std::uint16_t mesh_edge_width = 1000;
  Rgba mesh_empty = {0xe7, 0xe7, 0xe7, 255};
  bool mesh_edges = true;
  std::vector<Rgba> sequential;
  std::vector<Rgba> diverging;
  std::map<std::string, std::vector<Rgba>> products;
  std::optional<std::string> source_label;
  std::vector<std::string> font_stack;
  std::vector<std::string> mono_font_stack;
  std::optional<std::filesystem::path> regular_font;
  std::optional<std::filesystem::path> bold_font;
  std::optional<ThemeFooter> footer;
  friend bool operator==(const RenderTheme&, const RenderTheme&) = default;
};

inline constexpr std::string_view DEFAULT_FOOTER_CAPTION = "valid {valid_time} | {mesh_or_grid} | {leg} | {note}";

std::expected<RenderTheme, std::string> parse_theme_arg(std::string_view value);
std::optional<RenderTheme> builtin_theme(std::string_view name);
RenderTheme default_theme_settings();
RenderTheme builtin_dark_theme();
// The dark theme as a theme file record.
RenderThemeFile dark_theme_file();
std::expected<RenderTheme, std::string> load_theme_file(const std::filesystem::path& path);
std::expected<RenderThemeFile, std::string> read_theme_file(const std::filesystem::path& path);
std::expected<RenderTheme, std::string> resolve_theme(const RenderThemeFile& file,
                                                      const std::optional<std::filesystem::path>& base_folder);
std::expected<std::optional<Rgba>, std::string> parse_optional_theme_colour(std::string_view key,
                                                                            const std::optional<std::string>& value);
std::expected<void, std::string> check_footer_template(std::string_view key, std::string_view tmpl);
std::filesystem::path resolve_theme_path(const std::optional<std::filesystem::path>& base_folder,
                                         const std::string& path);

std::optional<ColorScale> theme_colormap_override(const RenderTheme& theme, std::string_view product_key,
                                                  const ColorScaleSource& scale);
std::vector<Rgba> theme_product_colormap(const std::vector<Rgba>& colours, std::uint64_t count);
std::optional<std::string> theme_source_label_override(const RenderTheme& theme, std::optional<std::string> label);

// ---------------------------------------------------------------- process state
// Set-once cells: filled once, then read without a lock. Threads asking for
// a cell that is being filled wait for it.

struct ThemeFontPaths {
  std::optional<std::filesystem::path> regular;
  std::optional<std::filesystem::path> bold;
};

// Offers the theme's fonts, then stores the theme when the cell is empty.
// With a theme installed, the same name and equal contents succeed; anything
// else fails and leaves the installed theme in place.
std::expected<void, std::string> install_theme(RenderTheme theme);
void install_theme_fonts(const RenderTheme& theme);
// The process theme, filled once from SKARVEL_THEME when nothing was
// installed (a bad value prints one THEME_ERROR line and uses the default).
const RenderTheme& installed_theme();
// The font paths when the cell is filled; never waits.
const ThemeFontPaths* installed_theme_font_paths();
// The placeholder colour map: one transparent colour on [0, 1].
const DiscreteColormap& placeholder_colormap();

// Copies the theme onto the chrome metrics of one plot style.
void apply_theme_to_chrome(ChromeMetrics& m, const RenderTheme& theme);

}  // namespace skarvel::render
