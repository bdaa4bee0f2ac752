// The run record of a status document, with the downscale summary of a
// finished run's output folders.
#include "tessor_tui/run_view/run_record.hpp"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "tessor_tui/toml/read.hpp"

namespace tessor_tui::run_view {
namespace {

namespace fs = std::filesystem;

// Turns a job's status document into a flat record for the run lists. load_run_record copies known
// members and, for a local run, adds facts from the saved configuration and from
// downscale_summary. The summary learns the output folders from the newest lines of the event log
// through scan_events_tail, then counts history frames and restart sets by file name. Nothing is
// written, and what is missing or unreadable ends as null, zero or a fallback folder instead of an
// error.
const json::Value kNull;

// D.a.b...: null as soon as one step is no object or lacks its key.
const json::Value& record_at(const json::Value& doc, std::initializer_list<std::string_view> keys) {
  // The result refers into doc or to kNull, so pointers taken from it hold as long as doc lives
  // unchanged.
  const json::Value* v = &doc;
  for (std::string_view k : keys) {
    v = v->find(k);
    if (v == nullptr) return kNull;
  }
  return *v;
}

// stat follows symbolic links: a link to a regular file counts, a broken link does not.
bool is_regular_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_followed(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The same number may be held as U64 or as I64, so both kinds are accepted. A float is not, even
// when it is whole.
bool is_nonnegative_integer(const json::Value* v) {
  if (v == nullptr) return false;
  if (v->kind() == json::Value::Kind::U64) return true;
  return v->kind() == json::Value::Kind::I64 && *v->as_i64() >= 0;
}

// The parent folder of a path text; none when the text has none ("name"
// alone, "/").
std::optional<std::string> parent_folder_text(const json::Value* v) {
  const std::string* text = v != nullptr ? v->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  const fs::path p(*text);
  // "/runs/7/a.nc" gives "/runs/7". "/" has no relative part and stops here; "a.nc" has one, but
  // its parent is empty and it stops below.
  if (!p.has_relative_path()) return std::nullopt;
  std::string parent = p.parent_path().string();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Looks for the facts not found yet, so the first line that supplies one wins; the caller feeds
// the newest line first. A match whose path has no parent folder leaves the fact empty, and the
// search goes on to older lines.
void examine_event_line(std::string_view line, EventsCandidates& found) {
  // The substring test is a cheap filter ahead of the JSON parser. It does not tell where in the
  // line the word stands, so the event member is compared again after parsing.
  const bool want_history = !found.history && line.find("\"output_committed\"") != std::string_view::npos;
  const bool want_checkpoint = !found.checkpoint && line.find("\"last_checkpoint\"") != std::string_view::npos;
  // Lines that are not UTF-8 are passed over; only a line that could be a
  // candidate needs the check.
  if ((!want_history && !want_checkpoint) || !base::utf8::is_valid(line)) return;
  auto parsed = json::parse_value(line);
  if (!parsed) return;
  if (want_history) {
    const json::Value* event = parsed->find("event");
    if (event != nullptr && event->as_string() != nullptr && *event->as_string() == "output_committed" &&
        is_nonnegative_integer(parsed->find("domain"))) {
      found.history = parent_folder_text(parsed->find("path"));
    }
  }
  if (want_checkpoint) found.checkpoint = parent_folder_text(parsed->find("last_checkpoint"));
}

// History files: "wrfout_d" + two digits + "_".
std::optional<unsigned> history_domain(std::string_view name) {
  constexpr std::string_view kPrefix = "wrfout_d";
  // Three characters must follow the prefix, which keeps the indexing below in range.
  // "wrfout_d02_x" gives 2; "wrfout_d2_x" is long enough but fails at the second digit.
  if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + 3) return std::nullopt;
  const char a = name[kPrefix.size()];
  const char b = name[kPrefix.size() + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9' || name[kPrefix.size() + 2] != '_') return std::nullopt;
  return static_cast<unsigned>((a - '0') * 10 + (b - '0'));
}

bool is_restart_time(std::string_view t) {
  // YYYY-MM-DD_HH_MM_SS
  constexpr std::string_view kShape = "0000-00-00_00_00_00";
  if (t.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 0 in kShape stands for a digit, any other character for itself. The shape is tested, not
    // the calendar, so month 13 passes.
    if (kShape[i] == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != kShape[i]) return false;
  }
  if (t.size() == kShape.size()) return true;
  // After the seconds the text may end, or go on with "__" and more; in that case the whole text
  // has to be ASCII.
  return t.size() >= kShape.size() + 2 && t.substr(kShape.size(), 2) == "__" &&
         std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Restart files: "nimbrarst_d" + domain (u64) + "_" + time part + ".npz".
std::optional<std::pair<std::uint64_t, std::string_view>> restart_set(std::string_view name) {
  constexpr std::string_view kPrefix = "nimbrarst_d";
  constexpr std::string_view kSuffix = ".npz";
  // The prefix contains no dot and the suffix starts with one, so the two cannot overlap and the
  // length subtracted below cannot exceed the name.
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::string_view digits = main::leading_digits(rest);
  std::uint64_t domain = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so domain cannot wrap around. At 1844674407370955161 a next digit
    // 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (domain > (UINT64_MAX - digit) / 10) return std::nullopt;
    domain = domain * 10 + digit;
  }
  const std::size_t i = digits.size();
  if (i == 0 || i >= rest.size() || rest[i] != '_') return std::nullopt;
  std::string_view time = rest.substr(i + 1);
  if (!is_restart_time(time)) return std::nullopt;
  // "nimbrarst_d01_2024-05-01_12_00_00.npz" gives domain 1 and "2024-05-01_12_00_00". The time is
  // a view into name, so a caller that keeps it has to copy it.
  return std::pair{domain, time};
}

// Totals per domain. Frames are plain counts, while restarts are sets of time parts, so a file
// name found in both the history and the checkpoint folder counts once.
struct OutputCounts {
  std::map<unsigned, std::uint64_t> history;
  std::map<std::uint64_t, std::set<std::string>> restarts;
};

// Adds the entries of one folder to counts, judging by name alone: an entry is neither opened nor
// tested for being a file. A folder that cannot be opened adds nothing.
void scan_output_folder(const std::string& folder, bool history_folder, OutputCounts& counts) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::size_t examined = 0;
  // The cap bounds the work on a huge folder. Names that match nothing use it up as well, and
  // entries beyond it are not counted, so the totals can be too low there.
  for (; it != fs::directory_iterator() && examined < kRecordFolderEntries; it.increment(ec)) {
    if (ec) break;
    ++examined;
    const std::string name = it->path().filename().string();
    if (!base::utf8::is_valid(name)) continue;
    if (history_folder) {
      if (auto d = history_domain(name)) ++counts.history[*d];
    }
    if (auto r = restart_set(name)) counts.restarts[r->first].emplace(r->second);
  }
}

json::Value copy_or_null(const json::Value* v) { return v != nullptr ? *v : json::Value(); }

// experiment.name / start_time / run_seconds of the configuration whose
// bytes still have the recorded digest.
struct ConfigFields {
  // A field that the configuration lacks, or holds in a type not accepted below, stays null.
  json::Value name;
  json::Value start_time;
  json::Value run_seconds;
};

// Reads the job's configuration, provided the file is still the one recorded: the digest of its
// bytes has to equal source_config_sha256. An edited file yields nothing, where its values might
// describe a different run.
std::optional<ConfigFields> read_saved_configuration(const json::Value& doc) {
  const std::string* path = record_at(doc, {"source_config_path"}).as_string();
  const std::string* digest = record_at(doc, {"source_config_sha256"}).as_string();
  if (path == nullptr || digest == nullptr || !path->starts_with('/')) return std::nullopt;
  if (!is_regular_followed(*path)) return std::nullopt;
  auto bytes = base::fs::read_bounded_text(*path, kRecordConfigCap);
  // The digest is taken over the bytes as read, and both tests come before the TOML parser sees
  // them.
  if (!bytes || base::sha256::hex(*bytes) != *digest || !base::utf8::is_valid(*bytes)) return std::nullopt;
  auto parsed = toml::parse(*bytes);
  if (!parsed) return std::nullopt;
  const toml::Item* experiment_item = parsed->root().get("experiment");
  const toml::Table* experiment = experiment_item != nullptr ? experiment_item->as_table_like() : nullptr;
  if (experiment == nullptr) return std::nullopt;
  ConfigFields out;
  if (const toml::Item* name = experiment->get("name")) {
    const toml::Value* v = name->as_value();
    if (v != nullptr && v->as_string() != nullptr) out.name = *v->as_string();
  }
  if (const toml::Item* start = experiment->get("start_time")) {
    // An inline table is left out as no time at all. A quoted string and a bare date both become
    // plain text.
    if (start->as_value() != nullptr && start->as_value()->as_inline_table() == nullptr) {
      out.start_time = toml_value_text(*start);
    }
  }
  if (const toml::Item* seconds = experiment->get("run_seconds")) {
    if (const toml::Value* v = seconds->as_value()) {
      std::optional<double> x;
      if (auto i = v->as_integer()) x = static_cast<double>(*i);
      if (v->is_float()) x = v->as_float();
      // TOML has inf and nan as floats, and JSON has no number for them, so they leave the field
      // null. An integer such as 3600 is stored as a double.
      if (x && std::isfinite(*x)) out.run_seconds = *x;
    }
  }
  return out;
}

}  // namespace

// Reads the last tail_cap bytes backwards in blocks and stops once both facts are found, so the
// newest line wins and a long log need not be read whole. With 10 bytes, a cap of 8 and blocks of
// 4, start is 2 and the reads cover 6 to 10, then 2 to 6. A log that cannot be opened or a block
// of 0 gives an empty result, and a failed read also drops what was found before it.
EventsCandidates scan_events_tail(const fs::path& events, std::uint64_t tail_cap, std::size_t block) {
  EventsCandidates found;
  if (block == 0) return found;
  auto fd = base::fs::open_read_document(events);
  if (!fd) return found;
  auto size = base::fs::file_size(fd->get());
  if (!size) return found;
  const std::uint64_t start = *size > tail_cap ? *size - tail_cap : 0;
  std::uint64_t pos = *size;
  // The bytes of the line whose beginning lies in an earlier block, as the
  // blocks were read (newest first), joined only once its start is found.
  std::vector<std::string> partial;
  std::string buffer;
  // Joins head and the kept pieces in file order. The pieces were pushed from the end of the file
  // backwards, so they are walked in reverse: pieces "c", "b" with head "a" give "abc".
  auto take_partial = [&](std::string head) {
    for (auto it = partial.rbegin(); it != partial.rend(); ++it) head += *it;
    partial.clear();
    return head;
  };
  while (pos > start && !(found.history && found.checkpoint)) {
    const std::uint64_t take = std::min<std::uint64_t>(block, pos - start);
    pos -= take;
    buffer.resize(take);
    if (!base::fs::read_exact_at(fd->get(), pos, std::as_writable_bytes(std::span(buffer)))) return {};
    // A line wholly inside this block can only be a candidate when the
    // block holds one of the two words; most blocks of a long run hold
    // neither and need no line-by-line look.
    const bool block_may_hold = ::memmem(buffer.data(), buffer.size(), "output_committed", 16) != nullptr ||
                                ::memmem(buffer.data(), buffer.size(), "last_checkpoint", 15) != nullptr;
    std::size_t end = buffer.size();
    while (end > 0) {
      // Searching from end - 1 starts left of the newline found in the round before, so line is
      // the text between the two. The newline that ends the file gives an empty line first, which
      // is passed over.
      const std::size_t nl = buffer.rfind('\n', end - 1);
      if (nl == std::string::npos) break;
      const std::string_view line(buffer.data() + nl + 1, end - nl - 1);
      if (partial.empty()) {
        if (block_may_hold) examine_event_line(line, found);
      } else {
        // This line runs on into blocks read earlier. It is examined whatever block_may_hold says,
        // since a word can be split between two blocks and show up in neither.
        examine_event_line(take_partial(std::string(line)), found);
      }
      if (found.history && found.checkpoint) return found;
      end = nl;
    }
    // What remains has no newline before it in this block, so its beginning lies in an older one.
    // It is empty when the block starts with a newline.
    partial.push_back(buffer.substr(0, end));
  }
  // The first line in the range has no newline ahead of it, so the loop leaves it in partial. If
  // the cap cut into that line, what is left of it will normally fail to parse and be passed over.
  if (!(found.history && found.checkpoint) && pos == start) examine_event_line(take_partial({}), found);
  return found;
}

// Counts what a run has left on disk. The result is null when run_dir is not an existing folder; a
// missing event log merely means that the fallback folders are used.
json::Value downscale_summary(const json::Value& doc) {
  const std::string* run_dir = record_at(doc, {"run_dir"}).as_string();
  if (run_dir == nullptr || !is_folder_followed(*run_dir)) return {};
  EventsCandidates found;
  if (const std::string* events = record_at(doc, {"events_path"}).as_string()) {
    if (!events->empty() && is_regular_followed(*events)) found = scan_events_tail(*events);
  }
  // The fallback goes one step at a time: history to run_dir, checkpoints to the history folder. A
  // folder named in the log that no longer exists is passed over.
  const std::string history_dir = found.history && is_folder_followed(*found.history) ? *found.history : *run_dir;
  const std::string checkpoint_dir =
      found.checkpoint && is_folder_followed(*found.checkpoint) ? *found.checkpoint : history_dir;
  OutputCounts counts;
  scan_output_folder(history_dir, true, counts);
  // A shared folder is scanned once. The second scan collects restarts only, so history files in a
  // separate checkpoint folder are not counted as frames.
  if (fs::path(checkpoint_dir) != fs::path(history_dir)) scan_output_folder(checkpoint_dir, false, counts);

  // Domain 1 is the parent unless there are history files for other domains and none for 1. Then
  // the lowest is taken, which is first in the ordered map: with frames for 2 and 3 it is 2.
  // Without history files it stays 1, with 0 frames.
  std::uint64_t parent = 1;
  if (!counts.history.contains(1) && !counts.history.empty()) parent = counts.history.begin()->first;
  json::Value::Object out;
  out["history_dir"] = history_dir;
  out["checkpoint_dir"] = checkpoint_dir;
  const auto frames = counts.history.find(static_cast<unsigned>(parent));
  out["history_frames"] = frames != counts.history.end() ? frames->second : std::uint64_t{0};
  const auto sets = counts.restarts.find(parent);
  out["restart_sets"] =
      sets != counts.restarts.end() ? static_cast<std::uint64_t>(sets->second.size()) : std::uint64_t{0};
  out["parent_domain"] = parent;
  // Stays null unless the first entry of progress.domains is an object that has the member.
  json::Value interval;
  if (const json::Value::Array* domains = record_at(doc, {"progress", "domains"}).as_array();
      domains != nullptr && !domains->empty() && (*domains)[0].as_object() != nullptr) {
    interval = copy_or_null((*domains)[0].find("history_interval_s"));
  }
  out["history_interval_s"] = std::move(interval);
  return out;
}

// Prefers the value's raw text and strips double quotes from both ends, so a quoted "2024-05-01"
// and the bare date come out alike. Text made up of quotes alone gives an empty string.
std::string toml_value_text(const toml::Item& item) {
  const toml::Value* v = item.as_value();
  std::string text = v != nullptr && !v->raw().empty() ? std::string(v->raw()) : toml::string_or_toml_text(item);
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

// Builds the record of a run with the same keys for any input; what doc lacks is null. For a node
// run no file is touched, since the paths in doc belong to the node's disk.
json::Value load_run_record(const json::Value& doc, RecordOrigin origin) {
  json::Value::Object record;
  record["name"] = nullptr;
  record["forecast_start_time"] = nullptr;
  record["run_seconds"] = record_at(doc, {"progress", "run_seconds"});
  if (origin == RecordOrigin::Local) {
    if (auto config = read_saved_configuration(doc)) {
      record["name"] = std::move(config->name);
      record["forecast_start_time"] = std::move(config->start_time);
      record["run_seconds"] = std::move(config->run_seconds);
    }
  }
  for (std::string_view key : {"id", "job_id", "job_dir", "state", "action", "created_at", "started_at", "ended_at",
                               "exit_code", "outdir", "run_dir", "source_config_path", "source_config_sha256",
                               "model_elapsed_seconds", "valid_time", "phase", "stage", "error"}) {
    record[std::string(key)] = record_at(doc, {key});
  }
  // These fallbacks come after the members are filled and replace nulls alone, so a name or start
  // time from the configuration wins over the one in doc.
  if (record["job_id"].is_null()) record["job_id"] = record_at(doc, {"id"});
  if (record["name"].is_null()) record["name"] = record_at(doc, {"name"});
  if (record["forecast_start_time"].is_null()) record["forecast_start_time"] = record_at(doc, {"start_time"});
  record["parent_run_dir"] = record_at(doc, {"parent", "run_dir"});
  record["downscale"] = origin == RecordOrigin::Local ? downscale_summary(doc) : json::Value();
  const json::Value::Array* domains = record_at(doc, {"progress", "domains"}).as_array();
  // Null means that doc has no domain list, as opposed to an empty list with a count of 0.
  record["domain_count"] =
      domains != nullptr ? json::Value(static_cast<std::uint64_t>(domains->size())) : json::Value();
  record["rendered_png_count"] = record_at(doc, {"render_summary", "rendered_png_count"});
  return record;
}

}  // namespace tessor_tui::run_view
