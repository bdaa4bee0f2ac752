/*
 * Maps each sk_stage4 command name to its function and hands that table, the option parser and the
 * tool's texts to run_tool, whose outcome it returns.
 */
#include <array>

#include "sk_obs/stage4/commands.hpp"

namespace sk_obs::stage4 {
namespace {

using Stage4Command = std::expected<std::string, ObsError> (*)(const Stage4Options&);
struct Stage4CommandEntry {
  std::string_view name;
  Stage4Command run;
};

// All entries share one signature, so a new command must take Stage4Options and return its output
// text or an ObsError.
constexpr std::array<Stage4CommandEntry, 5> kStage4Commands{{
    {"list", run_stage4_list},
    {"fetch", run_stage4_fetch},
    {"decode", decode_stage4_object},
    {"grid", write_stage4_geo_pack},
    {"verify", verify_obs_pack},
}};

}  // namespace

Stage4Outcome stage4_main(std::span<const std::string> args) {
  static constexpr ToolTexts kTexts{"sk_stage4", usage_text, version_text, abi_text};
  return run_tool(kTexts, args, parse_stage4_options, kStage4Commands);
}

}  // namespace sk_obs::stage4
