// Theme choice, loading and resolution, the built-in themes and the
// lookups a render makes in a theme.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "skarvel_render/theme/theme.hpp"
#include "skarvel_render/color/weather.hpp"
#include "base/result.hpp"

namespace skarvel::render {

namespace {

using Fail = std::unexpected<std::string>;

// Bytes outside A-Z stay as they are, so multi-byte UTF-8 characters are not damaged.
std::string theme_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string f32_text(float v) { return base::num::display_float(v); }

// The clamp comes before the cast because converting an out-of-range double to an integer is
// undefined. Halves round away from zero: 127.5 becomes 128.
std::uint8_t round_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// A positive finite factor clamped to 0.5-3.0 in thousandths; 1000 otherwise.
std::uint16_t text_scale(std::optional<float> v) {
  // Zero and negative factors count as unset, not as very small: 0 gives 1000, while 0.2 is
  // clamped to 0.5 and gives 500.
  if (!v || !std::isfinite(*v) || !(*v > 0.0f)) return 1000;
  const double f = std::clamp(static_cast<double>(*v), 0.5, 3.0);
  return static_cast<std::uint16_t>(std::round(f * 1000.0));
}

// Stops at the first bad entry and names it by its zero-based index, as in
// "colormaps.sequential[2]: ...".
std::expected<std::vector<Rgba>, std::string> parse_colour_list(std::string_view label,
                                                                const std::vector<std::string>& texts) {
  std::vector<Rgba> out;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto c = parse_hex_colour(texts[i]);
    if (!c) return Fail(std::string(label) + "[" + std::to_string(i) + "]: " + c.error());
    out.push_back(*c);
  }
  return out;
}

// Gives a missing section the look of one with nothing set, so resolve_theme needs no test per
// section. The result refers either to a static or into v, so v must outlive it.
template <class T>
const T& or_empty(const std::optional<T>& v) {
  static const T empty{};
  return v ? *v : empty;
}

}  // namespace

// Keeps three outcomes apart: an absent value succeeds with an empty optional, a valid one yields
// the colour, and a malformed one fails with the key in front of the message.
std::expected<std::optional<Rgba>, std::string> parse_optional_theme_colour(std::string_view key,
                                                                            const std::optional<std::string>& value) {
  if (!value) return std::optional<Rgba>{};
  auto c = parse_hex_colour(*value);
  if (!c) return Fail(std::string(key) + ": " + c.error());
  return std::optional<Rgba>{*c};
}

// Walks from one opening brace to the next and compares the text up to the closing brace exactly,
// so "{ leg }" with spaces is refused. There is no escape for a literal opening brace. A closing
// brace on its own passes as ordinary text.
std::expected<void, std::string> check_footer_template(std::string_view key, std::string_view tmpl) {
  static constexpr std::string_view kFields[] = {"product_title", "valid_time", "mesh_or_grid", "leg", "note"};
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = tmpl.find('{', pos);
    if (open == std::string_view::npos) return {};
    const std::size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      return Fail(std::string(key) + ": '" + std::string(tmpl) + "' opens a { that is never closed");
    }
    const std::string_view name = tmpl.substr(open + 1, close - open - 1);
    if (std::find(std::begin(kFields), std::end(kFields), name) == std::end(kFields)) {
      return Fail(std::string(key) + ": '{" + std::string(name) +
                  "}' is not a footer field; the fields are product_title, valid_time, mesh_or_grid, leg, note");
    }
    pos = close + 1;
  }
}

// Only a relative path with a non-empty base is joined: "/themes" and "fonts/a.ttf" give
// "/themes/fonts/a.ttf". In the other cases the path is returned unchanged, and a relative one
// then depends on the working directory.
std::filesystem::path resolve_theme_path(const std::optional<std::filesystem::path>& base_folder,
                                         const std::string& path) {
  std::filesystem::path p(path);
  if (!base_folder || base_folder->empty() || p.is_absolute()) return p;
  return *base_folder / p;
}

// Turns the strings of a theme file into a complete RenderTheme or returns the first error met.
// The numbered steps matter in two ways: later ones fall back on colours settled by earlier ones,
// and their order decides which error is reported when a file has several. Referenced logo and
// font files are not opened here.
std::expected<RenderTheme, std::string> resolve_theme(const RenderThemeFile& file,
                                                      const std::optional<std::filesystem::path>& base_folder) {
  // These references point into file or at a shared empty section, so both stay readable for the
  // whole function.
  const SurfaceSpec& surface = or_empty(file.surface);
  const InkSpec& ink = or_empty(file.ink);
  const GridSpec& grid = or_empty(file.grid);
  const LineworkSpec& linework = or_empty(file.linework);
  const ColorbarSpec& colorbar = or_empty(file.colorbar);
  const FontSpec& fonts = or_empty(file.fonts);
  const TextSpec& text = or_empty(file.text);
  const ColormapSpec& colormaps = or_empty(file.colormaps);

  RenderTheme t;

  // 1. source label
  if (text.source_label) {
    std::string label = base::utf8::trim(*text.source_label);
    // A label of only white space is an error, not the same as leaving the key out.
    if (label.empty()) return Fail("text.source_label must not be blank");
    t.source_label = std::move(label);
  }
  // 2-3. surfaces and inks
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> canvas, parse_optional_theme_colour("surface.canvas", surface.canvas));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> map, parse_optional_theme_colour("surface.map", surface.map));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> primary, parse_optional_theme_colour("ink.primary", ink.primary));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> secondary, parse_optional_theme_colour("ink.secondary", ink.secondary));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> muted, parse_optional_theme_colour("ink.muted", ink.muted));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> subtle, parse_optional_theme_colour("ink.subtle", ink.subtle));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> halo, parse_optional_theme_colour("ink.halo", ink.halo));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> highlight, parse_optional_theme_colour("ink.highlight", ink.highlight));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> attention, parse_optional_theme_colour("ink.attention", ink.attention));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> contour, parse_optional_theme_colour("ink.contour", ink.contour));
  // The order of these lines carries a colour down the chain: with only ink.primary set, secondary
  // takes it, then muted, then subtle. Filling muted before secondary would leave it empty in that
  // case.
  if (!secondary) secondary = primary;
  if (!muted) muted = secondary;
  if (!subtle) subtle = muted;
  // The halo follows the canvas, not an ink. Highlight and attention have no fallback and may stay
  // unset.
  if (!halo) halo = canvas;
  if (!contour) contour = primary;
  // 4-6. grid
  const float alpha = grid.alpha.value_or(1.0f);
  // Checked even when no grid.color is given. The finite test is needed because a NaN would pass
  // both comparisons.
  if (!std::isfinite(alpha) || alpha < 0.0f || alpha > 1.0f) {
    return Fail("grid.alpha " + f32_text(alpha) + " is not within 0.0-1.0");
  }
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> grid_color, parse_optional_theme_colour("grid.color", grid.color));
  // Scales the alpha the colour already has: grid.alpha 0.5 on an opaque colour gives 127.5,
  // stored as 128.
  if (grid_color) grid_color->a = round_byte(static_cast<double>(alpha) * static_cast<double>(grid_color->a));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> frame, parse_optional_theme_colour("grid.frame", grid.frame));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> hairline, parse_optional_theme_colour("grid.hairline", grid.hairline));
  // The frame and hairline fallbacks come after the scaling, so they inherit the faded grid
  // colour. Only the frame goes on to the muted ink; the hairline stays unset without a grid
  // colour.
  if (!frame) frame = grid_color ? grid_color : muted;
  if (!hairline) hairline = grid_color;
  // 7-8. basemap fills and linework
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> ocean, parse_optional_theme_colour("surface.ocean", surface.ocean));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> land, parse_optional_theme_colour("surface.land", surface.land));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> lake, parse_optional_theme_colour("surface.lake", surface.lake));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> coast, parse_optional_theme_colour("linework.coast", linework.coast));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> state, parse_optional_theme_colour("linework.state", linework.state));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> international,
                          parse_optional_theme_colour("linework.international", linework.international));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> county, parse_optional_theme_colour("linework.county", linework.county));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> lake_line, parse_optional_theme_colour("linework.lake", linework.lake));
  ThemeMapStyle& ms = t.map_style;
  // Copied as an optional, so a theme that says nothing about counties stays distinguishable from
  // one that turns them on or off.
  ms.county_visible = linework.county_visible;
  // The three fills have no fallback, unlike the lines below.
  ms.ocean = ocean;
  ms.land = land;
  ms.lake = lake;
  ms.coast = coast ? coast : muted;
  ms.state = state ? state : muted;
  ms.international = international ? international : muted;
  // Counties fall back to the subtle ink where the other lines take the muted one. If that ink is
  // unset too, the line colour stays unset.
  ms.county = county ? county : subtle;
  ms.lake_line = lake_line ? lake_line : muted;
  ms.frame = frame;
  ms.contour = contour;
  ms.halo = halo;
  // 9. text scales
  ms.title_scale = text_scale(text.title_size);
  // The styled test that follows compares the whole map style with a default one, so the fields of
  // ms have to be filled before it.
  ms.label_scale = text_scale(text.label_size);
  // 10. styled
  ms.styled = !(ms == ThemeMapStyle{}) || canvas.has_value() || primary.has_value();
  // 11-13. colormaps
  for (const auto& [key, texts] : colormaps.products) {
    const std::string label = "colormaps.products." + key;
    auto colours = parse_colour_list(label, texts);
    if (!colours) return Fail(std::move(colours.error()));
    // Unlike the two lists below, a product entry may not be empty, because its presence alone
    // makes theme_colormap_override replace the product's colours.
    if (colours->size() < 2) return Fail(label + ": a colormap needs at least two colours");
    t.products.emplace(key, std::move(*colours));
  }
  // The third tuple element is a reference into t, so assigning to out stores the list in the
  // theme although the binding itself is const.
  for (const auto& [label, texts, out] :
       {std::tuple<std::string_view, const std::vector<std::string>&, std::vector<Rgba>&>{
            "colormaps.sequential", colormaps.sequential, t.sequential},
        std::tuple<std::string_view, const std::vector<std::string>&, std::vector<Rgba>&>{
            "colormaps.diverging", colormaps.diverging, t.diverging}}) {
    auto colours = parse_colour_list(label, texts);
    if (!colours) return Fail(std::move(colours.error()));
    // An empty list passes, since that is also how an omitted key arrives.
    if (colours->size() == 1) return Fail(std::string(label) + ": a colormap needs at least two colours");
    out = std::move(*colours);
  }
  // 14. mesh
  if (file.mesh) {
    const MeshSpec& mesh = *file.mesh;
    TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> edge, parse_optional_theme_colour("mesh.edge", mesh.edge));
    TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> empty, parse_optional_theme_colour("mesh.empty", mesh.empty));
    // Edge and empty colours replace the defaults of RenderTheme only when given.
    if (edge) t.mesh_edge = *edge;
    if (empty) t.mesh_empty = *empty;
    if (mesh.edge_width) {
      const float w = *mesh.edge_width;
      if (!std::isfinite(w) || w < 0.0f || w > 8.0f) {
        return Fail("mesh.edge_width " + f32_text(w) + " is not within 0.0-8.0 pixels");
      }
      // Stored in thousandths of a pixel: 1.5 becomes 1500, and the limit of 8 gives 8000, which
      // fits 16 bits.
      t.mesh_edge_width = static_cast<std::uint16_t>(std::round(static_cast<double>(w) * 1000.0));
    }
    // A mesh section that does not mention edges turns them on, even if the section is empty;
    // without a section the RenderTheme default stays.
    t.mesh_edges = mesh.edges.value_or(true);
  }
  // 15. footer
  if (file.footer) {
    // Only a theme with a footer section gets a footer; an empty section yields one made up of
    // defaults.
    const FooterSpec& fs = *file.footer;
    ThemeFooter f;
    f.height = fs.height.value_or(64);
    if (f.height < 16 || f.height > 512) {
      return Fail("footer.height " + std::to_string(f.height) + " is not within 16-512 pixels");
    }
    // The default leaves 28 pixels around the logo but does not go below 12: a 64-pixel strip
    // gives 36, 41 gives 13, and 40 or less gives 12. As the strip is at least 16 high, the
    // default passes the check below.
    f.logo_height = fs.logo_height.value_or(f.height >= 28 + 13 ? f.height - 28 : 12);
    if (f.logo_height < 1 || f.logo_height > f.height) {
      return Fail("footer.logo_height " + std::to_string(f.logo_height) + " does not fit a " +
                  std::to_string(f.height) + "-pixel strip");
    }
    f.title = fs.title.value_or("{product_title}");
    // Checked for the default text as well as for one from the file, so an unknown field fails at
    // load time and not during a render.
    if (auto e = check_footer_template("footer.title", f.title); !e) return Fail(std::move(e.error()));
    f.caption = fs.caption.value_or(std::string(DEFAULT_FOOTER_CAPTION));
    if (auto e = check_footer_template("footer.caption", f.caption); !e) return Fail(std::move(e.error()));
    TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> background,
                            parse_optional_theme_colour("footer.background", fs.background));
    TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> rule, parse_optional_theme_colour("footer.rule", fs.rule));
    // A relative logo path is taken from the base folder; whether the file exists is not checked
    // here.
    if (fs.logo) f.logo = resolve_theme_path(base_folder, *fs.logo);
    TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> title_ink,
                            parse_optional_theme_colour("footer.title_ink", fs.title_ink));
    TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> footer_ink, parse_optional_theme_colour("footer.ink", fs.ink));
    // Background and inks must end with a concrete colour, so their chains close with a constant.
    // The rule is optional and may stay unset when there is no hairline either.
    f.background = background ? *background : canvas ? *canvas : Rgba{255, 255, 255, 255};
    f.rule = rule ? rule : hairline;
    f.title_ink = title_ink ? *title_ink : primary ? *primary : Rgba{0, 0, 0, 255};
    f.ink = footer_ink ? *footer_ink : secondary ? *secondary : Rgba{0x55, 0x55, 0x55, 255};
    t.footer = std::move(f);
  }
  // 16. name
  t.name = file.name.value_or("default");
  // 17. colour bar
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> bar_frame, parse_optional_theme_colour("colorbar.frame", colorbar.frame));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> bar_divider,
                          parse_optional_theme_colour("colorbar.divider", colorbar.divider));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> bar_tick, parse_optional_theme_colour("colorbar.tick", colorbar.tick));
  TESSOR_ASSIGN_OR_RETURN(std::optional<Rgba> bar_label, parse_optional_theme_colour("colorbar.label", colorbar.label));
  // Uses the values after their own fallbacks, so a theme that sets only ink.primary also colours
  // the ticks and labels, by way of secondary.
  t.colorbar_frame = bar_frame ? bar_frame : frame;
  t.colorbar_divider = bar_divider ? bar_divider : hairline;
  t.colorbar_tick = bar_tick ? bar_tick : secondary;
  t.colorbar_label = bar_label ? bar_label : secondary;
  // 18. fonts
  if (fonts.regular) t.regular_font = resolve_theme_path(base_folder, *fonts.regular);
  if (fonts.bold) t.bold_font = resolve_theme_path(base_folder, *fonts.bold);
  // The stacks are copied as written and are not joined to the base folder.
  t.font_stack = fonts.stack;
  t.mono_font_stack = fonts.mono_stack;
#undef TRY_COLOUR

  t.canvas = canvas;
  // A canvas colour alone also colours the map area; the reverse does not hold.
  t.map = map ? map : canvas;
  t.primary = primary;
  t.secondary = secondary;
  t.highlight = highlight;
  t.attention = attention;
  t.grid = grid_color;
  t.hairline = hairline;
  return t;
}

// Does not go through resolve_theme: apart from the name, the members keep the defaults of
// RenderTheme.
RenderTheme default_theme_settings() {
  RenderTheme t;
  t.name = "default";
  return t;
}

// Built as a theme file, not as a finished theme, so it gets the same fallbacks as a user's file.
// It has no linework section, for example, so coasts and state lines take the muted ink and
// counties the subtle one.
RenderThemeFile dark_theme_file() {
  RenderThemeFile f;
  f.name = "dark";
  // Here and below the values are matched to members by declaration order. Nearly all are strings,
  // so reordering a struct's members would move colours to other roles without a compile error.
  f.surface = SurfaceSpec{"#000000", "#000000", "#14181c", "#000000", "#14181c"};
  f.ink = InkSpec{"#e6e9ec", "#a3abb3", "#7a848c", "#4f5a62", "#000000", "#9ad0e6", "#f2a35a", "#d8dde2"};
  f.grid = GridSpec{"#3a444c", 1.0f, "#5a656e", "#262d33"};
  f.colorbar = ColorbarSpec{"#5a656e", "#262d33", "#a3abb3", "#a3abb3"};
  f.colormaps = ColormapSpec{{"#2b333a", "#4a565f", "#6b7a85", "#8fa0ac", "#b5c6d2", "#dbeaf3"},
                             {"#f2a35a", "#c97a3c", "#8f5528", "#262d33", "#2f6d80", "#4d9bb4", "#9ad0e6"},
                             {}};
  f.mesh = MeshSpec{"#2a333a", 1.0f, true, "#12191c"};
  return f;
}

// Resolves the theme afresh on each call. The input is fixed in the code, so a failure means a
// wrong literal above, which no caller could repair; hence the abort.
RenderTheme builtin_dark_theme() {
  auto t = resolve_theme(dark_theme_file(), std::nullopt);
  if (!t) {
    std::fprintf(stderr, "the built-in dark theme parses: %s\n", t.error().c_str());
    std::abort();
  }
  return std::move(*t);
}

// Trims and ignores ASCII case, so " Dark " matches. The four other names give the same default
// settings. An empty result means only that the name is not built in, which lets parse_theme_arg
// go on to try it as a file.
std::optional<RenderTheme> builtin_theme(std::string_view name) {
  const std::string n = theme_ascii_lower(base::utf8::trim(name));
  if (n == "dark") return builtin_dark_theme();
  if (n == "default" || n == "light" || n == "classic" || n == "none") return default_theme_settings();
  return std::nullopt;
}

std::expected<RenderThemeFile, std::string> read_theme_file(const std::filesystem::path& path) {
  const std::string shown = base::fs::display_path(path);
  auto bytes = base::fs::read_bounded_text(path, THEME_FILE_MAX_BYTES);
  if (!bytes) {
    int code = bytes.error().code;
    std::error_code ec;
    // A directory can surface as EINVAL from the read; the code is changed so that the message
    // says so. The overload with an error code keeps this extra check from throwing.
    if (code == EINVAL && std::filesystem::is_directory(path, ec)) code = EISDIR;
    return Fail("read theme " + shown + ": " + base::fs::os_error_text(code));
  }
  // Tested before parsing, so a wrong encoding is reported as such and not as a JSON error.
  if (!base::utf8::is_valid(*bytes)) return Fail("read theme " + shown + ": stream did not contain valid UTF-8");
  auto file = parse_theme_json(*bytes);
  // The path goes in front of the parser's own prefix, giving "<path>: theme JSON: ...".
  if (!file) return Fail(shown + ": " + file.error());
  return std::move(*file);
}

std::expected<RenderTheme, std::string> load_theme_file(const std::filesystem::path& path) {
  auto file = read_theme_file(path);
  if (!file) return Fail(std::move(file.error()));
  std::optional<std::filesystem::path> base;
  // Logo and font paths are relative to the theme file, not to the working directory. For a bare
  // "night.json" the parent is empty, which resolve_theme_path treats as no base.
  if (!path.empty() && path != path.root_path()) base = path.parent_path();
  auto theme = resolve_theme(*file, base);
  if (!theme) return Fail(base::fs::display_path(path) + ": " + theme.error());
  // Tests the file, not the theme, because resolve_theme has already put "default" in place of a
  // missing name. "night.json" then becomes "night"; an empty or non-UTF-8 stem becomes "theme".
  if (!file->name) {
    const std::string stem = path.filename().empty() ? std::string() : path.stem().native();
    theme->name = stem.empty() || !base::utf8::is_valid(stem) ? "theme" : stem;
  }
  theme->source_path = path;
  return theme;
}

// Built-in names win over files: with a file called "dark" in the working directory, "dark" still
// means the built-in theme, while "./dark" loads the file.
std::expected<RenderTheme, std::string> parse_theme_arg(std::string_view value) {
  const std::string v = base::utf8::trim(value);
  if (auto t = builtin_theme(v)) return std::move(*t);
  std::error_code ec;
  // With the error code this returns false instead of throwing, so a missing path, a directory or
  // an inaccessible one ends in the message below.
  if (!v.empty() && std::filesystem::is_regular_file(std::filesystem::path(v), ec)) {
    return load_theme_file(std::filesystem::path(v));
  }
  return Fail("unknown theme '" + v + "': not one of default, light, dark and not a readable JSON file");
}

// Returns count colours spread evenly over the given list, keeping both end colours when at least
// two are asked for. A count of 0 is treated as 1, and an empty list gives opaque black. The early
// returns also keep n - 1 and m - 2 below from being zero divided by or wrapping around.
std::vector<Rgba> theme_product_colormap(const std::vector<Rgba>& colours, std::uint64_t count) {
  const std::size_t n = count == 0 ? 1 : static_cast<std::size_t>(count);
  if (colours.empty()) return std::vector<Rgba>(n, Rgba{0, 0, 0, 255});
  if (colours.size() == 1 || n == 1) return std::vector<Rgba>(n, colours.front());
  const std::size_t m = colours.size();
  std::vector<Rgba> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Position along the list: 3 colours and a count of 5 give 0, 0.5, 1, 1.5 and 2.
    const double p = static_cast<double>(i) / static_cast<double>(n - 1) * static_cast<double>(m - 1);
    // The last position equals m - 1, which has no right neighbour. The limit makes it the end of
    // the last pair: for 3 colours, k is 1 and t is 1.
    const std::size_t k = std::min(static_cast<std::size_t>(p), m - 2);
    const double t = p - static_cast<double>(k);
    const Rgba a = colours[k];
    const Rgba b = colours[k + 1];
    const auto ch = [t](std::uint8_t x, std::uint8_t y) {
      // The difference is taken in doubles, so a falling channel does not wrap: from 200 to 100 at
      // t 0.25 gives 175.
      return round_byte(static_cast<double>(x) + (static_cast<double>(y) - static_cast<double>(x)) * t);
    };
    out.push_back({ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)});
  }
  return out;
}

// Replaces only the colours of the product's scale and leaves its other members as they were. The
// key must match exactly; without an entry the empty result tells the caller to keep its own
// scale.
std::optional<ColorScale> theme_colormap_override(const RenderTheme& theme, std::string_view product_key,
                                                  const ColorScaleSource& scale) {
  const auto it = theme.products.find(std::string(product_key));
  if (it == theme.products.end()) return std::nullopt;
  ColorScale base = std::holds_alternative<ColorScale>(scale) ? std::get<ColorScale>(scale)
                                                              : color_scale_for_palette(std::get<NamedScale>(scale));
  // Keeps the number of colours the scale had, with a minimum of 2, so a short theme list is
  // stretched to fit: 3 theme colours on a scale of 12 become 12.
  const std::uint64_t count = std::max<std::uint64_t>(base.colors.size(), 2);
  base.colors = theme_product_colormap(it->second, count);
  return base;
}

// Replaces a label but does not add one: if the caller has none, the result stays empty even when
// the theme defines a source label.
std::optional<std::string> theme_source_label_override(const RenderTheme& theme, std::optional<std::string> label) {
  if (theme.source_label && label) return *theme.source_label;
  return label;
}

}  // namespace skarvel::render
