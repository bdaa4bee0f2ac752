// The embedded faces, the face search of one weight and the process-wide
// font pair.
#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>

#include "base/env.hpp"
#include "skarvel_render/text/face_tables.hpp"
#include "skarvel_render/text/text.hpp"
#include "skarvel_render/theme/theme.hpp"

extern "C" {
// Each begin/end pair marks the first byte and the byte after the last of one embedded block. Only
// the addresses carry the size, as end minus begin.
extern const unsigned char skarvel_font_regular_begin[];
extern const unsigned char skarvel_font_regular_end[];
extern const unsigned char skarvel_font_bold_begin[];
extern const unsigned char skarvel_font_bold_end[];
extern const unsigned char skarvel_face_tables_regular_begin[];
extern const unsigned char skarvel_face_tables_regular_end[];
extern const unsigned char skarvel_face_tables_bold_begin[];
extern const unsigned char skarvel_face_tables_bold_end[];
extern const unsigned char skarvel_font_license_begin[];
extern const unsigned char skarvel_font_license_end[];
}

namespace skarvel::render {

namespace {

// Equal pointers give an empty span. The span owns nothing and points straight at the embedded
// bytes.
std::span<const std::uint8_t> between(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const std::uint8_t> embedded_face_bytes(bool bold) {
  return bold ? between(skarvel_font_bold_begin, skarvel_font_bold_end)
              : between(skarvel_font_regular_begin, skarvel_font_regular_end);
}

std::span<const std::uint8_t> embedded_face_tables(bool bold) {
  return bold ? between(skarvel_face_tables_bold_begin, skarvel_face_tables_bold_end)
              : between(skarvel_face_tables_regular_begin, skarvel_face_tables_regular_end);
}

// The view's length comes from the two symbols, so use size() and don't count on a terminating
// NUL.
std::string_view embedded_font_license() {
  const auto bytes = between(skarvel_font_license_begin, skarvel_font_license_end);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The prepared tables are tried first; the font bytes of the same weight are loaded only when the
// tables give no face. The result can still be null, which load_render_font handles by searching
// the system.
FacePtr embedded_face(bool bold) {
  if (auto face = face_from_table(embedded_face_tables(bold))) return face;
  return load_font_bytes(embedded_face_bytes(bold));
}

// Builds paths in order of preference without checking that they exist: the user's directories
// first, then the system ones. An unset variable just leaves its directories out.
std::vector<std::filesystem::path> system_font_candidates(bool bold) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  // The order matters twice: it ranks the files within a user directory, and the names below are
  // picked from it by position.
  const char* const user_files[3] = {bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf",
                                     bold ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf",
                                     bold ? "NotoSans-Bold.ttf" : "NotoSans-Regular.ttf"};
  auto add_user = [&](const fs::path& dir) {
    for (const char* f : user_files) out.push_back(dir / f);
  };
  if (auto xdg = base::env::get("XDG_DATA_HOME")) add_user(fs::path(*xdg) / "fonts");
  if (auto home = base::env::get("HOME")) {
    add_user(fs::path(*home) / ".local" / "share" / "fonts");
    add_user(fs::path(*home) / ".fonts");
  }
  const char* dejavu = user_files[0];
  const char* liberation = user_files[1];
  const char* noto = user_files[2];
  out.emplace_back(fs::path("/usr/share/fonts/truetype/dejavu") / dejavu);
  out.emplace_back(fs::path("/usr/share/fonts/dejavu") / dejavu);
  out.emplace_back(fs::path("/usr/share/fonts/truetype/liberation2") / liberation);
  out.emplace_back(fs::path("/usr/share/fonts/truetype/liberation") / liberation);
  out.emplace_back(fs::path("/usr/share/fonts/truetype/noto") / noto);
  out.emplace_back(fs::path("/usr/share/fonts/opentype/noto") / noto);
  out.emplace_back(fs::path("/usr/local/share/fonts") / dejavu);
  out.emplace_back(fs::path("/usr/local/share/fonts") / liberation);
  // Under WSL the Windows drive is mounted here, so these fonts serve as the last resort.
  out.emplace_back(fs::path("/mnt/c/Windows/Fonts") / (bold ? "arialbd.ttf" : "arial.ttf"));
  out.emplace_back(fs::path("/mnt/c/Windows/Fonts") / (bold ? "segoeuib.ttf" : "segoeui.ttf"));
  return out;
}

// The first candidate that loads wins; null means that none did.
FacePtr find_system_font(bool bold) {
  for (const auto& p : system_font_candidates(bold)) {
    if (auto face = load_font_file(p)) return face;
  }
  return nullptr;
}

// Search order for one weight: theme file, environment variable, embedded face, system fonts. A
// failed step falls through to the next, and the result is null when all of them fail.
FacePtr load_render_font(bool bold, const std::optional<std::string>& theme_path) {
  const char* weight = bold ? "bold" : "regular";
  if (theme_path) {
    if (auto face = load_font_file(*theme_path)) return face;
    std::fprintf(stderr, "THEME_FONT\t%s font %s did not load; using the embedded face\n", weight, theme_path->c_str());
  }
  FacePtr face;
  for (const char* var : {bold ? "SKARVEL_RENDER_FONT_BOLD" : "SKARVEL_RENDER_FONT_REGULAR",
                          bold ? "WRF_RENDER_FONT_BOLD" : "WRF_RENDER_FONT_REGULAR"}) {
    if (auto path = base::env::get(var)) {
      face = load_font_file(*path);
      break;  // the next variable is not consulted, even when this file fails
    }
  }
  if (face) return face;
  if (auto embedded = embedded_face(bold)) return embedded;
  return find_system_font(bold);
}

// The first call loads both faces while concurrent callers wait in call_once. Later calls return
// the same pair, so a theme or variable set afterwards has no effect.
const FontPair& render_fonts() {
  static std::once_flag once;
  static FontPair pair;
  std::call_once(once, [] {
    // The theme's font files count only when a theme already named them;
    // the loader never waits for the theme.
    const ThemeFontPaths* theme = installed_theme_font_paths();
    // Gives nullopt both when no theme is installed and when the theme names no file for this
    // weight.
    auto theme_path = [&](bool bold) -> std::optional<std::string> {
      if (theme == nullptr) return std::nullopt;
      const auto& p = bold ? theme->bold : theme->regular;
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    // The bold face is read beside the regular one, unless a theme names
    // font files: their complaints then keep their order.
    std::future<FacePtr> bold;
    if (!theme_path(false) && !theme_path(true)) {
      try {
        // The task can pass nullopt because this branch runs only when the theme names neither
        // weight. It captures nothing, so it shares no locals with this thread.
        bold = std::async(std::launch::async, [] { return load_render_font(true, std::nullopt); });
      } catch (const std::system_error&) {
        // Without a thread it is read after the regular face.
      }
    }
    pair.regular = load_render_font(false, theme_path(false));
    // The future is invalid when a theme names a file or when no thread could start; the bold face
    // is then loaded here. get() rethrows what the task threw, and call_once then stays open for
    // another try.
    pair.bold = bold.valid() ? bold.get() : load_render_font(true, theme_path(true));
  });
  return pair;
}

}  // namespace skarvel::render
