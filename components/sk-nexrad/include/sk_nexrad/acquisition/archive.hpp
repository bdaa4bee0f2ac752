// The Level II archive: volume object names, the UTC days of a window, the
// listing of one site's volumes, the object cache and the published copies.
//
// Archive keys are YYYY/MM/DD/SITE/NAME, NAME being a volume name such as
// KTLX20240520_200012_V06 or KTLX20130520_200012_V06.gz. The object cache
// keeps every object at CACHE/nexrad/BUCKET/<the key's "/" pieces>, holding
// the bytes exactly as downloaded (a gzipped object stays gzipped); files are
// only ever written whole, through a temporary file, so a cache path never
// holds part of an object. A file's presence and length are all the cache
// consults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "net/endpoints.hpp"
#include "net/s3.hpp"
#include "sk_nexrad/common/error.hpp"
#include "sk_obs/http.hpp"
#include "sk_obs/time.hpp"

namespace sk_nexrad {

using Instant = base::time::Instant;
using sk_obs::CalendarDate;

// The object store of one run: the one HTTPS agent every listing and
// download shares (safe from several threads at once), and where the buckets
// are.
struct ObjectStoreClient {
  sk_obs::HttpAgent agent;
  net::endpoints::ObjectStore store;
};

// The observation agent and the process's object store
// (NIMBRA_OBS_S3_ENDPOINT, NIMBRA_HTTPS_CA_FILE).
ObjectStoreClient build_object_store_client();

// "YYYY-MM-DDTHH:MM:SSZ", whole seconds (the fraction is dropped).
std::string format_utc_time(Instant t);

// The UTC dates from start's through end's, ascending; none when end's date
// is the earlier. A window touching more than 401 dates is refused: "time
// window touches N UTC days; at most 401 are listed".
std::expected<std::vector<CalendarDate>, NexradError> utc_days_of_window(Instant start, Instant end);

// "YYYY/MM/DD/SITE/", the listing prefix of one site's day.
std::string archive_day_prefix(const CalendarDate& day, std::string_view site);

// What a volume name says.
struct VolumeKeyName {
  std::string site;    // the first four characters as written
  std::string format;  // after the second "_", without ".gz" (V06)
  Instant valid_time;  // from the date and time digits, UTC
  bool gzipped = false;
  friend bool operator==(const VolumeKeyName&, const VolumeKeyName&) = default;
};

// The key's text after its last "/" (the whole key without one) read as a
// volume name: ASCII only, at least 20 bytes; four letters or digits, eight
// date digits, "_", six time digits, "_", then the format (one or more ASCII
// letters or digits) and optionally ".gz". The digits must name a real UTC
// date and time. Anything else is no volume name (no message).
std::optional<VolumeKeyName> parse_volume_key_name(std::string_view key);

// One volume of the roster.
struct ArchiveVolumeEntry {
  net::ListedObject object;  // key, size and LastModified as listed
  std::string site;
  std::string format;
  Instant valid_time;
  bool gzipped = false;
};

struct ArchiveListing {
  std::vector<ArchiveVolumeEntry> volumes;  // valid time ascending, then key bytes
  // The Date header of the earliest day whose listing carried a readable one.
  std::optional<Instant> server_date;
};

// Lists the site's day prefixes of the window, one day after the other, and
// keeps the volume names of exactly this site (byte for byte) whose valid
// time lies in [start, end]. The site must be normalised and the bucket
// checked. Refuses an end before the start ("time window ends before it
// starts: {start} .. {end}") and a window of more than 401 days before any
// request; a listing failure fails the whole call with the listing's text.
std::expected<ArchiveListing, NexradError> list_archive_volumes(const ObjectStoreClient& client,
                                                                std::string_view bucket, std::string_view site,
                                                                Instant start, Instant end);

// The key's text after its last "/", or the whole key.
std::string_view object_file_name(std::string_view key);

// CACHE/nexrad/BUCKET followed by the key's "/" pieces (empty and "." pieces
// add no level). Refuses a key holding "\" or ":", with a ".." piece, or
// leaving no name below the bucket directory: "S3 key {key, quoted} does not
// name a file under the cache directory for s3://{bucket}/ ({bucket
// directory}); a key is localized one segment at a time, ...". Touches no
// file.
std::expected<std::filesystem::path, NexradError> archive_cache_path(const std::filesystem::path& cache_root,
                                                                     std::string_view bucket, std::string_view key);

// A writer of the cache file of a key (archive_cache_path's refusal for a
// key it refuses), for the assembled volume of the real-time feed, whose
// storage failures are the store's: "i/o error: " and the system's message.
// The cache's folders are reached from the cache root one name at a time,
// created where missing, and never through a link: a symbolic link below the
// root refuses the write ("i/o error: {path} is a symbolic link, and no folder
// below {cache root} is reached through one"); the file is published in the
// folder so reached. The cache root itself is opened as given.
std::expected<base::fs::AtomicFileWriter, NexradError> open_cache_entry(const std::filesystem::path& cache_root,
                                                                        std::string_view bucket, std::string_view key);

// The most a download of an object listed with `listed_size` bytes may read:
// the listed size plus 16 MiB, at least 64 MiB.
std::uint64_t download_body_ceiling(std::uint64_t listed_size);

struct DownloadedObject {
  std::filesystem::path cache_path;
  std::vector<std::byte> bytes;
  bool cache_hit = false;  // read from the cache file; no request was made
};

// One object, from the cache or by one GET:
// - with reuse_cache, a regular file at the cache path whose length equals
//   the listed size is read and returned as a cache hit; nothing else about
//   it is compared; its folders are walked as open_cache_entry walks them,
//   so a link among them refuses the read with the same text;
// - otherwise the object is downloaded (the HTTPS client's error text on
//   failure), its body bounded by download_body_ceiling; a body whose length
//   is not a listed size other than 0 is refused: "downloaded byte count
//   mismatch for {key}: expected {n}, got {m}", nothing written;
// - the downloaded bytes replace the cache file atomically, also without
//   reuse_cache: without it the cache is never read, but still refreshed; a
//   failure of that write is the system's message alone.
// Safe to call from several threads at once for different keys.
std::expected<DownloadedObject, NexradError> download_archive_object(const ObjectStoreClient& client,
                                                                     std::string_view bucket,
                                                                     const std::filesystem::path& cache_root,
                                                                     const net::ListedObject& object, bool reuse_cache);

// A roster entry through the cache; the bytes are released once digested.
struct FetchedVolume {
  ArchiveVolumeEntry entry;
  std::filesystem::path cache_path;
  std::string sha256;  // of the object's bytes, 64 lower-case hex digits
  bool cache_hit = false;
};

std::expected<FetchedVolume, NexradError> fetch_archive_volume(const ObjectStoreClient& client, std::string_view bucket,
                                                               const std::filesystem::path& cache_root,
                                                               const ArchiveVolumeEntry& entry, bool reuse_cache);

// Copies `source` into `out_dir` under the key's file name (object_file_name)
// atomically, creating missing directories and replacing a file of that
// name; returns the written path. The copy is a hard link to the source where
// the file system allows one (the cache only ever replaces its files, never
// rewrites them, so the published file keeps its bytes), else a written copy. Refuses a name holding "\" or ":" or that
// is not one plain name ("", ".", ".."): "S3 key {key, quoted} names {name,
// quoted} as its object file name, which is not a file directly inside the
// requested output directory ({out_dir}); a published volume is the listed
// object under the name the listing gave it, and nowhere else".
std::expected<std::filesystem::path, NexradError> join_object_key_path(const std::filesystem::path& source,
                                                                       const std::filesystem::path& out_dir,
                                                                       std::string_view key);

}  // namespace sk_nexrad
