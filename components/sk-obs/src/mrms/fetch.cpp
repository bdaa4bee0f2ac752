/*
 * Brings the archive objects of a time window onto disk and reports a size and SHA-256 for each.
 * run_mrms_fetch lists the bucket, turns each object key into a path under the cache root, and
 * takes the bytes from the cache or, failing that, over HTTP before storing them. Objects are
 * handled one after another and the first failure ends the run without a record. Nothing here
 * removes what was stored before that, so a later run can find it in the cache.
 */
#include "sk_obs/mrms/fetch.hpp"

#include "base/result.hpp"
#include "base/fs.hpp"
#include "net/s3.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/http.hpp"
#include "sk_obs/mrms/archive.hpp"
#include "sk_obs/object_cache.hpp"

namespace sk_obs::mrms {

// --cache wins, then a .cache folder inside --out, then a folder relative to the working
// directory. --out counts only if it is already a directory; with the error code form a missing
// path gives false instead of throwing, and the last choice applies.
std::filesystem::path cache_root(const MrmsOptions& o) {
  if (o.cache) return *o.cache;
  if (o.out) {
    std::error_code ec;
    if (std::filesystem::is_directory(*o.out, ec)) return *o.out / ".cache";
  }
  return ".sk-obs-cache";
}

// Builds root/mrms/bucket/ followed by the segments of the key. With root c and bucket b, the key
// CONUS/x//f.gz becomes c/mrms/b/CONUS/x/f.gz.
std::expected<std::filesystem::path, ObsError> mrms_object_cache_path(const std::filesystem::path& root,
                                                                      std::string_view bucket, std::string_view key) {
  const std::filesystem::path bucket_dir = std::filesystem::path("mrms") / std::string(bucket);
  std::filesystem::path out = root / bucket_dir;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view seg = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
    // Backslash and colon are refused on all platforms because Windows reads them as a separator
    // and as part of a drive name, which would let one segment act as several or as a new root.
    if (seg == ".." || seg.find('\\') != std::string_view::npos || seg.find(':') != std::string_view::npos) {
      return std::unexpected(obs_error(
          ObsErrorKind::Input,
          "archive key " + std::string(key) + " does not name a file under the cache directory for s3://" +
              std::string(bucket) + "/ (" + base::fs::display_path(root / bucket_dir) +
              "); a key is localized one segment at a time, so a key whose segments walk back out would put bucket "
              "bytes somewhere this client never offered to manage"));
    }
    // Appending an empty segment would leave a trailing separator on the path, so doubled, leading
    // and closing slashes are skipped, as are single dots.
    if (!seg.empty() && seg != ".") out /= std::filesystem::path(std::string(seg));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::expected<std::string, ObsError> run_mrms_fetch(const MrmsOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(const TimeWindow window, parse_window_options(o.start, o.end));
  TESSOR_ASSIGN_OR_RETURN(const std::string bucket, mrms_bucket(o));
  const HttpAgent agent = build_http_agent();
  TESSOR_ASSIGN_OR_RETURN(const std::string region, mrms_region(o));
  TESSOR_ASSIGN_OR_RETURN(const std::string product, mrms_product(o));
  TESSOR_ASSIGN_OR_RETURN(auto listed, list_mrms_objects(agent, bucket, region, product, window.start, window.end));
  const std::uint64_t matched = listed.size();
  if (o.limit && *o.limit < listed.size()) listed.resize(static_cast<std::size_t>(*o.limit));
  // Unlike the list command, an empty result is an error here. The test follows the cut, so
  // --limit 0 ends up here too.
  if (listed.empty()) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "no MRMS frames for " + format_utc_naive(window.start) + " .. " +
                                           format_utc_naive(window.end) + " under s3://" + bucket + "/" +
                                           mrms_day_prefix(region, product, utc_date(window.start))));
  }
  const std::filesystem::path root = cache_root(o);
  MrmsFetchRecord record;
  for (const auto& object : listed) {
    TESSOR_ASSIGN_OR_RETURN(const auto path, mrms_object_cache_path(root, bucket, object.key));
    // The cache is opened from its root one folder at a time, never through
    // a link: the segments below the root are those of the object's path.
    const std::filesystem::path below = path.lexically_relative(root);
    // Size and digest start out blank and are filled by exactly one of the two branches below, the
    // cache hit or the download.
    FetchedMrmsFile file{object.key,
                         base::fs::display_path(path),
                         format_utc_naive(object.valid_time),
                         0,
                         "",
                         format_utc_naive(base::time::now()),
                         false};
    // --no-cache turns off only the reading; a fresh download is still stored below.
    if (!o.no_cache) {
      TESSOR_ASSIGN_OR_RETURN(const auto cached, read_cached_object(root, below, object.size_bytes));
      if (cached) {
        file.bytes = cached->size();
        file.sha256 = digest_sha256_hex(*cached);
        file.cache_hit = true;
      }
    }
    if (!file.cache_hit) {
      TESSOR_ASSIGN_OR_RETURN(const auto body,
                              http_get_bytes(agent, net::s3_object_url(bucket, object.key), "MRMS object"));
      // A listed size of 0 is taken as not known and skips the comparison. The check stands before
      // the store so that a cut-off body does not enter the cache.
      if (object.size_bytes != 0 && body.size() != object.size_bytes) {
        return std::unexpected(obs_error(ObsErrorKind::Network, "downloaded byte count mismatch for " + object.key +
                                                                    ": the listing says " +
                                                                    std::to_string(object.size_bytes) + ", " +
                                                                    std::to_string(body.size()) + " arrived"));
      }
      TESSOR_TRY(store_cached_object(root, below, body));
      file.bytes = body.size();
      file.sha256 = digest_sha256_hex(body);
    }
    record.total_bytes += file.bytes;
    record.cache_hits += file.cache_hit ? 1 : 0;
    record.files.push_back(std::move(file));
  }
  TESSOR_ASSIGN_OR_RETURN(record.window, build_archive_window(o, bucket, window.start, window.end));
  record.matched_frames = matched;
  record.cache_dir = base::fs::display_path(root);
  return write_mrms_fetch_record(record) + "\n";
}

}  // namespace sk_obs::mrms
