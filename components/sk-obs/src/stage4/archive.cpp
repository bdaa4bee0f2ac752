// The list and fetch commands of sk_stage4: day index pages read, objects
// matched, and objects downloaded into the object cache.
#include <set>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/http.hpp"
#include "sk_obs/object_cache.hpp"
#include "sk_obs/stage4/commands.hpp"

namespace sk_obs::stage4 {
namespace {

// The UTC midnights from start's date to end's, ascending.
std::vector<Instant> window_dates(Instant start, Instant end) {
  // Integer division rounds toward zero, so a time before 1970 needs one day less: -1 gives
  // quotient 0 and remainder -1, hence day -1.
  const auto day = [](Instant t) {
    std::int64_t d = t.unix_s / 86400;
    if (t.unix_s % 86400 < 0) --d;
    return d;
  };
  std::vector<Instant> out;
  // Both end dates are included: 23:00 on one day to 01:00 on the next gives two midnights. An end
  // on an earlier day than the start gives none.
  for (std::int64_t d = day(start); d <= day(end); ++d) out.push_back(Instant{d * 86400, 0});
  return out;
}

}  // namespace

// Reads one index page per date, then keeps the expected names that were seen there. A bad option
// or a page that fails to load ends the command with that error, without a partial record.
std::expected<std::string, ObsError> run_stage4_list(const Stage4Options& o) {
  TESSOR_ASSIGN_OR_RETURN(const TimeWindow window, stage4_window(o));
  TESSOR_ASSIGN_OR_RETURN(const Stage4Accumulation accumulation, parse_accumulation_option(o));
  const std::string root = archive_root(o);
  const HttpAgent agent = build_http_agent();
  std::set<std::string> seen;
  std::vector<std::string> day_indexes;
  // A page per date is enough because stage4_object_url puts an object under the date of its valid
  // time.
  for (const Instant date : window_dates(window.start, window.end)) {
    const std::string url = stage4_day_index_url(root, date);
    TESSOR_ASSIGN_OR_RETURN(const std::string page, http_get_text(agent, url, "Stage-IV day index"));
    for (auto& target : href_targets(page)) {
      // Links that are not object names are dropped, and the set removes repeats. Names of every
      // accumulation are kept at this point; the chosen token is applied when the expected names
      // are built for matching.
      if (parse_stage4_object_name(target)) seen.insert(std::move(target));
    }
    day_indexes.push_back(url);
  }
  const auto expected = expected_valid_times(window.start, window.end, accumulation.hours);
  std::vector<Stage4ObjectEntry> objects;
  auto matched = matched_stage4_objects(expected, seen, accumulation.token, root, accumulation.hours);
  while (auto entry = matched.next()) objects.push_back(std::move(*entry));
  // Counted before the limit is applied: with 5 matches and `--limit 2`, matched_objects is 5
  // while `objects` lists 2.
  const std::uint64_t matched_count = objects.size();
  // The size test keeps resize from adding blank entries when the limit is larger than the list,
  // and it means the cast cannot lose bits.
  if (o.limit && *o.limit < objects.size()) objects.resize(static_cast<std::size_t>(*o.limit));

  json::Writer w = record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.stage4-list.v1");
  w.key("status");
  w.string(objects.empty() ? "EMPTY" : "READY");
  w.key("archive");
  w.string(root);
  w.key("accumulation");
  w.string(accumulation.token);
  w.key("accumulation_hours");
  w.u64(accumulation.hours);
  w.key("start");
  w.string(format_utc_naive(window.start));
  w.key("end");
  w.string(format_utc_naive(window.end));
  w.key("day_indexes");
  w.begin_array();
  for (const auto& url : day_indexes) w.string(url);
  w.end_array();
  // Each expected time yields at most one match, so 12 expected and 10 matched means two times had
  // no link on the index pages.
  w.key("expected_objects");
  w.u64(expected.size());
  w.key("matched_objects");
  w.u64(matched_count);
  w.key("objects");
  w.begin_array();
  for (const auto& e : objects) {
    w.begin_object();
    w.key("filename");
    w.string(e.filename);
    w.key("url");
    w.string(e.url);
    w.key("valid_time");
    w.string(e.valid_time);
    w.key("accumulation_hours");
    w.u64(e.accumulation_hours);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take() + "\n";
}

// Builds the names from the window alone and reads no day index, so an expected object that cannot
// be downloaded fails the run and is not skipped.
std::expected<std::string, ObsError> run_stage4_fetch(const Stage4Options& o) {
  TESSOR_ASSIGN_OR_RETURN(const TimeWindow window, stage4_window(o));
  TESSOR_ASSIGN_OR_RETURN(const Stage4Accumulation accumulation, parse_accumulation_option(o));
  const std::string root = archive_root(o);
  const std::filesystem::path cache = o.cache.value_or(std::filesystem::path(".sk-obs-cache"));
  const HttpAgent agent = build_http_agent();
  auto instants = expected_valid_times(window.start, window.end, accumulation.hours);
  // Cut before any request is made, so the limit also bounds the downloads. The times are
  // ascending, so the earliest are kept.
  if (o.limit && *o.limit < instants.size()) instants.resize(static_cast<std::size_t>(*o.limit));
  // The list command reports an empty result as a status, but here it is an input error. For
  // example, 24h objects are expected only at 12 UTC, so a window from 13:00 to 23:00 on one day
  // holds none.
  if (instants.empty()) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "no " + std::string(accumulation.token) + " Stage-IV instant lies in " +
                                           format_utc_naive(window.start) + " .. " + format_utc_naive(window.end)));
  }
  const std::filesystem::path folder = cache / "stage4";
  struct Fetched {
    std::string filename, url, path, valid_time;
    std::uint64_t bytes = 0;
    std::string sha256, fetched_at;
    bool cache_hit = false;
  };
  std::vector<Fetched> files;
  std::uint64_t total = 0, hits = 0;
  for (const Instant t : instants) {
    Fetched f;
    f.filename = stage4_object_name(t, accumulation.token);
    f.url = stage4_object_url(root, t, accumulation.token);
    const std::filesystem::path name(f.filename);
    // The name is joined to the cache path below, so it must be one plain component; a separator
    // or `..` would put the file outside the stage4 folder.
    if (name.has_parent_path() || name != name.filename() || f.filename == "." || f.filename == "..") {
      return std::unexpected(obs_error(
          ObsErrorKind::Input,
          "archive object " + f.filename + " does not name a single file under " + base::fs::display_path(folder)));
    }
    const std::filesystem::path below = std::filesystem::path("stage4") / name;
    f.path = base::fs::display_path(cache / below);
    f.valid_time = format_utc_naive(t);
    f.fetched_at = format_utc_naive(base::time::now());
    std::optional<std::vector<std::byte>> cached;
    // --no-cache skips only this read; the downloaded object is still handed to the cache below.
    if (!o.no_cache) {
      TESSOR_ASSIGN_OR_RETURN(cached, read_cached_object(cache, below, std::nullopt));
    }
    std::vector<std::byte> body;
    if (cached) {
      body = std::move(*cached);
      f.cache_hit = true;
    } else {
      TESSOR_ASSIGN_OR_RETURN(body, http_get_bytes(agent, f.url, "Stage-IV object"));
      // Stored object by object, so if a later download fails, the earlier ones are already cached
      // for the next run.
      TESSOR_TRY(store_cached_object(cache, below, body));
    }
    f.bytes = body.size();
    // Hashed from the bytes in memory for cached and downloaded objects alike, so the digest
    // describes what this run read.
    f.sha256 = digest_sha256_hex(body);
    // Cached objects count too, so total_bytes is the size of the files and not of the transfer.
    total += f.bytes;
    hits += f.cache_hit ? 1 : 0;
    files.push_back(std::move(f));
  }

  json::Writer w = record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.stage4-fetch.v1");
  w.key("status");
  w.string("READY");
  w.key("archive");
  w.string(root);
  w.key("accumulation");
  w.string(accumulation.token);
  w.key("start");
  w.string(format_utc_naive(window.start));
  w.key("end");
  w.string(format_utc_naive(window.end));
  w.key("cache_dir");
  w.string(base::fs::display_path(cache));
  w.key("total_bytes");
  w.u64(total);
  w.key("cache_hits");
  w.u64(hits);
  w.key("files");
  w.begin_array();
  for (const auto& f : files) {
    w.begin_object();
    w.key("filename");
    w.string(f.filename);
    w.key("url");
    w.string(f.url);
    w.key("path");
    w.string(f.path);
    w.key("valid_time");
    w.string(f.valid_time);
    w.key("accumulation_hours");
    w.u64(accumulation.hours);
    w.key("bytes");
    w.u64(f.bytes);
    w.key("sha256");
    w.string(f.sha256);
    w.key("fetched_at");
    w.string(f.fetched_at);
    w.key("cache_hit");
    w.boolean(f.cache_hit);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take() + "\n";
}

}  // namespace sk_obs::stage4
