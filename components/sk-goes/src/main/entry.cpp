/*
 * Maps the command line to one subcommand and its result to an exit status, output text and error
 * text. Help, version and schema requests are answered from the first word alone; otherwise the
 * rest is parsed as options and the matching table entry runs inside an out-of-memory guard.
 * Failures go through one helper, so they share status 1 and the same prefix.
 */
#include "sk_goes/main/entry.hpp"

#include <expected>
#include <string_view>

#include "base/memory/out_of_memory.hpp"
#include "sk_goes/main/build.hpp"
#include "sk_goes/main/options.hpp"
#include "sk_goes/main/scans.hpp"
#include "sk_goes/main/verify.hpp"

namespace sk_goes {
namespace {

using Command = std::expected<std::string, std::string> (*)(const GoesToolOptions&);

constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"list", &run_goes_list},           {"fetch", &run_goes_fetch},   {"cwp", &run_goes_cwp},
    {"cloud-top", &run_goes_cloud_top}, {"verify", &run_goes_verify},
};

GoesOutcome failure(const std::string& message) { return {1, "", "sk_goes: " + message + "\n"}; }

}  // namespace

GoesOutcome goes_tool_main(std::span<const std::string> args) {
  if (args.empty()) return {0, goes_usage_text(), ""};
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") return {0, goes_usage_text(), ""};
  if (first == "--version" || first == "-V") return {0, goes_version_line(), ""};
  if (first == "--abi") return {0, goes_abi_line(), ""};
  // Options are parsed before the subcommand is looked up, so with both wrong the option error is
  // the one reported.
  auto options = parse_goes_options(args.subspan(1));
  if (!options) return failure(options.error());
  for (const auto& [word, run] : kCommands) {
    if (word != first) continue;
    auto result = base::catching_out_of_memory(
        "running the " + std::string(word) + " command", [&] { return run(*options); },
        [](std::string text) { return text; });
    if (!result) return failure(result.error());
    return {0, std::move(*result), ""};
  }
  return failure("unknown subcommand " + quote_text(first) + "\n\n" + goes_usage_text());
}

}  // namespace sk_goes
