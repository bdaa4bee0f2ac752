// Plain-text copies of logs for reading outside the controller, and the
// summary text of the selected node's job that the Nodes screen copies or
// opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// Saves `text` as base/.tessor-tui/logs/tessor-log-{pid}-{ns}-{pid}.txt (a
// new file, flushed to disk) and opens it in the desktop's text viewer
// without waiting. The result is the status text: "Opened plain-text log:
// {path}", "Saved {path}. Could not open the text editor: {error}", or the
// error text alone when the file could not be written.
std::string open_log_in_notepad(const std::string& text, const std::filesystem::path& base);
std::string open_log_in_notepad(const std::string& text, const std::filesystem::path& base, std::uint64_t now_ns);

// "Node: {name}", "Job: {id}", "State: {state}", the retained node output
// and, when the job's status reply has one, its "Native failure: {error}";
// control characters other than tabs and line feeds removed.
std::string node_job_details_text(const ControllerApp& app);

}  // namespace tessor_tui::main
