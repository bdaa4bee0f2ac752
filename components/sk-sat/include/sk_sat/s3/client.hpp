// The anonymous object-store client of the GOES tool: one HTTPS agent,
// ListObjectsV2 listings of a key prefix (every page, following the
// continuation tokens), downloads into the object cache with a byte-count
// check, and where in that cache an object lives.
//
// A listing page is not parsed as an XML document: the values are cut out
// of its text. The text of element N is what stands between the first
// "<N>" and the next "</N>", with the five predefined entities decoded in
// one pass (nothing else: no character references, no CDATA). The body is
// cut at every "<Contents>"; each entry reads Key (an entry without one, or
// with an empty one, is skipped), Size (one or more ASCII digits with an
// optional leading "+", fitting 64 bits; anything else counts as 0) and
// LastModified (text, empty when absent). A page is the last exactly when
// it carries no NextContinuationToken; a token that comes back a second
// time ends the listing with an error instead of looping, and so does a
// listing past its bounds of pages and bytes held (ListingBounds).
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
  std::string last_modified;  // as listed, entity-decoded; empty when absent
  std::uint64_t size = 0;     // 0 when absent or unreadable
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

// The element text of `name` within `text` (see above), or none.
std::optional<std::string> element_text(std::string_view text, std::string_view name);
// Size text: digits with one optional leading "+", at most 2^64 - 1.
std::optional<std::uint64_t> parse_listing_size(std::string_view text);
// The entries of one page body, in document order.
std::vector<S3Object> listing_page_objects(std::string_view body);

// "{base}?list-type=2&prefix={P}&max-keys=1000[&continuation-token={T}]".
std::string listing_request_url(const net::endpoints::ObjectStore& store, std::string_view bucket,
                                std::string_view prefix, const std::optional<std::string>& token);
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

// Every object under the prefix, page after page. Errors: the HTTPS
// client's text (transport, time-outs, status >= 400, a body past 10 MiB),
// "the S3 listing of s3://{bucket}/{prefix} is not UTF-8: {detail}",
// "the S3 listing of s3://{bucket}/{prefix} handed back continuation token
// {token, quoted} a second time; following it would list the same pages
// forever", "the S3 listing of s3://{bucket}/{prefix} holds more than {n}
// bytes of keys, dates and continuation tokens at page {p} ({m} objects so
// far); refusing rather than holding a listing without bound", and "the S3
// listing of s3://{bucket}/{prefix} ran past {n} pages and is still
// truncated; refusing rather than paginating without end".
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
