// The process theme, the theme font paths and the placeholder colour map:
// set-once cells filled under a mutex and read through an atomic pointer.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/env.hpp"
#include "base/text/utf8.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace skarvel::render {

namespace {

template <class T>
struct OnceCell {
  std::mutex fill;
  std::atomic<const T*> value{nullptr};

  const T* get() const noexcept { return value.load(std::memory_order_acquire); }
  // Stores v when empty (under the fill lock, which the caller holds).
  const T* set_locked(T v) {
    if (const T* cur = get()) return cur;
    // Lives for the rest of the process by design.
    const T* p = new T(std::move(v));
    value.store(p, std::memory_order_release);
    return p;
  }
};

OnceCell<RenderTheme>& theme_cell() {
  static OnceCell<RenderTheme> cell;
  return cell;
}

OnceCell<ThemeFontPaths>& font_cell() {
  static OnceCell<ThemeFontPaths> cell;
  return cell;
}

void write_stderr_line(const std::string& line) {
  const std::string s = line + "\n";
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void install_theme_fonts(const RenderTheme& theme) {
  if (!theme.regular_font && !theme.bold_font) return;
  auto& cell = font_cell();
  if (cell.get()) return;
  std::lock_guard lock(cell.fill);
  cell.set_locked(ThemeFontPaths{theme.regular_font, theme.bold_font});
}

const ThemeFontPaths* installed_theme_font_paths() { return font_cell().get(); }

namespace {

// Fills the empty process theme (its fill lock held by the caller) from
// SKARVEL_THEME: the default theme when the variable is unset, not text or
// blank; else the theme it names, or the default theme with one line on the
// standard error stream when it names none. The chosen theme's fonts are
// offered before it is stored.
const RenderTheme& theme_from_env(OnceCell<RenderTheme>& cell) {
  const std::optional<std::string> value = base::env::get("SKARVEL_THEME");
  RenderTheme chosen = default_theme_settings();
  if (value && !base::utf8::trim(*value).empty()) {
    if (auto t = parse_theme_arg(*value)) {
      chosen = std::move(*t);
    } else {
      write_stderr_line("THEME_ERROR\tSKARVEL_THEME: " + t.error() + "; rendering with the default theme");
    }
  }
  install_theme_fonts(chosen);
  return *cell.set_locked(std::move(chosen));
}

}  // namespace

const RenderTheme& installed_theme() {
  auto& cell = theme_cell();
  if (const RenderTheme* t = cell.get()) return *t;
  std::lock_guard lock(cell.fill);
  if (const RenderTheme* t = cell.get()) return *t;
  return theme_from_env(cell);
}

std::expected<void, std::string> install_theme(RenderTheme theme) {
  install_theme_fonts(theme);
  auto& cell = theme_cell();
  std::lock_guard lock(cell.fill);
  const RenderTheme* stored = cell.get();
  if (!stored) {
    cell.set_locked(std::move(theme));
    return {};
  }
  // A theme of the stored theme's name is accepted and dropped: the stored
  // theme stays, whatever the contents of the one offered.
  if (stored->name == theme.name) return {};
  return std::unexpected("theme '" + theme.name + "' requested after theme '" + stored->name +
                         "' was already installed");
}

const DiscreteColormap& placeholder_colormap() {
  static const DiscreteColormap cmap = discretize_colormap(
      {Rgba{0, 0, 0, 0}}, {0.0, 1.0}, Extend::Neither, std::nullopt, DiscretizeSettings{8, 5, 8, 1, NO_LEVEL_LIMIT});
  return cmap;
}

void apply_theme_to_chrome(ChromeMetrics& m, const RenderTheme& t) {
  const bool anything = t.map_style.styled || t.canvas || t.regular_font || t.bold_font || !t.sequential.empty() ||
                        !t.diverging.empty() || !t.products.empty() || t.source_label || t.footer;
  if (!anything) return;
  if (t.canvas) m.canvas_color = *t.canvas;
  if (t.map) m.map_color = *t.map;
  if (t.primary) m.title_color = *t.primary;
  if (t.secondary) m.subtitle_color = *t.secondary;
  if (t.colorbar_frame) m.bar_frame_ink = *t.colorbar_frame;
  if (t.colorbar_divider) m.bar_divider_ink = *t.colorbar_divider;
  if (t.colorbar_tick) m.bar_tick_ink = *t.colorbar_tick;
  if (t.colorbar_label) m.bar_label_ink = *t.colorbar_label;
  if (m.ink_extra && t.grid) m.ink_extra = *t.grid;
  if (m.frame_mode != FRAME_MODE_NONE && t.map_style.frame) m.frame_color = *t.map_style.frame;
  m.overrides = t.map_style;
}

ChromeMetrics chrome_base_metrics(std::uint8_t chrome_type, PlotStyle style) {
  ChromeMetrics m = chrome_builtin_metrics(chrome_type, style);
  apply_theme_to_chrome(m, installed_theme());
  return m;
}

}  // namespace skarvel::render
