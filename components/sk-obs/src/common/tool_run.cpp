/*
 * The part of the command line that tools share: fixed words such as --help, and the shape of a
 * failure. An empty result from run_fixed_words tells the tool to go on with its own subcommands.
 */
#include "sk_obs/tool_run.hpp"

#include "base/text/debug_quote.hpp"
#include "base/text/utf8.hpp"
#include "net/redact.hpp"

namespace sk_obs {

ToolOutcome tool_failure(std::string_view tool, const ObsError& e) {
  // Credentials are removed from URLs before the text is prepared for the terminal. Standard
  // output stays empty and the status is 1.
  return {1, "", std::string(tool) + ": " + base::terminal_text(net::redact_url_credentials(e.message())) + "\n"};
}

std::optional<ToolOutcome> run_fixed_words(const ToolTexts& texts, std::span<const std::string> args) {
  if (args.empty()) return ToolOutcome{0, texts.usage(), ""};
  const std::string& word = args[0];
  // Only the first argument is compared, and before the UTF-8 check, so --help succeeds whatever
  // follows it.
  if (word == "--help" || word == "-h" || word == "help") return ToolOutcome{0, texts.usage(), ""};
  if (word == "--version" || word == "-V") return ToolOutcome{0, texts.version(), ""};
  if (word == "--abi") return ToolOutcome{0, texts.abi(), ""};
  // Arguments are texts: one that is not UTF-8 is refused as it stands.
  for (const auto& a : args) {
    if (!base::utf8::is_valid(a))
      return tool_failure(
          texts.tool, obs_error(ObsErrorKind::Usage, "argument " + base::debug_quote(a) + " is not valid UTF-8 text"));
  }
  return std::nullopt;
}

ObsError unknown_subcommand(const ToolTexts& texts, std::string_view word) {
  const std::string shown = texts.quote_unknown_word ? base::debug_quote(word) : std::string(word);
  return obs_error(ObsErrorKind::Usage, "unknown subcommand " + shown + "\n\n" + texts.usage());
}

}  // namespace sk_obs
