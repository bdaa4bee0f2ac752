// The whole run of an observation tool on its arguments: the help, version
// and interface words, the UTF-8 check of every argument, the options and
// the dispatch on the command word.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/memory/out_of_memory.hpp"
#include "sk_obs/error.hpp"

namespace sk_obs {

// What one run prints and how it ends.
struct ToolOutcome {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The fixed texts of a tool.
struct ToolTexts {
  std::string_view tool;  // the program name that leads every failure
  std::string (*usage)();
  std::string (*version)();
  std::string (*abi)();
  // Whether "unknown subcommand " shows the word in quoted form.
  bool quote_unknown_word = false;
};

// "{tool}: {message}\n" on standard error, status 1, with the user
// information of every URL in the message shown as "***" and no control
// character but line feeds and tabs (base::terminal_text).
ToolOutcome tool_failure(std::string_view tool, const ObsError& e);

// The run when it ends before the options are parsed: no argument, "-h",
// "help" or "--help" print the usage, "-V" or "--version" the version,
// "--abi" the interface text; an argument that is not UTF-8 fails with
// "argument {quoted} is not valid UTF-8 text". Nothing when the command
// word is to be dispatched.
std::optional<ToolOutcome> run_fixed_words(const ToolTexts& texts, std::span<const std::string> args);

// "unknown subcommand {word}\n\n{usage}".
ObsError unknown_subcommand(const ToolTexts& texts, std::string_view word);

// The whole run: the fixed words, the options after the command word parsed
// by `parse`, then the command of that name (an entry with `name` and
// `run`) on them. A command's record text goes to standard output; any
// failure becomes tool_failure, an allocation failure that escapes the
// command too ("out of memory while running the {name} command").
template <class Parse, class Commands>
ToolOutcome run_tool(const ToolTexts& texts, std::span<const std::string> args, Parse parse, const Commands& commands) {
  if (auto fixed = run_fixed_words(texts, args)) return std::move(*fixed);
  auto options = parse(args.subspan(1));
  if (!options) return tool_failure(texts.tool, options.error());
  for (const auto& c : commands) {
    if (c.name != args[0]) continue;
    auto result = base::catching_out_of_memory(
        "running the " + std::string(c.name) + " command", [&] { return c.run(*options); },
        [](std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); });
    if (!result) return tool_failure(texts.tool, result.error());
    return {0, std::move(*result), ""};
  }
  return tool_failure(texts.tool, unknown_subcommand(texts, args[0]));
}

}  // namespace sk_obs
