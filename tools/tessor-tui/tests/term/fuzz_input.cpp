// Fuzz target of the input parser: the first byte says where the rest is
// split into two feeds; the Esc time-out passes at the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessor_tui/term/input_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = all.empty() ? 0 : data[0] % (all.size() + 1);
  tessor_tui::term::InputParser p;
  p.feed(all.substr(0, split));
  while (p.next()) {
  }
  p.feed(all.substr(split));
  p.flush_pending();
  while (auto e = p.next()) (void)tessor_tui::term::describe(*e);
  return 0;
}
