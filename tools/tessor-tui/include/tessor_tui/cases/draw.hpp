// Drawing of the case browser and the readable text of catalog members.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/main/text/click.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/geometry.hpp"

namespace tessor_tui::cases {

// Click kind of the browser's row targets (value: the row index): the
// controller's own kind; the caller passes the index to
// select_case_browser_row.
namespace case_click {
inline constexpr std::uint8_t kRow = main::click_kind::kCaseRow;
}  // namespace case_click

// Draws one frame of the browser into `area` and its buttons into
// `button_area`, appends the click targets, and writes the clamped detail
// scroll back.
void draw_case_browser(CaseBrowser& b, term::Buffer& buf, term::Rect area, term::Rect button_area,
                       std::vector<main::ClickTarget>& targets);

// The member values of a catalog as indented, readable text: objects one
// "Label: value" line per member in key order (nested objects and lists of
// objects below their label, two more blanks deep, at most 12 blanks),
// lists of scalars joined by "; ", "None listed" for an empty list and
// "None specified" for null.
std::string case_detail_text(const json::Value& v, std::size_t depth);
std::string case_detail_scalar_text(const json::Value& v);
std::string detail_entry_text(std::string_view name, const json::Value& v, std::string_view indent, std::size_t depth);

// Rows a line takes when word-wrapped as the details paragraph wraps it
// (0 for width 0).
std::size_t wrapped_row_count(std::string_view line, std::uint16_t width);

// The details text of the case details phase (from the show reply) and of
// the creation review (from the preview reply).
std::string case_details_text(const CaseBrowser& b);
std::string creation_review_text(const CaseBrowser& b);
// Appends the case details text to `out`, whose memory it can reuse.
void append_case_details_text(std::string& out, const CaseBrowser& b);

}  // namespace tessor_tui::cases
