// Running a WRF processing job: the worker channel and thread, the source
// preflight, the per-time assembly of raw wrfout hours and the driver that
// writes them into a staged or live run of the forecast store.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvent/file.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "sk_reruraro/process/wrf_volumes.hpp"
#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"

namespace velloq {
class File;
}

namespace sk_reruraro {

// ---------------------------------------------------------------- channel

// Unbounded FIFO of worker messages. Senders never block; a send after the
// receiver was dropped fails (and every sender here ignores that).
struct WrfChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<WrfProcessMessage> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

class WrfProcessSender {
 public:
  explicit WrfProcessSender(std::shared_ptr<WrfChannelState> state);
  WrfProcessSender(const WrfProcessSender& o);
  WrfProcessSender(WrfProcessSender&& o) noexcept;
  WrfProcessSender& operator=(const WrfProcessSender&) = delete;
  WrfProcessSender& operator=(WrfProcessSender&&) = delete;
  ~WrfProcessSender();
  // False when the receiver is gone.
  bool send(WrfProcessMessage message) const;
  bool progress(std::string text) const { return send(WrfProcessProgress{std::move(text)}); }

 private:
  std::shared_ptr<WrfChannelState> state_;
};

class WrfProcessReceiver {
 public:
  explicit WrfProcessReceiver(std::shared_ptr<WrfChannelState> state) : state_(std::move(state)) {}
  WrfProcessReceiver(WrfProcessReceiver&&) noexcept = default;
  WrfProcessReceiver& operator=(WrfProcessReceiver&&) noexcept = default;
  WrfProcessReceiver(const WrfProcessReceiver&) = delete;
  WrfProcessReceiver& operator=(const WrfProcessReceiver&) = delete;
  ~WrfProcessReceiver();
  // The next message; none once every sender is gone and the queue is empty.
  std::optional<WrfProcessMessage> recv();

 private:
  std::shared_ptr<WrfChannelState> state_;
};

std::pair<WrfProcessSender, WrfProcessReceiver> wrf_process_channel();

// A sink for progress texts of the lanes.
using WrfProgressSink = std::function<void(std::string)>;
// Sends one text as Progress on the worker channel; a text the channel no
// longer takes is dropped.
void send_progress_message(const WrfProcessSender& tx, std::string text);

// ---------------------------------------------------------------- worker

// The worker thread of a task: joined on request, detached when the last
// holder lets go without joining.
class WrfWorkerThread {
 public:
  WrfWorkerThread() = default;
  WrfWorkerThread(const WrfWorkerThread&) = delete;
  WrfWorkerThread& operator=(const WrfWorkerThread&) = delete;
  ~WrfWorkerThread();
  void adopt(pthread_t thread) noexcept;
  // Waits for the thread to end (at once when it already has).
  void join() noexcept;

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

struct WrfProcessTask {
  std::string label;
  WrfProcessReceiver rx;
  std::shared_ptr<WrfWorkerThread> worker;
};

// "Process WRF {name}" for one path, else "Process {n} WRF files".
std::string wrf_task_label(const std::vector<std::filesystem::path>& paths);

inline constexpr std::size_t WRF_WORKER_STACK_BYTES = 2U * 1024U * 1024U;
// The environment variable that overrides the minimum thread stack size of
// the processing worker, in bytes.
inline constexpr const char* WRF_WORKER_STACK_ENV = "SKARVEL_MIN_STACK";
// The byte count of an override text: an unsigned decimal number, one
// leading "+" allowed; none for any other text and for a number that
// overflows.
std::optional<std::size_t> stack_override_bytes(std::string_view text);
// The least reservation the worker is started with: an override below it
// would overflow the stack (an import needs up to about 48 KiB, and about
// 150 KiB in the sanitizer build), so it is raised to this.
inline constexpr std::size_t WRF_WORKER_STACK_FLOOR = 512U * 1024U;
// The worker's stack reservation: the override, read once per process and
// kept, else WRF_WORKER_STACK_BYTES; never below WRF_WORKER_STACK_FLOOR.
std::size_t wrf_worker_stack_bytes();

WrfProcessTask spawn_process_paths(std::vector<std::filesystem::path> paths, std::filesystem::path store_root,
                                   WrfProcessOptions options);
WrfProcessTask spawn_process_live_path(std::filesystem::path path, std::filesystem::path store_root,
                                       WrfProcessOptions options, LiveWrfTarget target);
WrfProcessTask spawn_process_paths_inner(std::vector<std::filesystem::path> paths, std::filesystem::path store_root,
                                         WrfProcessOptions options, std::optional<LiveWrfTarget> target);

// The worker's final result: a blank error text becomes "{label} failed".
std::expected<WrfProcessSummary, std::string> worker_result(std::string_view label,
                                                            std::expected<WrfProcessSummary, std::string> result);

// ---------------------------------------------------------------- preflight

enum class WrfSourceKind : std::uint8_t { Raw, Postprocessed };

struct WrfSourcePlan {
  std::filesystem::path path;
  WrfSourceKind kind = WrfSourceKind::Raw;
  std::vector<PlannedSourceTime> records;
  // For a post-processed plan: why the raw WRF reader refused the file.
  std::string raw_open_error;
};

struct WrfPreflight {
  std::vector<WrfSourcePlan> plans;
  std::string run_name;
};

// Receives the initial-condition disclosure of every examined file (none
// included); the processing driver passes the process-wide setter that the
// plot subtitles read.
using DisclosureSink = std::function<void(std::optional<std::string>)>;

std::expected<WrfPreflight, std::string> preflight_wrf_sources(const std::vector<std::filesystem::path>& files,
                                                               std::string_view source_identity,
                                                               std::string_view processing_profile,
                                                               const WrfProcessSender& tx,
                                                               const DisclosureSink& disclosure = {});

// (nx, ny) of the first usable latitude/longitude variables.
ImportResult<std::pair<std::size_t, std::size_t>> netcdf_grid_shape(const velloq::File& file,
                                                                    const std::filesystem::path& path);

// Checks (nx, ny) against the shape the run was preflighted with.
std::expected<void, std::string> merge_preflight_grid_shape(
    std::optional<std::pair<std::size_t, std::size_t>>& expected, const std::filesystem::path& path, std::size_t nx,
    std::size_t ny);

// ---------------------------------------------------------------- one time

struct OwnedDerivedField {
  std::string name;
  std::string units;
  std::vector<float> values;
};

struct WrfHourFields {
  skarvel::LatLonGrid grid;
  std::optional<skarvel::GridProjection> projection;
  std::vector<std::pair<std::string, skarvel::SelectedField2D>> canonical;
  std::vector<OwnedDerivedField> derived;
  std::vector<IsoVolume> volumes;
  std::vector<std::string> notes;
};

// The six chart levels every isobaric recipe plots.
inline constexpr std::array<std::uint16_t, 6> ISOBARIC_RECIPE_LEVELS_HPA = {200, 250, 300, 500, 700, 850};

// Canonical isobaric planes copied from the chart-recipe levels of volumes.
void push_isobaric_recipe_planes(WrfHourFields& h, const std::vector<IsoVolume>& volumes,
                                 const WrfProcessOptions& options);
// approx_* lowest-model-level substitutes where the exact field is missing.
void fill_missing_surface(WrfHourFields& h, const SurfaceFallback& surface, const WrfProcessOptions& options);

// Narrows f64 diagnostic output to store values: non-finite cells become NaN.
std::vector<float> clean_values(const std::vector<double>& values);

// "WRF 3-D pressure-volume products omitted; retained {n} independently
// available 2-D product{s}: {error}".
std::string volume_omission_note(std::size_t retained, std::string_view error);

// `columns_done`, when given, is called once the pass over the columns that
// makes the parcel stacks is over (at once when the hour needs none), from
// the calling thread.
std::expected<WrfHourFields, std::string> read_wrf_products(const morvent::WrfFile& file,
                                                            const std::filesystem::path& path, std::size_t time_index,
                                                            const WrfProcessOptions& options, const velloq::File* index,
                                                            const WrfProgressSink& progress,
                                                            const std::function<void()>& columns_done = {});

// ---------------------------------------------------------------- reflectivity

bool valid_reflectivity_dbz(double value);
// Which volume the reflectivity products were drawn from.
enum class ReflectivityVolumeSource : std::uint8_t { NativeRefl10cm, GenericDbzFallback };
using ReflectivityVolume = std::pair<std::vector<double>, ReflectivityVolumeSource>;
using DbzVolumeRead = std::function<std::expected<std::vector<double>, std::string>()>;
// Runs exactly one of the two reads: the native one when the file carries
// REFL_10CM, else the fallback; an error passes through unchanged.
std::expected<ReflectivityVolume, std::string> select_reflectivity_volume(bool native_present,
                                                                          const DbzVolumeRead& read_native,
                                                                          const DbzVolumeRead& compute_fallback);
// The file's REFL_10CM when it carries one, else the generic dbz diagnostic.
std::expected<ReflectivityVolume, std::string> read_reflectivity_volume(const morvent::WrfFile& file,
                                                                        std::size_t time_index);
// The native volume's values when its shape is exactly [nz, ny, nx] and its
// value count nz * ny * nx.
std::expected<std::vector<double>, std::string> validate_native_reflectivity_volume(
    std::vector<double> values, const std::vector<std::uint64_t>& actual_shape, std::size_t nz, std::size_t ny,
    std::size_t nx);
// Column maximum of the valid dBZ values of a level-major volume.
std::expected<std::vector<double>, std::string> composite_reflectivity_from_dbz(const std::vector<double>& dbz_3d,
                                                                                std::size_t nz, std::size_t cells);
// Interpolation between two dBZ values in linear reflectivity factor.
double interpolate_dbz_in_linear_z(double lower_dbz, double upper_dbz, double fraction);
// dBZ at 1000 m above ground; no extrapolation.
std::expected<std::vector<double>, std::string> reflectivity_at_height_agl(const std::vector<double>& dbz_3d,
                                                                           const std::vector<double>& height_agl_3d,
                                                                           std::size_t nz, std::size_t cells);

// ---------------------------------------------------------------- driver

std::expected<WrfProcessSummary, std::string> process_paths_with_target(
    const std::vector<std::filesystem::path>& paths, const std::filesystem::path& store_root,
    const WrfProcessOptions& options, const WrfProcessSender& tx, const std::optional<LiveWrfTarget>& live_target);

}  // namespace sk_reruraro
