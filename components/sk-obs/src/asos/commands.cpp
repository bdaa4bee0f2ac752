#include "sk_obs/asos/commands.hpp"

#include <array>
#include <cstdio>

#include "base/debug_quote.hpp"
#include "base/utf8.hpp"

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

AsosOutcome run_asos(std::span<const std::string> args) {
  const auto fail = [](const ObsError& e) { return AsosOutcome{1, "", "sk_asos: " + e.message() + "\n"}; };
  if (args.empty()) return {0, usage_text(), ""};
  const std::string& word = args[0];
  if (word == "--help" || word == "-h" || word == "help") return {0, usage_text(), ""};
  if (word == "--version" || word == "-V") return {0, version_text(), ""};
  if (word == "--abi") return {0, abi_text(), ""};
  // Arguments are texts: one that is not UTF-8 is refused as it stands.
  for (const auto& a : args) {
    if (!base::utf8::is_valid(a))
      return fail(obs_error(ObsErrorKind::Usage, "argument " + base::debug_quote(a) + " is not valid UTF-8 text"));
  }
  auto options = parse_asos_options(args.subspan(1));
  if (!options) return fail(options.error());
  for (const auto& c : kAsosCommands) {
    if (c.name != word) continue;
    auto result = c.run(*options);
    if (!result) return fail(result.error());
    return {0, std::move(*result), ""};
  }
  return fail(obs_error(ObsErrorKind::Usage, "unknown subcommand " + base::debug_quote(word) + "\n\n" + usage_text()));
}

}  // namespace sk_obs::asos
