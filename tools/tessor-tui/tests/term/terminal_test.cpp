#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "pty_fixture.hpp"
#include "tessor_tui/term/ansi.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace term = tessor_tui::term;
using tessor_tui_test::Pty;

namespace {

// A pseudo-terminal of a given size; the test reads what was written.

}  // namespace

TEST(Terminal, MemoryBackendHoldsTheFrameAndFollowsResizes) {
  term::MemoryBackend backend(10, 3);
  auto t = term::Terminal::create(backend);
  ASSERT_TRUE(t.has_value());
  auto done = t->draw([](term::Frame& f) {
    f.buffer().set_string(0, 0,
                          "a\xE4\xB8\xAD"
                          "b",
                          term::Style{});
    f.set_cursor_position({2, 1});
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(backend.buffer(), *done->buffer);
  EXPECT_TRUE(backend.cursor_visible());
  EXPECT_EQ(backend.cursor(), (term::Position{2, 1}));
  ASSERT_TRUE(t->draw([](term::Frame& f) { f.buffer().set_string(1, 0, "xy", term::Style{}); }).has_value());
  EXPECT_EQ(backend.buffer().cell({1, 0})->symbol, "x");
  EXPECT_EQ(backend.buffer().cell({2, 0})->symbol, "y");
  EXPECT_FALSE(backend.cursor_visible());
  backend.resize(4, 2);
  auto small = t->draw([](term::Frame& f) { EXPECT_EQ(f.area(), (term::Rect{0, 0, 4, 2})); });
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(t->area(), (term::Rect{0, 0, 4, 2}));
}

// An idle frame writes nothing; a one-cell change writes a short move, the
// attributes that differ and the symbol.
TEST(Terminal, AnsiOutputIsMinimal) {
  Pty pty(120, 36);
  ASSERT_GE(pty.master, 0);
  pty.make_raw();
  term::AnsiBackend backend(pty.slave);
  auto t = term::Terminal::create(backend);
  ASSERT_TRUE(t.has_value());
  const auto ink = term::fg_bg(term::Color::rgb(231, 246, 239), term::Color::rgb(15, 40, 43));
  int counter = 0;
  const auto frame = [&](term::Frame& f) {
    f.buffer().set_style(f.area(), ink);
    for (std::uint16_t y = 0; y < 36; ++y) f.buffer().set_string(0, y, "row " + std::to_string(y), term::Style{});
    f.buffer().set_string(60, 20, std::to_string(counter), term::Style{});
  };
  ASSERT_TRUE(t->draw(frame).has_value());
  // The first frame: each row's text, then its ground erased to the end.
  const std::string first = pty.drain();
  EXPECT_LT(first.size(), 120u * 36u / 4);
  EXPECT_NE(first.find("48;2;15;40;43m"), std::string::npos);
  EXPECT_NE(first.find("\x1b[K"), std::string::npos);
  ASSERT_TRUE(t->draw(frame).has_value());
  EXPECT_EQ(pty.drain(), "");
  EXPECT_EQ(backend.bytes_written(), first.size());
  counter = 1;
  ASSERT_TRUE(t->draw(frame).has_value());
  const std::string change = pty.drain();
  EXPECT_EQ(change, "\x1b[21;61H1");
  EXPECT_LE(change.size(), 32u);
  // Two neighbours in another colour: one move, one attribute change.
  ASSERT_TRUE(t->draw([&](term::Frame& f) {
                 frame(f);
                 f.buffer().set_string(61, 20, "ab", term::fg(term::Color::named(term::NamedColor::LightRed)));
               }).has_value());
  EXPECT_EQ(pty.drain(), "\x1b[91mab");
  // A cursor: shown once, then nothing while it stays.
  ASSERT_TRUE(t->draw([&](term::Frame& f) {
                 frame(f);
                 f.set_cursor_position({5, 5});
               }).has_value());
  // "ab" goes (two blanks: their foreground does not show), then the
  // cursor shows.
  EXPECT_EQ(pty.drain(), "\x1b[2D  \x1b[6;6H\x1b[?25h");
  ASSERT_TRUE(t->draw([&](term::Frame& f) {
                 frame(f);
                 f.set_cursor_position({5, 5});
               }).has_value());
  EXPECT_EQ(pty.drain(), "");
}

TEST(Terminal, WriteErrorsAreReturned) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  term::AnsiBackend backend(fds[1]);
  EXPECT_FALSE(backend.size().has_value());  // not a terminal
  ASSERT_TRUE(backend.clear().has_value());
  const auto r = backend.flush();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, EPIPE);
  EXPECT_EQ(r.error().located().rfind("cannot write to the terminal: Broken pipe", 0), 0u);
  ::close(fds[1]);
}
