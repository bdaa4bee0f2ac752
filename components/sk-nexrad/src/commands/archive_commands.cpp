// The archive commands: list reports the Level II volumes a site and a UTC
// window resolve to; fetch brings the same volumes into the cache and, with
// --out, publishes copies under their object names.
#include "sk_nexrad/commands/archive_commands.hpp"

#include "base/fs.hpp"
#include "base/result.hpp"
#include "net/s3.hpp"
#include "sk_nexrad/commands/handlers.hpp"
#include "sk_nexrad/site/site_id.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {
namespace {

// Finds the archive volumes of a site in a time window, then reports them or downloads them. Both
// commands start with list_window, which checks the options, makes the client and returns the
// listing cut to --limit. Each then walks the volumes once, writing its JSON record and adding up
// totals on the way. The client is owned by the command, because fetch uses it again for the
// downloads. An error returns before the record is taken from the writer, so a half-built record
// never reaches the caller.
std::expected<Instant, NexradError> parse_time_option(const std::string& text) {
  auto t = base::time::parse_utc_time(text);
  if (!t) return std::unexpected(invalid_data_error(t.error()));
  return *t;
}

// The key is written in both cases, with null for a missing time, so readers find the same fields
// in every record.
void write_optional_time(json::Writer& w, std::string_view key, const std::optional<Instant>& t) {
  w.key(key);
  if (t) {
    w.string(format_utc_time(*t));
  } else {
    w.null();
  }
}

// The listing of the window, cut to --limit; matched is the count before
// the cut.
struct ListedWindow {
  SiteWindow window;
  std::string bucket;
  // Once list_window returns, the volumes in here are already cut to the limit; the full count
  // survives only in matched.
  ArchiveListing listing;
  std::uint64_t matched = 0;
};

// The site, the window and the bucket are checked before the agent is made
// (into `client`, which the caller keeps for its downloads).
std::expected<ListedWindow, NexradError> list_window(const NexradOptions& options, ObjectStoreClient& client) {
  ListedWindow out;
  TESSOR_ASSIGN_OR_RETURN(out.window, parse_site_window(options));
  TESSOR_ASSIGN_OR_RETURN(out.bucket, archive_bucket(options));
  client = build_object_store_client();
  TESSOR_ASSIGN_OR_RETURN(out.listing,
                          list_archive_volumes(client, out.bucket, out.window.site, out.window.start, out.window.end));
  // Has to be read before the cut below. With 12 volumes found and --limit 5, matched is 12 and
  // five entries remain.
  out.matched = out.listing.volumes.size();
  // Only a smaller limit resizes, so --limit 10 on 3 volumes leaves the 3 alone and adds no blank
  // entries. The cast loses nothing, since the limit is below a value of type size_t by then.
  if (options.limit && *options.limit < out.listing.volumes.size())
    out.listing.volumes.resize(static_cast<std::size_t>(*options.limit));
  return out;
}

}  // namespace

// Options are checked in the order site, start, end, and the first one missing or malformed
// decides the message. On success the site is normalized and the end is not before the start,
// which the listing and the record can rely on.
std::expected<SiteWindow, NexradError> parse_site_window(const NexradOptions& options) {
  if (!options.site) return std::unexpected(invalid_data_error("--site is required"));
  SiteWindow w;
  TESSOR_ASSIGN_OR_RETURN(w.site, normalize_site_id(*options.site));
  if (!options.start) return std::unexpected(invalid_data_error("--start is required"));
  TESSOR_ASSIGN_OR_RETURN(w.start, parse_time_option(*options.start));
  if (!options.end) return std::unexpected(invalid_data_error("--end is required"));
  TESSOR_ASSIGN_OR_RETURN(w.end, parse_time_option(*options.end));
  // Equal times pass: the end is inclusive, so such a window covers a single instant.
  if (w.end < w.start) {
    return std::unexpected(
        invalid_data_error("--end " + format_utc_time(w.end) + " precedes --start " + format_utc_time(w.start)));
  }
  return w;
}

// The fallback passes through the same name check as a bucket the user gave. It stands in only
// when the option is absent; an empty name given on the command line goes to the check as it is.
std::expected<std::string, NexradError> checked_bucket(const std::optional<std::string>& given,
                                                       std::string_view fallback) {
  auto bucket = net::check_bucket_name(given ? std::string_view(*given) : fallback);
  if (!bucket) return std::unexpected(invalid_data_error(std::move(bucket.error())));
  return std::move(*bucket);
}

// The archive fallback is fixed here, apart from checked_bucket, because the real-time feed uses
// another key space and needs a different default.
std::expected<std::string, NexradError> archive_bucket(const NexradOptions& options) {
  return checked_bucket(options.bucket, kArchiveMirrorBucket);
}

// Prepares the window as text for the record: formatted times and one key prefix for each day that
// utc_days_of_window yields. If the days cannot be worked out, the prefix list stays empty and no
// error is raised.
ArchiveWindow build_archive_window(std::string_view bucket, std::string_view site, Instant start, Instant end) {
  ArchiveWindow w{std::string(site), format_utc_time(start), format_utc_time(end), std::string(bucket), {}};
  // The window has passed the listing, so its days are within bounds.
  if (auto days = utc_days_of_window(start, end)) {
    for (const CalendarDate& d : *days) w.day_prefixes.push_back(archive_day_prefix(d, site));
  }
  return w;
}

// Writes the key as well as the object, so the caller must have an object open. Both commands use
// it, which keeps the window in the same shape in both records.
void write_archive_window(json::Writer& w, const ArchiveWindow& window) {
  w.key("window");
  w.begin_object();
  w.key("site");
  w.string(window.site);
  w.key("start");
  w.string(window.start);
  w.key("end");
  w.string(window.end);
  w.key("bucket");
  w.string(window.bucket);
  w.key("day_prefixes");
  w.begin_array();
  for (const std::string& p : window.day_prefixes) w.string(p);
  w.end_array();
  w.end_object();
}

// Works from the listing alone and downloads no volume. An empty window is a successful result
// with status EMPTY, whereas run_archive_fetch treats it as an error.
std::expected<std::string, NexradError> run_archive_list(const NexradOptions& options) {
  ObjectStoreClient client;
  TESSOR_ASSIGN_OR_RETURN(const ListedWindow listed, list_window(options, client));
  const auto& volumes = listed.listing.volumes;
  std::uint64_t total = 0;
  json::Writer w = sk_obs::record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.nexrad-list.v1");
  w.key("status");
  w.string(volumes.empty() ? "EMPTY" : "READY");
  w.key("feed");
  w.string("archive-volumes");
  write_archive_window(w,
                       build_archive_window(listed.bucket, listed.window.site, listed.window.start, listed.window.end));
  write_optional_time(w, "observed_at", listed.listing.server_date);
  // This can be larger than the length of the volumes array, which is how a reader sees that
  // --limit cut the list.
  w.key("matched_volumes");
  w.u64(listed.matched);
  w.key("volumes");
  w.begin_array();
  for (const ArchiveVolumeEntry& v : volumes) {
    w.begin_object();
    w.key("key");
    w.string(v.object.key);
    w.key("filename");
    w.string(object_file_name(v.object.key));
    w.key("valid_time");
    w.string(format_utc_time(v.valid_time));
    w.key("format");
    w.string(v.format);
    w.key("gzipped");
    w.boolean(v.gzipped);
    w.key("size_bytes");
    w.u64(v.object.size);
    w.key("last_modified");
    w.string(v.object.last_modified);
    w.end_object();
    // Only the entries left after the cut are summed, so the total matches the array and not
    // matched_volumes.
    total += v.object.size;
  }
  w.end_array();
  w.key("total_bytes");
  w.u64(total);
  w.end_object();
  return w.take(true);
}

// Fetches the volumes one after another in listing order. The first failure ends the command with
// an error, and no record is returned for the volumes fetched before it.
std::expected<std::string, NexradError> run_archive_fetch(const NexradOptions& options) {
  const std::filesystem::path cache_root = nexrad_cache_root(options);
  ObjectStoreClient client;
  TESSOR_ASSIGN_OR_RETURN(const ListedWindow listed, list_window(options, client));
  const SiteWindow& window = listed.window;
  const std::string& bucket = listed.bucket;
  const ArchiveListing& listing = listed.listing;
  // Checked before the record is begun, so READY is written only when there is something to fetch.
  if (listing.volumes.empty()) {
    std::string note;
    // The bucket is compared by name, so the hint also appears when the user names the mirror with
    // --bucket. For other buckets it is left out, as it would not apply.
    if (bucket == kArchiveMirrorBucket) {
      note = " (this is the mirror; s3://" + std::string(kArchiveOfRecordBucket) +
             "/ is the archive of record and may hold the window, but refused anonymous access when last probed -- "
             "see --help)";
    }
    return std::unexpected(invalid_data_error("no Level-II volumes for " + window.site + " in " +
                                              format_utc_time(window.start) + " .. " + format_utc_time(window.end) +
                                              " under s3://" + bucket + "/" + note));
  }
  std::uint64_t total = 0, hits = 0;
  json::Writer w = sk_obs::record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.nexrad-fetch.v1");
  w.key("status");
  w.string("READY");
  w.key("feed");
  w.string("archive-volumes");
  write_archive_window(w, build_archive_window(bucket, window.site, window.start, window.end));
  write_optional_time(w, "observed_at", listing.server_date);
  w.key("matched_volumes");
  w.u64(listed.matched);
  w.key("cache_dir");
  w.string(base::fs::display_path(cache_root));
  w.key("out_dir");
  if (options.out) {
    w.string(base::fs::display_path(*options.out));
  } else {
    w.null();
  }
  w.key("files");
  w.begin_array();
  for (const ArchiveVolumeEntry& entry : listing.volumes) {
    // The last argument is false under --no-cache and true otherwise.
    TESSOR_ASSIGN_OR_RETURN(const FetchedVolume fetched,
                            fetch_archive_volume(client, bucket, cache_root, entry, !options.no_cache));
    // In the record, path is the place under --out when that option is given and the cached file
    // otherwise, while cache_path is the cached file in both cases.
    std::filesystem::path path = fetched.cache_path;
    if (options.out) {
      TESSOR_ASSIGN_OR_RETURN(path, join_object_key_path(fetched.cache_path, *options.out, entry.object.key));
    }
    w.begin_object();
    w.key("key");
    w.string(entry.object.key);
    w.key("site");
    w.string(entry.site);
    w.key("path");
    w.string(base::fs::display_path(path));
    w.key("cache_path");
    w.string(base::fs::display_path(fetched.cache_path));
    w.key("valid_time");
    w.string(format_utc_time(entry.valid_time));
    w.key("format");
    w.string(entry.format);
    w.key("bytes");
    w.u64(entry.object.size);
    w.key("sha256");
    w.string(fetched.sha256);
    w.key("cache_hit");
    w.boolean(fetched.cache_hit);
    w.end_object();
    total += entry.object.size;
    // A hit still adds its size to the total. Two volumes of 10 and 20 bytes with the second one
    // cached give total_bytes 30 and cache_hits 1, so the total is not the amount transferred.
    hits += fetched.cache_hit ? 1 : 0;
  }
  w.end_array();
  w.key("total_bytes");
  w.u64(total);
  w.key("cache_hits");
  w.u64(hits);
  w.end_object();
  return w.take(true);
}

}  // namespace sk_nexrad
