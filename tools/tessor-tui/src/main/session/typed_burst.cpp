// Typed input bursts.
#include "tessor_tui/main/session/typed_burst.hpp"

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {

namespace {

// Any kind other than Release counts as a press.
bool is_press(const term::Key& k) { return k.kind != term::KeyKind::Release; }

void append_text(std::string& text, const term::Key& k) {
  if (k.code == term::KeyCode::Enter) {
    text += '\n';
  } else if (k.code == term::KeyCode::Tab) {
    text += '\t';
  } else {
    base::utf8::append(text, k.ch);
  }
}

// Measures with append_text itself, so the byte count agrees with the text built later: Enter and
// Tab give 1, "é" gives 2 in UTF-8.
std::size_t text_bytes(const term::Key& k) {
  std::string t;
  append_text(t, k);
  return t.size();
}

}  // namespace

// Release events of text keys pass too, so letting go of a key does not end the run. A modifier
// other than Shift does.
bool is_text_key(const term::Event& e) noexcept {
  const auto* k = std::get_if<term::Key>(&e);
  if (!k || (k->modifiers & ~term::key_mod::kShift) != 0) return false;
  if (k->code == term::KeyCode::Enter || k->code == term::KeyCode::Tab) return true;
  return k->code == term::KeyCode::Char && !term::unicode::is_control(k->ch);
}

std::expected<TypedBurst, term::TermError> collect_typed_burst(term::Event first, const BurstInput& input) {
  TypedBurst burst;
  if (!is_text_key(first)) {
    burst.events.push_back(std::move(first));
    return burst;
  }
  const auto start = input.now();
  // This reference points into first, so it must be read before first is moved into the burst
  // below.
  const auto& k = std::get<term::Key>(first);
  std::size_t bytes = is_press(k) ? text_bytes(k) : 0;
  burst.events.push_back(std::move(first));
  while (true) {
    const auto elapsed = input.now() - start;
    // Rounding up turns a remaining 0.4 ms into 1 ms, so left is zero only once the window has
    // passed.
    const auto left = elapsed >= kBurstWindow ? std::chrono::milliseconds(0)
                                              : std::chrono::ceil<std::chrono::milliseconds>(kBurstWindow - elapsed);
    // This early return, like the one for a short wait below, skips the code that fills text and
    // run and sets offer.
    if (left.count() == 0 || bytes > kBurstTextLimit || burst.events.size() > kBurstEventLimit) return burst;
    const auto wait = std::min(left, kBurstQuiet);
    auto ready = input.poll(wait);
    if (!ready) return std::unexpected(ready.error());
    std::optional<term::Event> next = *ready ? input.read() : std::nullopt;
    // Input that is not a whole event yet: wait again.
    if (*ready && !next) continue;
    if (!next) {
      // A full quiet gap ends the burst; a window that ran out does not.
      if (wait < kBurstQuiet) return burst;
      break;
    }
    const bool text = is_text_key(*next);
    if (text) {
      const auto& key = std::get<term::Key>(*next);
      if (is_press(key)) bytes += text_bytes(key);
    }
    burst.events.push_back(std::move(*next));
    // The event that ends the burst stays in events as the last one, outside the run.
    if (!text) break;
  }
  // The leading run of text keys.
  for (const term::Event& e : burst.events) {
    if (!is_text_key(e)) break;
    const auto& key = std::get<term::Key>(e);
    if (is_press(key)) append_text(burst.text, key);
    // Releases are counted here but add no text, so run is a number of events, not of characters.
    ++burst.run;
  }
  burst.offer = true;
  return burst;
}

}  // namespace tessor_tui::main
