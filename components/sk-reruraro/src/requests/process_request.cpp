// Processing one request: serve a verified cached bundle for the frame id,
// or run the WRF processing worker into a fresh bundle and commit it.
#include "sk_reruraro/requests/process_request.hpp"

#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <set>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "sk_reruraro/requests/frame_id.hpp"
#include "sk_reruraro/requests/process_verify.hpp"
#include "sk_reruraro/requests/viewer_profile.hpp"
#include "sk_reruraro/process/run.hpp"
#include "sk_reruraro/shared/list_ops.hpp"
#include "sk_store/hour_reader.hpp"

namespace sk_reruraro {

namespace {

// Carries a request from validation to a committed result bundle. process checks the source digest
// and time, derives a frame id from identity and options, and locks the folder named by that id.
// An existing result there is checked and returned by serve_cached; otherwise run_worker fills the
// store, and the output is verified, described and written. The result document comes last, since
// its presence is what later requests take as a finished bundle.
std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Validation accepts digits of either case, so the digest from the request is folded before it is
// compared: "AB12" becomes "ab12".
std::string lower_hex(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An exclusive lock on the bundle folder, held from the cache check to the
// result write so that two requests for one frame id run one after the
// other instead of interleaving their writes into one bundle store.
std::expected<base::fs::Fd, std::string> lock_bundle_folder(const std::filesystem::path& folder) {
  int fd;
  do {
    // The folder itself is the lock object, so no extra lock file appears in the bundle. The lock
    // belongs to this open descriptor and ends when it is closed.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(base::fs::os_error_text(errno));
  base::fs::Fd owned(fd);
  int rc;
  do {
    // Without LOCK_NB this waits for as long as another request holds the folder; a signal just
    // restarts the wait.
    rc = ::flock(owned.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(base::fs::os_error_text(errno));
  return owned;
}

// A cached result that disagrees with the request or fails verification is an error, not a reason
// to process again, so the existing bundle is left as it is.
std::expected<ProcessResult, std::string> serve_cached(const std::filesystem::path& cached,
                                                       const std::string& result_schema, const std::string& frame_id,
                                                       const FrameIdentity& identity, const std::string& domain,
                                                       const std::filesystem::path& bundle,
                                                       const ViewerProfile* profile, const ProgressFn& progress) {
  TESSOR_ASSIGN_OR_RETURN(auto result, read_process_result(cached));
  if (result.schema != result_schema || result.frame.id != frame_id || !(result.frame.identity == identity) ||
      result.domain != domain || !same_path(result.frame.store_root, bundle / "sk-store"))
    return refuse("Cached WRF conversion identity disagrees with its request");
  TESSOR_TRY(verify_result(result));
  TESSOR_TRY(verify_viewer_result(result, profile));
  // Set on the returned copy alone; the document on disk keeps cache_hit as false.
  result.cache_hit = true;
  progress(profile != nullptr ? "Using the verified native 2-D viewer store"
                              : "Using the verified native full WRF store");
  return result;
}

std::expected<WrfProcessSummary, std::string> run_worker(const std::filesystem::path& source,
                                                         const std::filesystem::path& store,
                                                         const WrfProcessOptions& options, const LiveWrfTarget& target,
                                                         const ProgressFn& progress) {
  // Progress messages are passed on until the worker sends its final message, whose result may
  // itself be an error. A channel that closes before that counts as a failure, so a worker that
  // dies can't pass for a finished one.
  WrfProcessTask task = spawn_process_live_path(source, store, options, target);
  for (;;) {
    auto message = task.rx.recv();
    if (!message) return refuse("Native WRF processing worker stopped: receiving on a closed channel");
    if (auto* p = std::get_if<WrfProcessProgress>(&*message)) {
      progress(p->text);
      continue;
    }
    return std::move(std::get<WrfProcessDone>(*message).result);
  }
}

}  // namespace

std::expected<ProcessResult, std::string> process(const ProcessRequest& request, const ProgressFn& progress) {
  const auto started = std::chrono::steady_clock::now();
  TESSOR_ASSIGN_OR_RETURN(auto valid, validate_request(request));

  std::error_code ec;
  // Links are resolved once, so hashing, inspection and the worker all use the same path.
  const auto source = std::filesystem::canonical(request.path, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));

  progress("Verifying committed WRF source checksum and native time axis");
  TESSOR_ASSIGN_OR_RETURN(auto source_sha, sha256_file(source));
  if (source_sha != lower_hex(request.source_sha256))
    return refuse("WRF source SHA-256 differs from the committed frame request");

  TESSOR_ASSIGN_OR_RETURN(auto exact, inspect_source(source, valid.domain, valid.valid_unix, request.lead_seconds));

  FrameIdentity identity;
  identity.case_id = request.case_id;
  identity.source = "tessor";
  identity.model = "wrf-" + valid.domain;
  identity.member = std::nullopt;
  identity.valid_unix = valid.valid_unix;
  identity.lead_seconds = exact.lead_seconds;
  // The computed digest is used rather than the request's text, so a request in capitals yields
  // the same identity as one in small letters.
  identity.source_sha256 = source_sha;

  std::optional<ViewerProfile> profile;
  WrfProcessOptions options;
  if (valid.viewer) {
    TESSOR_ASSIGN_OR_RETURN(auto p, ViewerProfile::create(request.products));
    profile = std::move(p);
    options = profile->options;
  } else {
    options.heavy_ecape = request.heavy_ecape;
  }
  const std::string result_schema(valid.viewer ? VIEWER_RESULT_SCHEMA : RESULT_SCHEMA);
  // Options, and for a viewer the products, enter the id along with the identity, so requests that
  // differ in them are not meant to share a folder.
  const std::string frame_id =
      profile ? viewer_frame_id(identity, options, profile->products) : full_frame_id(identity, options);

  std::filesystem::create_directories(request.store_root / frame_id, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  // canonical needs an existing path, hence the creation just before. The stored paths are then
  // absolute even if store_root was relative.
  const auto bundle = std::filesystem::canonical(request.store_root / frame_id, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  // Has to come before the cache check: a second request for this id waits here and then finds the
  // result the first one wrote. The lock variable holds it until process returns.
  TESSOR_ASSIGN_OR_RETURN(auto lock, lock_bundle_folder(bundle));

  const ViewerProfile* profile_ptr = profile ? &*profile : nullptr;
  const auto cached = bundle / "processed-result.json";
  // symlink_status does not follow links, so a symbolic link under this name is not taken as a
  // cached result.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(cached, ec)))
    return serve_cached(cached, result_schema, frame_id, identity, valid.domain, bundle, profile_ptr, progress);

  const auto store = bundle / "sk-store";
  LiveWrfTarget target;
  target.case_sha256 = case_digest(request.case_id, valid.domain);
  target.storage_slot = 0;
  target.exact_time = exact;
  TESSOR_ASSIGN_OR_RETURN(auto summary, run_worker(source, store, options, target, progress));
  if (summary.hours_written != 1 || summary.files_seen != 1)
    return refuse("Native WRF processing must publish exactly one source/time");

  // The worker read the source after the first hash. Without this second one, a file changed in
  // between could be stored under the digest of its old content.
  TESSOR_ASSIGN_OR_RETURN(auto again, sha256_file(source));
  if (again != identity.source_sha256)
    return refuse("WRF source changed during processing; no companion frame was committed");

  const auto run_dir = store / summary.model / summary.run;
  const auto hour_path = run_dir / "f000.sks";
  auto hour = sk_store::HourReader::open(hour_path);
  if (!hour) return std::unexpected(hour.error().message());
  const auto& meta = hour->meta();
  // The worker's summary is not enough: the stored hour is opened again and must carry the exact
  // time found in the source.
  if (meta.exact_time() != exact || meta.variables.empty())
    return refuse("Native WRF store returned an empty or differently timed frame");
  if (profile && has_non_plane_variable(meta.variables))
    return refuse("The 2-D viewer profile attempted to publish a non-plane variable");

  ProcessedFrame frame;
  frame.schema = std::string(FRAME_SCHEMA);
  frame.id = frame_id;
  frame.identity = identity;
  frame.store_root = store;
  frame.model_slug = summary.model;
  frame.run_slug = summary.run;
  frame.storage_slot = 0;
  frame.hour_path = hour_path;
  frame.grid_sha256 = meta.grid_hash;
  frame.shape = {meta.nx, meta.ny};
  // Merges the levels of all variables, without repeats and from high to low: {1000, 500} and
  // {850, 500} give 1000, 850, 500.
  std::set<std::uint16_t, std::greater<>> levels;
  for (const auto& v : meta.variables) {
    frame.variables.push_back(v.name);
    levels.insert(v.levels_hpa.begin(), v.levels_hpa.end());
  }
  frame.levels_hpa.assign(levels.begin(), levels.end());
  TESSOR_ASSIGN_OR_RETURN(auto hour_sha, sha256_file(hour_path));
  frame.sks_sha256 = std::move(hour_sha);
  const auto hour_bytes = std::filesystem::file_size(hour_path, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  frame.sks_bytes = hour_bytes;
  // Counted from the start of process, so it includes the hashing and any wait for the lock, but
  // not the verification below.
  frame.processing_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  const auto receipt_path = run_dir / "companion-frame.json";
  const auto grid_path = run_dir / "grid.skg";
  const auto manifest_path = run_dir / "run.json";
  TESSOR_TRY(verify_native(frame, grid_path, manifest_path));
  // The receipt must be on disk before the loop below, which describes it along with the other
  // files.
  TESSOR_TRY(write_json(receipt_path, frame));

  ProcessResult result;
  for (const auto* p : {&hour_path, &grid_path, &manifest_path, &receipt_path}) {
    TESSOR_ASSIGN_OR_RETURN(auto f, bundle_file_for(*p));
    result.files.push_back(std::move(f));
  }
  if (profile) {
    TESSOR_ASSIGN_OR_RETURN(auto products, profile->availability(store, summary.model, summary.run, 0));
    result.products = std::move(products);
    TESSOR_ASSIGN_OR_RETURN(auto members, members_for(frame, result.files));
    result.members = std::move(members);
    result.profile = std::string(VIEWER_PROFILE_NAME);
    result.initialization_unix = exact.origin_unix();
  }
  result.schema = result_schema;
  result.frame = std::move(frame);
  result.domain = valid.domain;
  result.grid_path = grid_path;
  result.run_json_path = manifest_path;
  result.receipt_path = receipt_path;
  result.cache_hit = false;
  result.notes = summary.notes;
  // Any failure before this point leaves no result document, so the next request for this id runs
  // the worker again.
  TESSOR_TRY(write_json(cached, result));
  progress(fmt::format("Native WRF store ready: {} fields, {} pressure levels, {} MiB", result.frame.variables.size(),
                       result.frame.levels_hpa.size(),
                       base::num::fixed(static_cast<double>(result.frame.sks_bytes) / 1048576.0, 1)));
  return result;
}

}  // namespace sk_reruraro
