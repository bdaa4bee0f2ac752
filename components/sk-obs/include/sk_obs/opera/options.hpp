// The command line of sk_opera: every option parsed and checked into one
// record before the command word is looked at, and the fixed texts of
// usage, version and interface.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sk_obs/error.hpp"
#include "sk_obs/opera/commands.hpp"
#include "sk_obs/opera/frame.hpp"

namespace sk_obs::opera {

inline constexpr std::string_view kOperaVersion = "0.1.0";
inline constexpr std::int64_t kDefaultOperaWindowSeconds = 300;

// Every field starts unset; a later occurrence of an option replaces the
// earlier value. Texts are kept exactly as typed.
struct OperaOptions {
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> valid_time;
  std::optional<std::int64_t> window_seconds;  // at least 1
  std::optional<std::uint64_t> limit;
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> pack;
  std::optional<LonLatBox> bbox;
  std::optional<double> no_echo_dbz;  // finite, inside [-40, 100]
};

// The usage text (30 lines, each ended by a line feed).
const std::string& opera_usage_text();
// "sk_opera 0.1.0\n".
std::string opera_version_text();
// The twelve tab-separated interface fields and a line feed.
std::string opera_abi_text();

// The arguments after the command word, left to right; the first failure
// ends the walk. Values that embed the argument show it debug-quoted:
//   "unknown option {arg}\n\n{usage}"       anything but the ten option names
//   "{option} needs a value"
//   "--limit expects a count, got {v}"
//   "--window-seconds expects a count, got {v}", "--window-seconds must be positive"
//   "--no-echo-dbz expects a number, got {v}"
//   "--no-echo-dbz {v} is outside the seam's [-40, 100] dBZ bound"
//   the --bbox texts of parse_bbox_option (value and pieces quoted, no trimming)
std::expected<OperaOptions, ObsError> parse_opera_options(std::span<const std::string> args);

// The fields the frame commands read.
FrameOptions frame_options(const OperaOptions& o);

}  // namespace sk_obs::opera
