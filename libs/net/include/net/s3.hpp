// Anonymous S3 ListObjectsV2 listings and object addresses.
//
// A listing walks the pages of one prefix of one bucket, reads each page
// with the strict XML reader, holds it to the ListObjectsV2 response syntax
// and to the request that produced it, and returns the complete roster or
// refuses: nothing is skipped, defaulted or retried, and a failed listing
// returns nothing of what it gathered. Requests:
//   {bucket url}?list-type=2&prefix=P&max-keys=1000[&delimiter=D][&continuation-token=T]
// with the values percent-encoded (letters, digits, "-", ".", "_", "~" pass;
// every other byte becomes "%XX", upper-case hex). Bodies are read whole,
// at most 10 MiB, and must be UTF-8; at most 10000 pages are fetched, and the
// roster holds at most 64 MiB (kListingRosterByteLimit). An attribute other
// than the root's xmlns, and an element nested deeper than the schema nests
// any, refuse the page at the tag that carries them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "net/agent.hpp"
#include "net/endpoints.hpp"
#include "net/xml.hpp"

namespace net {

// The namespace the ListObjectsV2 response syntax declares.
inline constexpr std::string_view kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";
inline constexpr std::uint64_t kListingBodyLimit = 10485760;
inline constexpr std::uint64_t kListingPageLimit = 10000;
// The most a listing holds of what its pages hand over: keys, LastModified
// texts and rolled-up prefixes, each with the size of its record, and the
// continuation tokens already spent. 64 MiB is some 400,000 entries of
// ordinary length; no day or volume listing comes near it.
inline constexpr std::uint64_t kListingRosterByteLimit = std::uint64_t{64} << 20;

// One listed object: the key as listed (entity-decoded), the Size, and the
// LastModified text exactly as listed (never blank).
struct ListedObject {
  std::string key;
  std::uint64_t size = 0;
  std::string last_modified;
  friend bool operator==(const ListedObject&, const ListedObject&) = default;
};
using ListedS3Object = ListedObject;

struct ListingPage {
  std::vector<ListedObject> objects;
  std::vector<std::string> prefixes;
  std::optional<std::string> next_token;  // present exactly when truncated
  bool truncated = false;
};

struct ObjectRoster {
  std::vector<ListedObject> objects;  // every page's objects, in the order received
  std::vector<std::string> prefixes;  // rolled-up prefixes (with a delimiter only)
  // The Date header of the first response whose header parses.
  std::optional<base::time::Instant> server_date;
};

// The buckets an anonymous-access refusal points the user to: the tool's
// default bucket and the archive of record.
struct AccessAdvice {
  std::string default_bucket;
  std::string alternative_bucket;
};

struct ListingRequest {
  std::string bucket;                    // already checked (check_bucket_name)
  std::string prefix;                    // may be empty
  std::optional<std::string> delimiter;  // none for object listings
  std::optional<AccessAdvice> advice;    // for the 401/403 message
  std::uint64_t max_pages = kListingPageLimit;
  std::uint64_t max_roster_bytes = kListingRosterByteLimit;
};

enum class ListingErrorKind : std::uint8_t {
  Transport,    // the agent failed (the agent's own text)
  Status,       // the store answered an HTTP failure status
  InvalidData,  // a page failed a check
};

struct ListingError {
  ListingErrorKind kind = ListingErrorKind::InvalidData;
  long status = 0;  // for Status
  std::string text;
  // The HTTPS client's own text when the agent failed (Status, and Transport
  // apart from a body that is not UTF-8), for callers that report it as the
  // client gives it; empty otherwise.
  std::string client_text;
  [[nodiscard]] std::string message() const { return text; }
};

// Walks every page of the request (see above).
std::expected<ObjectRoster, ListingError> list_bucket_objects(
    const Agent& agent, const ListingRequest& request, const endpoints::ObjectStore& store = endpoints::object_store());

// list_bucket_objects for one prefix, without advice.
std::expected<ObjectRoster, ListingError> list_s3_prefix(
    const Agent& agent, std::string_view bucket, std::string_view prefix,
    std::optional<std::string_view> delimiter = std::nullopt,
    const endpoints::ObjectStore& store = endpoints::object_store());

// The address of one object (https://{bucket}.{domain}/{key}, or path-style
// under the endpoint override), the key as listed.
std::string s3_object_url(std::string_view bucket, std::string_view key,
                          const endpoints::ObjectStore& store = endpoints::object_store());

// One listing request's URL.
std::string listing_url(const endpoints::ObjectStore& store, std::string_view bucket, std::string_view prefix,
                        std::optional<std::string_view> delimiter, std::optional<std::string_view> token);

// The query-value encoding of listing requests.
std::string encode_query_value(std::string_view text);

// One page: parses and checks the body against the request. Pure.
std::expected<ListingPage, std::string> parse_listing_page(std::string_view body, std::string_view bucket,
                                                           std::string_view prefix,
                                                           std::optional<std::string_view> delimiter);

// Holds one element and everything below it to the ListObjectsV2 element
// schema.
std::expected<void, std::string> validate_listing_schema(const XmlDocument& doc, std::size_t element);

// The text of parent's one direct child of that name: none without one, a
// refusal when it occurs twice or has element children.
std::expected<std::optional<std::string>, std::string> unique_child_text(const XmlDocument& doc, std::size_t parent,
                                                                         std::string_view name);

// The 401/403 message; with advice it suggests the other bucket.
std::string listing_access_refused_message(std::string_view bucket, std::string_view prefix, long status,
                                           const std::optional<AccessAdvice>& advice);

// One or more ASCII digits, optionally after one "+", fitting 64 bits.
std::optional<std::uint64_t> parse_listing_count(std::string_view text);

// Why a listed key may not be localized under a cache directory, or none.
std::optional<std::string_view> key_localization_refusal(std::string_view key);

// Checks and normalises a bucket name: trimmed (Unicode white space), ASCII
// letters lower-cased, 3 to 63 of [a-z0-9.-] neither starting nor ending
// with "-" or "."; else "malformed S3 bucket name {text, debug-quoted}".
std::expected<std::string, std::string> check_bucket_name(std::string_view text);

}  // namespace net
