// The controller log and the remote-last files of the controller folder.
#include "tessor_tui/main/state/controller_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/remote/remote_argv.hpp"

namespace tessor_tui::main {

// Trims blanks at the end of the message but keeps inner line breaks, so "done\n\n" ends as "done"
// and one newline. A blank message leaves the time, a space and the newline.
std::string controller_log_line(std::int64_t unix_ms, std::string_view message) {
  // A time outside the years 1 to 9999 is left out: the line starts with
  // the blank.
  std::string line = local_progress::format_utc_millis(unix_ms).value_or("");
  line += ' ';
  const auto end = message.find_last_not_of(" \t\r\n\v\f");
  if (end != std::string_view::npos) line.append(message.substr(0, end + 1));
  line += '\n';
  return line;
}

std::filesystem::path controller_log_path(const std::filesystem::path& output_dir) {
  return controller_folder(output_dir) / "controller.log";
}

// Logging is best effort: if the folder or the file cannot be opened, the line is dropped and the
// caller is not told.
void append_controller_log(const std::filesystem::path& output_dir, std::string_view message) {
  std::error_code ec;
  std::filesystem::create_directories(controller_folder(output_dir), ec);
  if (ec) return;
  const std::string path = controller_log_path(output_dir).string();
  // O_APPEND puts each write at the current end of the file, O_NOFOLLOW fails if the log itself is
  // a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const std::string line = controller_log_line(static_cast<std::int64_t>(base::time::now_unix_ms()), message);
  (void)base::fs::write_all(fd, std::as_bytes(std::span(line.data(), line.size())));
  ::close(fd);
}

void remove_remote_last_files(const std::filesystem::path& base) { remote::remove_remote_last_files(base); }

}  // namespace tessor_tui::main
