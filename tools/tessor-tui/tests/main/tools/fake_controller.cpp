// The controller with faked neighbouring areas, for the screen harness: it
// runs exactly as tessor_tui does, after putting the state in a given shape.
//   TESSOR_TUI_FAKE=failed-run  a local "go" command that ended with exit 2
//   TESSOR_TUI_FAKE=crash       an exception on the third per-turn update
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "../fakes.hpp"
#include "base/env.hpp"
#include "tessor_tui/main/cli/command_line.hpp"

using namespace tessor_tui::main;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string fake = base::env::get("TESSOR_TUI_FAKE").value_or("");
  auto fakes = std::make_shared<tessor_tui::main::testing::Fakes>();
  ControllerServices services = tessor_tui::main::testing::fake_services(fakes);
  if (fake == "crash") {
    auto turns = std::make_shared<int>(0);
    services.serve_companion_requests = [turns](ControllerApp&) {
      if (++*turns == 3) throw std::runtime_error("forced crash for the screen check");
    };
  }
  auto app = start_up(std::move(services));
  if (!app) return 1;
  std::string out, err;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (fake == "failed-run") {
    LocalCommand c;
    c.action = "go";
    c.job_dir = app->output_dir / ".tessor-tui" / "job-1700000000000000000-42";
    c.finished = true;
    c.exit_code = 2;
    app->local_command = c;
    app->message = "go FAILED (exit 2). Click this summary or Ctrl+L for error details.";
  }
  const int status = run_controller(*app, args, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  std::fflush(nullptr);
  ::_exit(status);
}
