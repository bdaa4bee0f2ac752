// Listing and resolving saved local runs, and the identities viewers pin.
#include "tessor_tui/run_view/saved_runs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/requests.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/local_progress/job_documents.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"
#include "tessor_tui/run_view/run_record.hpp"

namespace tessor_tui::run_view {
namespace {

namespace fs = std::filesystem;

// A missing key and an explicit null give the same result, so callers can't tell the two apart.
// The value is returned as a copy and doesn't depend on the document staying alive.
json::Value member_or_null(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr ? *v : json::Value();
}

// The result holds every requested key, with null for those the document lacks, so two identities
// built from the same list have the same shape and can be compared member by member.
json::Value copy_keys(const json::Value& doc, std::initializer_list<std::string_view> keys) {
  json::Value::Object out;
  for (std::string_view k : keys) out[std::string(k)] = member_or_null(doc, k);
  return out;
}

// is_directory follows links, so the separate is_symlink test is what keeps linked folders out.
// The stat on job.json does follow links, so a link to a regular file still counts.
bool is_job_folder_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_directory(ec) || ec || entry.is_symlink(ec) || ec) return false;
  struct stat st {};
  const fs::path job = entry.path() / "job.json";
  return ::stat(job.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string path_as_text(const fs::path& p) { return base::utf8::lossy(p.native()); }

bool is_forecast_run_job(const fs::path& job_dir) {
  auto doc = json::read_json_document(job_dir / "job.json", kSavedJobRecordCap);
  // A record that can't be read counts as a run, so its folder stays in the listing and can appear
  // as unverified instead of vanishing. A readable record without a command array is refused.
  if (!doc) return true;
  const json::Value* command = doc->find("command");
  const json::Value::Array* list = command != nullptr ? command->as_array() : nullptr;
  if (list == nullptr) return false;
  std::vector<std::string> texts;
  for (const json::Value& v : *list) {
    // Entries that aren't strings are dropped, which shifts the later ones down: in ["a", 1, "b",
    // "c", "run"] the word at texts[3] is "run".
    if (const std::string* s = v.as_string()) texts.push_back(*s);
  }
  constexpr std::array<std::string_view, 6> kRunActions = {"go", "sim", "run", "resume", "run-plan", "downscale"};
  return texts.size() >= 4 && std::find(kRunActions.begin(), kRunActions.end(), texts[3]) != kRunActions.end() &&
         !is_query_command(texts);
}

json::Value scan_local_runs(const KnownRunStores& stores, const json::Value* live_snapshot,
                            local_progress::LocalProgressCache& progress) {
  // The set drops paths met twice and keeps them sorted, so the reverse walk below starts from the
  // greatest path.
  std::set<fs::path> folders;
  for (const fs::path& store : stores) {
    std::error_code ec;
    fs::directory_iterator it(store / companion::kControllerFolderName, ec);
    if (ec) continue;
    // Counts all entries looked at, not just job folders, so the work per store stays bounded even
    // in a cluttered folder.
    std::size_t examined = 0;
    for (; it != fs::directory_iterator() && examined < kStoreEntryLimit; it.increment(ec)) {
      if (ec) break;
      ++examined;
      if (is_job_folder_entry(*it)) folders.insert(it->path());
    }
  }
  std::vector<fs::path> accepted;
  // The limit applies to accepted runs; folders refused by is_forecast_run_job don't use up places
  // in the list.
  for (auto it = folders.rbegin(); it != folders.rend() && accepted.size() < kListedRunLimit; ++it) {
    if (is_forecast_run_job(*it)) accepted.push_back(*it);
  }
  json::Value::Array records;
  records.reserve(accepted.size());
  for (const fs::path& folder : accepted) {
    // Three sources are tried in order: the status read from the folder, then the live snapshot if
    // it belongs to this folder, and last a placeholder that carries the read error. Each accepted
    // folder therefore yields one record.
    auto status = local_progress::local_job_status_document(folder, progress);
    if (status) {
      records.push_back(load_run_record(*status, RecordOrigin::Local));
    } else if (auto live = live_snapshot_for_folder(live_snapshot, folder)) {
      records.push_back(load_run_record(*live, RecordOrigin::Local));
    } else {
      records.push_back(unverified_run_record(folder, status.error()));
    }
  }
  return records;
}

// Accepts a folder lying directly inside a store's controller folder and returns its canonical
// path. A folder one level deeper fails, because its parent is then the job and not the controller
// folder.
std::expected<fs::path, std::string> resolve_saved_local_run(std::string_view requested, const KnownRunStores& stores) {
  const fs::path path{std::string(requested)};
  if (!companion::is_absolute_request_path(requested)) return std::unexpected(std::string(kChooseSavedRun));
  for (const fs::path& part : path) {
    if (part == "..") return std::unexpected(std::string(kChooseSavedRun));
  }
  struct stat st {};
  // This must come before canonical, which would resolve the link and hide it. If lstat itself
  // fails, the canonical call below reports the error.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(std::string(kChooseSavedRun));
  std::error_code ec;
  const fs::path job = fs::canonical(path, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  for (const fs::path& store : stores) {
    // Both sides are canonical, so a store reached through a linked parent still matches. A store
    // whose controller folder can't be resolved is skipped.
    const fs::path folder = fs::canonical(store / companion::kControllerFolderName, ec);
    if (ec) continue;
    if (job.parent_path() == folder) return job;
  }
  return std::unexpected(std::string(kOutsideStores));
}

std::optional<json::Value> live_snapshot_for_folder(const json::Value* live_snapshot, const fs::path& folder) {
  if (live_snapshot == nullptr || live_snapshot->as_object() == nullptr) return std::nullopt;
  const json::Value* job_dir = live_snapshot->find("job_dir");
  const std::string* text = job_dir != nullptr ? job_dir->as_string() : nullptr;
  if (text == nullptr || text->empty() || !companion::same_path_text(*text, folder.native())) return std::nullopt;
  json::Value copy = *live_snapshot;
  json::Value::Object& obj = *copy.as_object();
  // A null id is treated like a missing one and filled from job_id. The edits go to the copy, so
  // the caller's snapshot is unchanged.
  if (auto it = obj.find("id"); it == obj.end() || it->second.is_null()) obj["id"] = member_or_null(copy, "job_id");
  if (auto it = obj.find("target"); it == obj.end() || it->second.is_null()) {
    obj["target"] = json::Value::Object{{"kind", "local"}};
  }
  return copy;
}

json::Value local_run_identity(const json::Value& status) {
  json::Value identity =
      copy_keys(status, {"job_id", "command", "pid", "cwd", "source_config_path", "source_config_sha256"});
  const json::Value* progress = status.find("progress");
  // The run id and manifest hash sit under progress.source. Without that member both become null,
  // while the other identity keys keep their values.
  const json::Value* source = progress != nullptr ? progress->find("source") : nullptr;
  json::Value::Object& obj = *identity.as_object();
  obj["run_id"] = source != nullptr ? member_or_null(*source, "run_id") : json::Value();
  obj["manifest_sha256"] = source != nullptr ? member_or_null(*source, "manifest_sha256") : json::Value();
  return identity;
}

json::Value node_job_identity(const json::Value& job) {
  return copy_keys(job,
                   {"id", "config", "outdir", "action", "created_at", "source_config_path", "source_config_sha256"});
}

json::Value unverified_run_record(const fs::path& folder, std::string_view reason) {
  std::error_code ec;
  fs::path shown = fs::canonical(folder, ec);
  // When canonical fails, the folder is shown as it was given, so the record still has an id.
  if (ec) shown = folder;
  const std::string text = path_as_text(shown);
  json::Value action;
  if (auto job = json::read_json_document(folder / "job.json", kSavedJobRecordCap)) {
    if (const json::Value* a = job->find("action"); a != nullptr && a->as_string() != nullptr) action = *a;
  }
  json::Value created;
  struct stat st {};
  const fs::path job_file = folder / "job.json";
  if (::stat(job_file.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) {
    // The modification time of job.json stands in for the creation time. With 12 s and 345678901
    // ns this gives 12000 + 345 = 12345 ms. A failed stat or a time before 1970 leaves created_at
    // null.
    const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    if (auto t = local_progress::format_utc_millis(ms)) created = std::move(*t);
  }
  json::Value::Object out;
  out["id"] = text;
  out["job_id"] = text;
  out["job_dir"] = text;
  out["target"] = json::Value::Object{{"kind", "local"}};
  out["state"] = "unverified";
  out["error"] = std::string(reason);
  out["action"] = std::move(action);
  out["created_at"] = std::move(created);
  out["name"] = nullptr;
  out["forecast_start_time"] = nullptr;
  out["run_seconds"] = nullptr;
  return out;
}

}  // namespace tessor_tui::run_view
