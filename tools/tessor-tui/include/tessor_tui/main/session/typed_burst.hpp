// Collecting a burst of typed characters after the first one, as a console
// without bracketed paste delivers a dropped file: the events, and whether
// the burst may be read as dropped paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessor_tui/term/event.hpp"
#include "tessor_tui/term/backend.hpp"

namespace tessor_tui::main {

// A key with no modifiers but Shift whose code is Enter, Tab or a character
// that is not a control character (below 32, 127 to 159); of any kind.
bool is_text_key(const term::Event& e) noexcept;

// What the burst reads from the terminal.
struct BurstInput {
  // Waits up to the time for an event; true when read() has one.
  std::function<std::expected<bool, term::TermError>(std::chrono::milliseconds)> poll;
  // The next event, if one is ready.
  std::function<std::optional<term::Event>()> read;
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct TypedBurst {
  std::vector<term::Event> events;  // in arrival order, the first included
  // The text of the leading run of text keys (presses and repeats; Enter a
  // line feed, Tab a tab), and how many events that run holds.
  std::string text;
  std::size_t run = 0;
  // The burst ended with 10 ms of quiet or with another event, inside the
  // 200 ms window and the limits: only then may it become a paste.
  bool offer = false;
};

inline constexpr std::chrono::milliseconds kBurstWindow{200};
inline constexpr std::chrono::milliseconds kBurstQuiet{10};
inline constexpr std::size_t kBurstTextLimit = 65535;
inline constexpr std::size_t kBurstEventLimit = 131071;

// Collects after `first`: a first event that is no text key comes back
// alone. A failed poll ends it with that error.
std::expected<TypedBurst, term::TermError> collect_typed_burst(term::Event first, const BurstInput& input);

}  // namespace tessor_tui::main
