// tessor_tui_term_demo: a small full-screen program on the terminal layer,
// for trying it by hand and for the tmux checks. It draws a panel with the
// terminal's size and the last input events, follows resizes, and quits on
// q; c, w and s crash it on purpose (an uncaught exception, an exception in
// a worker thread, SIGSEGV) to show that the terminal is given back.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/threads/worker.hpp"
#include "tessor_tui/term/ansi.hpp"
#include "tessor_tui/term/exit_guard.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/tty.hpp"
#include "tessor_tui/term/widgets/block.hpp"
#include "tessor_tui/term/widgets/list.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace term = tessor_tui::term;

namespace {

constexpr const char* kUsage =
    "usage: tessor_tui_term_demo [--pid-file FILE] [--no-mouse] [--kitty]\n"
    "\n"
    "Draws a panel with the terminal's size and the last input events.\n"
    "Keys: q or Ctrl+Q quits; Up/Down move the selection; c crashes with an\n"
    "uncaught exception, w with an exception in a worker thread, s with\n"
    "SIGSEGV (each ends with status 101 after restoring the terminal).\n"
    "SIGINT, SIGTERM and SIGHUP end it by the normal path with 128 + n.\n"
    "\n"
    "  --pid-file FILE  write the process id to FILE once the screen is up\n"
    "  --no-mouse       leave mouse reporting off\n"
    "  --kitty          ask for the kitty keyboard protocol (repeats, releases)\n";

const term::Color kAccent = term::Color::rgb(136, 224, 239);
const term::Color kGround = term::Color::rgb(15, 40, 43);
const term::Color kText = term::Color::rgb(231, 246, 239);
const term::Color kRule = term::Color::rgb(57, 102, 101);
const term::Color kInk = term::Color::rgb(8, 25, 29);
const term::Color kMuted = term::Color::rgb(151, 186, 179);

// What outlives a frame: draw() rebuilds its widgets from this each time, so the selection has to
// be kept here.
struct Demo {
  term::Size size;
  // Newest first, so the front is the last event and index 0 of the list.
  std::deque<std::string> events;
  std::size_t count = 0;
  term::ListState list;
};

void draw(term::Frame& f, Demo& d) {
  const term::Rect area = f.area();
  term::paint_background(f.buffer(), area, kGround);
  auto block = term::Block::bordered().with_title(" Tessor terminal demo ",
                                                  term::fg(kAccent).add_modifier(term::modifier::kBold));
  block.border_type = term::BorderType::Rounded;
  block.border_style = term::fg(kRule);
  block.style = term::fg_bg(kText, kGround);
  f.render_widget(block, area);
  const term::Rect inner = block.inner(area);
  // The fixed 3 matches the three lines of `info` below; another line there needs a larger length.
  // In a 24-row terminal the border leaves 22 rows, of which 18 remain for the list.
  const auto rows =
      term::split_rows(inner, {term::Constraint::length(3), term::Constraint::min(1), term::Constraint::length(1)});
  term::Text info;
  info.lines.emplace_back("Size: " + std::to_string(d.size.width) + "x" + std::to_string(d.size.height));
  info.lines.emplace_back("Last event: " + (d.events.empty() ? std::string("none") : d.events.front()));
  info.lines.emplace_back("Events: " + std::to_string(d.count));
  f.render_widget(term::Paragraph(info).wrapped(false), rows[0]);
  term::List list;
  for (const auto& e : d.events) list.items.emplace_back(term::Text(e));
  list.highlight_symbol = "> ";
  list.highlight_style = term::fg_bg(kInk, kAccent).add_modifier(term::modifier::kBold);
  list.block = term::Block::bordered(term::border::kTop).with_title(" Events ", term::fg(kAccent));
  list.block->border_style = term::fg(kRule);
  // Starting from 0 in each frame keeps the newest events in view and lets List::render scroll
  // only as far as the selection needs: with 10 rows for items and index 12 selected, it shows 3
  // to 12.
  d.list.offset = 0;
  f.render_stateful_widget(list, rows[1], d.list);
  f.render_widget(term::Paragraph(term::Text("q quits \xC2\xB7 c, w, s crash on purpose", term::fg(kMuted))), rows[2]);
}

// Runs the demo until a quit key, a signal or an error, and returns the exit status. Each pass
// reads the size, draws, waits for input and then handles what is queued, so a change made by a
// key shows in the next pass.
int run(bool mouse, bool kitty, const std::string& pid_file) {
  // Comes before the session opens, so the guard is in place by the time the terminal is changed.
  term::install_exit_guard();
  term::SessionOptions options;
  options.mouse = mouse;
  options.kitty_keyboard = kitty ? 3 : 0;
  auto session = term::TtySession::open(options);
  if (!session) {
    std::fprintf(stderr, "tessor_tui_term_demo: %s\n", session.error().located().c_str());
    return 1;
  }
  (void)session->set_title("Tessor terminal demo");
  term::AnsiBackend backend(session->output_fd());
  auto terminal = term::Terminal::create(backend);
  if (!terminal) {
    (void)session->restore();
    // Printed after the restore, so that the message lands on the normal screen and not on the
    // panel; the other error paths keep the same order.
    std::fprintf(stderr, "tessor_tui_term_demo: %s\n", terminal.error().located().c_str());
    return 1;
  }
  Demo d;
  // An empty path counts as written, which turns the file off.
  bool pid_written = pid_file.empty();
  int status = 0;
  while (true) {
    if (auto s = session->size()) d.size = *s;
    auto drawn = terminal->draw([&](term::Frame& f) { draw(f, d); });
    if (!drawn) {
      (void)session->restore();
      std::fprintf(stderr, "tessor_tui_term_demo: %s\n", drawn.error().located().c_str());
      return 1;
    }
    // Reached only after a draw has succeeded, so a script that waits for the file knows the first
    // frame has been drawn.
    if (!pid_written) {
      std::ofstream(pid_file) << ::getpid() << '\n';
      pid_written = true;
    }
    // The timeout brings the loop back to size() and draw() even without input.
    auto ready = session->poll(std::chrono::milliseconds(150));
    if (!ready) {
      (void)session->restore();
      std::fprintf(stderr, "tessor_tui_term_demo: %s\n", ready.error().located().c_str());
      return 1;
    }
    bool quit = false;
    // Takes everything queued before the next draw, so a burst of events costs one frame. A quit
    // does not cut this loop short.
    while (auto e = session->read()) {
      ++d.count;
      d.events.push_front(term::describe(*e));
      // Only the list is capped: after 60 events the count says 60 and the list holds the latest
      // 50.
      if (d.events.size() > 50) d.events.pop_back();
      if (const auto* i = std::get_if<term::Interrupt>(&*e)) {
        // SIGINT (2) gives 130 and SIGTERM (15) gives 143.
        status = 128 + i->signal;
        quit = true;
      }
      // Releases are counted and listed above but must not act, or one key press would move the
      // selection twice when releases are reported.
      if (const auto* k = std::get_if<term::Key>(&*e); k && k->kind != term::KeyKind::Release) {
        if (k->code == term::KeyCode::Char && (k->ch == U'q' || k->ch == U'Q')) quit = true;
        // Neither this function nor main catches it, so the restore at the end of run() is not
        // reached and the exit guard has to do that work.
        if (k->code == term::KeyCode::Char && k->ch == U'c') throw std::runtime_error("demo crash requested");
        if (k->code == term::KeyCode::Char && k->ch == U'w') {
          // The join holds the loop here until the worker has ended; if no worker could be
          // started, the key does nothing.
          if (auto worker =
                  base::spawn_worker("demo-worker", [] { throw std::runtime_error("demo worker crash requested"); }))
            worker->join();
        }
        if (k->code == term::KeyCode::Char && k->ch == U's') ::raise(SIGSEGV);
        // The first Down selects index 0. There is no upper check because List::render lowers an
        // index past the end to the last item.
        if (k->code == term::KeyCode::Down) d.list.selected = d.list.selected ? *d.list.selected + 1 : 0;
        if (k->code == term::KeyCode::Up && d.list.selected && *d.list.selected > 0) --*d.list.selected;
      }
    }
    if (quit) break;
  }
  // A failed restore returns 1 even when a signal had set the status.
  if (auto r = session->restore(); !r) {
    std::fprintf(stderr, "tessor_tui_term_demo: %s\n", r.error().located().c_str());
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool mouse = true, kitty = false;
  std::string pid_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // As the last argument, without a FILE after it, the option falls through to the
    // unknown-argument branch and ends with status 2.
    if (a == "--pid-file" && i + 1 < argc) {
      pid_file = argv[++i];
    } else if (a == "--no-mouse") {
      mouse = false;
    } else if (a == "--kitty") {
      kitty = true;
    } else {
      std::fprintf(stderr, "tessor_tui_term_demo: unknown argument %s\n\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  return run(mouse, kitty, pid_file);
}
