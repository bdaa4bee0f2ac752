#include "sk_sat/s3/client.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/folder_below.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/num.hpp"

namespace sk_sat {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

SatError network_error(std::string text) { return sat_error(SatErrorKind::Network, std::move(text)); }

}  // namespace

HttpsAgent goes_http_agent() {
  net::AgentConfig c;
  c.resolve_timeout_ms = 10000;
  c.connect_timeout_ms = 10000;
  c.send_timeout_ms = 30000;
  c.response_timeout_ms = 60000;
  c.body_timeout_ms = 300000;
  c.total_timeout_ms = 0;
  return std::make_shared<const net::Agent>(std::move(c));
}

std::string percent_encode_query(std::string_view text) { return net::encode_query_value(text); }

std::string percent_encode_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || c == '/')
      out.push_back(ch);
    else
      append_escaped(out, c);
  }
  return out;
}

std::string goes_object_url(std::string_view bucket, std::string_view key, const net::endpoints::ObjectStore& store) {
  return store.object_url(bucket, percent_encode_key(key));
}

std::expected<std::vector<S3Object>, SatError> list_s3_objects(const net::Agent& agent, std::string_view bucket,
                                                               std::string_view prefix,
                                                               const net::endpoints::ObjectStore& store,
                                                               const ListingBounds& bounds) {
  net::ListingRequest request;
  request.bucket = std::string(bucket);
  request.prefix = std::string(prefix);
  request.max_pages = bounds.max_pages;
  request.max_roster_bytes = bounds.max_roster_bytes;
  auto roster = net::list_bucket_objects(agent, request, store);
  if (!roster) {
    const net::ListingError& e = roster.error();
    return std::unexpected(network_error(e.client_text.empty() ? e.text : e.client_text));
  }
  std::vector<S3Object> out;
  out.reserve(roster->objects.size());
  for (net::ListedObject& o : roster->objects) out.push_back({std::move(o.key), std::move(o.last_modified), o.size});
  return out;
}

namespace {

// A refusal of the cache's folders or file: the walk's own text for a link
// on the way, else the system's message alone ("Not a directory (os error
// 20)").
std::string cache_failure_text(const base::fs::SysError& e) { return e.text; }

}  // namespace

std::expected<std::filesystem::path, SatError> goes_cache_path(const std::filesystem::path& root,
                                                               std::string_view bucket, std::string_view key) {
  auto refuse = [&] {
    return std::unexpected(sat_error(
        SatErrorKind::Invalid, "object key " + base::echo_quote(key) + " would leave the bucket folder of the cache"));
  };
  if (key.starts_with('/') || key.find('\0') != std::string_view::npos) return refuse();
  std::filesystem::path p = root / "satellite" / std::string(bucket);
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = key.find('/', at);
    const std::string_view seg = key.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (seg == "." || seg == "..") return refuse();
    if (!seg.empty()) p /= std::string(seg);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return p;
}

std::expected<CachedObject, SatError> download_goes_object(const net::Agent& agent, std::string_view bucket,
                                                           const std::filesystem::path& cache_root,
                                                           const S3Object& object, bool use_cache,
                                                           const net::endpoints::ObjectStore& store) {
  // The object's place below the cache root, which the folder walks below
  // take from the root one name at a time.
  TESSOR_ASSIGN_OR_RETURN(const auto below, goes_cache_path({}, bucket, object.key));
  CachedObject out{object.key, object.last_modified, object.size, cache_root / below, false};
  if (use_cache) {
    // The folders are walked from the cache root without following a link,
    // and the entry must be a regular file itself: a file behind a planted
    // link is never taken for the object, and the link is replaced below.
    auto found = base::fs::find_file_below(cache_root, below);
    if (!found) return std::unexpected(sat_error(SatErrorKind::Io, cache_failure_text(found.error())));
    if (*found && S_ISREG((*found)->status.st_mode) &&
        static_cast<std::uint64_t>((*found)->status.st_size) == object.size) {
      out.cache_hit = true;
      return out;
    }
  }
  std::uint64_t cap = object.size > std::numeric_limits<std::uint64_t>::max() - kDownloadSlack
                          ? std::numeric_limits<std::uint64_t>::max()
                          : object.size + kDownloadSlack;
  if (cap < kDownloadFloor) cap = kDownloadFloor;
  auto r = agent.get(goes_object_url(bucket, object.key, store),
                     {.range = std::nullopt, .body_limit = cap, .fail_on_status = true});
  if (!r) return std::unexpected(network_error(r.error().text));
  if (object.size != 0 && r->body.size() != object.size) {
    return std::unexpected(network_error("downloaded byte count mismatch for " + object.key + ": expected " +
                                         std::to_string(object.size) + ", got " + std::to_string(r->body.size())));
  }
  // Published in the folder the walk reached: a link planted anywhere below
  // the cache root refuses the write instead of taking the bytes elsewhere.
  if (auto w = base::fs::write_file_below(cache_root, below, r->body); !w) {
    return std::unexpected(sat_error(SatErrorKind::Io, "i/o error: " + cache_failure_text(w.error())));
  }
  return out;
}

}  // namespace sk_sat
