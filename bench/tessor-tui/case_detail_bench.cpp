// Case case-detail: one frame of the case browser's details phase (detail
// text of the whole case object, wrap, scroll clamp, frame) on a 2 MB case.
//   case_detail_bench SHOW_REPLY.json REPEAT OUT_PREFIX
// Prints the median wall and CPU milliseconds of one 80 x 50 frame, the
// first after a reply (cold) and a later one (warm), and
// writes the detail text for a look.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "tessor_tui/cases/draw.hpp"

namespace cases = tessor_tui::cases;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: case_detail_bench SHOW_REPLY.json REPEAT OUT_PREFIX\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto reply = json::parse_value(bytes);
  if (!reply) {
    std::fprintf(stderr, "case_detail_bench: %s\n", reply.error().message().c_str());
    return 1;
  }
  cases::CaseBrowser b;
  b.phase = cases::CaseBrowserPhase::CaseDetails;
  b.show_reply = std::move(*reply);
  b.output_path = "/work/C2MB-recommended.toml";
  const tessor_tui::term::Rect frame{0, 0, 80, 50};
  std::vector<tessor_tui::main::ClickTarget> targets;
  std::uint16_t scroll = 0;
  auto frame_once = [&] {
    tessor_tui::term::Buffer buf(frame);
    targets.clear();
    b.detail_scroll = scroll;
    scroll = static_cast<std::uint16_t>(scroll + 7);  // a new page each frame
    cases::draw_case_browser(b, buf, tessor_tui::term::Rect{0, 0, 80, 49}, tessor_tui::term::Rect{0, 49, 80, 1},
                             targets);
  };
  const int repeat = std::atoi(argv[2]);
  // The first frame after a reply builds the wrapped detail lines; later
  // frames of the same reply and width only lay out what they show.
  const auto cold = tessor_tui_bench::median_ms(repeat, [&] {
    b.detail_cache.valid = false;
    frame_once();
  });
  const auto warm = tessor_tui_bench::median_ms(repeat * 10, frame_once);
  tessor_tui_bench::write(std::string(argv[3]) + ".detail.txt", cases::case_details_text(b));
  std::printf("input_bytes %zu\ncold %.3f %.3f\nwarm %.3f %.3f\n", bytes.size(), cold.wall, cold.cpu, warm.wall,
              warm.cpu);
  return 0;
}
