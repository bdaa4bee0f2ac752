/*
 * Adds a footer strip below a rendered canvas, with an optional logo, a title line and a caption
 * line. Both lines come from templates split at bars, whose placeholders are filled from a
 * FooterText. complete_footer_text can fill gaps in that text from a title and subtitle
 * beforehand; draw_footer takes the text as an argument and does not read the installed copy. The
 * installed text and the decoded logos are process-wide, each behind its own mutex.
 */
#include "skarvel_render/product/footer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "image/png.hpp"
#include "skarvel_render/canvas/map_area.hpp"
#include "skarvel_render/text/text.hpp"

namespace skarvel::render {
namespace {

// Readers share the lock and a writer holds it alone, so no reader copies a half-replaced text.
struct FooterCell {
  std::shared_mutex lock;
  std::optional<FooterText> text;
};

FooterCell& footer_cell() {
  static FooterCell cell;
  return cell;
}

// Decoded logos by path; an empty entry is a logo that could not be loaded.
struct LogoCache {
  std::mutex lock;
  std::map<std::filesystem::path, std::optional<RgbaImage>> entries;
};

LogoCache& logo_cache() {
  static LogoCache cache;
  return cache;
}

// The lock is held through reading and decoding, so threads asking for the same path decode it
// once, while requests for other logos wait. Failures are cached too: the message appears once per
// path, and a file that changes later is not read again.
std::optional<RgbaImage> load_logo(const std::filesystem::path& path) {
  LogoCache& cache = logo_cache();
  std::lock_guard guard(cache.lock);
  if (auto it = cache.entries.find(path); it != cache.entries.end()) return it->second;
  std::optional<RgbaImage> logo;
  auto bytes = base::fs::read_bounded(path, std::uint64_t{1} << 31);
  if (bytes) {
    auto decoded = image::decode_png_rgba(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), image::kDefaultDecodeCeiling);
    if (decoded && decoded->width > 0 && decoded->height > 0) {
      logo = RgbaImage{decoded->width, decoded->height, std::move(decoded->pixels)};
    }
  }
  if (!logo) {
    std::fprintf(stderr, "FOOTER_LOGO_ABSENT\t%s\tthe strip draws its caption without the mark\n",
                 base::fs::display_path(path).c_str());
  }
  cache.entries.emplace(path, logo);
  return logo;
}

// A null result means the name is unknown; a pointer to an empty optional means a known field
// without a value. render_piece treats the two differently. The pointer refers into t.
const std::optional<std::string>* field(const FooterText& t, std::string_view name) {
  if (name == "product_title") return &t.product_title;
  if (name == "valid_time") return &t.valid_time;
  if (name == "mesh_or_grid") return &t.mesh_or_grid;
  if (name == "leg") return &t.leg;
  if (name == "note") return &t.note;
  return nullptr;
}

// Returns at least one piece and keeps empty ones: "a||b" gives "a", "" and "b". The views point
// into s, which must outlive them.
std::vector<std::string_view> split_bars(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = s.find('|', from);
    out.push_back(s.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
    if (bar == std::string_view::npos) return out;
    from = bar + 1;
  }
}

// A piece whose known placeholders are all unset or blank vanishes with its literal text: "Leg
// {leg}" without a leg gives an empty string. One value is enough to keep it, and a piece with no
// known placeholder is kept as literal text.
std::string render_piece(std::string_view piece, const FooterText& t) {
  // First pass: the known placeholders and whether any has a value.
  bool any_known = false, any_value = false;
  for (std::size_t i = piece.find('{'); i != std::string_view::npos; i = piece.find('{', i)) {
    const std::size_t close = piece.find('}', i + 1);
    if (close == std::string_view::npos) break;
    if (const auto* f = field(t, piece.substr(i + 1, close - i - 1))) {
      any_known = true;
      if (*f && !base::utf8::trim(**f).empty()) any_value = true;
    }
    i = close + 1;
  }
  if (any_known && !any_value) return {};
  std::string out;
  std::size_t i = 0;
  while (i < piece.size()) {
    const std::size_t open = piece.find('{', i);
    if (open == std::string_view::npos) {
      out.append(piece.substr(i));
      break;
    }
    out.append(piece.substr(i, open - i));
    const std::size_t close = piece.find('}', open + 1);
    if (close == std::string_view::npos) {
      // An opening brace that is not closed is copied literally with the rest of the piece.
      out.append(piece.substr(open));
      break;
    }
    const std::string_view name = piece.substr(open + 1, close - open - 1);
    if (const auto* f = field(t, name)) {
      if (*f) out += base::utf8::trim(**f);
    } else {
      // Unknown names stay in the output, braces included.
      out.append(piece.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return base::utf8::trim(out);
}

// Converting an out-of-range double to an integer is undefined, so both ends are checked first.
// The negated comparison also sends NaN to 0.
std::uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t round_u32(double v) { return sat_u32(std::round(v)); }

}  // namespace

void install_footer_text(FooterText text) {
  FooterCell& c = footer_cell();
  std::unique_lock guard(c.lock);
  c.text = std::move(text);
}

std::optional<FooterText> installed_footer_text() {
  FooterCell& c = footer_cell();
  std::shared_lock guard(c.lock);
  return c.text;
}

// Fills only unset fields; one holding an empty string counts as set. The subtitle "Run 00 | Valid
// 12 UTC" gives the valid time "12 UTC". If no piece has "valid" as its first word, in any letter
// case, the whole trimmed subtitle is used.
FooterText complete_footer_text(FooterText text, const std::optional<std::string>& title,
                                const std::optional<std::string>& subtitle) {
  if (!text.product_title && title) text.product_title = *title;
  if (!text.valid_time && subtitle) {
    for (std::string_view raw : split_bars(*subtitle)) {
      const std::string piece = base::utf8::trim(raw);
      // The first white-space separated word.
      std::size_t end = 0;
      while (end < piece.size() && piece[end] != ' ' && piece[end] != '\t' && piece[end] != '\n' &&
             piece[end] != '\r' && piece[end] != '\v' && piece[end] != '\f')
        ++end;
      std::string word = piece.substr(0, end);
      for (char& ch : word) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      if (word == "valid") {
        // The match guarantees five leading letters, and lowering the case kept the length, so
        // cutting the original piece at 5 is in range.
        text.valid_time = base::utf8::trim(std::string_view(piece).substr(5));
        return text;
      }
    }
    text.valid_time = base::utf8::trim(*subtitle);
  }
  return text;
}

// Empty pieces are skipped before the separator is added, so "A | {note} | B" without a note gives
// "A | B".
std::string render_footer_template(std::string_view tmpl, const FooterText& text) {
  std::string out;
  for (std::string_view raw : split_bars(tmpl)) {
    const std::string piece = render_piece(base::utf8::trim(raw), text);
    if (piece.empty()) continue;
    if (!out.empty()) out += " | ";
    out += piece;
  }
  return out;
}

// The result is a new image of the same width with the band below the canvas, whose pixels must
// hold at least width * height * 4 bytes. For 1800 by 1000 and no larger configured heights, the
// band is 110 rows, the logo 77 high and the margin 31.
RgbaImage draw_footer(const RgbaImage& canvas, const ThemeFooter& section, const FooterText& text) {
  const std::uint32_t w = canvas.width, h = canvas.height;
  // 1-2. Band and logo heights.
  const float by_width = static_cast<float>(w) * 110.0f / 1800.0f;
  const float by_height = static_cast<float>(h) * 0.07f;
  // The configured height can raise the band but not lower it below the size derived from the
  // canvas.
  const std::uint32_t band = std::max({sat_u32(std::ceil(std::max(by_width, by_height))), section.height, 16u});
  // The configured logo height can likewise only raise the 70 percent default, and the band less 4
  // rows caps it.
  const std::uint32_t logo_h =
      std::min(std::max(band > 4 ? band - 4 : 0u, 1u), std::max(round_u32(0.7 * band), section.logo_height));
  // 3. The enlarged canvas.
  RgbaImage out;
  out.width = w;
  // Summed in 64 bits and capped so that the height cannot wrap. After capping, the band may have
  // fewer rows than band says, hence the checks against out.height below.
  out.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{h} + band, UINT32_MAX));
  out.pixels.resize(std::size_t{w} * out.height * 4);
  const Rgba bg = section.background;
  for (std::size_t i = 0; i < std::size_t{w} * out.height; ++i) {
    out.pixels[i * 4] = bg.r;
    out.pixels[i * 4 + 1] = bg.g;
    out.pixels[i * 4 + 2] = bg.b;
    out.pixels[i * 4 + 3] = bg.a;
  }
  // Rows have the same length in both images, so the canvas goes in as one block at the start.
  std::copy(canvas.pixels.begin(), canvas.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{w} * h * 4),
            out.pixels.begin());
  // The rule is one pixel high and replaces the band's first row.
  if (section.rule && h < out.height) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.pixels.data() + (std::size_t{h} * w + x) * 4;
      p[0] = section.rule->r;
      p[1] = section.rule->g;
      p[2] = section.rule->b;
      p[3] = section.rule->a;
    }
  }
  // 4-5. Margin and logo.
  const std::uint32_t margin = std::max(round_u32(0.28 * band), 8u);
  std::uint32_t text_x = margin;
  if (section.logo) {
    if (auto logo = load_logo(*section.logo)) {
      // Keeps the logo's proportions: 200 by 50 at height 77 becomes 308 wide. Very narrow logos
      // still get one column.
      const std::uint32_t lw =
          std::max(round_u32(static_cast<double>(logo_h) * logo->width / static_cast<double>(logo->height)), 1u);
      const RgbaImage scaled = resize_lanczos3(*logo, lw, logo_h);
      const std::uint32_t top = h + (logo_h > band ? 0 : (band - logo_h) / 2);
      for (std::uint32_t y = 0; y < logo_h; ++y) {
        const std::uint64_t cy = std::uint64_t{top} + y;
        if (cy >= out.height) break;
        for (std::uint32_t x = 0; x < lw; ++x) {
          const std::uint64_t cx = std::uint64_t{margin} + x;
          // A logo too wide for the canvas is cut at the right edge, not shrunk.
          if (cx >= w) break;
          const std::uint8_t* s = scaled.pixels.data() + (std::size_t{y} * lw + x) * 4;
          if (s[3] == 0) continue;
          std::uint8_t* d = out.pixels.data() + (cy * w + cx) * 4;
          const double a = s[3] / 255.0;
          for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<std::uint8_t>(std::clamp(std::round(d[c] * (1.0 - a) + s[c] * a), 0.0, 255.0));
          }
          // Pixels touched by the logo become opaque, whatever alpha the background has.
          d[3] = 255;
        }
      }
      // Three quarters of the margin, at least 8: a margin of 12 gives 9, and 11 gives 8.
      const std::uint32_t gap = 3 * margin > 35 ? margin * 3 / 4 : 8;
      // Without a loaded logo the text starts at the margin instead.
      text_x = margin + gap + lw;
    }
  }
  // 6-9. Lines, scales, heights and placement.
  const std::string title = render_footer_template(section.title, text);
  const std::string caption = render_footer_template(section.caption, text);
  // Both scales follow the band height between fixed limits; a band of 110 gives about 1.91 for
  // the title and 1.74 for the caption.
  const float title_scale =
      std::min(std::max(0.85f, std::clamp(0.26f * static_cast<float>(band), 13.0f, 64.0f) / 15.0f), 4.5f);
  const float caption_scale =
      std::min(std::max(0.9f, std::clamp(0.19f * static_cast<float>(band), 11.0f, 48.0f) / 12.0f), 4.0f);
  const std::uint32_t title_h = text_line_height_px(1, title_scale, true);
  const std::uint32_t caption_h = text_line_height_px(1, caption_scale, false);
  const std::uint32_t gap = std::max(round_u32(0.06 * band), 2u);
  const auto tx = static_cast<std::int32_t>(std::min<std::uint32_t>(text_x, INT32_MAX));
  // Centres a block of the given height in the band. A block taller than the band starts at the
  // band's top and runs over at the bottom.
  auto top_for = [&](std::uint32_t block) {
    const std::uint64_t y = std::uint64_t{h} + (band > block ? (band - block) / 2 : 0);
    return static_cast<std::int32_t>(std::min<std::uint64_t>(y, INT32_MAX));
  };
  if (!title.empty()) {
    // Title and caption are centred as one block, so the title sits higher when a caption follows.
    const std::uint32_t block = caption.empty() ? title_h : title_h + gap + caption_h;
    const std::int32_t y = top_for(block);
    draw_text(out, title, tx, y, section.title_ink, 1, title_scale, true);
    if (!caption.empty()) {
      const auto cy = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{y} + title_h + gap, INT32_MAX));
      draw_text(out, caption, tx, cy, section.ink, 1, caption_scale, false);
    }
  } else if (!caption.empty()) {
    draw_text(out, caption, tx, top_for(caption_h), section.ink, 1, caption_scale, false);
  }
  return out;
}

}  // namespace skarvel::render
