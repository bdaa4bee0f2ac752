// tessor_tui: the operator's terminal controller for forecast jobs.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "tessor_tui/cds_credentials/controller_services.hpp"
#include "tessor_tui/main/cli/command_line.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/services/research_services.hpp"
#include "tessor_tui/main/services/services.hpp"

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Every area's operations, each set by the area that owns them.
tessor_tui::main::ControllerServices controller_services() {
  namespace tm = tessor_tui::main;
  tm::ControllerServices services;
  tm::set_command_services(services);
  tm::set_setup_screen_services(services);
  tm::set_plot_services(services);
  tm::set_local_job_services(services);
  tm::set_research_services(services);
  tm::use_node_panel(services);
  tessor_tui::cds_credentials::use_cds_credentials(services);
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int status = tessor_tui::main::tui_main(args, out, err, controller_services());
  std::fflush(stdout);
  if (!write_all(1, out) && status == 0) status = 1;
  (void)write_all(2, err);
  // Worker threads may still hold their data: leave without running static
  // destructors under them.
  ::_exit(status);
}
