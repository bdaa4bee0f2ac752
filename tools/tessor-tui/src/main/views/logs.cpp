// The Logs view: the progress of a forecast run, or the raw output of the
// last command.
#include <algorithm>
#include <array>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

constexpr std::size_t kLogLines = 1000;

bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = base::utf8::decode_next(s, i);
    if (!base::utf8::is_unicode_space(d.cp)) return false;
    i += d.length;
  }
  return true;
}

}  // namespace

std::optional<std::string> job_log_tail(const ControllerApp& app, std::size_t lines) {
  if (!app.local_command) return std::nullopt;
  auto tail = job::log_tail(app.local_command->job_dir / job::kJobLogFile, lines);
  if (!tail) return std::nullopt;
  return std::move(*tail);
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
    if (auto tail = job_log_tail(app, kLogLines); tail && !blank(*tail)) return *tail;
  }
  if (app.failure_details && app.failure_details->log_path) {
    const std::filesystem::path& p = *app.failure_details->log_path;
    // The log path names the folder of the attempt or its job.log.
    const std::filesystem::path log = p.filename() == "job.log" ? p : p / "job.log";
    if (auto tail = job::log_tail(log, kLogLines); tail && !blank(*tail)) return *tail;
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
