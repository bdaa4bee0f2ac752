// Draws a sequence of random frames through the terminal layer to standard
// output, then writes the cells the last frame holds to a file, for the
// screen harness to compare with what an emulator shows.
//
//   tessor_tui_term_frames --seed N --frames K --expect FILE [--size WxH]
//                          [--palette full|pyte] [--no-erase-line]
//                          [--done FILE] [--hold]
//
// --size draws for a fixed size (standard output may be a pipe); otherwise
// the terminal's own size is used. The "pyte" palette leaves out the bright
// named colours, which that emulator folds into bold. --no-erase-line writes
// blanks instead of erasing to the end of a row (tmux's capture-pane leaves
// out erased cells, though it shows them). --hold keeps the
// program (and its screen) alive until standard input ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tessor_tui/term/ansi.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/widgets/block.hpp"

namespace term = tessor_tui::term;

namespace {

// mutate() takes the number of entries from the array itself, so a new text is used without
// further change, but it alters the frames that a given seed yields.
const char* const kTexts[] = {
    "hello",
    "w\xC3\xB6rld",
    "\xE4\xB8\xAD\xE6\x96\x87",
    "\xE5\xAD\x97",
    "e\xCC\x81t\xC3\xA9",
    "\xE2\x95\xAD\xE2\x94\x80\xE2\x95\xAE",
    "\xE2\x96\x93\xE2\x96\x93",
    "a",
    "  ",
    "x y z",
    "\xCE\xA9mega",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
    "[ Button ]",
    "\xF0\x9F\x99\x82",
    "12:34",
    "\xE2\x86\xB5\xE2\x80\xA6",
};

// All random choices come from this one generator, so the same build repeats a run from its seed.
// An added or moved call of below() changes everything drawn after it.
struct Gen {
  std::mt19937 rng;
  bool bright = true;

  // Gives 0 to n - 1. n must be at least 1, as n - 1 would wrap around for zero.
  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

  term::Color color() {
    switch (below(4)) {
      case 0:
        return term::Color{};
      case 1:
        // Without the bright colours only the first eight values are drawn.
        return term::Color::named(static_cast<term::NamedColor>(below(bright ? 16 : 8)));
      case 2:
        return term::Color::indexed(static_cast<std::uint8_t>(below(256)));
      default:
        return term::Color::rgb(static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(256)),
                                static_cast<std::uint8_t>(below(256)));
    }
  }

  term::Style style() {
    term::Style s;
    // One style in three leaves the foreground unset, which is a different case from setting the
    // reset colour; the same holds for the background.
    if (below(3) != 0) s.fg = color();
    if (below(3) != 0) s.bg = color();
    const std::uint16_t mods[] = {term::modifier::kBold, term::modifier::kItalic, term::modifier::kUnderlined,
                                  term::modifier::kReversed, term::modifier::kCrossedOut};
    for (auto m : mods) {
      // Of six outcomes one adds the modifier, one removes it and four leave it alone, so all
      // three cases turn up within a few styles.
      const unsigned r = below(6);
      if (r == 0) s = s.add_modifier(m);
      if (r == 1) s = s.remove_modifier(m);
    }
    return s;
  }

  // Changes the buffer in place, on top of what earlier calls left there. The area must not be
  // empty, since below() is called with its width and height. Four of the six outcomes write text.
  void mutate(term::Buffer& b) {
    const term::Rect a = b.area();
    switch (below(6)) {
      case 0: {  // a background patch
        const auto x = static_cast<std::uint16_t>(below(a.width));
        const auto y = static_cast<std::uint16_t>(below(a.height));
        // The corner lies inside the area, but up to 20 columns and 4 rows from there may reach
        // past the right or bottom edge, which puts the edges to the test too.
        b.set_style(term::Rect::clamped(x, y, static_cast<std::uint16_t>(below(20) + 1),
                                        static_cast<std::uint16_t>(below(4) + 1)),
                    term::Style{}.with_bg(color()));
        break;
      }
      case 1: {
        const auto x = static_cast<std::uint16_t>(below(a.width));
        const auto y = static_cast<std::uint16_t>(below(a.height));
        term::Clear{}.render(term::Rect::clamped(x, y, static_cast<std::uint16_t>(below(12) + 1), 2), b);
        break;
      }
      default: {
        const auto x = static_cast<std::uint16_t>(below(a.width));
        const auto y = static_cast<std::uint16_t>(below(a.height));
        std::string text;
        const unsigned words = below(4) + 1;
        // One to four texts are joined without a space, so different kinds of characters meet in
        // neighbouring cells.
        for (unsigned k = 0; k < words; ++k) text += kTexts[below(sizeof kTexts / sizeof kTexts[0])];
        b.set_string(x, y, text, style());
        break;
      }
    }
  }
};

// Keeps each symbol a single field of a line split at spaces: a space becomes "20", and an empty
// symbol "-" instead of a missing field. The bytes are read as unsigned, since a negative char
// would index before the digits.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// The prefix keeps a named and an indexed colour with the same number apart; both hold that number
// in r.
std::string color_text(term::Color c) {
  char buf[32];
  switch (c.kind) {
    case term::Color::Kind::Reset:
      return "reset";
    case term::Color::Kind::Named:
      std::snprintf(buf, sizeof buf, "n:%u", c.r);
      return buf;
    case term::Color::Kind::Indexed:
      std::snprintf(buf, sizeof buf, "i:%u", c.r);
      return buf;
    case term::Color::Kind::Rgb:
      std::snprintf(buf, sizeof buf, "rgb:%02x%02x%02x", c.r, c.g, c.b);
      return buf;
  }
  return "reset";
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = 1, frames = 20;
  std::string expect, done, palette = "full";
  std::optional<term::Size> size;
  bool hold = false;
  bool erase_line = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value, so the loop doesn't read it as an option. After the last argument it
    // gives an empty string.
    const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--seed") {
      seed = static_cast<unsigned>(std::stoul(next()));
    } else if (a == "--frames") {
      frames = static_cast<unsigned>(std::stoul(next()));
    } else if (a == "--expect") {
      expect = next();
    } else if (a == "--done") {
      done = next();
    } else if (a == "--palette") {
      palette = next();
    } else if (a == "--size") {
      const std::string v = next();
      const auto x = v.find('x');
      // For "80x24" the x is at 2: the first two characters give the width, those from 3 on the
      // height.
      size = term::Size{static_cast<std::uint16_t>(std::stoul(v.substr(0, x))),
                        static_cast<std::uint16_t>(std::stoul(v.substr(x + 1)))};
    } else if (a == "--no-erase-line") {
      erase_line = false;
    } else if (a == "--hold") {
      hold = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s --seed N --frames K --expect FILE [--size WxH] [--palette full|pyte] "
                   "[--no-erase-line] [--done FILE] [--hold]\n",
                   argv[0]);
      return 2;
    }
  }
  term::AnsiBackend backend(1, size);
  backend.set_erase_line(erase_line);
  auto t = term::Terminal::create(backend);
  if (!t) {
    std::fprintf(stderr, "%s\n", t.error().located().c_str());
    return 1;
  }
  Gen gen{std::mt19937(seed), palette != "pyte"};
  // Lives across the frames, so each one differs from the one before only by its own changes, as
  // the diff renderer needs to have something to leave out.
  term::Buffer model(t->area());
  const term::Buffer* last = nullptr;
  for (unsigned f = 0; f < frames; ++f) {
    // About one frame in ten gets 60 changes, close to a full repaint; the others get 1 to 8,
    // where most cells stay as they are.
    const unsigned ops = gen.below(10) == 0 ? 60 : gen.below(8) + 1;
    for (unsigned k = 0; k < ops; ++k) gen.mutate(model);
    auto r = t->draw([&](term::Frame& frame) { frame.buffer() = model; });
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().located().c_str());
      return 1;
    }
    // The expected cells are read from the buffer that draw() returned, not from the model.
    last = r->buffer;
  }
  std::ofstream out(expect);
  const term::Rect a = last->area();
  // The first line holds width and height, then comes one line for each cell, row by row: x, y,
  // symbol, foreground, background and modifier bits, such as "3 1 61 i:5 reset 0" for an "a".
  out << a.width << ' ' << a.height << '\n';
  for (std::uint16_t y = 0; y < a.height; ++y) {
    for (std::uint16_t x = 0; x < a.width; ++x) {
      const term::Cell& c = *last->cell({x, y});
      out << x << ' ' << y << ' ' << hex(c.symbol) << ' ' << color_text(c.fg) << ' ' << color_text(c.bg) << ' '
          << c.modifier << '\n';
    }
  }
  // Closed before the done file is written, so whoever waits for that file finds the list of cells
  // written out.
  out.close();
  if (!done.empty()) std::ofstream(done) << "done\n";
  if (hold) {
    char c;
    // What arrives is thrown away; the end of input or a read error ends the wait.
    while (::read(0, &c, 1) > 0) {
    }
  }
  return 0;
}
