// Typed input bursts on a simulated clock: what is collected, and when a
// burst may become a paste of dropped paths.
#include "tessor_tui/main/session/typed_burst.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "fakes.hpp"
#include "tessor_tui/main/session/session.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using std::chrono::milliseconds;
using term::Event;
using term::Key;

// Events arriving at given milliseconds after the first one.
struct Arrivals {
  std::deque<std::pair<int, Event>> pending;
  std::chrono::steady_clock::time_point t0{};
  std::chrono::steady_clock::time_point clock{};
  std::vector<milliseconds> waits;

  BurstInput input() {
    return BurstInput{[this](milliseconds wait) -> std::expected<bool, term::TermError> {
                        waits.push_back(wait);
                        const auto deadline = clock + wait;
                        if (!pending.empty() && t0 + milliseconds(pending.front().first) <= deadline) {
                          clock = std::max(clock, t0 + milliseconds(pending.front().first));
                          return true;
                        }
                        clock = deadline;
                        return false;
                      },
                      [this]() -> std::optional<Event> {
                        if (pending.empty() || t0 + milliseconds(pending.front().first) > clock) return std::nullopt;
                        Event e = std::move(pending.front().second);
                        pending.pop_front();
                        return e;
                      },
                      [this] { return clock; }};
  }
};

Event ch(char32_t c, std::uint8_t mods = 0, term::KeyKind kind = term::KeyKind::Press) {
  Key k = Key::character(c, mods);
  k.kind = kind;
  return k;
}

// Typed text, one character every `step` ms from time `from`.
std::vector<std::pair<int, Event>> typed(std::string_view text, int from, int step) {
  std::vector<std::pair<int, Event>> out;
  for (char c : text) {
    out.emplace_back(from, c == '\n' ? Event(Key::of(term::KeyCode::Enter)) : ch(static_cast<unsigned char>(c)));
    from += step;
  }
  return out;
}

TypedBurst collect(Event first, std::vector<std::pair<int, Event>> later, Arrivals* seen = nullptr) {
  Arrivals a;
  for (auto& e : later) a.pending.push_back(std::move(e));
  auto burst = collect_typed_burst(std::move(first), a.input());
  EXPECT_TRUE(burst);
  if (seen) *seen = std::move(a);
  return burst ? std::move(*burst) : TypedBurst{};
}

TEST(TypedBurst, CollectsUntilQuietOrAnotherEvent) {
  // "/tmp/a" typed 1 ms apart, then quiet: offered, with its text.
  auto quiet = collect(ch('/'), typed("tmp/a", 1, 1));
  EXPECT_TRUE(quiet.offer);
  EXPECT_EQ(quiet.text, "/tmp/a");
  EXPECT_EQ(quiet.run, 6u);
  EXPECT_EQ(quiet.events.size(), 6u);
  // Releases belong to the burst without adding text.
  auto releases = collect(ch('x'), {{1, ch('x', 0, term::KeyKind::Release)}, {2, ch('y')}});
  EXPECT_TRUE(releases.offer);
  EXPECT_EQ(releases.text, "xy");
  EXPECT_EQ(releases.run, 3u);
  // Ctrl+S ends the burst and stays last.
  auto ctrl = collect(ch('a'), {{1, ch('b')}, {2, ch('s', term::key_mod::kControl)}, {3, ch('c')}});
  EXPECT_TRUE(ctrl.offer);
  EXPECT_EQ(ctrl.text, "ab");
  EXPECT_EQ(ctrl.run, 2u);
  ASSERT_EQ(ctrl.events.size(), 3u);
  EXPECT_EQ(std::get<Key>(ctrl.events[2]).modifiers, term::key_mod::kControl);
  // Enter and Tab are text: a line feed and a tab.
  auto lines = collect(Key::of(term::KeyCode::Tab), {{1, ch('a')}, {2, Key::of(term::KeyCode::Enter)}});
  EXPECT_EQ(lines.text, "\ta\n");
  // Alt+character and Super+character are not text keys.
  EXPECT_EQ(collect(ch('a'), {{1, ch('b', term::key_mod::kAlt)}}).run, 1u);
  EXPECT_FALSE(is_text_key(ch('a', term::key_mod::kSuper)));
  EXPECT_TRUE(is_text_key(ch('A', term::key_mod::kShift)));
  EXPECT_FALSE(is_text_key(ch(U'\u0085')));
}

TEST(TypedBurst, NonTextFirstEventsComeBackAloneWithoutWaiting) {
  for (Event first : {Event(Key::of(term::KeyCode::Up)), Event(term::Mouse{}), Event(term::Paste{"/tmp/x", false}),
                      ch('s', term::key_mod::kControl)}) {
    Arrivals seen;
    auto burst = collect(first, typed("abc", 1, 1), &seen);
    EXPECT_EQ(burst.events.size(), 1u);
    EXPECT_FALSE(burst.offer);
    EXPECT_TRUE(seen.waits.empty());
  }
}

TEST(TypedBurst, TheWindowAndTheLimitsReturnTheKeysUnchanged) {
  // Characters 5 ms apart for longer than 200 ms: never offered, and the
  // collection stops at the window.
  Arrivals seen;
  auto steady = collect(ch('a'), typed(std::string(100, 'b'), 5, 5), &seen);
  EXPECT_FALSE(steady.offer);
  EXPECT_LE(steady.events.size(), 41u);
  EXPECT_GE(steady.events.size(), 39u);
  for (const auto wait : seen.waits) EXPECT_LE(wait, milliseconds(10));
  // A quiet gap that the window cuts short is no quiet gap.
  auto cut = collect(ch('a'), typed(std::string(39, 'b'), 5, 5));
  EXPECT_FALSE(cut.offer);
  // Over 65,535 bytes of text (all at once): returned unchanged.
  std::vector<std::pair<int, Event>> flood;
  for (int i = 0; i < 70000; ++i) flood.emplace_back(0, ch('z'));
  auto big = collect(ch('z'), std::move(flood));
  EXPECT_FALSE(big.offer);
  EXPECT_EQ(big.events.size(), kBurstTextLimit + 1);
}

TEST(TypedBurst, OnlyOfferedBurstsOfPathsBecomeAPaste) {
  test_support::TempDir dir("tessor-burst");
  const auto file = dir.write("storm.toml", "x = 1\n");
  auto fakes = std::make_shared<testing::Fakes>();
  ControllerApp app =
      tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "python", dir.path() / "out");
  app.services = testing::fake_services(fakes);
  app.services.split_dropped_paths = [&](const std::string& text, const std::filesystem::path&) {
    if (text == file.string() + "\n" + file.string())
      return std::optional(std::vector<std::filesystem::path>{file, file});
    return text == file.string() ? std::optional(std::vector<std::filesystem::path>{file}) : std::nullopt;
  };
  const std::string path = file.string();
  auto paste = typed_burst_events(app, collect(ch(path[0]), typed(path.substr(1), 1, 1)));
  ASSERT_EQ(paste.size(), 1u);
  EXPECT_EQ(std::get<term::Paste>(paste[0]).text, path);
  // Ended by Ctrl+S: the paste, then Ctrl+S.
  auto keys = typed(path.substr(1), 1, 1);
  keys.emplace_back(static_cast<int>(path.size()) + 1, ch('s', term::key_mod::kControl));
  auto with_save = typed_burst_events(app, collect(ch(path[0]), std::move(keys)));
  ASSERT_EQ(with_save.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<term::Paste>(with_save[0]));
  EXPECT_EQ(std::get<Key>(with_save[1]).ch, U's');
  // Ended by Enter: the paste, then the Enter as a key (with its release);
  // an Enter inside the burst is a line feed of the paste.
  const Event enter = Key::of(term::KeyCode::Enter);
  Key enter_release = Key::of(term::KeyCode::Enter);
  enter_release.kind = term::KeyKind::Release;
  auto entered = typed(path.substr(1) + "\n", 1, 1);
  entered.emplace_back(static_cast<int>(path.size()) + 1, enter_release);
  auto with_enter = typed_burst_events(app, collect(ch(path[0]), std::move(entered)));
  ASSERT_EQ(with_enter.size(), 3u);
  EXPECT_EQ(std::get<term::Paste>(with_enter[0]).text, path);
  EXPECT_EQ(with_enter[1], enter);
  EXPECT_EQ(with_enter[2], Event(enter_release));
  auto two = typed_burst_events(app, collect(ch(path[0]), typed(path.substr(1) + "\n" + path + "\n\n", 1, 1)));
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(std::get<term::Paste>(two[0]).text, path + "\n" + path);
  EXPECT_EQ(two[1], enter);
  EXPECT_EQ(two[2], enter);
  // Not paths: the same key events, releases included.
  auto plain = collect(ch('h'), {{1, ch('h', 0, term::KeyKind::Release)}, {2, ch('i')}});
  auto back = typed_burst_events(app, plain);
  EXPECT_EQ(back, plain.events);
  // Paths typed slower than the window: keys, not a paste.
  auto slow = typed_burst_events(app, collect(ch(path[0]), typed(path.substr(1), 9, 9)));
  EXPECT_GT(slow.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Key>(slow[0]));
}

}  // namespace
}  // namespace tessor_tui::main
