// Case nodes-redraw: one frame of the Nodes panel at 120 x 36 (clear,
// border, status band, body, hint and key buttons with their click
// targets), for the job list with a full page of 50 jobs and for the job
// details drawing the progress lines of a full forecast report, and the raw
// log view at the kept maximum of 128 KiB.
//   nodes_redraw_bench REPEAT
// Prints the median wall and CPU milliseconds of one frame of each.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.hpp"
#include "tessor_tui/node_ui/panel_drawing.hpp"

namespace node_ui = tessor_tui::node_ui;
namespace remote = tessor_tui::remote;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nodes_redraw_bench REPEAT\n");
    return 2;
  }
  const int repeat = std::atoi(argv[1]);
  node_ui::RemoteState state;
  remote::NodeProfile p = remote::new_node_profile();
  p.id = "lab";
  p.name = "Lab cluster";
  p.host = "alice@lab.example.org";
  p.workspace = "/srv/tessor";
  p.last_job = "job-20240501-0006";
  state.store.nodes = {p};
  state.store.active = "lab";
  const char* states[] = {"running", "completed", "failed", "stopped", "interrupted"};
  for (int i = 0; i < 50; ++i) {
    json::Value::Object job;
    job.emplace("id", "job-20240501-" + std::to_string(1000 + i));
    job.emplace("state", states[i % 5]);
    job.emplace("outdir", "/srv/tessor/out/run-" + std::to_string(i));
    state.session.jobs.emplace_back(std::move(job));
  }
  state.session.current_job = *json::parse_value(
      R"({"id":"job-20240501-0006","state":"running","stage":"forecast",)"
      R"("background_maps":{"ready":12,"committed":48},"native_plots":{"ready":3,"committed":9,"failed":1},)"
      R"("progress":{"schema":"tessor.forecast-progress.v1","model_seconds":5400,"run_seconds":21600,)"
      R"("outer_step":1800,"wall_seconds":1250.5,"speed_x":4.32,"valid_time":"2024-05-01T07:30:00Z",)"
      R"("domains":[{"grid_id":1,"history_interval_s":3600,"next_save_in_seconds":1800,"last_save_model_seconds":3600},)"
      R"({"grid_id":2,"history_interval_s":900,"next_save_in_seconds":0,"last_save_model_seconds":5400},)"
      R"({"grid_id":3,"history_interval_s":300,"last_save_model_seconds":5100}],)"
      R"("checkpoint":{"interval_seconds":7200,"in_seconds":1800}}})");

  const tessor_tui::term::Rect area{0, 0, 120, 36};
  tessor_tui::term::Buffer buf(area);
  node_ui::NodesUi ui;
  std::size_t row = 0;
  ui.view = node_ui::view::Jobs{};
  const auto jobs = tessor_tui_bench::median_ms(repeat, [&] {
    ui.selected = row++ % 50;  // the highlight moves, as with Down held
    node_ui::draw_node_jobs(ui, buf, area, state, "Basic weather \xC2\xB7 6");
  });
  ui.view = node_ui::view::JobDetails{};
  const auto details = tessor_tui_bench::median_ms(
      repeat, [&] { node_ui::draw_node_jobs(ui, buf, area, state, "Basic weather \xC2\xB7 6"); });
  // The raw log at its kept maximum (128 KiB), followed at its end.
  while (state.session.log_text.size() + 80 < remote::kNodeLogTextBytes)
    state.session.log_text += "step 000123 t=01:23:45 dt=6.0 s  max|w| 23.4 m/s  cfl 0.81  wall 0.052 s/step\n";
  ui.raw_logs = true;
  ui.follow = true;
  const auto raw = tessor_tui_bench::median_ms(
      repeat / 10 + 1, [&] { node_ui::draw_node_jobs(ui, buf, area, state, "Basic weather \xC2\xB7 6"); });
  std::printf("jobs %.4f %.4f\ndetails %.4f %.4f\nrawlog %.4f %.4f\nkey_targets %zu row_targets %zu\n", jobs.wall,
              jobs.cpu, details.wall, details.cpu, raw.wall, raw.cpu, ui.key_targets.size(), ui.row_targets.size());
  return 0;
}
