// Case main of bench/tessor-tui, the in-process parts:
//   tessor_tui_main_bench logs DATA_DIR
//     the Logs view on a 16 MiB job.log at 120 x 36 (invalid UTF-8 and
//     carriage-return-only lines): mean redraw time and bytes of an unchanged
//     redraw, and the bytes of a one-character status change;
//   tessor_tui_main_bench typing DRAFT.toml
//     1,000 characters typed into the Settings view of the draft in process
//     (update, frame, key): mean milliseconds per character;
//   tessor_tui_main_bench snapshot DATA_DIR RUNS
//     --snapshot at 400 x 160 (draw, page and cells document written): mean
//     milliseconds over RUNS.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/frame/frame.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "tessor_tui/main/snapshot/snapshot.hpp"
#include "tessor_tui/term/ansi.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace {

using namespace tessor_tui;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void write_log(const std::filesystem::path& path) {
  std::mt19937 rng(16);
  const char* pieces[] = {"step ",
                          "inputs ready",
                          "\r",
                          "\n",
                          "\r\n",
                          "\xFF",
                          "\xE2\x82",
                          "\xC3\xA9",
                          "progress 42% ",
                          "forecast hour 12 of 48 ",
                          "\n",
                          "\n"};
  std::string text;
  text.reserve(17u << 20);
  while (text.size() < (16u << 20)) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
  std::ofstream(path, std::ios::binary) << text;
}

int logs(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "job");
  write_log(dir / "job" / "job.log");
  main::ControllerApp app = main::make_controller_app(dir, {}, "python", dir / "tessor-runs");
  main::LocalCommand c;
  c.action = "check";
  c.job_dir = dir / "job";
  c.finished = true;
  app.local_command = c;
  app.view = main::ControllerView::Logs;
  app.message = "Status before the change: A";
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  term::AnsiBackend backend(null_fd, term::Size{120, 36});
  backend.set_erase_line(false);
  auto terminal = term::Terminal::create(backend);
  const auto draw = [&] { (void)terminal->draw([&](term::Frame& f) { main::draw_ui(f, app); }); };
  draw();
  const int runs = 300;
  const std::uint64_t before = backend.bytes_written();
  const auto t = Clock::now();
  for (int i = 0; i < runs; ++i) draw();
  const double ms = ms_since(t) / runs;
  const std::uint64_t idle = (backend.bytes_written() - before) / runs;
  app.message = "Status before the change: B";
  const std::uint64_t b2 = backend.bytes_written();
  draw();
  std::printf("logs_redraw_ms %.3f\nlogs_idle_bytes %llu\nstatus_change_bytes %llu\n", ms,
              static_cast<unsigned long long>(idle), static_cast<unsigned long long>(backend.bytes_written() - b2));
  return 0;
}

// In-process typing: one update, one key and one frame per character.
int typing(const std::filesystem::path& draft) {
  main::ControllerApp app = main::make_controller_app(draft.parent_path(), {}, "python", draft.parent_path() / "out");
  main::open_configuration_file(app, draft.string());
  // As in the program: one turn on the Overview (which starts the CDS key
  // read), then F switches to Settings.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  term::AnsiBackend backend(null_fd, term::Size{120, 36});
  backend.set_erase_line(false);
  auto terminal = term::Terminal::create(backend);
  main::app_tick(app);
  (void)terminal->draw([&](term::Frame& f) { main::draw_ui(f, app); });
  main::handle_key_event(app, term::Key::character(U'f'));
  if (app.view != main::ControllerView::Settings) return 1;
  const auto t = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    main::app_tick(app);
    (void)terminal->draw([&](term::Frame& f) { main::draw_ui(f, app); });
    main::handle_key_event(app, term::Key::character(static_cast<char32_t>('a' + i % 10)));
  }
  if (app.draft->editor.lines[0].size() < 1000) return 1;
  std::printf("typing_ms_per_key %.3f\n", ms_since(t) / 1000);
  return 0;
}

int snapshot(const std::filesystem::path& dir, int runs) {
  std::filesystem::create_directories(dir);
  const auto config = dir / "sample.toml";
  std::ofstream(config) << "[experiment]\nname = \"Snapshot benchmark\"\nrun_seconds = 21600\n[fetch]\nsource = "
                           "\"era5\"\n[[domain]]\ngrid_id = 1\nnx = 220\nny = 180\ndx = 3000\n";
  main::ControllerApp app = main::make_controller_app(dir, {}, "python", dir / "tessor-runs");
  main::open_configuration_file(app, config.string());
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    if (!main::export_snapshot_html(app, dir / "snap.html", 400, 160, "overview")) return 1;
    total += ms_since(t);
  }
  std::printf("snapshot_ms %.2f\n", total / runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[1] : "";
  if (what == "logs") return logs(argv[2]);
  if (what == "typing") return typing(argv[2]);
  if (what == "snapshot" && argc > 3) return snapshot(argv[2], std::atoi(argv[3]));
  std::fputs("usage: tessor_tui_main_bench logs DATA_DIR | typing DRAFT.toml | snapshot DATA_DIR RUNS\n", stderr);
  return 2;
}
