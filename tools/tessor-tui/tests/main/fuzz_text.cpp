// Fuzz target of the controller's text helpers: the first byte is a column
// budget, the rest a text shaped, filtered and scanned for node results.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessor_tui/main/text/summary.hpp"
#include "tessor_tui/main/text/text_checks.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/text/widgets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace m = tessor_tui::main;
  const std::size_t width = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)m::wrap_text(text, width);
  (void)m::one_line_preview(text, width);
  (void)m::truncate_to_width(std::string(text), width);
  (void)m::strip_control_chars(text);
  (void)m::has_control_chars(text);
  (void)m::count_replacement_chars(text);
  (void)m::era5_provider_for_text(text);
  m::LineReader reader(text);
  while (m::next_remote_result(reader)) {
  }
  return 0;
}
