// The anonymous object-store client of the GOES tool: one HTTPS agent,
// ListObjectsV2 listings of a key prefix (every page, following the
// continuation tokens), downloads into the object cache with a byte-count
// check, and where in that cache an object lives.
//
// Every listing page is read by the strict ListObjectsV2 reader of the
// shared S3 client (net/s3.hpp), which holds it to the response syntax and
// to the request: a body that is not a whole, self-consistent listing (an
// HTML error page, a page cut short, a truncated page without its token, an
// entry without a Key, Size or LastModified, a Size that is not a count, an
// attribute the syntax does not declare) ends the listing with the reader's
// refusal, and so do a continuation token that does not advance or comes
// back and a listing past its bounds of pages and bytes held
// (ListingBounds).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/agent.hpp"
#include "net/endpoints.hpp"
#include "net/s3.hpp"
#include "sk_sat/common/error.hpp"

namespace sk_sat {

// One listed object.
struct S3Object {
  std::string key;            // entity-decoded, never empty
  std::string last_modified;  // as listed, entity-decoded
  std::uint64_t size = 0;     // as listed
  friend bool operator==(const S3Object&, const S3Object&) = default;
};

// The outcome of one download.
struct CachedObject {
  std::string key;
  std::string last_modified;
  std::uint64_t size = 0;  // the listed size (the cached length on a hit)
  std::filesystem::path path;
  bool cache_hit = false;
};

inline constexpr std::uint64_t kListingBodyCap = net::kListingBodyLimit;
inline constexpr std::uint64_t kDownloadSlack = 16777216;
inline constexpr std::uint64_t kDownloadFloor = 33554432;

using HttpsAgent = std::shared_ptr<const net::Agent>;

// Time limits 10 s resolve, 10 s connect, 30 s send, 60 s response head,
// 300 s body, none overall; status 400 or above fails.
HttpsAgent goes_http_agent();

// Letters, digits, "-", ".", "_" and "~" stay; every other byte is "%XX"
// (upper-case hex).
std::string percent_encode_query(std::string_view text);
// The same per segment of an object key, "/" kept: the key part of an
// object URL.
std::string percent_encode_key(std::string_view key);

// The object URL: the bucket's address and the key, each segment
// percent-encoded (real keys are unchanged by it).
std::string goes_object_url(std::string_view bucket, std::string_view key,
                            const net::endpoints::ObjectStore& store = net::endpoints::object_store());

// What one listing may take of a store that never ends it: pages fetched,
// and bytes held of what the pages hand over (each object's key and
// LastModified texts with the size of its record, and each continuation
// token kept to see it does not come back, with the size of a text). 64 MiB
// is some 400,000 objects of ordinary length; a scan window lists a few
// hundred.
struct ListingBounds {
  std::uint64_t max_pages = net::kListingPageLimit;
  std::uint64_t max_roster_bytes = net::kListingRosterByteLimit;
};

// Every object under the prefix, page after page
// (net::list_bucket_objects). Errors: the HTTPS client's own text
// (transport, time-outs, status >= 400, a body past 10 MiB), and the shared
// listing's refusals of a page, of a token and of its bounds, as they stand.
std::expected<std::vector<S3Object>, SatError> list_s3_objects(
    const net::Agent& agent, std::string_view bucket, std::string_view prefix,
    const net::endpoints::ObjectStore& store = net::endpoints::object_store(), const ListingBounds& bounds = {});

// root/satellite/bucket/segment/.../segment. A key that begins with "/",
// has a "." or ".." segment, or holds a NUL byte is refused: "object key
// {key, quoted} would leave the bucket folder of the cache". Empty
// segments add nothing. With an empty root: the object's place below any
// root, satellite/bucket/segment/.../segment.
std::expected<std::filesystem::path, SatError> goes_cache_path(const std::filesystem::path& root,
                                                               std::string_view bucket, std::string_view key);

// The object into the cache: a hit (use_cache, something at the path whose
// length equals the listed size) makes no request. Otherwise the body is
// read whole (cap: listed size + 16 MiB, at least 32 MiB), checked against a
// non-zero listed size ("downloaded byte count mismatch for {key}: expected
// {n}, got {m}"; nothing written) and published atomically ("i/o error:
// {os}" when that fails). The cache's folders are reached from the cache
// root one name at a time, made where missing, and never through a
// symbolic link: a link below the root (the "satellite" folder, the
// bucket's or one of the key's) refuses the look-up ("{path} is a symbolic
// link, and no folder below {root} is reached through one") and the write
// ("i/o error: " and that text), so nothing is taken from or put behind it.
// The cache root itself may be a link.
std::expected<CachedObject, SatError> download_goes_object(
    const net::Agent& agent, std::string_view bucket, const std::filesystem::path& cache_root, const S3Object& object,
    bool use_cache, const net::endpoints::ObjectStore& store = net::endpoints::object_store());

}  // namespace sk_sat
