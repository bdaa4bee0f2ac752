// The entry of sk_nexrad: informational requests, option parsing and
// dispatch; the record is printed only after its command has completed.
#include "sk_nexrad/cli/main.hpp"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/memory/out_of_memory.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "base/text/utf8.hpp"
#include "net/redact.hpp"
#include "sk_nexrad/cli/options.hpp"
#include "sk_nexrad/cli/usage.hpp"
#include "sk_nexrad/commands/handlers.hpp"

namespace sk_nexrad {
namespace {

// The user information of every URL in a refusal is shown as "***", and no
// control character but line feeds and tabs reaches the terminal.
NexradRun refusal(const NexradError& e) {
  return NexradRun{1, {}, "sk_nexrad: " + base::terminal_text(net::redact_url_credentials(e.message())) + "\n"};
}

std::expected<std::string, NexradError> dispatch(const std::string& name, const NexradOptions& o) {
  if (name == "list") return run_archive_list(o);
  if (name == "fetch") return run_archive_fetch(o);
  if (name == "live-list") return run_live_command(o, false);
  if (name == "live-fetch") return run_live_command(o, true);
  if (name == "decode") return run_nexrad_decode(o);
  if (name == "verify") return run_nexrad_verify(o);
  if (name == "sites") return run_sites_command(o.site);
  return std::unexpected(invalid_data_error("unknown subcommand " + base::debug_quote(name) + "\n\n" + usage_text()));
}

// Writes all of text to the stream and flushes it; false on any failure.
bool write_all(std::FILE* stream, const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  return std::fflush(stream) == 0;
}

}  // namespace

NexradRun run_nexrad(std::span<const std::string> args) {
  // The source-revision marker is read once at start-up and printed by no
  // command.
  (void)base::source_rev_marker();
  for (const std::string& a : args) {
    if (!base::utf8::is_valid(a)) {
      return refusal(invalid_data_error("argument " + base::debug_quote(a) +
                                        " is not valid UTF-8 text; every sk_nexrad argument is text"));
    }
  }
  if (args.empty()) return NexradRun{0, usage_text(), {}};
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") return NexradRun{0, usage_text(), {}};
  if (first == "--version" || first == "-V") return NexradRun{0, "sk_nexrad " + std::string(kNexradVersion) + "\n", {}};
  if (first == "--abi") return NexradRun{0, abi_line() + "\n", {}};
  const auto options = parse_nexrad_options(args.subspan(1));
  if (!options) return refusal(options.error());
  auto text = base::catching_out_of_memory(
      "running the " + first + " command", [&] { return dispatch(first, *options); },
      [](std::string message) { return invalid_data_error(std::move(message)); });
  if (!text) return refusal(text.error());
  return NexradRun{0, std::move(*text), {}};
}

int nexrad_main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  NexradRun run = run_nexrad(args);
  errno = 0;
  if (run.status == 0 && !write_all(stdout, run.out)) {
    const int code = errno;
    run.status = 1;
    run.err = "sk_nexrad: cannot write the record to standard output: " + base::fs::os_error_text(code) + "\n";
  }
  write_all(stderr, run.err);
  return run.status;
}

}  // namespace sk_nexrad
