// Case toml-edit: parse + one value replacement + print, and parse + removal
// of 10 [[domain]] tables + print, on a 1 MB configuration; then one editor
// keystroke with the redraw of a 120 x 40 window on the same text as a draft.
//   toml_edit_bench CONFIG.toml REPEAT OUT_PREFIX
// Prints the median wall and CPU milliseconds of each and writes the last
// outputs.
#include <time.h>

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

namespace tt = tessor_tui::toml;
namespace ed = tessor_tui::editor;

namespace {

double cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Median wall and CPU milliseconds of f (CPU time shows less of the load of
// a shared machine).
struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Timing median_ms(int repeat, F&& f) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < repeat; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const double c = cpu_ms();
    f();
    cpu.push_back(cpu_ms() - c);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return Timing{wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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
