/*
 * Feeds byte strings to the input parser and compares the events it gives back, turned into text
 * so that a failure reads plainly. A table pairs bytes with the expected events, and one test runs
 * each row whole, cut in two at every position and one byte at a time, since a read from a
 * terminal may end anywhere. The other tests feed a parser step by step, to check when an Esc is
 * held back and how oversized input comes out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tessor_tui/term/input_parser.hpp"

namespace term = tessor_tui::term;

namespace {

// A paste is written with its whole text, so the table can compare its content byte for byte; a
// truncated one ends in "...)" and so can't pass for a complete one.
std::string text_of(const term::Event& e) {
  if (const auto* p = std::get_if<term::Paste>(&e)) return "Paste(" + p->text + (p->truncated ? "...)" : ")");
  return term::describe(e);
}

// Takes events until next() has none left. The parser stays usable, so a test can feed more and
// drain again.
std::vector<std::string> drain(term::InputParser& p) {
  std::vector<std::string> out;
  while (auto e = p.next()) out.push_back(text_of(*e));
  return out;
}

// Feeds the parts one after another, then lets the Esc time-out pass.
std::vector<std::string> parse_parts(const std::vector<std::string>& parts) {
  term::InputParser p;
  for (const auto& part : parts) p.feed(part);
  // Only once, after the last part: a flush between parts would turn an Esc at the end of one part
  // into a key of its own, and the split runs would fail.
  p.flush_pending();
  return drain(p);
}

// Events are compared in order and in number; an empty list says that the bytes are consumed
// without any event.
struct Case {
  std::string bytes;
  std::vector<std::string> events;
};

const std::vector<Case>& cases() {
  // The second parameter of a key is one plus its modifier bits: in "1;5C" the 5 is 1 + 4, Ctrl.
  // Mouse positions arrive counted from one and are expected from zero, so "10;5" becomes 9,4. In
  // a new row, a \x escape takes in all hex digits after it, and a NUL byte needs the string
  // constructor with a length.
  static const std::vector<Case> kCases = {
      {"a", {"Key(a)"}},
      {"A", {"Key(Shift+A)"}},
      {"\x01\x1a", {"Key(Ctrl+a)", "Key(Ctrl+z)"}},
      {"\r\t\x7f\x08", {"Key(Enter)", "Key(Tab)", "Key(Backspace)", "Key(Backspace)"}},
      {std::string("\0", 1), {"Key(Ctrl+ )"}},
      {"\x1b", {"Key(Esc)"}},
      {"\x1bx", {"Key(Alt+x)"}},
      {"\x1b\x1b", {"Key(Esc)", "Key(Esc)"}},
      {"\x1b\x01", {"Key(Ctrl+Alt+a)"}},
      {"\x1b\xC3\xA9", {"Key(Alt+\xC3\xA9)"}},
      {"\x1b[", {"Key(Alt+[)"}},  // nothing followed within the time-out
      {"\x1bO", {"Key(Alt+Shift+O)"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"Key(Up)", "Key(Down)", "Key(Right)", "Key(Left)"}},
      {"\x1b[1;5C\x1b[1;2D\x1b[1;3A", {"Key(Ctrl+Right)", "Key(Shift+Left)", "Key(Alt+Up)"}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~",
       {"Key(Home)", "Key(End)", "Key(Home)", "Key(End)", "Key(Home)", "Key(End)"}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {"Key(F1)", "Key(F2)", "Key(F3)", "Key(F4)"}},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {"Key(F5)", "Key(F6)", "Key(F7)", "Key(F8)", "Key(F9)", "Key(F10)", "Key(F11)", "Key(F12)"}},
      {"\x1b[24;3~\x1b[1;5P\x1bO2Q", {"Key(Alt+F12)", "Key(Ctrl+F1)", "Key(Shift+F2)"}},
      {"\x1b[2~\x1b[3~\x1b[5;5~\x1b[6~", {"Key(Insert)", "Key(Delete)", "Key(Ctrl+PageUp)", "Key(PageDown)"}},
      {"\x1b[Z", {"Key(Shift+BackTab)"}},
      {"\x1bOM", {"Key(Enter)"}},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x99\x82", {"Key(\xC3\xA9)", "Key(\xE4\xB8\xAD)", "Key(\xF0\x9F\x99\x82)"}},
      {"\xFF\xE4\xB8", {"Key(\xEF\xBF\xBD)", "Key(\xEF\xBF\xBD)"}},  // invalid, then cut short
      {"\x1b[<0;10;5M\x1b[<0;10;5m", {"Mouse(Down Left 9,4)", "Mouse(Up Left 9,4)"}},
      {"\x1b[<32;11;5M\x1b[<35;1;1M", {"Mouse(Drag Left 10,4)", "Mouse(Moved None 0,0)"}},
      {"\x1b[<64;3;3M\x1b[<65;3;3M\x1b[<66;3;3M\x1b[<67;3;3M",
       {"Mouse(ScrollUp None 2,2)", "Mouse(ScrollDown None 2,2)", "Mouse(ScrollLeft None 2,2)",
        "Mouse(ScrollRight None 2,2)"}},
      {"\x1b[<16;300;2M\x1b[<2;5;5M\x1b[<1;5;5m",
       {"Mouse(Ctrl+Down Left 299,1)", "Mouse(Down Right 4,4)", "Mouse(Up Middle 4,4)"}},
      {"\x1b[M !!\x1b[M#\"#", {"Mouse(Down Left 0,0)", "Mouse(Up None 1,2)"}},
      {"\x1b[200~hi\r\nthere\x1b[201~x", {"Paste(hi\r\nthere)", "Key(x)"}},
      {"\x1b[200~\x1b[A\x1b[201~", {"Paste(\x1b[A)"}},
      {"\x1b[I\x1b[O", {"FocusGained", "FocusLost"}},
      {"\x1b[97;5u\x1b[27u\x1b[13;2u\x1b[97;2u", {"Key(Ctrl+a)", "Key(Esc)", "Key(Shift+Enter)", "Key(Shift+A)"}},
      {"\x1b[97;1:2u\x1b[97;1:3u", {"Key(a repeat)", "Key(a release)"}},
      {"\x1b[57399u\x1b[57376u\x1b[57441u\x1b[9;2u", {"Key(0)", "Key(F13)", "Key(Shift+BackTab)"}},
      {"\x1b[1;1:3A", {"Key(Up release)"}},
      {"\x1b[?1u\x1b[?62;22c", {"KeyboardFlags(1)"}},
      {"\x1b[27;5;13~", {"Key(Ctrl+Enter)"}},
      {"\x1b[99X\x1b[>1;2m\x1b[5 q", {}},           // unknown sequences
      {"\x1b[1;\x1b[A", {"Key(Up)"}},               // broken off by another sequence
      {"\x1b[12\x03z", {"Key(Ctrl+c)", "Key(z)"}},  // broken off by a control
      {"ab\x1b[Ac", {"Key(a)", "Key(b)", "Key(Up)", "Key(c)"}},
  };
  return kCases;
}

}  // namespace

TEST(InputParser, KeysMouseAndPasteAtEverySplitPoint) {
  for (const auto& c : cases()) {
    EXPECT_EQ(parse_parts({c.bytes}), c.events)
        << term::describe(term::Key::character(0)) << " case " << testing::PrintToString(c.bytes);
    // Both parts are non-empty: three bytes are cut as 1+2 and 2+1, and a row of one byte has no
    // split.
    for (std::size_t k = 1; k < c.bytes.size(); ++k) {
      EXPECT_EQ(parse_parts({c.bytes.substr(0, k), c.bytes.substr(k)}), c.events)
          << testing::PrintToString(c.bytes) << " split at " << k;
    }
    // A split stops the parser in one place only; this run stops it after every byte of the
    // sequence.
    std::vector<std::string> bytes;
    for (char b : c.bytes) bytes.emplace_back(1, b);
    EXPECT_EQ(parse_parts(bytes), c.events) << testing::PrintToString(c.bytes) << " byte by byte";
  }
}

// Without the time-out, an Esc waits: it may start a sequence.
TEST(InputParser, EscWaitsForTheTimeOut) {
  term::InputParser p;
  p.feed("\x1b");
  // empty() says that no event is ready, has_pending() that bytes are held back until more input
  // or the time-out settles them.
  EXPECT_TRUE(p.empty());
  EXPECT_TRUE(p.has_pending());
  // Parameters without a final letter are still an unfinished sequence.
  p.feed("[1;5");
  EXPECT_TRUE(p.empty());
  p.feed("A");
  EXPECT_EQ(drain(p), (std::vector<std::string>{"Key(Ctrl+Up)"}));
  EXPECT_FALSE(p.has_pending());
  // The time-out between Esc and the next byte makes them two keys.
  p.feed("\x1b");
  p.flush_pending();
  p.feed("x");
  EXPECT_EQ(drain(p), (std::vector<std::string>{"Key(Esc)", "Key(x)"}));
  // A paste in progress is not ended by the time-out.
  p.feed("\x1b[200~abc");
  p.flush_pending();
  EXPECT_TRUE(p.empty());
  // Inside a paste nothing waits for the time-out; only the end marker completes the event.
  EXPECT_FALSE(p.has_pending());
  p.feed("\x1b[201~");
  EXPECT_EQ(drain(p), (std::vector<std::string>{"Paste(abc)"}));
}

TEST(InputParser, HostileInputStaysBounded) {
  const auto started = std::chrono::steady_clock::now();
  {
    term::InputParser p;
    p.feed(std::string(1000000, '\x1b'));
    p.flush_pending();
    std::size_t n = 0;
    while (auto e = p.next()) {
      // An assertion, so that the first wrong key ends the test instead of printing up to a
      // million failures.
      ASSERT_EQ(std::get<term::Key>(*e).code, term::KeyCode::Esc);
      ++n;
    }
    EXPECT_EQ(n, 1000000u);
  }
  {
    // An endless paste keeps at most the bound; the end marker still ends it.
    term::InputParser p;
    p.feed("\x1b[200~");
    const std::string chunk(1 << 20, 'p');
    // Ten chunks of 1,048,576 bytes make 10,485,760, which has to stay above kMaxPaste for the
    // truncation below to happen.
    for (int i = 0; i < 10; ++i) p.feed(chunk);
    EXPECT_TRUE(p.empty());
    // The q after the marker shows that the parser has left the paste and reads keys again.
    p.feed("\x1b[201~q");
    auto e = p.next();
    ASSERT_TRUE(e.has_value());
    const auto& paste = std::get<term::Paste>(*e);
    EXPECT_EQ(paste.text.size(), term::InputParser::kMaxPaste);
    EXPECT_TRUE(paste.truncated);
    EXPECT_EQ(text_of(*p.next()), "Key(q)");
  }
  {
    // An overlong sequence is dropped; what follows it reads as keys.
    term::InputParser p;
    p.feed("\x1b[" + std::string(5000, '1') + "A");
    p.flush_pending();
    std::size_t keys = 0;
    while (auto e = p.next()) {
      ASSERT_TRUE(std::holds_alternative<term::Key>(*e));
      ++keys;
    }
    // After the two opening bytes come 5,000 digits and the A, 5,001 characters. Fewer keys than
    // that means that part of them went with the dropped sequence; where exactly it is cut stays
    // open.
    EXPECT_LT(keys, 5001u);
  }
  // A wide limit that catches work growing with the square of the input, not small slowdowns.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}
