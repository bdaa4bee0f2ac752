// The controller log: "controller.log" in the ".tessor-tui" folder of the
// output folder, one time-stamped line per message that has no terminal to
// appear in (start-up refusals of the headless modes, crashes, desktop
// actions).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessor_tui::main {

// One log line: the UTC time as "YYYY-MM-DDTHH:MM:SS[.mmm]Z" (milliseconds
// only when not zero; nothing when the year lies outside 1 to 9999), a
// blank, the message without its trailing white space, and a newline.
std::string controller_log_line(std::int64_t unix_ms, std::string_view message);

// Appends a line with the current time, creating the folder and the file
// when missing; every failure is ignored.
void append_controller_log(const std::filesystem::path& output_dir, std::string_view message);

// output_dir / ".tessor-tui" / "controller.log".
std::filesystem::path controller_log_path(const std::filesystem::path& output_dir);

// Deletes every entry whose name begins with "remote-last-" in the
// ".tessor-tui" folder of `base`, a folder with everything inside it and a
// link as a link (never what it points at); failures are ignored.
void remove_remote_last_files(const std::filesystem::path& base);

}  // namespace tessor_tui::main
