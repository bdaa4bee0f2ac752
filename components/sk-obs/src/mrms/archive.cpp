/*
 * Finds MRMS files in an S3 archive and writes the JSON records about them. Keys are grouped under
 * one prefix per day, so a time window becomes a series of day listings. Each file name is then
 * parsed for its valid time, and the survivors are filtered and sorted. The options, the listing
 * and the records share the same prefix and name rules, so a change to either reaches all of them.
 */
#include "sk_obs/mrms/archive.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "base/text/debug_quote.hpp"
#include "net/s3.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/mrms/options.hpp"

namespace sk_obs::mrms {
namespace {

// "{:04}"-style: the sign counts toward the width.
std::string year_text(std::int64_t y) {
  // Year 33 gives "0033" and -5 gives "-005", both four characters wide; a longer year is not cut.
  std::string digits = std::to_string(y < 0 ? -y : y);
  const std::size_t width = y < 0 ? 3 : 4;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return (y < 0 ? "-" : "") + digits;
}

std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// Accepts a value that can stand as one segment of a key or path. A slash is refused by the
// character test, so the value cannot add a level; option serves only to name the culprit in the
// message.
std::expected<void, ObsError> check_key_segment(std::string_view value, std::string_view option) {
  const std::string opt(option);
  if (value.empty()) return std::unexpected(obs_error(ObsErrorKind::Usage, opt + " may not be empty"));
  for (char c : value) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) {
      return std::unexpected(
          obs_error(ObsErrorKind::Usage, opt + " " + base::debug_quote(value) +
                                             " may carry only letters, digits, '_', '.' and '-'; it is concatenated "
                                             "into an archive prefix and a cache path"));
    }
  }
  // Both pass the character test above, yet in a path they mean the current and the parent folder.
  if (value == "." || value == "..")
    return std::unexpected(obs_error(ObsErrorKind::Usage, opt + " " + base::debug_quote(value) + " is not a name"));
  return {};
}

// Region R, product P and 5 March 2024 give "R/P/20240305/". The closing slash keeps the prefix
// from matching longer names that begin with the same date.
std::string mrms_day_prefix(std::string_view region, std::string_view product, const CalendarDate& date) {
  return std::string(region) + "/" + std::string(product) + "/" + year_text(date.year) + two(date.month) +
         two(date.day) + "/";
}

std::expected<ArchiveWindow, ObsError> build_archive_window(const MrmsOptions& o, std::string_view bucket,
                                                            Instant start, Instant end) {
  ArchiveWindow w;
  // An error from either call returns at once, so a bad region is reported before a bad product.
  TESSOR_ASSIGN_OR_RETURN(w.region, mrms_region(o));
  TESSOR_ASSIGN_OR_RETURN(w.product, mrms_product(o));
  w.bucket = std::string(bucket);
  w.start = format_utc_naive(start);
  w.end = format_utc_naive(end);
  // One prefix for each calendar day touched, built by the same function that list_mrms_objects
  // uses for its requests.
  for (const auto& d : window_days(start, end)) w.day_prefixes.push_back(mrms_day_prefix(w.region, w.product, d));
  return w;
}

// For product P, "MRMS_P_20240305-120000.grib2.gz" gives 12:00:00 on that day with the gzip flag
// set. Any other shape gives no value, which callers treat as a file to pass over.
std::optional<MrmsName> parse_mrms_valid_time(std::string_view name, std::string_view product) {
  const std::string head = "MRMS_" + std::string(product) + "_";
  if (!name.starts_with(head)) return std::nullopt;
  const std::string_view rest = name.substr(head.size());
  // The product is already cut off, so dots inside it do no harm, and the first dot here starts
  // the whole extension, "grib2.gz" included.
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = rest.substr(dot + 1);
  if (ext != "grib2" && ext != "grib2.gz") return std::nullopt;
  const std::string_view stem = rest.substr(0, dot);
  const std::size_t dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view date = stem.substr(0, dash), time = stem.substr(dash + 1);
  // The fixed lengths also keep similar products apart: with product P, the name
  // "MRMS_P_X_20240305-120000.grib2" leaves "X_20240305" as the date, ten characters, and is
  // refused.
  if (date.size() != 8 || time.size() != 6) return std::nullopt;
  auto t = base::time::parse(std::string(date) + std::string(time), "%Y%m%d%H%M%S");
  if (!t) return std::nullopt;
  return MrmsName{*t, ext == "grib2.gz"};
}

std::optional<std::string> mrms_name_product(std::string_view name) {
  if (!name.starts_with("MRMS_")) return std::nullopt;
  std::string_view stem = name.substr(5);
  if (stem.ends_with(".grib2.gz")) {
    stem.remove_suffix(9);
  } else if (stem.ends_with(".grib2")) {
    stem.remove_suffix(6);
  } else {
    return std::nullopt;
  }
  // The last underscore separates the time, since a product may contain underscores itself:
  // "A_B_20240305-120000" gives product A_B.
  const std::size_t underscore = stem.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  std::string product(stem.substr(0, underscore));
  // Parsing the full name again with the product just found confirms that the rest really is a
  // date and time.
  if (!parse_mrms_valid_time(name, product)) return std::nullopt;
  return product;
}

// The key breaks ties, so objects with the same valid time, such as a plain and a gzipped file,
// have a fixed order.
bool compare_listed_objects(const ListedMrmsObject& a, const ListedMrmsObject& b) {
  if (a.valid_time != b.valid_time) return a.valid_time < b.valid_time;
  return a.key < b.key;
}

// A key without a slash is returned whole, and one that ends in a slash gives an empty name. The
// result is a view into the key and lives no longer than it.
std::string_view key_file_name(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::expected<std::vector<ListedMrmsObject>, ObsError> list_mrms_objects(const HttpAgent& agent,
                                                                         std::string_view bucket,
                                                                         std::string_view region,
                                                                         std::string_view product, Instant start,
                                                                         Instant end) {
  // Day by day, however long the window: no list of its days is held.
  std::vector<ListedMrmsObject> kept;
  // The visitor can only return a bool, so the error is carried out through this variable. One
  // failed day ends the walk, and the frames already kept are dropped.
  std::optional<ObsError> failure;
  for_each_window_day(start, end, [&](const CalendarDate& day) {
    auto roster = net::list_s3_prefix(*agent, bucket, mrms_day_prefix(region, product, day));
    if (!roster) {
      failure = obs_error(ObsErrorKind::Network, roster.error().text);
      return false;
    }
    for (auto& o : roster->objects) {
      auto name = parse_mrms_valid_time(key_file_name(o.key), product);
      // Prefixes cover whole days, so frames outside the window on the first and last day are
      // dropped here. Frames exactly at start or end stay.
      if (!name || name->valid_time < start || end < name->valid_time) continue;
      // Moving the key is fine at this point, because the parsed name holds a time and a flag and
      // no view into the key.
      kept.push_back({std::move(o.key), std::move(o.last_modified), o.size, name->valid_time, name->gzipped});
    }
    return true;
  });
  if (failure) return std::unexpected(std::move(*failure));
  std::stable_sort(kept.begin(), kept.end(), compare_listed_objects);
  return kept;
}

ArchiveObjectEntry archive_entry_from_listed(const ListedMrmsObject& o) {
  return {o.key,          std::string(key_file_name(o.key)), format_utc_naive(o.valid_time), o.gzipped, o.size_bytes,
          o.last_modified};
}

// Writes the key as well as its object, so the caller must be inside an open object.
// write_archive_entry writes only the object and needs its key, or an array, from the caller.
void write_archive_window(json::Writer& w, const ArchiveWindow& window) {
  w.key("window");
  w.begin_object();
  w.key("bucket");
  w.string(window.bucket);
  w.key("region");
  w.string(window.region);
  w.key("product");
  w.string(window.product);
  w.key("start");
  w.string(window.start);
  w.key("end");
  w.string(window.end);
  w.key("day_prefixes");
  w.begin_array();
  for (const auto& p : window.day_prefixes) w.string(p);
  w.end_array();
  w.end_object();
}

void write_archive_entry(json::Writer& w, const ArchiveObjectEntry& e) {
  w.begin_object();
  w.key("key");
  w.string(e.key);
  w.key("filename");
  w.string(e.filename);
  w.key("valid_time");
  w.string(e.valid_time);
  w.key("gzipped");
  w.boolean(e.gzipped);
  w.key("size_bytes");
  w.u64(e.size_bytes);
  w.key("last_modified");
  w.string(e.last_modified);
  w.end_object();
}

// Returns an index into objects, or no value for an empty list. Distances are in whole seconds;
// fractions are ignored.
std::optional<std::size_t> nearest_object(const std::vector<ListedMrmsObject>& objects, Instant t) {
  std::optional<std::size_t> best;
  std::int64_t best_distance = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::int64_t d = objects[i].valid_time.unix_s - t.unix_s;
    const std::int64_t distance = d < 0 ? -d : d;
    // The strict comparison keeps the first of two equal distances. For 12:01:00 with frames at
    // 12:00:00 and 12:02:00, both 60 seconds away, a list sorted by time gives 12:00:00.
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::string write_mrms_nearest_record(const MrmsNearestRecord& r) {
  json::Writer w = record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.mrms-nearest.v1");
  w.key("status");
  w.string("READY");
  write_archive_window(w, r.window);
  w.key("requested_valid_time");
  w.string(format_utc_naive(r.requested_valid_time));
  w.key("window_seconds");
  w.i64(r.window_seconds);
  w.key("offset_seconds");
  w.i64(r.offset_seconds);
  w.key("candidates");
  w.u64(r.candidates);
  w.key("frame");
  write_archive_entry(w, r.frame);
  w.end_object();
  return w.take();
}

// The counts and totals are written as the record holds them and are not derived from files, so
// the caller must keep them in step with that list.
std::string write_mrms_fetch_record(const MrmsFetchRecord& r) {
  json::Writer w = record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.mrms-fetch.v1");
  w.key("status");
  w.string("READY");
  write_archive_window(w, r.window);
  w.key("matched_frames");
  w.u64(r.matched_frames);
  w.key("cache_dir");
  w.string(r.cache_dir);
  w.key("files");
  w.begin_array();
  for (const auto& f : r.files) {
    w.begin_object();
    w.key("key");
    w.string(f.key);
    w.key("path");
    w.string(f.path);
    w.key("valid_time");
    w.string(f.valid_time);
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
  w.key("total_bytes");
  w.u64(r.total_bytes);
  w.key("cache_hits");
  w.u64(r.cache_hits);
  w.end_object();
  return w.take();
}

}  // namespace sk_obs::mrms
