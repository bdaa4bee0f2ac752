// Clipboard, saved log, text viewer, window and saved-job services, and the console check.
#include "tessor_tui/main/services/desktop_services.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/text/base64.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/threads/oneshot.hpp"
#include "base/threads/start_thread.hpp"
#include "base/text/utf8.hpp"
#include "json/value.hpp"

namespace tessor_tui::main {

namespace {

// Gives the controller its desktop operations on a Unix terminal: copying text with an OSC 52
// escape sequence, reading a saved log within a size limit and opening a file with xdg-open. The
// copy_to_clipboard that takes only text opens /dev/tty and passes the descriptor to the other
// one, which checks the text and writes the sequence. Copy and log failures come back as sentences
// that point the user to another way to the text. The window functions find and raise nothing
// here.
std::string os_error_of(int code) { return base::fs::os_error_text(code); }

}  // namespace

// Reads errno, so it must be called directly after the failed system call, before anything else
// can change it.
std::string clipboard_os_error(std::string_view fixed) {
  return fmt::format("{}: {}. Retry Copy or open the saved log (Home).", fixed, os_error_of(errno));
}

// Base64 keeps control bytes in the text from ending the sequence early. The text "abc" becomes
// ESC, "]52;c;YWJj", BEL, where "c" selects the clipboard.
std::string osc52_clipboard_sequence(std::string_view text) {
  return "\x1b]52;c;" + base::base64::encode(text) + "\x07";
}

std::expected<void, std::string> copy_to_clipboard(std::string_view text, int tty_fd) {
  // The limit applies to the text itself; the base64 form that is sent is about a third longer.
  if (text.size() > kClipboardLimit) {
    return std::unexpected(std::string("Text exceeds the 16 MiB clipboard limit. Open the saved log instead."));
  }
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("Text contains a NUL character. Open the saved log instead."));
  }
  const std::string sequence = osc52_clipboard_sequence(text);
  std::size_t done = 0;
  // A terminal may accept only part of the sequence per call, so writing goes on from the first
  // unsent byte.
  while (done < sequence.size()) {
    const ssize_t n = ::write(tty_fd, sequence.data() + done, sequence.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as a failure as well; otherwise the loop could repeat without
    // progress.
    if (n <= 0) return std::unexpected(clipboard_os_error("Cannot set terminal clipboard"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> copy_to_clipboard(std::string_view text) {
  // The size and NUL refusals come before the terminal is opened.
  if (text.size() > kClipboardLimit || text.find('\0') != std::string_view::npos) return copy_to_clipboard(text, -1);
  // /dev/tty reaches the terminal even when standard output is redirected. O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(clipboard_os_error("Cannot open terminal clipboard"));
  auto result = copy_to_clipboard(text, fd);
  ::close(fd);
  return result;
}

std::expected<std::string, std::string> load_saved_log_text(const std::filesystem::path& path) {
  auto text = base::fs::read_bounded_text(path, kSavedLogLimit);
  if (!text) {
    // EFBIG marks a log over the limit and gets its own advice; other codes are shown as system
    // error text.
    if (text.error().code == EFBIG) {
      return std::unexpected(
          std::string("Saved log exceeds 16 MiB. Copy details, or open the saved file (Home shows its path)."));
    }
    return std::unexpected(
        fmt::format("Cannot read saved log: {}. Press Home for its path.", os_error_of(text.error().code)));
  }
  if (!base::utf8::is_valid(*text)) {
    return std::unexpected(std::string("Saved log is not UTF-8 text. Open the saved file; Home shows its path."));
  }
  return std::move(*text);
}

std::optional<std::string> open_in_text_viewer(const std::filesystem::path& file) {
  base::proc::Command c;
  c.argv = {"xdg-open", file.string()};
  // The thread that reaps the opener starts first: without it no opener is
  // started, rather than one left unreaped.
  auto [hand_over, opener] = base::oneshot<base::proc::Child>();
  // The thread waits for the child to arrive through the channel and then reaps it. If none
  // arrives, it just ends.
  auto reaper = base::start_thread([opener = std::move(opener)]() mutable {
    if (auto reaped = opener.recv()) (void)reaped->wait();
  });
  if (!reaper) return base::fs::os_failure(reaper.error().code, "cannot start", c.argv.front()).located();
  // Detached so that the caller does not wait for the viewer to close; the viewer's exit status is
  // discarded.
  reaper->detach();
  auto child = base::proc::spawn(c);
  if (!child) return child.error().located();
  (void)hand_over.send(std::move(*child));
  return std::nullopt;
}

std::optional<WindowHandle> find_process_window(pid_t) noexcept { return std::nullopt; }

bool bring_window_forward(WindowHandle) noexcept { return false; }

bool reveal_window(WindowHandle window) noexcept { return bring_window_forward(window); }

bool ignore_console_interrupts(std::uint32_t event) noexcept { return event == 0 || event == 1; }

}  // namespace tessor_tui::main
