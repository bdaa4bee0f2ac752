// The quit button and the status banner of the last local command.
#include <algorithm>

#include "base/fs.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

// Failure details win over the local command: their log_path is returned as it stands, without
// falling back to job.log.
std::optional<std::filesystem::path> local_command_log_path(const ControllerApp& app) {
  if (app.failure_details) return app.failure_details->log_path;
  if (app.local_command) return app.local_command->job_dir / "job.log";
  return std::nullopt;
}

namespace {

// The path relative to the output folder when it lies below it.
std::string banner_path_text(const std::filesystem::path& log, const std::filesystem::path& output_dir) {
  // The comparison is on the path text alone and does not touch the disk. With output folder /out,
  // /out/a/job.log becomes a/job.log, while /tmp/job.log becomes ../tmp/job.log, whose leading
  // ".." makes the full path be shown instead.
  const auto rel = log.lexically_relative(output_dir);
  if (!output_dir.empty() && !rel.empty() && *rel.begin() != "..") return base::fs::display_path(rel);
  return base::fs::display_path(log);
}

}  // namespace

void draw_status_banner(term::Buffer& buf, ControllerApp& app, term::Rect area) {
  // The width test also keeps right - 17 from going below zero. An area at x 0 with width 80 puts
  // the button at column 63. It is drawn before the height check, so a single row is enough for
  // it.
  if (area.width >= 17 && area.height >= 1) {
    const std::uint16_t right = term::saturating_add(area.x, area.width);
    const term::Rect button{static_cast<std::uint16_t>(right - 17), area.y, 17, 1};
    const char* label = app.desktop_console ? "Hide (Ctrl+Q)" : "Quit (Ctrl+Q)";
    draw_action_buttons(buf, app.click_targets, button, {ActionButton{label, ClickData::of(click_kind::kQuit)}});
  }
  // The banner fills the second and third row, below the button's row.
  if (area.height < 3) return;
  std::string title;
  std::optional<std::filesystem::path> log;
  bool success = false;
  // Failure details decide the title even when a command is present. A command that is still
  // running gets no banner.
  if (app.failure_details) {
    title = "FAILED TO START \xC2\xB7 click for details";
    log = app.failure_details->log_path;
  } else if (app.local_command && app.local_command->finished) {
    const LocalCommand& c = *app.local_command;
    // 130 is the shell's code for an interrupt. Exit code 0 is tested first, so a command that
    // ends well after a stop request still reads COMPLETED.
    const char* word = c.exit_code == 0 ? "COMPLETED" : (c.exit_code == 130 || c.stop_requested) ? "STOPPED" : "FAILED";
    title = std::string(word) + " \xC2\xB7 " + c.action + " \xC2\xB7 exit " + std::to_string(c.exit_code) +
            " \xC2\xB7 click for details";
    log = c.job_dir / "job.log";
    // STOPPED leaves this false as well, so it shares the error colours with FAILED.
    success = c.exit_code == 0;
  } else {
    return;
  }
  std::string second;
  if (log) {
    // The 5 columns are the "Log: " prefix; an area 40 wide leaves 35 for the path.
    const std::size_t budget = area.width > 5 ? area.width - 5u : 0u;
    second = "Log: " + one_line_preview(banner_path_text(*log, app.output_dir), budget);
  } else {
    second = "No log file was created. Click for details.";
  }
  const term::Style style =
      success ? term::fg_bg(palette::kInk, palette::kGreen) : term::fg_bg(palette::kErrorText, palette::kErrorGround);
  term::Text text;
  text.lines.emplace_back(std::move(title), term::Style{}.add_modifier(term::modifier::kBold));
  text.lines.emplace_back(std::move(second));
  term::Paragraph p{std::move(text)};
  p.style = style;
  // The limits keep the rectangle's right and bottom edges within 16 bits: y + 1 plus a height of
  // at most 0xFFFE - y cannot pass 0xFFFF.
  const term::Rect rect{area.x, term::saturating_add(area.y, 1),
                        static_cast<std::uint16_t>(std::min<unsigned>(area.width, 0xFFFFu - area.x)),
                        static_cast<std::uint16_t>(std::min<unsigned>(2, 0xFFFEu - area.y))};
  p.render(rect, buf);
  app.click_targets.push_back(ClickTarget::at(ClickData::of(click_kind::kBannerDetails), rect));
}

}  // namespace tessor_tui::main
