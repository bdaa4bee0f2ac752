// Units as a reader expects to see them. Unit texts come from files and
// tables in plain-text notations ("kg kg^{-1}", "10^-5 s^-1", "g kg-1",
// "1e-3 kg kg^{-1}"); on a map the powers are set as superscripts
// ("kg kg⁻¹", "10⁻⁵ s⁻¹", "g kg⁻¹", "10⁻³ kg kg⁻¹"), with the glyphs the
// bundled faces carry. Only the drawing changes: the unit text itself, as
// records and documents carry it, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace skarvel::render {

// The unit text with its powers as superscripts. Only whole powers (an
// optional sign and decimal digits) are converted: a caret or brace that
// does not introduce one, and any other text, is kept as it is.
std::string display_unit_text(std::string_view units);
// A title whose units close it in brackets ("wrf_q2 [kg kg-1]") with those
// units shown as display_unit_text does; the rest of the title as it is.
std::string display_title_text(std::string_view title);
// Any chrome text (titles, subtitles, footer lines, legends): units in
// square brackets anywhere in it are shown as display_unit_text does, and
// a caret power outside brackets ("s^{-1}", "m^2") is set as a superscript.
// Other text is kept as it is.
std::string display_chrome_text(std::string_view text);

}  // namespace skarvel::render
