/*
 * Checks the steps after parsing: resolve_theme turns a RenderThemeFile into a RenderTheme by
 * validating values, filling gaps from related colours and anchoring paths. Most cases go through
 * resolve_error, which wants the message, or resolved, which wants the theme. Later tests cover
 * the built-in themes, the loading of themes by name or from files in a temporary directory, and
 * the lookups a renderer makes on a finished theme. Scales and the mesh edge width come out as
 * integers in thousandths, so 1000 stands for 1.0.
 */
#include <gtest/gtest.h>

#include <limits>

#include "skarvel_render/theme/theme.hpp"
#include "skarvel_render/color/weather.hpp"
#include "test_support.hpp"

namespace skarvel::render {

namespace {
using testing::TempDir;

// Runs parsing and resolving in one go and returns whichever message comes first, or "OK". No base
// path is given, so paths inside the document would be left as written.
std::string resolve_error(std::string_view doc) {
  auto file = parse_theme_json(doc);
  if (!file) return file.error();
  auto t = resolve_theme(*file, std::nullopt);
  return t ? "OK" : t.error();
}

// For documents expected to resolve. If resolving fails, the expectation records the error and a
// default RenderTheme is returned, so the caller's remaining checks still run.
RenderTheme resolved(std::string_view doc, std::optional<std::filesystem::path> base = std::nullopt) {
  auto file = parse_theme_json(doc);
  EXPECT_TRUE(file) << doc;
  auto t = resolve_theme(*file, base);
  EXPECT_TRUE(t) << (t ? "" : t.error());
  return t ? *t : RenderTheme{};
}

// Meant for valid literals only, since the result is dereferenced without a check.
Rgba hex(std::string_view s) { return *parse_hex_colour(s); }
}  // namespace

// The expected colour form depends on the length of the text: seven characters are measured
// against #rrggbb, nine against #rrggbbaa, and other lengths get a message naming both. List
// positions count from 0. The logo must fit the strip actually in use, so without a height the
// limit quoted is the default of 64, and with a height of 40 a logo of 41 is refused.
TEST(ThemeResolve, EveryMessage) {
  const std::string fields = "; the fields are product_title, valid_time, mesh_or_grid, leg, note";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"text":{"source_label":"  "}})", "text.source_label must not be blank"},
      {R"({"text":{"source_label":""}})", "text.source_label must not be blank"},
      {R"({"surface":{"canvas":"#abc"}})", "surface.canvas: '#abc' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"surface":{"map":"#1e90fg"}})", "surface.map: '#1e90fg' is not a #rrggbb colour"},
      {R"({"ink":{"contour":"#1e90ff8g"}})", "ink.contour: '#1e90ff8g' is not a #rrggbbaa colour"},
      {R"({"grid":{"alpha":1.0001}})", "grid.alpha 1.0001 is not within 0.0-1.0"},
      {R"({"grid":{"alpha":-0.1}})", "grid.alpha -0.1 is not within 0.0-1.0"},
      {R"({"grid":{"alpha":1e60}})", "grid.alpha inf is not within 0.0-1.0"},
      {R"({"grid":{"alpha":1.5}})", "grid.alpha 1.5 is not within 0.0-1.0"},
      {R"({"grid":{"color":"x"}})", "grid.color: 'x' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"grid":{"hairline":"x"}})", "grid.hairline: 'x' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"surface":{"lake":"x"}})", "surface.lake: 'x' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"linework":{"international":"x"}})", "linework.international: 'x' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"colormaps":{"products":{"cape":["#000000","#00000g"]}}})",
       "colormaps.products.cape[1]: '#00000g' is not a #rrggbb colour"},
      {R"({"colormaps":{"products":{"cape":["#000000"]}}})",
       "colormaps.products.cape: a colormap needs at least two colours"},
      {R"({"colormaps":{"sequential":["#000000"]}})", "colormaps.sequential: a colormap needs at least two colours"},
      {R"({"colormaps":{"diverging":["#000000"]}})", "colormaps.diverging: a colormap needs at least two colours"},
      {R"({"colormaps":{"diverging":["#000000","y"]}})",
       "colormaps.diverging[1]: 'y' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"mesh":{"edge":"q"}})", "mesh.edge: 'q' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"mesh":{"edge_width":8.01}})", "mesh.edge_width 8.01 is not within 0.0-8.0 pixels"},
      {R"({"mesh":{"edge_width":-3.5}})", "mesh.edge_width -3.5 is not within 0.0-8.0 pixels"},
      {R"({"footer":{"height":15}})", "footer.height 15 is not within 16-512 pixels"},
      {R"({"footer":{"height":513}})", "footer.height 513 is not within 16-512 pixels"},
      {R"({"footer":{"logo_height":0}})", "footer.logo_height 0 does not fit a 64-pixel strip"},
      {R"({"footer":{"height":40,"logo_height":41}})", "footer.logo_height 41 does not fit a 40-pixel strip"},
      {R"({"footer":{"title":"{product_title} {run}"}})", "footer.title: '{run}' is not a footer field" + fields},
      {R"({"footer":{"title":"{}"}})", "footer.title: '{}' is not a footer field" + fields},
      {R"({"footer":{"caption":"a {leg} {note"}})", "footer.caption: 'a {leg} {note' opens a { that is never closed"},
      {R"({"footer":{"background":"z"}})", "footer.background: 'z' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"footer":{"ink":"z"}})", "footer.ink: 'z' is not a #rrggbb or #rrggbbaa colour"},
      {R"({"colorbar":{"label":"z"}})", "colorbar.label: 'z' is not a #rrggbb or #rrggbbaa colour"},
      // The first failing key wins, in resolution order.
      {R"({"colorbar":{"frame":"z"},"surface":{"canvas":"z"}})",
       "surface.canvas: 'z' is not a #rrggbb or #rrggbbaa colour"},
  };
  for (const auto& [doc, text] : cases) EXPECT_EQ(resolve_error(doc), text) << doc;
  // A closing brace without an opening one is plain text; only an opening brace starts a field and
  // must be closed.
  EXPECT_EQ(resolve_error(R"({"footer":{"title":"a } b"}})"), "OK");
  EXPECT_EQ(resolve_error(R"({"grid":{"alpha":0}})"), "OK");
  EXPECT_EQ(resolve_error(R"({"grid":{"alpha":1}})"), "OK");
  // An empty list passes although a list of one colour is refused.
  EXPECT_EQ(resolve_error(R"({"colormaps":{"sequential":[]}})"), "OK");
}

TEST(ThemeResolve, EmptyFileAndFallbacks) {
  const RenderTheme empty = resolved("{}");
  EXPECT_EQ(empty.name, "default");
  // Even an empty file counts as styled, unlike default_theme_settings, which leaves this flag
  // false.
  EXPECT_TRUE(empty.map_style.styled);
  EXPECT_EQ(empty.map_style.title_scale, 1000);
  EXPECT_EQ(empty.map_style.label_scale, 1000);
  EXPECT_EQ(empty.mesh_edge, hex("#3c3c3c"));
  EXPECT_EQ(empty.mesh_edge_width, 1000);
  EXPECT_FALSE(empty.footer);
  EXPECT_FALSE(empty.canvas);
  EXPECT_FALSE(empty.map_style.coast);

  // A canvas colour spreads to the surfaces drawn on it: the map, the halo around labels and the
  // footer background. Inks, grid and coast stay unset.
  const RenderTheme canvas = resolved(R"({"surface":{"canvas":"#101010"},"footer":{}})");
  EXPECT_EQ(canvas.map, hex("#101010"));
  EXPECT_EQ(canvas.map_style.halo, hex("#101010"));
  EXPECT_EQ(canvas.footer->background, hex("#101010"));
  EXPECT_FALSE(canvas.primary);
  EXPECT_FALSE(canvas.grid);
  EXPECT_FALSE(canvas.map_style.coast);

  const RenderTheme primary = resolved(R"({"ink":{"primary":"#ffffff"},"footer":{}})");
  const Rgba white = hex("#ffffff");
  // One primary ink reaches the secondary ink, contours, colorbar marks, frames and map lines, as
  // long as the document gives them no colour of their own.
  for (const auto& c :
       {primary.secondary, primary.map_style.contour, primary.colorbar_tick, primary.colorbar_label,
        primary.map_style.frame, primary.colorbar_frame, primary.map_style.coast, primary.map_style.county}) {
    EXPECT_EQ(c, white);
  }
  EXPECT_EQ(primary.footer->title_ink, white);
  EXPECT_EQ(primary.footer->ink, white);

  const RenderTheme grid = resolved(R"({"grid":{"color":"#80808080","alpha":0.5}})");
  // The grid's alpha multiplies the alpha already in the colour: 0x80 is 128, and 128 * 0.5 = 64.
  // Frame, hairline and colorbar frame inherit the reduced colour, not the one written in the
  // file.
  EXPECT_EQ(grid.grid, (Rgba{128, 128, 128, 64}));
  EXPECT_EQ(grid.map_style.frame, (Rgba{128, 128, 128, 64}));
  EXPECT_EQ(grid.hairline, (Rgba{128, 128, 128, 64}));
  EXPECT_EQ(grid.colorbar_frame, (Rgba{128, 128, 128, 64}));

  // Positive sizes are clamped to 0.5-3.0, so 10 becomes 3000 and 0.1 becomes 500. Zero and
  // negative sizes are not clamped to the lower bound but fall back to the normal 1000.
  EXPECT_EQ(resolved(R"({"text":{"title_size":10}})").map_style.title_scale, 3000);
  EXPECT_EQ(resolved(R"({"text":{"title_size":0.1}})").map_style.title_scale, 500);
  EXPECT_EQ(resolved(R"({"text":{"title_size":-2}})").map_style.title_scale, 1000);
  EXPECT_EQ(resolved(R"({"text":{"label_size":0}})").map_style.label_scale, 1000);
  // Surrounding blanks are trimmed from the label, which is also why a label of blanks alone is
  // refused as blank.
  EXPECT_EQ(resolved(R"({"text":{"source_label":"  NWS  "}})").source_label, "NWS");
  EXPECT_EQ(resolved(R"({"mesh":{"edge_width":8}})").mesh_edge_width, 8000);
  EXPECT_EQ(resolved(R"({"mesh":{"edges":false}})").mesh_edges, false);
}

TEST(ThemeResolve, FooterDefaultsAndPaths) {
  // An empty footer object is enough to switch the footer on with its defaults.
  const RenderTheme f = resolved(R"({"footer":{}})");
  ASSERT_TRUE(f.footer);
  EXPECT_EQ(f.footer->height, 64u);
  // The default logo height follows the strip, leaving 28 pixels free: 64 - 28 = 36, and likewise
  // 12 for a strip of 40 and 13 for 41.
  EXPECT_EQ(f.footer->logo_height, 36u);
  // The title is kept as a template; resolving checks its field names but does not fill them in.
  EXPECT_EQ(f.footer->title, "{product_title}");
  EXPECT_EQ(f.footer->caption, DEFAULT_FOOTER_CAPTION);
  EXPECT_EQ(f.footer->background, hex("#ffffff"));
  EXPECT_EQ(f.footer->title_ink, hex("#000000"));
  EXPECT_EQ(f.footer->ink, hex("#555555"));
  EXPECT_FALSE(f.footer->rule);
  EXPECT_EQ(resolved(R"({"footer":{"height":40}})").footer->logo_height, 12u);
  EXPECT_EQ(resolved(R"({"footer":{"height":41}})").footer->logo_height, 13u);

  const RenderTheme p =
      resolved(R"({"footer":{"logo":"logo.png"},"fonts":{"regular":"fonts/Face.ttf","bold":"/abs/B.ttf"}})",
               std::filesystem::path("themes"));
  // Relative paths are joined to the base folder, while the absolute bold font path ignores it.
  // With an empty or missing base, a path stays as written.
  EXPECT_EQ(p.footer->logo, std::filesystem::path("themes") / "logo.png");
  EXPECT_EQ(p.regular_font, std::filesystem::path("themes") / "fonts/Face.ttf");
  EXPECT_EQ(p.bold_font, std::filesystem::path("/abs/B.ttf"));
  EXPECT_EQ(resolve_theme_path(std::filesystem::path(""), "a.png"), std::filesystem::path("a.png"));
  EXPECT_EQ(resolve_theme_path(std::nullopt, "a.png"), std::filesystem::path("a.png"));
}

TEST(ThemeResolve, BuiltinThemes) {
  // Names are matched without regard to case or surrounding blanks, and the theme carries its
  // canonical name.
  for (const char* n : {"Dark", "  DARK ", "dark"}) EXPECT_EQ(builtin_theme(n)->name, "dark") << n;
  // These four spellings lead to the same theme, named "default". An unknown name gives an empty
  // result, not a fallback.
  for (const char* n : {"Light", "classic", "none", "default"}) EXPECT_EQ(builtin_theme(n)->name, "default") << n;
  EXPECT_FALSE(builtin_theme("sepia"));
  const RenderTheme d = default_theme_settings();
  EXPECT_FALSE(d.map_style.styled);
  EXPECT_EQ(d.map_style, ThemeMapStyle{});
  EXPECT_FALSE(d.footer);

  // Checks concrete colours of the dark theme, so a change to its palette must be made here as
  // well.
  const RenderTheme dark = builtin_dark_theme();
  EXPECT_EQ(dark.canvas, hex("#000000"));
  EXPECT_EQ(dark.grid, hex("#3a444c"));
  EXPECT_EQ(dark.map_style.frame, hex("#5a656e"));
  EXPECT_EQ(dark.hairline, hex("#262d33"));
  EXPECT_EQ(dark.map_style.coast, hex("#7a848c"));
  EXPECT_EQ(dark.map_style.county, hex("#4f5a62"));
  EXPECT_EQ(dark.map_style.contour, hex("#d8dde2"));
  EXPECT_EQ(dark.map_style.ocean, hex("#14181c"));
  EXPECT_EQ(dark.colorbar_tick, hex("#a3abb3"));
  EXPECT_EQ(dark.map_style.title_scale, 1000);
  EXPECT_TRUE(dark.map_style.styled);
  EXPECT_EQ(dark.sequential.size(), 6u);
  EXPECT_EQ(dark.diverging.size(), 7u);
  EXPECT_EQ(dark.mesh_edge, hex("#2a333a"));
  EXPECT_EQ(dark.mesh_empty, hex("#12191c"));
  EXPECT_FALSE(dark.footer);
}

TEST(ThemeResolve, ThemeArgumentsAndFiles) {
  TempDir dir;
  // This file has no name of its own, so the theme takes the file's stem, "ocean". A name in the
  // document wins over the file name, as named.json shows.
  const auto ocean = dir.write("ocean.json", R"({"surface":{"canvas":"#000010"}})");
  const auto named = dir.write("named.json", R"({"name":"default"})");
  // The stem drops only the last extension, and a leading dot does not start one: .hidden stays
  // whole and a.b.json becomes a.b.
  const auto hidden = dir.write(".hidden", "{}");
  const auto dotted = dir.write("a.b.json", "{}");
  std::filesystem::create_directories(dir.path() / "sepia");

  // The argument is trimmed before use, so source_path equals the clean path.
  const auto t = parse_theme_arg("  " + ocean.string() + " ");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->name, "ocean");
  EXPECT_EQ(t->source_path, ocean);
  EXPECT_EQ(load_theme_file(named)->name, "default");
  EXPECT_EQ(load_theme_file(hidden)->name, ".hidden");
  EXPECT_EQ(load_theme_file(dotted)->name, "a.b");

  EXPECT_EQ(parse_theme_arg("sepia").error(),
            "unknown theme 'sepia': not one of default, light, dark and not a readable JSON file");
  const std::string folder = (dir.path() / "sepia").string();
  // A folder given as an argument gets the unknown-theme message, while load_theme_file reports
  // the same folder as a read error.
  EXPECT_EQ(parse_theme_arg(folder).error(),
            "unknown theme '" + folder + "': not one of default, light, dark and not a readable JSON file");

  const auto bad = dir.write("bad.json", R"({"grid":{"alpha":2}})");
  // Errors in the content are prefixed with the path alone, whether they come from parsing or from
  // resolving. Failures to read the file start with "read theme" and the path.
  EXPECT_EQ(load_theme_file(bad).error(), bad.string() + ": grid.alpha 2 is not within 0.0-1.0");
  const auto broken = dir.write("broken.json", "{\"name\":");
  EXPECT_EQ(load_theme_file(broken).error(),
            broken.string() + ": theme JSON: EOF while parsing a value at line 1 column 8");
  const auto missing = dir.path() / "missing.json";
  // The expected texts and numbers are those of Linux errno values: 2 for a missing file, 21 for a
  // directory and 27 for a file over the size limit.
  EXPECT_EQ(load_theme_file(missing).error(),
            "read theme " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(load_theme_file(dir.path() / "sepia").error(), "read theme " + folder + ": Is a directory (os error 21)");
  // The name alone is as long as the limit, and the JSON around it adds 11 bytes, so the file is
  // just over.
  const auto big = dir.write("big.json", "{\"name\":\"" + std::string(THEME_FILE_MAX_BYTES, 'a') + "\"}");
  EXPECT_EQ(load_theme_file(big).error(), "read theme " + big.string() + ": File too large (os error 27)");
  // Exactly at the limit is still accepted: 2 bytes of JSON plus padding, which is legal because
  // whitespace may follow the document.
  const auto exact = dir.write("exact.json", "{}" + std::string(THEME_FILE_MAX_BYTES - 2, ' '));
  EXPECT_TRUE(load_theme_file(exact));
  // Here 0xE9 is followed by a quote instead of a continuation byte, so it is not UTF-8. This is
  // reported as a read failure, before any JSON error.
  const auto latin = dir.write("latin.json", "{\"name\":\"caf\xe9\"}");
  EXPECT_EQ(load_theme_file(latin).error(), "read theme " + latin.string() + ": stream did not contain valid UTF-8");
}

TEST(ThemeResolve, Lookups) {
  const Rgba black = hex("#000000");
  const Rgba white = hex("#ffffff");
  // The colours are spread evenly over the requested count. The middle of 0 and 255 is 127.5,
  // which rounds up to 128, or 0x80.
  EXPECT_EQ(theme_product_colormap({black, white}, 3), (std::vector<Rgba>{black, hex("#808080"), white}));
  // The degenerate inputs still yield colours: a count of 0 gives one entry, an empty list gives
  // black, and a single colour is repeated.
  EXPECT_EQ(theme_product_colormap({black, white}, 0), (std::vector<Rgba>{black}));
  EXPECT_EQ(theme_product_colormap({}, 2), (std::vector<Rgba>{black, black}));
  EXPECT_EQ(theme_product_colormap({white}, 3), (std::vector<Rgba>{white, white, white}));

  const RenderTheme t =
      resolved(R"({"colormaps":{"products":{"cape":["#000000","#ffffff"]}},"text":{"source_label":"X"}})");
  // Product names are matched with case, so "Cape" does not find the entry "cape" and no override
  // results.
  EXPECT_FALSE(theme_colormap_override(t, "Cape", NamedScale::Cape));
  const auto cape = theme_colormap_override(t, "cape", NamedScale::Cape);
  ASSERT_TRUE(cape);
  const ColorScale base = color_scale_for_palette(NamedScale::Cape);
  // The override swaps only the colours. Levels and the number of colours follow the base scale,
  // so values keep their bins.
  EXPECT_EQ(cape->levels, base.levels);
  EXPECT_EQ(cape->colors.size(), base.colors.size());
  EXPECT_EQ(cape->colors.front(), black);
  EXPECT_EQ(cape->colors.back(), white);
  const auto one = theme_colormap_override(t, "cape", ColorScale{std::nullopt, {0, 1}, {black}, Extend::Neither});
  // The base has one colour, but the override returns at least two, so both ends of the theme's
  // colormap are kept.
  EXPECT_EQ(one->colors.size(), 2u);

  // The theme's label replaces an existing one but does not create one where the caller has none.
  // A theme without a label passes the caller's through.
  EXPECT_EQ(theme_source_label_override(t, std::string("GFS")), "X");
  EXPECT_EQ(theme_source_label_override(t, std::nullopt), std::nullopt);
  EXPECT_EQ(theme_source_label_override(default_theme_settings(), std::string("GFS")), "GFS");
}

}  // namespace skarvel::render
