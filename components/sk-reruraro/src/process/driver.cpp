// The processing job: filter and sort the selection, identify and preflight
// it, assemble and write every planned time, then publish the staged run (or
// write the one live frame straight into its per-case run).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "morvent/error.hpp"
#include "morvent/file.hpp"
#include "sk_reruraro/shared/list_ops.hpp"
#include "sk_reruraro/process/postprocessed_wrf.hpp"
#include "sk_reruraro/publish/source.hpp"
#include "sk_reruraro/publish/staging.hpp"
#include "sk_reruraro/process/run.hpp"
#include "sk_store/write_hour.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "velloq/velloq.hpp"

namespace sk_reruraro {

namespace {

constexpr std::string_view MODEL = "wrf";

std::uint64_t now_unix() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// One file as a time's read sees it: the reader (whose cache holds one time
// at a time) and the index of its stored planes.
struct TimeSource {
  const morvent::WrfFile* file = nullptr;
  const velloq::File* index = nullptr;
};

// The read of one time of a raw file, on a thread of its own, so that the
// next time's column pass fills the workers the tail of this one leaves
// idle. Its progress is held until every earlier time has said its last, so
// the messages come in the order of a read of one time after the other.
class TimeRead {
 public:
  TimeRead(const WrfProcessSender& tx, const TimeSource& source, const std::filesystem::path& path,
           const PlannedSourceTime& record, const WrfProcessOptions& options, std::string opening)
      : tx_(tx) {
    send(std::move(opening));
    auto read = [this, source, &path, &record, &options] {
      struct Passed {
        TimeRead& read;
        ~Passed() { read.pass(); }
      } passed{*this};
      return read_wrf_products(
          *source.file, path, record.time_index, options, source.index,
          [this](std::string text) { send(std::move(text)); }, [this] { pass(); });
    };
    try {
      result_ = std::async(std::launch::async, read);
    } catch (const std::system_error&) {
      // No thread to be had: the read runs when it is taken.
      pass();
      deferred_ = true;
      result_ = std::async(std::launch::deferred, read);
    }
  }
  TimeRead(const TimeRead&) = delete;
  TimeRead& operator=(const TimeRead&) = delete;
  ~TimeRead() {
    if (result_.valid() && !deferred_) result_.wait();
  }

  // Sends what was held and every later message as it comes.
  void release() {
    std::lock_guard lock(mutex_);
    for (auto& text : held_) send_progress_message(tx_, std::move(text));
    held_.clear();
    live_ = true;
  }
  // Waits until the read is past its column pass (or over).
  void wait_passed() {
    std::unique_lock lock(mutex_);
    passed_cv_.wait(lock, [this] { return passed_; });
  }
  std::expected<WrfHourFields, std::string> take() { return result_.get(); }

 private:
  void send(std::string text) {
    std::lock_guard lock(mutex_);
    if (live_)
      send_progress_message(tx_, std::move(text));
    else
      held_.push_back(std::move(text));
  }
  void pass() {
    {
      std::lock_guard lock(mutex_);
      passed_ = true;
    }
    passed_cv_.notify_all();
  }

  const WrfProcessSender& tx_;
  std::mutex mutex_;
  std::condition_variable passed_cv_;
  std::vector<std::string> held_;
  bool live_ = false;
  bool passed_ = false;
  bool deferred_ = false;
  // Last, so that it is waited for before the members the read uses go.
  std::future<std::expected<WrfHourFields, std::string>> result_;
};

}  // namespace

std::expected<WrfProcessSummary, std::string> process_paths_with_target(
    const std::vector<std::filesystem::path>& paths, const std::filesystem::path& store_root,
    const WrfProcessOptions& given_options, const WrfProcessSender& tx,
    const std::optional<LiveWrfTarget>& live_target) {
  if (paths.empty()) return std::unexpected(std::string("No WRF files selected"));
  const WrfProcessOptions options = normalized(given_options);
  std::vector<std::filesystem::path> files;
  for (const auto& p : paths)
    if (is_supported_wrf_file(p)) files.push_back(p);
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  if (files.empty()) return std::unexpected(std::string("No supported WRF files selected"));
  auto identity = capture_source_set_identity(files);
  if (!identity) return std::unexpected(identity.error());
  const std::string profile = processing_profile_suffix(options);
  // Each examined file replaces the process-wide disclosure the plot
  // subtitles show; a file without one clears it.
  const DisclosureSink disclosure = [](std::optional<std::string> text) {
    skarvel::products::set_initial_condition_disclosure(std::move(text));
  };
  auto preflight = preflight_wrf_sources(files, identity->identity, profile, tx, disclosure);
  if (!preflight) return std::unexpected(preflight.error());
  auto& plans = preflight->plans;

  std::string run;
  if (live_target) {
    if (plans.size() != 1 || plans.front().records.size() != 1)
      return std::unexpected(std::string("a live wrfout publication must contain exactly one source time"));
    auto& record = plans.front().records.front();
    const std::int64_t source_lead = record.exact_time ? static_cast<std::int64_t>(record.exact_time->lead_seconds)
                                                       : static_cast<std::int64_t>(record.storage_slot) * 3600;
    const auto& target = live_target->exact_time;
    if (record.valid_unix != target.valid_unix || source_lead != static_cast<std::int64_t>(target.lead_seconds))
      return std::unexpected("live wrfout physical time does not match its supervised case target: source lead=" +
                             std::to_string(source_lead) + " valid=" + std::to_string(record.valid_unix) +
                             ", target lead=" + std::to_string(target.lead_seconds) +
                             " valid=" + std::to_string(target.valid_unix));
    record.storage_slot = live_target->storage_slot;
    record.exact_time = target;
    auto name = run_name(*live_target, options);
    if (!name) return std::unexpected(name.error());
    run = std::move(*name);
  } else {
    run = preflight->run_name;
  }

  std::optional<RunStagingPublisher> publisher;
  if (!live_target) {
    auto created = RunStagingPublisher::create(store_root, MODEL, run);
    if (!created) return std::unexpected(created.error());
    publisher.emplace(std::move(*created));
  }
  const std::filesystem::path dest = publisher ? publisher->staging_store_root() : store_root;

  std::vector<sk_store::WrittenHour> written;
  std::vector<std::string> all_vars, all_notes;
  const WrfProgressSink sink = [&tx](std::string text) { send_progress_message(tx, std::move(text)); };
  auto write_one =
      [&](const PlannedSourceTime& record, const skarvel::LatLonGrid& grid,
          const std::optional<skarvel::GridProjection>& projection, std::span<const sk_store::NamedField2D> fields,
          std::span<const sk_store::DerivedFieldInput> derived,
          std::span<const sk_store::PressureVolumeInput> volumes) -> std::expected<sk_store::WrittenHour, std::string> {
    // An exact-time record makes an exact-time hour; any other record an
    // ordinal forecast-hour slot.
    auto w = record.exact_time
                 ? sk_store::write_hour_from_grid_with_derived_exact(dest, MODEL, run, record.storage_slot,
                                                                     *record.exact_time, grid, projection, fields,
                                                                     derived, volumes, writer_build(), now_unix())
                 : sk_store::write_hour_from_grid_with_derived(dest, MODEL, run, record.storage_slot, grid, projection,
                                                               fields, derived, volumes, writer_build(), now_unix());
    if (!w) return std::unexpected("Write WRF " + record.display_key() + " failed: " + w.error().message());
    return std::move(*w);
  };

  for (const auto& plan : plans) {
    const std::string shown = display_name(plan.path);
    send_progress_message(tx, "Opening WRF " + shown);
    if (plan.kind == WrfSourceKind::Postprocessed) {
      auto nc = velloq::open(plan.path);
      if (!nc)
        return std::unexpected("Open post-processed WRF " + display_path(plan.path) +
                               " failed: " + nc.error().message());
      const bool severe = wants_postproc_severe(options);
      for (const auto& record : plan.records) {
        auto read = try_postprocessed_wrf_shared(*nc, plan.path, record.time_index, severe, sink);
        if (!read)
          return std::unexpected("Process WRF " + display_path(plan.path) + " failed: " + read.error().message());
        if (!*read)
          return std::unexpected("Open WRF " + display_path(plan.path) +
                                 " failed and the file is not a supported post-processed WRF archive" +
                                 (plan.raw_open_error.empty() ? std::string() : ": " + plan.raw_open_error));
        auto& hour = **read;
        send_progress_message(tx, "Reading post-processed WRF " + shown + " time " + std::to_string(record.time_index) +
                                      " (" + record.label + ") -> " + record.display_key());
        if (hour.canonical.empty())
          return std::unexpected("Post-processed WRF " + display_path(plan.path) +
                                 " did not provide a grid-bearing field");
        const auto& first = hour.canonical.front().second;
        std::vector<sk_store::NamedField2D> fields;
        for (const auto& [name, field] : hour.canonical)
          if (should_process(options, name, name, WrfProductGroup::Core)) fields.emplace_back(name, &field);
        std::vector<sk_store::DerivedFieldInput> derived;
        for (const auto& r : hour.raw)
          if (should_process(options, r.name, r.name, WrfProductGroup::Raw))
            derived.push_back({r.name, r.units, r.values});
        for (const auto& f : hour.severe)
          if (should_process(options, f.name, f.name, WrfProductGroup::Diagnostic))
            derived.push_back({f.name, f.units, f.values});
        std::vector<sk_store::PressureVolumeInput> volumes;
        if (options.core_fields && !options.viewer_2d) volumes = pressure_volume_inputs(hour.volumes);
        if (fields.empty() && derived.empty() && volumes.empty())
          return std::unexpected("Post-processed WRF " + display_path(plan.path) +
                                 " produced no fields for the selected processing options");
        auto w = write_one(record, first.grid, first.projection, fields, derived, volumes);
        if (!w) return std::unexpected(w.error());
        all_vars.insert(all_vars.end(), w->vars.begin(), w->vars.end());
        written.push_back(std::move(*w));
      }
      continue;
    }
    auto opened =
        isolate_panics("open WRF file", [&]() -> std::expected<std::unique_ptr<morvent::WrfFile>, std::string> {
          auto f = morvent::WrfFile::open(plan.path);
          if (!f) return std::unexpected(f.error().message());
          return std::move(*f);
        });
    if (!opened)
      return std::unexpected("Open WRF " + display_path(plan.path) + " failed after preflight: " + opened.error());
    // Which path reads a NetCDF-4 file was decided at its open.
    if (auto path_note = morvent::reader_path_note(**opened)) all_notes.push_back(shown + ": " + *path_note);
    std::optional<velloq::File> index;
    if (options.stored_planes) {
      send_progress_message(tx, "Indexing " + shown + " for stored 2-D planes");
      auto nc = velloq::open(plan.path);
      if (nc)
        index.emplace(std::move(*nc));
      else
        all_notes.push_back(shown + ": stored 2-D planes unavailable: " + nc.error().message() +
                            "; a variable this file carries but no product catalog names will not render through "
                            "var:<name>");
    }
    std::vector<TimeSource> sources{{opened->get(), index ? &*index : nullptr}};
    std::unique_ptr<morvent::WrfFile> second_file;
    std::optional<velloq::File> second_index;
    const std::size_t times = plan.records.size();
    std::vector<std::unique_ptr<TimeRead>> reads(times);
    const auto start_read = [&](std::size_t i) {
      const auto& record = plan.records[i];
      reads[i] = std::make_unique<TimeRead>(tx, sources[i % sources.size()], plan.path, record, options,
                                            "Computing WRF " + shown + " time " + std::to_string(record.time_index) +
                                                " (" + record.label + ") -> " + record.display_key());
    };
    if (times > 0) {
      start_read(0);
      reads[0]->release();
    }
    // A second reader and index, opened while the first time is read, let
    // the next time's read start before this one is over; without them (or
    // where two times would not fit the volume ceiling together) the times
    // are read one after the other.
    std::uint64_t cells = 0;
    const bool overflow = __builtin_mul_overflow((*opened)->nx, (*opened)->ny, &cells);
    const auto owned = overflow ? std::expected<std::uint64_t, std::string>(std::unexpect, std::string())
                                : preflight_iso_volume_shape((*opened)->nz, cells);
    if (times > 1 && owned && *owned <= MAX_WRF_VOLUME_OWNED_BYTES / 2) {
      auto f = isolate_panics("open WRF file", [&]() -> std::expected<std::unique_ptr<morvent::WrfFile>, std::string> {
        auto opened_again = morvent::WrfFile::open(plan.path);
        if (!opened_again) return std::unexpected(opened_again.error().message());
        return std::move(*opened_again);
      });
      std::optional<velloq::File> ix;
      bool indexed = true;
      if (f && index) {
        auto nc = velloq::open(plan.path);
        indexed = nc.has_value();
        if (nc) ix.emplace(std::move(*nc));
      }
      if (f && indexed) {
        second_file = std::move(*f);
        second_index = std::move(ix);
        sources.push_back({second_file.get(), second_index ? &*second_index : nullptr});
      }
    }
    for (std::size_t i = 0; i < times; ++i) {
      const auto& record = plan.records[i];
      // With two readers the next time starts once this one is past its
      // column pass (the one before it is over by then); with one, once
      // this one is read.
      if (i + 1 < times && sources.size() > 1) {
        reads[i]->wait_passed();
        start_read(i + 1);
      }
      auto hour = reads[i]->take();
      reads[i].reset();
      if (!hour) return std::unexpected(hour.error());
      if (hour->canonical.empty() && hour->derived.empty() && hour->volumes.empty())
        return std::unexpected("WRF " + display_path(plan.path) + " time " + std::to_string(record.time_index) +
                               " produced no fields for the selected processing options");
      // The next time speaks only once this one has been read whole: a time
      // that fails is the last one the progress names.
      if (i + 1 < times) {
        if (!reads[i + 1]) start_read(i + 1);
        reads[i + 1]->release();
      }
      std::vector<sk_store::NamedField2D> fields;
      fields.reserve(hour->canonical.size());
      for (const auto& [name, field] : hour->canonical) fields.emplace_back(name, &field);
      std::vector<sk_store::DerivedFieldInput> derived;
      derived.reserve(hour->derived.size());
      for (const auto& d : hour->derived) derived.push_back({d.name, d.units, d.values});
      const std::vector<sk_store::PressureVolumeInput> volumes = pressure_volume_inputs(hour->volumes);
      auto w = write_one(record, hour->grid, hour->projection, fields, derived, volumes);
      if (!w) return std::unexpected(w.error());
      all_vars.insert(all_vars.end(), w->vars.begin(), w->vars.end());
      all_notes.insert(all_notes.end(), hour->notes.begin(), hour->notes.end());
      written.push_back(std::move(*w));
    }
  }
  sort_unique(all_vars);
  sort_unique(all_notes);
  if (auto v = verify_source_set_unchanged(*identity); !v) return std::unexpected(v.error());
  if (publisher) {
    send_progress_message(tx, "Publishing complete WRF run " + std::string(MODEL) + "/" + run);
    if (auto p = publisher->publish(); !p) return std::unexpected(p.error());
  } else {
    send_progress_message(tx, "Published live WRF timestep into " + std::string(MODEL) + "/" + run);
  }
  WrfProcessSummary summary;
  summary.store_root = store_root;
  summary.model = std::string(MODEL);
  summary.run = run;
  summary.files_seen = files.size();
  summary.hours_written = written.size();
  summary.variables = std::move(all_vars);
  summary.notes = std::move(all_notes);
  return summary;
}

}  // namespace sk_reruraro
