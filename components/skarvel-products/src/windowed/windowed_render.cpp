// The render of a batch of windowed products of one run and domain: run
// identity, jobs, directories, crop, frame and projection once, then one
// scoped worker thread per job with a bounded number in flight.

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <thread>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/threads/start_thread.hpp"
#include "base/threads/thread_name.hpp"
#include "fmt/format.h"
#include "par/pool.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/windowed.hpp"
#include "skarvel_render/panel/chrome_layout.hpp"

namespace skarvel::products {
namespace {

WindowedError batch_error(std::string text) { return WindowedError{WindowedErrorKind::Failed, std::move(text)}; }

// A name that stays one component of a file name.
bool usable_in_file_name(std::string_view s) noexcept {
  // A slash would split the name into directories, and a NUL would end the path early in system
  // calls. An empty string passes.
  for (char c : s)
    if (c == '/' || c == '\0') return false;
  return true;
}

// One job in flight. The thread writes `result` through a plain pointer, so a Worker must keep its
// address until it is joined, and `result` may be read only after the join.
struct Worker {
  std::size_t position = 0;
  std::optional<std::expected<WindowedPanelOutput, WindowedError>> result;
  std::thread thread;
};

// An exception that leaves a thread's function ends the whole process, so whatever the render
// throws is turned into an error result here. The same function serves jobs that run on the
// calling thread.
void run_job(Worker& w, const WindowedPanelJob& job, const WindowedShared& shared) {
  try {
    w.result = render_windowed_panel(job, shared);
  } catch (const std::exception& e) {
    w.result = std::unexpected(batch_error(fmt::format("windowed worker panicked: {}", e.what())));
  } catch (...) {
    w.result = std::unexpected(batch_error("windowed worker panicked: unknown panic payload"));
  }
}

// Only a started thread comes through here. The fallback calls run_job directly, so the calling
// thread keeps its own name.
void run_worker(Worker& w, const WindowedPanelJob& job, const WindowedShared& shared) {
  base::thread_name::set_current(fmt::format("skarvel-windowed-render-{}", w.position));
  run_job(w, job, shared);
}

// The worker's output or error; a worker that left no result failed
// unexpectedly.
std::expected<WindowedPanelOutput, WindowedError> join_windowed_worker(Worker& w) {
  // A job that ran on the calling thread has no thread to join, hence the test. For the others the
  // join also makes the worker's write to `result` visible here.
  if (w.thread.joinable()) w.thread.join();
  if (!w.result) return std::unexpected(batch_error("windowed worker panicked: unknown panic payload"));
  return std::move(*w.result);
}

}  // namespace

std::size_t windowed_crop_pad_from_env() {
  // Zero is accepted and means no extra cells around the crop. An unset variable, or a count too
  // large for size_t, gives 6.
  const auto n = base::env::first_count({"SKARVEL_DOMAIN_CROP_PAD_CELLS"}, {.zero_valid = true});
  if (!n || *n > SIZE_MAX) return 6;
  return static_cast<std::size_t>(*n);
}

// A value that parses wins over the processor count and is clamped to size_t. Otherwise half the
// processors are used, but at least one: 8 processors give 4, and 1 gives 0, raised to 1.
std::size_t windowed_thread_cap(std::optional<std::string_view> value, std::size_t processors) noexcept {
  if (value) {
    const auto n = base::env::count_value(*value, {});
    if (n) return *n > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(*n);
  }
  return std::max<std::size_t>(processors / 2, 1);
}

std::size_t windowed_thread_cap_from_env() {
  // `value` has to outlive the call below, which only receives a view of its text.
  const auto value = base::env::get("SKARVEL_RENDER_THREADS");
  return windowed_thread_cap(value ? std::optional<std::string_view>(*value) : std::nullopt,
                             par::logical_processor_count());
}

// Every field is checked and converted before a directory is created, so a refused batch leaves
// nothing on disk. One bad field refuses the whole batch, and one failed panel discards the
// outputs of the others.
std::expected<std::vector<WindowedPanelOutput>, WindowedError> render_windowed_product(
    const WindowedRenderRequest& request, std::uint8_t cycle_hour, const LatLonGrid& grid,
    const std::optional<GridProjection>& projection, const std::vector<WindowedField>& fields) {
  // 1. Run identity.
  const std::string& date = request.cycle_date;
  // Length and digits are tested first, so validate_cycle_date only sees eight ASCII digits.
  bool digits = date.size() == 8;
  for (char c : date) digits = digits && c >= '0' && c <= '9';
  if (!digits)
    return std::unexpected(batch_error(SkarvelError::with_text(SkarvelErrorKind::InvalidCycleDate, date).message()));
  if (auto ok = validate_cycle_date(date); !ok) return std::unexpected(batch_error(ok.error().message()));
  if (cycle_hour >= 24) {
    SkarvelError e = SkarvelError::with_text(SkarvelErrorKind::InvalidCycleHour, "");
    e.hour = cycle_hour;
    return std::unexpected(batch_error(e.message()));
  }
  if (request.model_index >= kModelIdCount)
    return std::unexpected(batch_error(fmt::format("unknown model index {}", request.model_index)));
  if (!usable_in_file_name(request.domain_slug))
    return std::unexpected(
        batch_error(fmt::format("domain slug '{}' cannot be part of a file name", request.domain_slug)));
  // 2. Cells.
  const std::size_t nx = grid.shape.nx;
  const std::size_t ny = grid.shape.ny;
  std::size_t cells = 0;
  // Dividing the limit by ny tests the product without computing it, so nx * ny cannot overflow. A
  // zero side or an oversized shape leaves `cells` at 0, which coordinates of any other length
  // then fail to match.
  if (nx != 0 && ny != 0 && nx <= MAX_GRID_CELLS / ny) cells = nx * ny;
  // Coordinates that disagree with the shape are refused before any of them
  // is indexed.
  if (grid.lat_deg.size() != grid.lon_deg.size())
    return std::unexpected(batch_error("lat/lon arrays must have the same length"));
  // A 3 by 2 grid needs 6 coordinates; with 5 it is refused as an invalid shape. Empty arrays get
  // a message of their own.
  if (grid.lat_deg.size() != cells) {
    if (grid.lat_deg.empty()) return std::unexpected(batch_error("lat/lon arrays must not be empty"));
    return std::unexpected(batch_error(SkarvelError::invalid_grid_shape(nx, ny).message()));
  }
  // 3. Jobs.
  std::vector<WindowedPanelJob> jobs;
  jobs.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const WindowedField& f = fields[i];
    const auto product = windowed_product_from_slug(f.slug);
    if (!product) return std::unexpected(batch_error(fmt::format("'{}' is not a windowed product slug", f.slug)));
    if (f.values.size() != cells)
      return std::unexpected(batch_error(
          fmt::format("windowed store grid '{}' holds {} values, expected {}", f.slug, f.values.size(), cells)));
    std::vector<float> values(f.values.size());
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(f.values[k]);
    auto gf = new_grid_field(windowed_product_slug(*product), f.units, grid, std::move(values));
    if (!gf) return std::unexpected(batch_error(gf.error().message()));
    WindowedPanelJob job;
    job.color_scale = windowed_color_scale(*product);
    job.field = std::move(*gf);
    job.title = windowed_product_title(*product);
    job.source_note = f.source_note;
    job.hours = f.hours;
    job.window = f.window;
    job.product = *product;
    // The index in `fields` travels with the job into its thread's name and its output, and is the
    // key of the final sort.
    job.position = i;
    jobs.push_back(std::move(job));
  }
  // 4. Directories.
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, and a directory that
  // already exists is not an error.
  std::filesystem::create_directories(request.output_dir, ec);
  if (ec) return std::unexpected(batch_error(base::fs::os_error_text(ec.value())));
  if (request.create_extra_dir) {
    std::filesystem::create_directories(request.extra_dir, ec);
    if (ec) return std::unexpected(batch_error(base::fs::os_error_text(ec.value())));
  }
  // 5, 6. Pad and crop.
  WindowedShared shared;
  // The workers hold plain references to `shared` and `jobs`, and this pointer to the request.
  // That works because every worker is joined before the function returns.
  shared.request = &request;
  shared.cycle_hour = cycle_hour;
  shared.full_nx = nx;
  shared.input_projection = projection;
  shared.grid = grid;
  // The cropped grid and the window are set together: render_windowed_panel cuts each job's values
  // with the same window, so values and coordinates keep matching cell by cell. With no window the
  // full grid stays and shared.crop is empty.
  if (auto window = geographic_crop_window(grid, request.bounds, windowed_crop_pad_from_env())) {
    auto cropped = crop_lat_lon_grid(grid, *window);
    if (!cropped) return std::unexpected(batch_error(cropped.error().message()));
    shared.grid = std::move(*cropped);
    shared.crop = *window;
  }
  // 7. Layout: the map area's aspect on the request's canvas.
  const double aspect = render::map_aspect_for_canvas(request.width, request.height, true, true);
  // 8-10. Map frame, view and grid arrays.
  const auto& lat = shared.grid.lat_deg;
  // These references are bound after the crop, so frame and projection are built from the
  // coordinates the panels will use.
  const auto& lon = shared.grid.lon_deg;
  GeoBounds box = request.bounds;
  auto frame = build_map_frame(lat, lon, projection, box, aspect, direct_line_layers(request.bounds),
                               direct_fill_layers(request.bounds));
  if (!frame) return std::unexpected(batch_error(frame.error()));
  shared.frame = std::move(*frame);
  if (lat.size() != lon.size()) return std::unexpected(batch_error("lat/lon arrays must have the same length"));
  if (lat.empty()) return std::unexpected(batch_error("lat/lon arrays must not be empty"));
  // 11. Projection.
  auto resolved = build_projected_map_for_domain(lat, lon, projection, request.bounds, aspect);
  if (!resolved) return std::unexpected(batch_error(resolved.error()));
  shared.projection = std::move(*resolved);
  // 12. Thread count.
  const std::size_t workers = std::min(windowed_thread_cap_from_env(), std::max<std::size_t>(jobs.size(), 1));
  // 13. Workers.
  std::vector<WindowedPanelOutput> out;
  out.reserve(jobs.size());
  std::optional<WindowedError> failure;
  std::deque<std::unique_ptr<Worker>> in_flight;
  // Workers are joined in the order they were started, so the failure kept is the first in job
  // order, not the first in time. After a failure the remaining workers are still joined, but
  // their results are dropped.
  auto join_oldest = [&] {
    std::unique_ptr<Worker> w = std::move(in_flight.front());
    in_flight.pop_front();
    auto r = join_windowed_worker(*w);
    if (failure) return;
    if (!r) {
      failure = std::move(r.error());
      return;
    }
    out.push_back(std::move(*r));
  };
  // At the limit the loop waits for the oldest worker, even if a newer one is already done. With 2
  // workers and 3 jobs, job 2 starts once job 0 has been joined. A failure stops further starts,
  // but only once it has been joined.
  for (std::size_t i = 0; i < jobs.size() && !failure; ++i) {
    if (in_flight.size() >= workers) {
      join_oldest();
      if (failure) break;
    }
    auto w = std::make_unique<Worker>();
    w->position = jobs[i].position;
    // The plain pointer stays good when the unique_ptr moves into the deque, because the Worker
    // itself does not move. `jobs` no longer grows, so pointers into it hold as well.
    Worker* raw = w.get();
    const WindowedPanelJob* job = &jobs[i];
    // A job whose thread cannot start (a process or memory limit) runs on
    // this thread, in its turn.
    if (auto started = base::start_thread([raw, job, &shared] { run_worker(*raw, *job, shared); })) {
      raw->thread = std::move(*started);
    } else {
      run_job(*raw, *job, shared);
    }
    // A job that ran on this thread is queued like the rest, so its result takes its turn in
    // join_oldest.
    in_flight.push_back(std::move(w));
  }
  while (!in_flight.empty()) join_oldest();
  // This return must follow the draining loop: leaving earlier would destroy `jobs` and `shared`
  // under running workers.
  if (failure) return std::unexpected(std::move(*failure));
  // 14. Result order.
  std::stable_sort(out.begin(), out.end(),
                   [](const WindowedPanelOutput& a, const WindowedPanelOutput& b) { return a.position < b.position; });
  return out;
}

}  // namespace skarvel::products
