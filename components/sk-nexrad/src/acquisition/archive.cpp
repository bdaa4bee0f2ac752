// The Level II archive: names, the day walk, listings, the object cache and
// published copies.
#include "sk_nexrad/acquisition/archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/text/debug_quote.hpp"
#include "base/folder_below.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "fmt/format.h"
#include "sk_nexrad/acquisition/buckets.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {
namespace {

constexpr std::uint64_t kMiB = 1048576;
// The largest cache file a publication copies.
constexpr std::uint64_t kPublishedFileCap = std::uint64_t{1} << 36;
// At most this many UTC days are listed for one window.
constexpr std::int64_t kMaxListedDays = 401;

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool all_of_range(std::string_view s, std::size_t from, std::size_t to, bool (*pred)(char)) {
  for (std::size_t i = from; i < to; ++i)
    if (!pred(s[i])) return false;
  return true;
}

NexradError from_listing(const net::ListingError& e) {
  return NexradError{e.kind == net::ListingErrorKind::InvalidData ? ErrorKind::InvalidData : ErrorKind::Network,
                     e.text};
}

// A cache file or a published volume's source that cannot be read: the
// file system's error alone.
NexradError cannot_read(int code) { return NexradError{ErrorKind::Io, base::fs::os_error_text(code)}; }

// Stores bytes at target through the process's temporary sibling; a
// failure of any step is the file system's error alone.
std::expected<void, NexradError> store_whole(const std::filesystem::path& target, std::span<const std::byte> bytes) {
  auto written =
      base::fs::atomic_write_bytes(target, bytes, base::fs::pid_temp_sibling(target), base::fs::Parents::Create);
  if (!written) return std::unexpected(NexradError{ErrorKind::Io, written.error().os_text()});
  return {};
}

// A cache entry written while its object downloads, by the thread that
// downloads it: the temporary file is opened with the first piece, written
// piece by piece and handed to the disk as it grows, so that the commit's
// flush finds little left to do. The first failure ends the writing and is
// reported by commit(); the temporary goes with the stream unless committed.
class CacheEntryStream {
 public:
  CacheEntryStream(const std::filesystem::path& cache_root, const std::filesystem::path& below)
      : cache_root_(cache_root), below_(below) {}

  void take(std::span<const std::byte> piece) {
    if (failure_ || !open()) return;
    if (auto w = writer_->write(piece); !w) {
      failure_ = std::move(w.error());
      return;
    }
    unflushed_ += piece.size();
    if (unflushed_ >= kWritebackStep) {
      writer_->start_writeback();
      unflushed_ = 0;
    }
  }

  // Publishes the entry (an empty body included): fsync, rename, directory fsync.
  std::expected<void, NexradError> commit() {
    if (!failure_ && open()) {
      if (auto c = writer_->commit(); !c) failure_ = std::move(c.error());
    }
    if (failure_) return std::unexpected(NexradError{ErrorKind::Io, failure_->text});
    return {};
  }

 private:
  static constexpr std::size_t kWritebackStep = 256 * 1024;

  bool open() {
    if (writer_) return true;
    auto opened = base::fs::open_writer_below(cache_root_, below_);
    if (!opened) {
      failure_ = std::move(opened.error());
      return false;
    }
    writer_.emplace(std::move(*opened));
    return true;
  }

  const std::filesystem::path& cache_root_;
  const std::filesystem::path& below_;
  std::optional<base::fs::AtomicFileWriter> writer_;
  std::optional<base::fs::SysError> failure_;
  std::size_t unflushed_ = 0;
};

// The cache file when it may be used: a regular file of exactly the listed
// length (a link under its own name is no such file), in folders reached from the
// cache root without following a link. None when there is no such file.
std::expected<std::optional<std::vector<std::byte>>, NexradError> read_cached(const std::filesystem::path& cache_root,
                                                                              const std::filesystem::path& below,
                                                                              std::uint64_t listed_size) {
  auto found = base::fs::find_file_below(cache_root, below);
  if (!found) {
    const int e = found.error().code;
    if (e == ELOOP) return std::unexpected(NexradError{ErrorKind::Io, found.error().text});
    return std::unexpected(cannot_read(e));
  }
  if (!*found) return std::optional<std::vector<std::byte>>{};
  const base::fs::FileBelow& file = **found;
  if (!S_ISREG(file.status.st_mode) || static_cast<std::uint64_t>(file.status.st_size) != listed_size)
    return std::optional<std::vector<std::byte>>{};
  auto bytes = base::fs::read_bounded_in(file.folder, file.folder_path, file.name, listed_size);
  if (!bytes) {
    // A file that grew since it was measured is no longer the listed length.
    if (bytes.error().code == EFBIG) return std::optional<std::vector<std::byte>>{};
    return std::unexpected(cannot_read(bytes.error().code));
  }
  if (bytes->size() != listed_size) return std::optional<std::vector<std::byte>>{};
  return std::optional<std::vector<std::byte>>{std::move(*bytes)};
}

// The cache path below the cache root: "nexrad", the bucket, the key's
// pieces (empty and "." pieces add no level); none for a key that holds
// "\" or ":", has a ".." piece or leaves no name below the bucket.
std::optional<std::filesystem::path> cache_path_below_root(std::string_view bucket, std::string_view key) {
  std::filesystem::path out = std::filesystem::path("nexrad") / std::string(bucket);
  if (key.find('\\') != std::string_view::npos || key.find(':') != std::string_view::npos) return std::nullopt;
  bool named = false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view piece = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") {
      out /= std::string(piece);
      named = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!named) return std::nullopt;
  return out;
}

}  // namespace

ObjectStoreClient build_object_store_client() {
  return ObjectStoreClient{sk_obs::build_http_agent(), net::endpoints::object_store()};
}

std::string format_utc_time(Instant t) {
  t.nanos = 0;
  auto text = base::time::format_z(t);
  return text ? *text : "unix:" + std::to_string(t.unix_s);
}

std::expected<std::vector<CalendarDate>, NexradError> utc_days_of_window(Instant start, Instant end) {
  const std::int64_t count = sk_obs::window_day_count(start, end);
  if (count > kMaxListedDays) {
    return std::unexpected(invalid_data_error("time window touches " + std::to_string(count) + " UTC days; at most " +
                                              std::to_string(kMaxListedDays) + " are listed"));
  }
  return sk_obs::window_days(start, end);
}

std::string archive_day_prefix(const CalendarDate& day, std::string_view site) {
  return fmt::format("{:04}/{:02}/{:02}/{}/", day.year, day.month, day.day, site);
}

std::optional<VolumeKeyName> parse_volume_key_name(std::string_view key) {
  std::string_view name = object_file_name(key);
  if (name.size() < 20) return std::nullopt;
  for (char c : name)
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
  if (!all_of_range(name, 0, 4, ascii_alnum) || !all_of_range(name, 4, 12, ascii_digit) || name[12] != '_' ||
      !all_of_range(name, 13, 19, ascii_digit) || name[19] != '_') {
    return std::nullopt;
  }
  VolumeKeyName out;
  std::string_view format = name.substr(20);
  if (format.ends_with(".gz")) {
    out.gzipped = true;
    format.remove_suffix(3);
  }
  if (format.empty() || !all_of_range(format, 0, format.size(), ascii_alnum)) return std::nullopt;
  std::string digits(name.substr(4, 8));
  digits.append(name.substr(13, 6));
  auto t = base::time::parse(digits, "%Y%m%d%H%M%S");
  if (!t) return std::nullopt;
  out.site = std::string(name.substr(0, 4));
  out.format = std::string(format);
  out.valid_time = *t;
  return out;
}

std::expected<ArchiveListing, NexradError> list_archive_volumes(const ObjectStoreClient& client,
                                                                std::string_view bucket, std::string_view site,
                                                                Instant start, Instant end) {
  if (end < start) {
    return std::unexpected(invalid_data_error("time window ends before it starts: " + format_utc_time(start) + " .. " +
                                              format_utc_time(end)));
  }
  TESSOR_ASSIGN_OR_RETURN(const auto days, utc_days_of_window(start, end));
  ArchiveListing listing;
  for (const CalendarDate& day : days) {
    net::ListingRequest request;
    request.bucket = std::string(bucket);
    request.prefix = archive_day_prefix(day, site);
    request.advice = net::AccessAdvice{std::string(kArchiveMirrorBucket), std::string(kArchiveOfRecordBucket)};
    auto roster = net::list_bucket_objects(*client.agent, request, client.store);
    if (!roster) return std::unexpected(from_listing(roster.error()));
    if (!listing.server_date) listing.server_date = roster->server_date;
    for (net::ListedObject& object : roster->objects) {
      auto name = parse_volume_key_name(object.key);
      if (!name || name->site != site || name->valid_time < start || end < name->valid_time) continue;
      listing.volumes.push_back(ArchiveVolumeEntry{std::move(object), std::move(name->site), std::move(name->format),
                                                   name->valid_time, name->gzipped});
    }
  }
  std::stable_sort(listing.volumes.begin(), listing.volumes.end(),
                   [](const ArchiveVolumeEntry& a, const ArchiveVolumeEntry& b) {
                     if (a.valid_time != b.valid_time) return a.valid_time < b.valid_time;
                     return a.object.key < b.object.key;
                   });
  return listing;
}

std::string_view object_file_name(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::expected<std::filesystem::path, NexradError> archive_cache_path(const std::filesystem::path& cache_root,
                                                                     std::string_view bucket, std::string_view key) {
  if (auto below = cache_path_below_root(bucket, key)) return cache_root / *below;
  const std::filesystem::path bucket_dir = cache_root / "nexrad" / std::string(bucket);
  return std::unexpected(invalid_data_error(
      "S3 key " + base::echo_quote(key) + " does not name a file under the cache directory for s3://" +
      std::string(bucket) + "/ (" + base::fs::display_path(bucket_dir) +
      "); a key is localized one segment at a time, so a key whose segments walk back out of that directory would "
      "put bucket bytes somewhere this client never offered to manage, and nothing about the listing that carried "
      "it would say so"));
}

std::expected<base::fs::AtomicFileWriter, NexradError> open_cache_entry(const std::filesystem::path& cache_root,
                                                                        std::string_view bucket, std::string_view key) {
  TESSOR_TRY(archive_cache_path(cache_root, bucket, key));
  auto opened = base::fs::open_writer_below(cache_root, *cache_path_below_root(bucket, key));
  if (!opened) return std::unexpected(NexradError{ErrorKind::Io, "i/o error: " + opened.error().text});
  return std::move(*opened);
}

std::uint64_t download_body_ceiling(std::uint64_t listed_size) {
  const std::uint64_t room = 16 * kMiB;
  const std::uint64_t sum = listed_size > UINT64_MAX - room ? UINT64_MAX : listed_size + room;
  return std::max<std::uint64_t>(sum, 64 * kMiB);
}

std::expected<DownloadedObject, NexradError> download_archive_object(const ObjectStoreClient& client,
                                                                     std::string_view bucket,
                                                                     const std::filesystem::path& cache_root,
                                                                     const net::ListedObject& object,
                                                                     bool reuse_cache) {
  DownloadedObject out;
  TESSOR_ASSIGN_OR_RETURN(out.cache_path, archive_cache_path(cache_root, bucket, object.key));
  const std::filesystem::path below = *cache_path_below_root(bucket, object.key);
  if (reuse_cache) {
    TESSOR_ASSIGN_OR_RETURN(auto cached, read_cached(cache_root, below, object.size));
    if (cached) {
      out.bytes = std::move(*cached);
      out.cache_hit = true;
      return out;
    }
  }
  const std::string url = client.store.object_url(bucket, object.key);
  net::GetOptions get;
  get.body_limit = download_body_ceiling(object.size);
  get.fail_on_status = true;
  // The body goes to the cache file as it arrives; it is published only once
  // the whole body has come and has the listed length.
  CacheEntryStream entry(cache_root, below);
  get.on_body_piece = [&entry](std::span<const std::byte> piece) { entry.take(piece); };
  auto response = client.agent->get(url, get);
  if (!response) return std::unexpected(NexradError{ErrorKind::Network, response.error().text});
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(NexradError{ErrorKind::Network, "http status: " + std::to_string(response->status)});
  }
  // The listed size is what the body is held to; a listed 0 says nothing
  // about the length and turns the comparison off.
  if (object.size != 0 && response->body.size() != object.size) {
    return std::unexpected(invalid_data_error("downloaded byte count mismatch for " + object.key + ": expected " +
                                              std::to_string(object.size) + ", got " +
                                              std::to_string(response->body.size())));
  }
  TESSOR_TRY(entry.commit());
  out.bytes = std::move(response->body);
  return out;
}

std::expected<FetchedVolume, NexradError> fetch_archive_volume(const ObjectStoreClient& client, std::string_view bucket,
                                                               const std::filesystem::path& cache_root,
                                                               const ArchiveVolumeEntry& entry, bool reuse_cache) {
  TESSOR_ASSIGN_OR_RETURN(DownloadedObject got,
                          download_archive_object(client, bucket, cache_root, entry.object, reuse_cache));
  std::string sha256 = sk_obs::digest_sha256_hex(got.bytes);
  return FetchedVolume{entry, std::move(got.cache_path), std::move(sha256), got.cache_hit};
}

std::expected<std::filesystem::path, NexradError> join_object_key_path(const std::filesystem::path& source,
                                                                       const std::filesystem::path& out_dir,
                                                                       std::string_view key) {
  const std::string_view name = object_file_name(key);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos) {
    return std::unexpected(invalid_data_error(
        "S3 key " + base::echo_quote(key) + " names " + base::echo_quote(name) +
        " as its object file name, which is not a file directly inside the requested output directory (" +
        base::fs::display_path(out_dir) +
        "); a published volume is the listed object under the name the listing gave it, and nowhere else"));
  }
  // Always a copy of its own: a published volume edited in place never
  // changes the cache entry it came from.
  const std::filesystem::path target = out_dir / std::string(name);
  auto bytes = base::fs::read_bounded(source, kPublishedFileCap);
  if (!bytes) return std::unexpected(cannot_read(bytes.error().code));
  TESSOR_TRY(store_whole(target, *bytes));
  return target;
}

}  // namespace sk_nexrad
