// Asking a running controller: wait for starting sessions, one request, one
// polled response, and a second look at the live session after a failure.
#include "tessor_tui/companion/reopen.hpp"

#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "base/time.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/session.hpp"

namespace tessor_tui::companion {

namespace {

using ReopenClock = std::chrono::steady_clock;
constexpr std::uint64_t kResponseCap = 65'536;

// Returns the message once the response document can be read, and nullopt only when time runs out.
// A file that is missing or not yet readable as JSON is simply tried again. `ok` is written only
// when a document was read.
std::optional<std::string> wait_for_response(const std::filesystem::path& file, const ReopenLimits& limits, bool& ok) {
  const auto deadline = ReopenClock::now() + limits.answer;
  while (true) {
    if (auto doc = json::read_json_document(file, kResponseCap)) {
      const json::Value* message = doc->find("message");
      const json::Value* accepted = doc->find("ok");
      // Only a JSON true counts as success; an absent member is treated as a refusal.
      ok = accepted != nullptr && *accepted == json::Value(true);
      return message != nullptr && message->as_string() != nullptr ? *message->as_string() : "no message";
    }
    // The deadline is tested after the read, so even a zero limit looks at the file once.
    if (ReopenClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(limits.answer_pause);
  }
}

}  // namespace

// Builds the request without sending it. The id joins process id and time, for example
// "open-workspace-812-5000", and enable_local_da is left out entirely when it is not wanted.
json::Value open_workspace_request(std::string_view session_id, std::uint32_t pid, std::uint64_t now_ms,
                                   bool enable_local_da) {
  json::Value::Object o;
  o.emplace("schema", "tessor.companion-request.v1");
  o.emplace("session_id", std::string(session_id));
  o.emplace("id", fmt::format("open-workspace-{}-{}", pid, now_ms));
  o.emplace("action", "open_workspace");
  if (enable_local_da) o.emplace("enable_local_da", true);
  return json::Value(std::move(o));
}

// Gives an empty result when no live session is found or the one asked has gone by the end,
// Reopened when it accepted, and Refused with a full explanation when it is still there but did
// not comply. It blocks the calling thread for up to both limits, plus the pauses.
ReopenResult ask_running_controller(const std::filesystem::path& output_root, bool enable_local_da,
                                    const ReopenLimits& limits) {
  const std::filesystem::path root = controller_folder(output_root);
  const auto startup_deadline = ReopenClock::now() + limits.startup;
  // Waiting is measured on the steady clock, so setting the system time does not stretch it;
  // session ages need wall time because they are compared with stored Unix times. A session still
  // starting at the deadline is no error, and the search below simply runs.
  while (has_starting_session(root, base::time::now_unix_ms()) && ReopenClock::now() < startup_deadline) {
    std::this_thread::sleep_for(limits.startup_pause);
  }
  const auto live = find_live_companion_session(root, base::time::now_unix_ms());
  if (!live) return {};
  // The running controller could be allowed to take the foreground here;
  // terminals have no such permission to hand over.

  const json::Value request = open_workspace_request(live->session_id, static_cast<std::uint32_t>(::getpid()),
                                                     base::time::now_unix_ms(), enable_local_da);
  // Request and response share this file name in their two folders, which is how the answer is
  // matched to the question. The dereference holds because open_workspace_request sets a string id
  // every time.
  const std::string file_name = *request.find("id")->as_string() + ".json";
  std::string failure;
  if (auto written = write_json_atomic(live->folder / "requests" / file_name, request); !written) {
    failure = "Cannot ask the running Tessor controller to reopen its workspace: " + written.error().located();
  } else {
    bool ok = false;
    const auto message = wait_for_response(live->folder / "responses" / file_name, limits, ok);
    if (!message) {
      // The cast drops fractions, so a limit of 2500 ms is reported as 2 seconds.
      failure = fmt::format("The running Tessor controller did not answer within {} seconds.",
                            std::chrono::duration_cast<std::chrono::seconds>(limits.answer).count());
    } else if (ok) {
      return {ReopenKind::Reopened, *message};
    } else {
      failure = "The running Tessor controller could not reopen its workspace: " + *message;
    }
  }
  // The controller may have closed while it was being asked. If the same session is no longer the
  // live one, its failure does not matter and the caller is told the same as if none had been
  // running.
  const auto again = find_live_companion_session(root, base::time::now_unix_ms());
  if (!again || again->session_id != live->session_id) return {};
  // The version comes from the status read before asking, the same session whose id was just
  // confirmed.
  const json::Value* version = live->status.find("tui_version");
  const std::string version_text =
      version != nullptr && version->as_string() != nullptr ? *version->as_string() : "an earlier version";
  return {ReopenKind::Refused, "Tessor (terminal " + version_text +
                                   ") is already running for this workspace and could not reopen it: " + failure +
                                   " Let its forecast finish or stop it there, or close that Tessor, before opening "
                                   "Tessor again."};
}

}  // namespace tessor_tui::companion
