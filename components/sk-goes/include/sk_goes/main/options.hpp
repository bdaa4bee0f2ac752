// The command line of sk_goes: the one option record every command shares,
// its parser with the checks that need no data, and the fixed texts (usage,
// version, interface line).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sk_goes {

inline constexpr std::string_view kGoesToolVersion = "0.1.0";

struct GoesToolOptions {
  std::optional<std::string> satellite;
  std::optional<std::string> sector;
  std::optional<std::string> products;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> bucket;
  std::optional<std::uint8_t> mode;
  std::optional<std::string> cache;
  bool no_cache = false;
  std::optional<std::string> out;
  std::optional<std::uint64_t> limit_scans;
  bool complete_only = false;
  std::optional<std::string> cod;
  std::optional<std::string> cps;
  std::optional<std::string> actp;
  std::optional<std::string> acha;
  std::optional<std::string> ctp;
  std::optional<std::array<std::uint64_t, 4>> window;  // x start, x count, y start, y count
  std::optional<std::string> pairs_with;
  std::optional<std::string> pack;
};

// The usage text (ends with a line feed).
const std::string& goes_usage_text();
// "sk_goes 0.1.0\n".
std::string goes_version_line();
// The three consumed schema ids separated by tabs, then a line feed.
std::string goes_abi_line();

// The quoted form of a value in messages: double quotes around it, with
// quotes, backslashes, tab, CR, LF and NUL escaped, other unprintable characters and combining marks as
// \u{hex}.
std::string quote_text(std::string_view text);

// Parses every argument after the command word. Refusals:
//   "unknown option {quoted}\n\n{usage}"
//   "{option} needs a value"
//   "--mode expects an ABI scan mode token, got {quoted}"
//   "--limit-scans expects a count, got {quoted}"
//   "--limit-scans must be at least 1; zero scans is not a fetch"
//   "--window expects X_START,X_COUNT,Y_START,Y_COUNT, got {quoted} ({n} field(s), not 4)"
//   "--window component {quoted field} is not a non-negative whole number"
//   "--window {quoted} selects no pixels: X_COUNT={xc} Y_COUNT={yc}"
// A repeated option replaces the earlier value; each --mode,
// --limit-scans and --window is checked where it stands.
std::expected<GoesToolOptions, std::string> parse_goes_options(std::span<const std::string> args);

}  // namespace sk_goes
