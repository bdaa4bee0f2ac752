/*
 * Maps the four command names to functions of one signature and passes that table, the option
 * parser and the tool's texts to run_tool, which gets the arguments and yields the outcome.
 */
#include "sk_obs/asos/commands.hpp"

#include <array>

namespace sk_obs::asos {
namespace {

using AsosCommand = std::expected<std::string, ObsError> (*)(const AsosOptions&);

struct AsosCommandEntry {
  std::string_view name;
  AsosCommand run;
};

constexpr std::array<AsosCommandEntry, 4> kAsosCommands{{
    {"stations", run_asos_stations},
    {"fetch", run_asos_fetch},
    {"decode", run_asos_decode},
    {"verify", run_asos_verify},
}};

}  // namespace

AsosOutcome asos_main(std::span<const std::string> args) {
  static constexpr ToolTexts kTexts{"sk_asos", usage_text, version_text, abi_text, true};
  return run_tool(kTexts, args, parse_asos_options, kAsosCommands);
}

}  // namespace sk_obs::asos
