// Frame benchmark of the terminal layer on a pseudo-terminal: a 10,000-row
// List under a wrapped Paragraph, drawn with Terminal::draw through the
// escape-sequence backend. Cases, each over many frames:
//   full      the screen is cleared before each frame: every cell is drawn
//   scroll    the selection moves a page per frame: every list row changes
//   one-cell  only a one-digit counter changes
//   idle      nothing changes
// Prints per case: milliseconds per frame and bytes written per frame.
//   tessor_tui_frame_bench [WIDTHxHEIGHT ...]   (default 120x36 400x160)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_screen.h"
#include "tessor_tui/term/ansi.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/widgets/list.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace term = tessor_tui::term;

namespace {

// Reads the master side to keep the pseudo-terminal from filling up.
struct Drain {
  int fd;
  // Written by the reader thread and read by settle, hence atomic. It counts from the start of the
  // run and is never reset, so a case's share is the difference of two settled readings.
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit Drain(int master) : fd(master) {
    // Started in the constructor body, once the descriptor, the counter and the stop flag are
    // initialised, because the thread uses all three at once.
    thread = std::thread([this] {
      char buf[1 << 16];
      while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 20 ms timeout bounds how long the loop can sit without looking at the stop flag; a
        // timeout or a poll error just goes round again.
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) bytes += static_cast<std::uint64_t>(n);
      }
    });
  }
  // Everything written so far has been read.
  std::uint64_t settle() {
    // Two equal readings 30 ms apart count as settled. The pause is longer than the reader's 20 ms
    // poll timeout, and the total is returned only after a quiet interval.
    std::uint64_t last = bytes.load();
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const std::uint64_t now = bytes.load();
      if (now == last) return now;
      last = now;
    }
  }
  // The thread must be joined before its members go away; destroying a joinable std::thread ends
  // the program. The descriptor stays open here and is closed by run_size.
  ~Drain() {
    stop = true;
    thread.join();
  }
};

// The rows are built once in the constructor, so a timed frame pays for layout and drawing but not
// for formatting the list. Between frames the cases change only the selection and the counter.
struct Screen {
  term::List list;
  term::ListState state;
  int counter = 0;

  Screen() {
    char row[128];
    list.items.reserve(BENCH_ROWS);
    for (int i = 0; i < BENCH_ROWS; ++i) {
      bench_row_text(i, row, sizeof row);
      list.items.emplace_back(term::Text(row), term::fg(term::Color::indexed(bench_palette[i % BENCH_PALETTE])));
    }
    list.highlight_style =
        term::fg_bg(term::Color::indexed(bench_highlight_fg), term::Color::indexed(bench_highlight_bg));
    list.style = term::Style{}.with_bg(term::Color::indexed(bench_ground));
    // The scroll case dereferences the selection without a check, so it must hold a value before
    // the first step.
    state.selected = 0;
  }

  void draw(term::Frame& f) {
    const auto rows =
        term::split_rows(f.area(), {term::Constraint::length(BENCH_PARAGRAPH_ROWS), term::Constraint::min(1)});
    term::Text text;
    // The modulo keeps the counter one digit wide: 9 is followed by 0, not 10, so a step changes a
    // single cell.
    text.lines.emplace_back("frame " + std::to_string(counter % 10));
    text.lines.emplace_back(bench_paragraph);
    f.render_widget(
        term::Paragraph(text).wrapped(false).with_style(term::Style{}.with_bg(term::Color::indexed(bench_ground))),
        rows[0]);
    // Starting from offset 0 each frame makes the visible rows depend on the selection alone, not
    // on the previous frame, as in the ncurses peer.
    state.offset = 0;
    f.render_stateful_widget(list, rows[1], state);
  }
};

void run_size(std::uint16_t w, std::uint16_t h) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = w;
  ws.ws_row = h;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    return;
  }
  termios t{};
  ::tcgetattr(slave, &t);
  // Raw mode turns off output processing in the terminal driver, such as newline translation,
  // which would otherwise alter the byte counts.
  cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  {
    // Declared before the backend and the terminal, so it is destroyed after them and the reader
    // still runs while they are torn down. The block ends before the descriptors are closed.
    Drain drain(master);
    term::AnsiBackend backend(slave);
    auto terminal = term::Terminal::create(backend);
    if (!terminal) {
      std::fprintf(stderr, "%s\n", terminal.error().message().c_str());
      return;
    }
    Screen screen;
    const std::size_t page = static_cast<std::size_t>(h - BENCH_PARAGRAPH_ROWS);
    const auto frame = [&] { (void)terminal->draw([&](term::Frame& f) { screen.draw(f); }); };
    // The first frame paints the whole screen; drawing it here keeps that cost out of the first
    // case.
    frame();
    drain.settle();
    struct Case {
      const char* name;
      int frames;
      void (*step)(Screen&, std::size_t);
      bool clear;
    };
    // The steps run in this order on one Screen, so counter and selection carry over. The scroll
    // step wraps at the end of the list: with 10,000 rows and a page of 30, selection 9990 moves
    // to 20.
    const Case cases[] = {
        {"full", 200, [](Screen& s, std::size_t) { ++s.counter; }, true},
        {"scroll", 400, [](Screen& s, std::size_t p) { s.state.selected = (*s.state.selected + p) % BENCH_ROWS; },
         false},
        {"one-cell", 2000, [](Screen& s, std::size_t) { ++s.counter; }, false},
        {"idle", 2000, [](Screen&, std::size_t) {}, false},
    };
    for (const auto& c : cases) {
      const std::uint64_t before = drain.settle();
      double seconds = 0;
      for (int i = 0; i < c.frames; ++i) {
        c.step(screen, page);
        // The clock starts after the step and covers the clear and the draw. The waits in settle
        // fall outside it.
        const auto t0 = std::chrono::steady_clock::now();
        if (c.clear) (void)terminal->clear();
        frame();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
      // Settling before the subtraction charges output still in the pseudo-terminal to this case
      // and not to the next one.
      const std::uint64_t bytes = drain.settle() - before;
      std::printf("tessor  %ux%u %-8s ms/frame %.4f  bytes/frame %.1f\n", w, h, c.name, seconds * 1000 / c.frames,
                  static_cast<double>(bytes) / c.frames);
    }
  }
  ::close(slave);
  ::close(master);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;
  for (int i = 1; i < argc; ++i) {
    unsigned w = 0, h = 0;
    // The height must leave at least one list row below the paragraph. The upper bounds protect
    // the 16-bit casts: 65536 would become 0.
    if (std::sscanf(argv[i], "%ux%u", &w, &h) == 2 && w > 0 && h > BENCH_PARAGRAPH_ROWS && w < 65536 && h < 65536) {
      sizes.emplace_back(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
    } else {
      std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT ...]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {{120, 36}, {400, 160}};
  for (auto [w, h] : sizes) run_size(w, h);
  return 0;
}
