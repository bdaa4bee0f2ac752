// Plain-text log copies and the node job summary.
#include "tessor_tui/main/commands/log_copies.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "tessor_tui/editor/saving.hpp"
#include "tessor_tui/main/services/desktop_services.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"

namespace tessor_tui::main {

namespace {

// A missing value, a missing key and a member that is not a string all give an empty string, so
// callers need just one test for "nothing there".
std::string string_member(const std::optional<json::Value>& v, std::string_view key) {
  if (!v) return {};
  const json::Value* m = v->find(key);
  return m && m->as_string() ? *m->as_string() : std::string();
}

}  // namespace

std::string open_log_in_notepad(const std::string& text, const std::filesystem::path& base) {
  return open_log_in_notepad(text, base, editor::now_ns());
}

// Returns a sentence for the user on success and failure alike, so callers show the result without
// checking it. A step that fails returns its own error at once and the viewer is not started.
std::string open_log_in_notepad(const std::string& text, const std::filesystem::path& base, std::uint64_t now_ns) {
  const std::filesystem::path folder = controller_folder(base) / "logs";
  std::error_code ec;
  // A folder that already exists is not an error for create_directories, so ec reports real
  // failures such as missing permission.
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fs::os_error_text(ec.value());
  const auto pid = static_cast<unsigned long>(::getpid());
  const std::filesystem::path file = folder / fmt::format("tessor-log-{}-{}-{}.txt", pid, now_ns, pid);
  {
    // fd belongs to this block and is gone before the viewer opens the file. Writing and syncing
    // must both succeed first, so the viewer is not given a partly written log.
    auto fd = base::fs::create_new(file);
    if (!fd) return fd.error().located();
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    if (auto w = base::fs::write_all(fd->get(), {bytes, text.size()}); !w) return w.error().located();
    if (auto f = base::fs::fsync_file(fd->get()); !f) return f.error().located();
  }
  // base may be relative; an absolute path means the same file to the viewer whatever its working
  // directory is.
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec) return base::fs::os_error_text(ec.value());
  const std::string shown = base::fs::display_path(absolute);
  if (auto failed = open_in_text_viewer(absolute)) {
    // The file is kept when the viewer fails, so the text still names it and the user can open it
    // by hand.
    return "Saved " + shown + ". Could not open the text editor: " + *failed;
  }
  return "Opened plain-text log: " + shown;
}

// Joins two sources: the name and job come from the active profile, the state and error from the
// store's last status. Each of the header lines has a fallback, so the text is complete even with
// no node selected.
std::string node_job_details_text(const ControllerApp& app) {
  const NodeProfile* node = active_node_profile(app.node_store);
  const std::string state = string_member(app.node_store.last_status, "state");
  std::string text = "Node: " + (node ? node->name : std::string("No node selected")) + "\n";
  text += "Job: " + (node && node->last_job ? *node->last_job : std::string("No job selected")) + "\n";
  text += "State: " + (state.empty() ? std::string("Unknown") : state) + "\n";
  text += "\nRecent retained node output (up to 128 KiB):\n" + app.node_store.retained_output;
  const json::Value* error = app.node_store.last_status ? app.node_store.last_status->find("error") : nullptr;
  // An error that is absent or not a string is left out.
  if (error && error->as_string()) text += "\n\nNative failure: " + *error->as_string() + "\n";
  // Done last so that it covers the output received from the node as well as the lines added here.
  return strip_control_chars(text);
}

}  // namespace tessor_tui::main
