// The footer band appended below a finished map: an optional logo and up to
// two lines filled from templates with five footer fields, drawn when the
// process theme has a footer section and a footer text is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "skarvel_render/request/request.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace skarvel::render {

struct FooterText {
  std::optional<std::string> product_title;
  std::optional<std::string> valid_time;
  std::optional<std::string> mesh_or_grid;
  std::optional<std::string> leg;
  std::optional<std::string> note;
  friend bool operator==(const FooterText&, const FooterText&) = default;
};

// The process-wide footer text: replaced by every install, read as a copy.
void install_footer_text(FooterText text);
std::optional<FooterText> installed_footer_text();

// Fills product_title from the title and valid_time from the subtitle (the
// piece that starts with the word "valid", else the whole subtitle) when
// they are unset.
FooterText complete_footer_text(FooterText text, const std::optional<std::string>& title,
                                const std::optional<std::string>& subtitle);

// One line from a template: pieces split at "|", known placeholders filled,
// pieces whose placeholders are all empty dropped, the rest joined by " | ".
std::string render_footer_template(std::string_view tmpl, const FooterText& text);

// A new canvas of the same width with the band below the input rows.
RgbaImage draw_footer(const RgbaImage& canvas, const ThemeFooter& section, const FooterText& text);

}  // namespace skarvel::render
