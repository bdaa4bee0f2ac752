/*
 * Lists objects of an S3 bucket over HTTPS and downloads them into a cache folder. A listing is
 * fetched page by page: each body is scanned for its objects and for the token that asks for the
 * next page, until a page has no token or a bound is passed. A download turns the object key into
 * a path below the cache root, returns the file already there if it fits, and otherwise fetches,
 * checks and writes the bytes. Failures of the service come back as network errors, and those of
 * the local disk as I/O errors.
 */
#include "sk_sat/s3/client.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <set>

#include "base/text/debug_quote.hpp"
#include "base/folder_below.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace sk_sat {
namespace {

// The unreserved characters of RFC 3986, which may stand in a URL without escaping.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Takes an unsigned char because a negative value would index outside kHex. A space, 0x20, becomes
// "%20".
void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

// The five predefined entities, each occurrence decoded once, left to right.
std::string decode_entities(std::string_view raw) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] == '&') {
      bool decoded = false;
      for (const auto& [entity, c] : kEntities) {
        if (raw.substr(i, entity.size()) == entity) {
          out.push_back(c);
          i += entity.size();
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    out.push_back(raw[i]);
    ++i;
  }
  return out;
}

SatError network_error(std::string text) { return sat_error(SatErrorKind::Network, std::move(text)); }

}  // namespace

// All limits are in milliseconds, so a body may take up to five minutes. The agent is shared and
// const, so callers can hold the same one.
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

// Escapes '/' too, so the prefix "a/b" is sent as "a%2Fb".
std::string percent_encode_query(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c))
      out.push_back(ch);
    else
      append_escaped(out, c);
  }
  return out;
}

// Leaves '/' unescaped, unlike percent_encode_query, because in an object URL it separates the
// parts of the key.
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

// A plain text search, not an XML parser: it takes the first element with this exact opening tag,
// so a tag with attributes is not found. An empty element gives an empty string, while a missing
// opening or closing tag gives no value.
std::optional<std::string> element_text(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t a = text.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t from = a + open.size();
  const std::size_t b = text.find(close, from);
  if (b == std::string_view::npos) return std::nullopt;
  return decode_entities(text.substr(from, b - from));
}

// Decimal digits with an optional leading '+'; anything else, including blanks, gives no value.
std::optional<std::uint64_t> parse_listing_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161, a next digit of 5
    // just reaches the 64-bit maximum and passes, while 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Cuts the body at each opening tag and reads the fields inside that piece. Entries without a key,
// or with an empty one, are skipped.
std::vector<S3Object> listing_page_objects(std::string_view body) {
  constexpr std::string_view kOpen = "<Contents>";
  constexpr std::string_view kClose = "</Contents>";
  std::vector<S3Object> out;
  std::size_t at = body.find(kOpen);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kOpen.size();
    const std::size_t next = body.find(kOpen, start);
    // Ending the piece at the next opening tag keeps an entry that lacks its closing tag from
    // picking up fields of the one after it.
    std::string_view piece = body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (const std::size_t end = piece.find(kClose); end != std::string_view::npos) piece = piece.substr(0, end);
    auto key = element_text(piece, "Key");
    if (key && !key->empty()) {
      S3Object o;
      o.key = std::move(*key);
      // A missing or unreadable size leaves the entry in the list; an unreadable one is set to 0,
      // which download_goes_object treats as a length it cannot check.
      if (auto size = element_text(piece, "Size")) o.size = parse_listing_size(*size).value_or(0);
      o.last_modified = element_text(piece, "LastModified").value_or("");
      out.push_back(std::move(o));
    }
    at = next;
  }
  return out;
}

// The token comes from the previous page and is escaped because it may hold characters with a
// meaning in a query, such as '+' or '='. The first request has none.
std::string listing_request_url(const net::endpoints::ObjectStore& store, std::string_view bucket,
                                std::string_view prefix, const std::optional<std::string>& token) {
  std::string url = store.bucket_url(bucket) + "?list-type=2&prefix=" + percent_encode_query(prefix) + "&max-keys=1000";
  if (token) url += "&continuation-token=" + percent_encode_query(*token);
  return url;
}

std::string goes_object_url(std::string_view bucket, std::string_view key, const net::endpoints::ObjectStore& store) {
  return store.object_url(bucket, percent_encode_key(key));
}

// Returns the whole listing or an error; objects gathered before a failure are dropped. Three
// things stop endless paging: the byte bound, the check for a repeated token and the page bound.
std::expected<std::vector<S3Object>, SatError> list_s3_objects(const net::Agent& agent, std::string_view bucket,
                                                               std::string_view prefix,
                                                               const net::endpoints::ObjectStore& store,
                                                               const ListingBounds& bounds) {
  std::vector<S3Object> all;
  std::optional<std::string> token;
  std::set<std::string> tokens_seen;
  std::uint64_t pages = 0;
  std::uint64_t held = 0;  // the objects' texts with their records, and the tokens kept
  const std::string where = "s3://" + std::string(bucket) + "/" + std::string(prefix);
  for (;;) {
    auto r = agent.get(listing_request_url(store, bucket, prefix, token),
                       {.range = std::nullopt, .body_limit = kListingBodyCap, .fail_on_status = true});
    if (!r) return std::unexpected(network_error(r.error().text));
    // The view points into r->body, so r has to stay alive until the token has been read below.
    const std::string_view body(reinterpret_cast<const char*>(r->body.data()), r->body.size());
    if (auto bad = base::utf8::first_error(body)) {
      return std::unexpected(network_error("the S3 listing of " + where + " is not UTF-8: " + *bad));
    }
    auto page = listing_page_objects(body);
    ++pages;
    // Counts the page before it is added to the result, so the bound is tested before the list
    // grows.
    for (const S3Object& o : page) held += sizeof(S3Object) + o.key.size() + o.last_modified.size();
    if (held > bounds.max_roster_bytes) {
      return std::unexpected(network_error("the S3 listing of " + where + " holds more than " +
                                           std::to_string(bounds.max_roster_bytes) +
                                           " bytes of keys, dates and continuation tokens at page " +
                                           std::to_string(pages) + " (" + std::to_string(all.size() + page.size()) +
                                           " objects so far); refusing rather than holding a listing "
                                           "without bound"));
    }
    all.insert(all.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    token = element_text(body, "NextContinuationToken");
    if (!token) return all;
    // insert reports false for a token seen on any earlier page, which also catches a cycle longer
    // than one page.
    if (!tokens_seen.insert(*token).second) {
      return std::unexpected(network_error("the S3 listing of " + where + " handed back continuation token " +
                                           base::echo_quote(*token) +
                                           " a second time; following it would list the same pages forever"));
    }
    // Tested only when another page is due: with a limit of 3, a listing that ends on page 3
    // succeeds, and one that still has a token there fails.
    if (pages >= bounds.max_pages) {
      return std::unexpected(network_error("the S3 listing of " + where + " ran past " +
                                           std::to_string(bounds.max_pages) +
                                           " pages and is still truncated; refusing rather than paginating without "
                                           "end"));
    }
    // The stored token counts as well, and is tested against the bound when the next page arrives.
    held += sizeof(std::string) + token->size();
  }
}

namespace {

// A refusal of the cache's folders: the walk's own text for a link on the
// way, else the system's naming the path it failed at ("cannot create
// directory {path}: File exists (os error 17)").
std::string cache_failure_text(const base::fs::SysError& e) { return e.located(); }

}  // namespace

// Maps a key to root/satellite/bucket/key, one segment at a time. Empty segments are dropped, so
// "a//b" and "a/b" give the same path. A leading '/', a NUL byte, or a "." or ".." segment is
// refused.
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

// Returns the cached file when allowed and fitting, else downloads the object and writes it. With
// use_cache false the cache is not consulted, but the download is still stored there.
std::expected<CachedObject, SatError> download_goes_object(const net::Agent& agent, std::string_view bucket,
                                                           const std::filesystem::path& cache_root,
                                                           const S3Object& object, bool use_cache,
                                                           const net::endpoints::ObjectStore& store) {
  // The object's place below the cache root, which the folder walks below
  // take from the root one name at a time.
  TESSOR_ASSIGN_OR_RETURN(const auto below, goes_cache_path({}, bucket, object.key));
  // An empty root makes the path above relative; joined to cache_root here, it names the final
  // place.
  CachedObject out{object.key, object.last_modified, object.size, cache_root / below, false};
  if (use_cache) {
    // The folders are walked from the cache root without following a link,
    // and the entry must be a regular file itself: a file behind a planted
    // link is never taken for the object, and the link is replaced below.
    auto found = base::fs::find_file_below(cache_root, below);
    if (!found) return std::unexpected(sat_error(SatErrorKind::Io, cache_failure_text(found.error())));
    // Size is the only property compared with the listing; the modification date is not. A
    // different size leads to a new download.
    if (*found && S_ISREG((*found)->status.st_mode) &&
        static_cast<std::uint64_t>((*found)->status.st_size) == object.size) {
      out.cache_hit = true;
      return out;
    }
  }
  // The body limit is the listed size plus some slack. Near the 64-bit maximum that sum would wrap
  // to a small number, so it is held at the maximum instead.
  std::uint64_t cap = object.size > std::numeric_limits<std::uint64_t>::max() - kDownloadSlack
                          ? std::numeric_limits<std::uint64_t>::max()
                          : object.size + kDownloadSlack;
  // The floor leaves room for a body when the listed size is 0 or very small.
  if (cap < kDownloadFloor) cap = kDownloadFloor;
  auto r = agent.get(goes_object_url(bucket, object.key, store),
                     {.range = std::nullopt, .body_limit = cap, .fail_on_status = true});
  if (!r) return std::unexpected(network_error(r.error().text));
  // A size of 0 may stand for a size that could not be read, so it is not compared. This check
  // comes before the write, so a body of the wrong length does not reach the cache.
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
