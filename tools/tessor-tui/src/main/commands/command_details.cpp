// Command details and the tile-streaming review.
#include "tessor_tui/main/commands/command_details.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "tessor_tui/editor/saving.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/views/views.hpp"

namespace tessor_tui::main {

namespace {

// The guide's workflow that copies a configuration for GPU tile streaming.
constexpr int kTileStreamingWorkflow = static_cast<int>(guide::GuideStart::DomainTiles);

// The file name up to its last dot; a name without one (or whose only dot
// leads) is its own stem.
std::string file_stem_text(const std::filesystem::path& p) {
  // The dot is looked for in the file name alone, so dots in folder names play no part.
  // "storm.v2.toml" gives "storm.v2", while "storm" and ".toml" come back whole.
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

// The tests go from least to most settled. An unfinished command is RUNNING whatever exit_code
// holds, and a requested stop wins over the code, so a command that was stopped but still ended
// with 0 reads "INTERRUPTED (exit 0)", not COMPLETED. Code 130 is the shell convention for SIGINT
// (128 + 2), which catches an interrupt that did not come through stop_requested.
std::string command_status_text(const LocalCommand& c) {
  if (!c.finished) return "RUNNING";
  if (c.exit_code == 130 || c.stop_requested) return fmt::format("INTERRUPTED (exit {})", c.exit_code);
  if (c.exit_code == 0) return "COMPLETED (exit 0)";
  return fmt::format("FAILED (exit {})", c.exit_code);
}

// Builds the text in layers: the status message, the failure or the latest command's state, its
// note, then the log path with recent output. A recorded failure takes precedence over
// local_command, both for the heading and for the log.
std::string command_details_text(const ControllerApp& app) {
  std::string text = app.message;
  if (!app.failure_details && app.local_command) {
    text +=
        "\n\nLatest command: " + app.local_command->action + " \xE2\x80\x94 " + command_status_text(*app.local_command);
  } else if (app.failure_details && app.failure_details->text != text) {
    // Reached when the failure text differs from app.message, which already opens the text; an
    // identical failure is not printed twice.
    text += "\n\nLatest command FAILED to start:\n" + app.failure_details->text;
  }
  // The note may already be part of the message, so it is added when the text built so far does
  // not contain it.
  if (app.local_command && app.local_command->note && !app.local_command->note->empty() &&
      text.find(*app.local_command->note) == std::string::npos) {
    text += "\n" + *app.local_command->note;
  }
  // With a failure recorded, its own log_path is used and the job.log of local_command is ignored,
  // so the output shown belongs to the command that failed to start. copy_command_details makes
  // the same choice and must stay in step.
  std::optional<std::filesystem::path> log;
  if (app.failure_details) {
    log = app.failure_details->log_path;
  } else if (app.local_command) {
    log = app.local_command->job_dir / "job.log";
  }
  if (log) {
    text += "\n\nSaved log file:\n" + base::fs::display_path(*log) +
            "\n\nRecent output (up to 1000 lines / 128 KiB):\n" + command_output_text(app);
  }
  // Stripping comes last so that it also covers the log output, whose control characters could
  // otherwise disturb the terminal.
  return strip_control_chars(text);
}

void open_details_overlay(ControllerApp& app) {
  overlay::CommandDetails details;
  details.text = command_details_text(app);
  // When recovery is offered the view starts at the top. Otherwise the largest value stands for
  // the end of the text, where the newest output is; it is not a real row and has to be bounded by
  // whatever reads it.
  details.scroll = fit_recovery_offered(app) ? 0 : std::numeric_limits<std::uint64_t>::max();
  app.overlay = std::move(details);
}

void review_tile_streaming(ControllerApp& app) { review_tile_streaming(app, editor::now_ns()); }

// Takes the time as a parameter, so the suggested file name depends on the arguments and the draft
// alone.
void review_tile_streaming(ControllerApp& app, std::uint64_t now_ns) {
  // The current overlay goes first, so a refusal below leaves its message with no dialog over it.
  app.overlay.reset();
  if (!fit_recovery_offered(app)) {
    app.message = "This failure is not a confirmed memory refusal. Open Details to read and copy its cause.";
    return;
  }
  open_setup_guide(app, kTileStreamingWorkflow, std::nullopt, std::nullopt);
  // Takes the guide out of app.overlay to fill it in and turn it into a review. The guide pointer
  // points into opened, so opened has to live until the move at the end.
  std::optional<ControllerOverlay> opened = std::exchange(app.overlay, std::nullopt);
  auto* guide = opened ? std::get_if<overlay::Guide>(&*opened) : nullptr;
  // The answers below go to questions 0 and 1 by position, which needs a guide with at least two
  // questions and an open draft as the source.
  if (!guide || !app.draft || guide->guide.questions.size() < 2) return;
  const std::filesystem::path& config = app.draft->path;
  guide->guide.questions[0].answer = base::fs::display_path(config);
  // The proposed copy sits beside its source: /runs/storm.toml at time 42 becomes
  // /runs/storm.tiles-42.toml. The time in the name keeps repeated reviews from proposing the same
  // file.
  guide->guide.questions[1].answer =
      base::fs::display_path(config.parent_path() / fmt::format("{}.tiles-{}.toml", file_stem_text(config), now_ns));
  app.message =
      "Keep the domain area, resolution and physics. The engine plans GPU tiles and checks available GPU and system "
      "RAM. Review before creating a new configuration.";
  app.overlay = overlay::GuideReview{std::move(guide->guide), 0};
}

}  // namespace tessor_tui::main
