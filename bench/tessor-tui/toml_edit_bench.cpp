// Case toml-edit: parse + one value replacement + print, and parse + removal
// of 10 [[domain]] tables + print, on a 1 MB configuration; then one editor
// keystroke with the redraw of a 120 x 40 window on the same text as a draft.
//   toml_edit_bench CONFIG.toml REPEAT OUT_PREFIX
// Prints the median wall and CPU milliseconds of each and writes the last
// outputs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "bench_timing.hpp"

namespace tt = tessor_tui::toml;
namespace ed = tessor_tui::editor;

namespace {

using tessor_tui_bench::median_ms;
using tessor_tui_bench::Timing;
using tessor_tui_bench::write;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: toml_edit_bench CONFIG.toml REPEAT OUT_PREFIX\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int repeat = std::max(1, std::atoi(argv[2]));
  const std::string out = argv[3];

  std::string result;
  const Timing replace = median_ms(repeat, [&] {
    auto doc = tt::parse(text);
    if (!doc) std::abort();
    doc->root().get("fetch")->as_table()->set("era5_provider", tt::Value::string("arco"));
    result = doc->to_text();
  });
  write(out + ".replace.toml", result);
  const Timing remove = median_ms(repeat, [&] {
    auto doc = tt::parse(text);
    if (!doc) std::abort();
    tt::ArrayOfTables& domains = *doc->root().get("domain")->as_array_of_tables();
    for (std::size_t i = 0; i < 10; ++i) domains.remove(100 + i * 10 - i);
    result = doc->to_text();
  });
  write(out + ".remove.toml", result);

  ed::TextEditor draft = ed::editor_from_text(argv[1], text);
  draft.cursor_line = draft.lines.size() / 2;
  draft.cursor_column = 4;
  std::size_t shown = 0;
  const Timing keystroke = median_ms(repeat * 5, [&] {
    ed::editor_handle_key(draft, ed::Key{ed::KeyCode::Char, U'x'});
    ed::editor_scroll_to_cursor(draft, 120, 40);
    for (std::size_t row = draft.top_line; row < std::min(draft.lines.size(), draft.top_line + 40); ++row) {
      shown += ed::editor_visible_slice(draft.lines[row], draft.left_column, 120).size();
    }
  });
  std::printf("replace %.3f %.3f\nremove %.3f %.3f\nkeystroke %.3f %.3f\ndraft_bytes %zu\nshown %zu\n", replace.wall,
              replace.cpu, remove.wall, remove.cpu, keystroke.wall, keystroke.cpu, text.size(), shown);
  return 0;
}
