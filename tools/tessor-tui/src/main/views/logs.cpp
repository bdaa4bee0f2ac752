// The Logs view: the progress of a forecast run, or the raw output of the
// last command; and the log tail it reads.
#include <algorithm>
#include <array>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

constexpr std::size_t kLogLines = 1000;
constexpr std::uint64_t kLogTailBytes = 131072;

bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = base::utf8::decode_next(s, i);
    if (!base::utf8::is_unicode_space(d.cp)) return false;
    i += d.length;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_log_tail(const std::filesystem::path& file, std::size_t lines) {
  auto fd = base::fs::open_read_document(file);
  if (!fd) return std::nullopt;
  auto size = base::fs::file_size(fd->get());
  if (!size) return std::nullopt;
  const std::uint64_t take = std::min(*size, kLogTailBytes);
  std::string bytes(static_cast<std::size_t>(take), '\0');
  auto got = base::fs::read_at(fd->get(), *size - take, std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
  if (!got) return std::nullopt;
  bytes.resize(*got);
  // Line breaks are ASCII and never part of an invalid sequence, so the lines
  // are found on the bytes and only the kept ones are decoded.
  std::vector<std::string_view> all;
  const std::string_view view(bytes);
  std::size_t start = 0;
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (view[i] != '\n' && view[i] != '\r') continue;
    all.push_back(view.substr(start, i - start));
    if (view[i] == '\r' && i + 1 < view.size() && view[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < view.size()) all.push_back(view.substr(start));
  const std::size_t first = all.size() > lines ? all.size() - lines : 0;
  std::string joined;
  for (std::size_t k = first; k < all.size(); ++k) {
    if (k > first) joined += '\n';
    joined.append(all[k]);
  }
  if (base::utf8::is_valid(joined)) return joined;
  return base::utf8::lossy(joined);
}

bool local_job_has_progress(const ControllerApp& app) {
  if (app.failure_details || !app.local_command) return false;
  static constexpr std::array<std::string_view, 6> kActions{"go", "sim", "run", "resume", "run-plan", "downscale"};
  const LocalCommand& c = *app.local_command;
  if (std::find(kActions.begin(), kActions.end(), c.action) == kActions.end()) return false;
  for (const std::string& a : c.args) {
    if (a == "--help" || a == "--physics-profiles" || a == "--dry-run") return false;
  }
  return true;
}

std::string command_output_text(const ControllerApp& app) {
  if (app.local_command && !app.failure_details) {
    if (auto tail = read_log_tail(app.local_command->job_dir / "job.log", kLogLines); tail && !blank(*tail)) {
      return *tail;
    }
  }
  if (app.failure_details && app.failure_details->log_path) {
    const std::filesystem::path& p = *app.failure_details->log_path;
    // The log path names the folder of the attempt or its job.log.
    const std::filesystem::path log = p.filename() == "job.log" ? p : p / "job.log";
    if (auto tail = read_log_tail(log, kLogLines); tail && !blank(*tail)) return *tail;
  }
  if (app.failure_details) return app.failure_details->text;
  return "No command output yet. Choose a command from Overview.";
}

void draw_logs(term::Frame& frame, ControllerApp& app, term::Rect body) {
  term::Buffer& buf = frame.buffer();
  const auto parts = term::split_rows(body, {term::Constraint::min(2), term::Constraint::length(1)});
  const term::Rect log_area = parts[0];
  const bool progress = local_job_has_progress(app);
  if (progress && !app.logs_raw) {
    const auto snapshot = app.services.companion_local_job_snapshot(app, app.output_dir);
    const bool compact = log_area.width < 90 || log_area.height < 14;
    const std::string text = app.services.node_progress_lines(snapshot.value_or(json::Value()), compact);
    term::Paragraph p{term::Text(strip_control_chars(text))};
    p.block = panel_block(" Forecast progress ");
    p.wrap = term::Wrap{false};
    p.render(log_area, buf);
  } else {
    const std::string text = strip_control_chars(command_output_text(app));
    const std::size_t width = log_area.width > 2 ? log_area.width - 2u : 0u;
    const std::vector<std::string> lines = wrap_text(text, width);
    const std::size_t n = lines.size();
    const std::size_t rows = log_area.height > 2 ? log_area.height - 2u : 0u;
    // The window ends log_scroll lines before the end; scrolled back to the
    // start or past it, it shows the first lines.
    std::size_t end = n - std::min(app.log_scroll, n);
    if (app.log_scroll >= n) end = std::min(rows, n);
    const std::size_t begin = end > rows ? end - rows : 0;
    term::Text shown;
    for (std::size_t i = begin; i < end; ++i) shown.lines.emplace_back(lines[i]);
    term::Paragraph p{std::move(shown)};
    p.block = panel_block(local_command_running(app)
                              ? " Live log \xC2\xB7 X stop \xC2\xB7 Up/Down scroll \xC2\xB7 End follow "
                              : " Recent output \xC2\xB7 Up/Down scroll \xC2\xB7 End follow ");
    p.render(log_area, buf);
  }
  std::vector<ActionButton> buttons;
  if (progress)
    buttons.push_back({app.logs_raw ? "G Progress" : "G Raw logs", ClickData::press(term::Key::character(U'g'))});
  buttons.push_back({"Y Copy logs", ClickData::press(term::Key::character(U'y'))});
  buttons.push_back({"O Open log", ClickData::press(term::Key::character(U'o'))});
  if (local_command_running(app)) buttons.push_back({"X Stop", ClickData::press(term::Key::character(U'x'))});
  draw_action_buttons(buf, app.click_targets, parts[1], buttons);
}

}  // namespace tessor_tui::main
