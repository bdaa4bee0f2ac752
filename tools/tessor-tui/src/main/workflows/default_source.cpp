// The setup guide's question to the runtime for its default source.
#include <string_view>

#include "base/proc.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"

namespace tessor_tui::main {

namespace {

// A default source is a short identifier; more output than this is not one.
constexpr std::size_t kDefaultSourceOutputLimit = 4096;

bool holds_unicode_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = base::utf8::decode_next(text, i);
    if (base::utf8::is_unicode_space(d.cp)) return true;
    i += d.length == 0 ? 1 : d.length;
  }
  return false;
}

}  // namespace

std::optional<std::string> probe_default_source(const std::filesystem::path& python,
                                                const std::filesystem::path& working_dir,
                                                std::chrono::milliseconds limit) {
  base::proc::Command cmd;
  cmd.argv = {python.string(), "-c", "from nimbra.domain_interactive import DEFAULT_SOURCE; print(DEFAULT_SOURCE)"};
  cmd.cwd = working_dir;
  cmd.stdout_mode = base::proc::Output::Pipe;
  auto child = base::proc::spawn(cmd);
  if (!child) return std::nullopt;
  const auto deadline = base::proc::Clock::now() + limit;
  auto started = base::proc::PipeReader::capture(child->take_stdout(), kDefaultSourceOutputLimit);
  if (!started) {
    child->kill();
    return std::nullopt;
  }
  base::proc::PipeReader& reader = *started;
  // The pipe is read to its end first: the program is reaped only after
  // that, so its group id still names every descendant that could hold the
  // pipe open when the time runs out.
  auto captured = reader.wait_until(deadline);
  const auto status = captured ? child->wait_until(deadline) : std::nullopt;
  if (!captured || !status) {
    child->kill();
    reader.finish();
    return std::nullopt;
  }
  if (status->code != 0 || status->signal != 0 || captured->truncated || !captured->error.empty()) return std::nullopt;
  std::string text = base::utf8::trim(base::utf8::lossy(captured->bytes));
  if (text.empty() || holds_unicode_space(text)) return std::nullopt;
  return text;
}

}  // namespace tessor_tui::main
