// Panel block, backdrop and control-character filter.
#include "tessor_tui/main/text/widgets.hpp"

#include "base/text/utf8.hpp"
#include "tessor_tui/main/text/palette.hpp"

namespace tessor_tui::main {

// Builds the rounded, titled panel frame and paints the row-by-row background behind it, taking
// the text colour of both from the same palette entry.
term::Block panel_block(std::string_view title) {
  term::Block b = term::Block::bordered(term::border::kAll);
  b.border_type = term::BorderType::Rounded;
  b.border_style = term::fg(palette::kRule);
  b.style = term::fg_bg(palette::kPanelText, palette::kPanelGround);
  std::string t = " " + base::utf8::trim(title) + " ";
  b.title = term::Line(std::move(t));
  b.title_style = term::fg(palette::kAccent).add_modifier(term::modifier::kBold);
  return b;
}

void paint_backdrop_gradient(term::Buffer& buf, term::Rect area) {
  if (area.height == 0 || area.width == 0) return;
  // Shortens the width where x + width would pass 65,535, the largest 16-bit coordinate.
  const std::uint16_t width = static_cast<std::uint16_t>(term::saturating_add(area.x, area.width) - area.x);
  for (unsigned k = 0; k < area.height; ++k) {
    const unsigned y = area.y + k;
    if (y >= 0xFFFF) break;
    // m is the number of rows left down to the bottom, at most 20, so only the last 20 rows change
    // colour. At m = 20 the colour is (12, 31, 39), and on the bottom row, where m = 1, it is (8,
    // 25, 29).
    const unsigned m = std::min(area.height - k, 20u);
    const auto colour =
        term::Color::rgb(static_cast<std::uint8_t>(((m * 52) >> 8) | 8),
                         static_cast<std::uint8_t>(((m * 86) >> 8) + 25), static_cast<std::uint8_t>((m >> 1) + 29));
    buf.set_style(term::Rect{area.x, static_cast<std::uint16_t>(y), width, 1},
                  term::fg_bg(palette::kPanelText, colour));
  }
}

}  // namespace tessor_tui::main
