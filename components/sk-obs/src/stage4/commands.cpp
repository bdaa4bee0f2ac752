#include <array>

#include "base/debug_quote.hpp"
#include "base/utf8.hpp"
#include "sk_obs/stage4/commands.hpp"

namespace sk_obs::stage4 {
namespace {

using Stage4Command = std::expected<std::string, ObsError> (*)(const Stage4Options&);
struct Stage4CommandEntry {
  std::string_view name;
  Stage4Command run;
};

constexpr std::array<Stage4CommandEntry, 5> kStage4Commands{{
    {"list", run_stage4_list},
    {"fetch", run_stage4_fetch},
    {"decode", decode_stage4_object},
    {"grid", write_stage4_geo_pack},
    {"verify", verify_obs_pack},
}};

}  // namespace

Stage4Outcome stage4_main(std::span<const std::string> args) {
  const auto fail = [](const ObsError& e) { return Stage4Outcome{1, "", "sk_stage4: " + e.message() + "\n"}; };
  if (args.empty()) return {0, usage_text(), ""};
  const std::string& word = args[0];
  if (word == "--help" || word == "-h" || word == "help") return {0, usage_text(), ""};
  if (word == "--version" || word == "-V") return {0, version_text(), ""};
  if (word == "--abi") return {0, abi_text(), ""};
  for (const auto& a : args) {
    if (!base::utf8::is_valid(a))
      return fail(obs_error(ObsErrorKind::Usage, "argument " + base::debug_quote(a) + " is not valid UTF-8 text"));
  }
  auto options = parse_stage4_options(args.subspan(1));
  if (!options) return fail(options.error());
  for (const auto& c : kStage4Commands) {
    if (c.name != word) continue;
    auto result = c.run(*options);
    if (!result) return fail(result.error());
    return {0, std::move(*result), ""};
  }
  return fail(obs_error(ObsErrorKind::Usage, "unknown subcommand " + word + "\n\n" + usage_text()));
}

}  // namespace sk_obs::stage4
