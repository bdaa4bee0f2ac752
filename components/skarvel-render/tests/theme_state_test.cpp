// The process-wide cells, each checked in a fresh child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/theme/theme.hpp"
#include "test_support.hpp"

namespace skarvel::render {

namespace {
using testing::count_lines_with;
using testing::run_in_child;
using testing::TempDir;
}  // namespace

// Runs theme calls in child processes and judges them by exit code and captured error output. The
// installed theme and its font paths are process-wide and settled by first use, so a check that
// needs an untouched state gets its own child. Inside a child, SKARVEL_THEME has to be set or
// unset before the first call that reads the theme. A lambda returns 0 when its checks hold and
// otherwise a small number; where there are several checks, the number tells which one failed.
TEST(ThemeState, BadEnvironmentThemeWarnsOncePerProcess) {
  const auto r = run_in_child([] {
    ::setenv("SKARVEL_THEME", "/no/such/theme.json", 1);
    std::vector<std::thread> threads;
    // Eight threads race for the first read, so the warning must stay single under contention as
    // well as across the later reads.
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)installed_theme(); });
    for (auto& t : threads) t.join();
    (void)chrome_base_metrics(0, PlotStyle::Default);
    return installed_theme().name == "default" ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count_lines_with(r.err, "THEME_ERROR"), 1u) << r.err;
  EXPECT_EQ(r.err,
            "THEME_ERROR\tSKARVEL_THEME: unknown theme '/no/such/theme.json': not one of default, light, dark and "
            "not a readable JSON file; rendering with the default theme\n");
}

TEST(ThemeState, BrokenThemeFileInEnvironment) {
  TempDir dir;
  // 1e60 is valid JSON and finite as a double but beyond the range of a float, which is why the
  // expected message reports the alpha as inf.
  const auto broken = dir.write("broken.json", "{\"grid\": {\"alpha\": 1e60}}");
  const auto r = run_in_child([&] {
    ::setenv("SKARVEL_THEME", broken.c_str(), 1);
    // One bad key discards the whole file: the result equals the default theme and no font paths
    // are left behind.
    return installed_theme() == default_theme_settings() && installed_theme_font_paths() == nullptr ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "THEME_ERROR\tSKARVEL_THEME: " + broken.string() +
                       ": grid.alpha inf is not within 0.0-1.0; rendering with the default theme\n");
}

TEST(ThemeState, BlankEnvironmentThemeIsSilent) {
  const auto r = run_in_child([] {
    ::setenv("SKARVEL_THEME", "   ", 1);
    return installed_theme().name == "default" && !installed_theme().footer ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Blanks around a name and its letter case do not matter: " Dark " selects the theme named dark.
  const auto dark = run_in_child([] {
    ::setenv("SKARVEL_THEME", " Dark ", 1);
    return installed_theme().name == "dark" ? 0 : 1;
  });
  EXPECT_EQ(dark.exit_code, 0);
}

TEST(ThemeState, InstallBeforeFirstReadWinsAndConflictsFail) {
  const auto r = run_in_child([] {
    ::setenv("SKARVEL_THEME", "/no/such/theme.json", 1);
    if (!install_theme(default_theme_settings())) return 1;
    if (!install_theme(default_theme_settings())) return 2;  // same theme again
    auto dark = install_theme(builtin_dark_theme());
    // Installing again is judged by name, and the error gives both names.
    if (dark || dark.error() != "theme 'dark' requested after theme 'default' was already installed") return 3;
    // Same name, different contents: accepted, and the stored theme stays.
    auto file = parse_theme_json(R"({"name":"default","surface":{"canvas":"#101010"}})");
    auto other = resolve_theme(*file, std::nullopt);
    // Guards the two checks below: if the parsed theme equalled the default, they would pass
    // without proving anything.
    if (!(*other != default_theme_settings())) return 6;
    if (!install_theme(*other)) return 4;
    return installed_theme() == default_theme_settings() ? 0 : 5;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");  // SKARVEL_THEME was never read
}

TEST(ThemeState, FontPathsTakeTheFirstOffer) {
  TempDir dir;
  // R.ttf is never created, so loading the theme must not depend on the font being there.
  const auto first = dir.write("first.json", R"({"name":"first","fonts":{"regular":"R.ttf"}})");
  const auto r = run_in_child([&] {
    if (installed_theme_font_paths() != nullptr) return 1;
    if (!install_theme(default_theme_settings())) return 2;
    // A theme without fonts leaves the slot open, so a later theme can still fill it.
    if (installed_theme_font_paths() != nullptr) return 3;  // the default theme names no font
    auto t = load_theme_file(first);
    if (!t) return 4;
    if (install_theme(*t)) return 5;  // name conflict, but its fonts were offered first
    const ThemeFontPaths* p = installed_theme_font_paths();
    // The relative font name is resolved against the folder of the theme file, and a weight the
    // file omits stays empty.
    if (!p || p->regular != first.parent_path() / "R.ttf" || p->bold) return 6;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ThemeState, ChromeTakesTheInstalledTheme) {
  const auto r = run_in_child([] {
    if (!install_theme(builtin_dark_theme())) return 1;
    const ChromeMetrics m = chrome_base_metrics(0, PlotStyle::OperationalFast);
    if (m.canvas_color != Rgba{0, 0, 0, 255}) return 2;
    if (m.title_color != Rgba{0xe6, 0xe9, 0xec, 255}) return 3;
    if (m.bar_tick_ink != Rgba{0xa3, 0xab, 0xb3, 255}) return 4;
    if (!m.overrides.styled || m.overrides.coast != Rgba{0x7a, 0x84, 0x8c, 255}) return 5;
    if (m.ink_extra != Rgba{0x3a, 0x44, 0x4c, 255}) return 6;
    // The frame colour does not follow the theme: it equals the built-in value for the same
    // arguments.
    if (m.frame_color != chrome_builtin_metrics(0, PlotStyle::OperationalFast).frame_color) return 7;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // Needs a second child, since the first has already installed the dark theme.
  const auto plain = run_in_child([] {
    ::unsetenv("SKARVEL_THEME");
    const ChromeMetrics m = chrome_base_metrics(3, PlotStyle::Default);
    const ChromeMetrics b = chrome_builtin_metrics(3, PlotStyle::Default);
    return m.canvas_color == b.canvas_color && m.overrides == ThemeMapStyle{} ? 0 : 1;
  });
  EXPECT_EQ(plain.exit_code, 0);
}

TEST(ThemeState, PlaceholderColormap) {
  const DiscreteColormap& m = placeholder_colormap();
  // Both calls must return the same object, not merely equal ones.
  EXPECT_EQ(&m, &placeholder_colormap());
  EXPECT_EQ(m.levels, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(m.colors, (std::vector<Rgba>{Rgba{}}));
  EXPECT_FALSE(m.under_color);
  // Levels 0.0 and 1.0 bound a single interval with a single colour, so 0.5 falls in it and gives
  // that colour.
  EXPECT_EQ(colormap_lookup(m, 0.5), Rgba{});
}

}  // namespace skarvel::render
