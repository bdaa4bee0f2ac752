/*
 * Finds OPERA composite frames for a time window through a coverage service and downloads single
 * frames. resolve_opera_window turns the window into range text, parse_opera_coverage builds the
 * query, fetches the body and parses it, and the links found are then filtered and sorted by the
 * time in their file names. Fetching a frame is a separate step: parse_opera_frame_url checks the
 * URL against the object store prefix before it downloads. Nothing is kept between calls, and the
 * service origin and the store prefix can each be overridden.
 */
#include "sk_obs/opera/coverage.hpp"

#include <algorithm>
#include <array>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "net/endpoints.hpp"
#include "nubis/download.hpp"
#include "sk_obs/opera/commands.hpp"

namespace sk_obs::opera {
namespace {

ObsError download_client_error(std::string text) {
  return obs_error(ObsErrorKind::Network, "download client error: " + std::move(text));
}
ObsError odim_document_error(std::string text) {
  return obs_error(ObsErrorKind::Input, "ODIM HDF5 error: " + std::move(text));
}

// Tests ASCII ranges directly because std::isalnum depends on the locale, which could let other
// bytes into a URL unescaped.
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The whole body of one URL through the download layer (no cache).
std::expected<std::vector<std::byte>, ObsError> download_whole(const std::string& url) {
  auto client = nubis::make_download_client();
  auto body = nubis::fetch_url_bytes(client, url);
  if (!body) return std::unexpected(download_client_error(nubis::fmt_download_error(body.error())));
  return std::move(*body);
}

}  // namespace

// An absent field and one that is not a number give the same error.
std::expected<double, ObsError> required_json_number(const json::Value& v, std::string_view name) {
  const auto* n = v.find(name);
  const auto f = n ? n->as_f64() : std::nullopt;
  if (!f) return std::unexpected(odim_document_error("missing numeric JSON field " + std::string(name)));
  return *f;
}

namespace {

// Every field is required. Reading stops at the first one missing, so the error names a single
// field.
std::expected<RadarMeta, ObsError> read_radar_meta(const json::Value& v) {
  RadarMeta m;
  const auto* projdef = v.find("projdef");
  if (!projdef || !projdef->as_string())
    return std::unexpected(odim_document_error("missing string JSON field projdef"));
  m.projdef = *projdef->as_string();
  // The pairs are copied by the loop, but slot is a pointer, so the write still lands in m.
  for (auto [name, slot] : {std::pair{"xsize", &m.xsize}, std::pair{"ysize", &m.ysize}}) {
    const auto* n = v.find(name);
    const auto u = n ? n->as_u64() : std::nullopt;
    if (!u) return std::unexpected(odim_document_error(std::string("missing unsigned JSON field ") + name));
    *slot = *u;
  }
  // The count must match the rows: too many rows fail to compile, while too few leave a null name
  // and slot for the loop below to use.
  const std::array<std::pair<const char*, double*>, 10> numbers{{{"xscale", &m.xscale},
                                                                 {"yscale", &m.yscale},
                                                                 {"LL_lon", &m.LL_lon},
                                                                 {"LL_lat", &m.LL_lat},
                                                                 {"UL_lon", &m.UL_lon},
                                                                 {"UL_lat", &m.UL_lat},
                                                                 {"UR_lon", &m.UR_lon},
                                                                 {"UR_lat", &m.UR_lat},
                                                                 {"LR_lon", &m.LR_lon},
                                                                 {"LR_lat", &m.LR_lat}}};
  for (const auto& [name, slot] : numbers) {
    TESSOR_ASSIGN_OR_RETURN(*slot, required_json_number(v, name));
  }
  return m;
}

// Returns -1 for a character that is not a hex digit. For "%2e" the digits give 2 and 14, and 2 *
// 16 + 14 = 46 is the dot.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Looks at the path only: a dot segment in the query or fragment does not count, and a URL with no
// slash after the authority has no path to test. The path "/a/%2E%2e/b" decodes to "/a/../b" and
// returns true.
bool url_path_has_dot_segment(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t path = url.find('/', authority);
  if (path == std::string_view::npos) return false;
  // find_first_of yields npos when there is neither query nor fragment, and min turns that into
  // the end of the URL.
  const std::size_t end = std::min(url.find_first_of("?#", path), url.size());
  // Every percent escape is decoded once, so that "%2e", "%2E" and an
  // encoded separator count as what a server would read them as.
  std::string decoded;
  for (std::size_t i = path; i < end; ++i) {
    // An escape that is cut short or has a non-hex digit is copied as it stands, starting with the
    // percent sign.
    if (url[i] == '%' && i + 2 < end && hex_value(url[i + 1]) >= 0 && hex_value(url[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
      i += 2;
    } else {
      decoded += url[i];
    }
  }
  std::size_t at = 0;
  // The test is <= so that the text after the last separator is also examined; for a path ending
  // in a separator that is one empty segment.
  while (at <= decoded.size()) {
    const std::size_t sep = std::min(decoded.find_first_of("/\\", at), decoded.size());
    const std::string_view segment = std::string_view(decoded).substr(at, sep - at);
    if (segment == "." || segment == "..") return true;
    at = sep + 1;
  }
  return false;
}

std::string opera_coverage_origin() {
  return net::endpoints::override_value(net::endpoints::kOperaCoverageVariable)
      .value_or(std::string(kOperaCoverageOrigin));
}

// An override is given without its final slash, which is added here. The slash makes the prefix
// test in parse_opera_frame_url stop at a whole path segment, so "store" does not also admit
// "store-2".
std::string opera_objects_prefix() {
  const auto given = net::endpoints::override_value(net::endpoints::kOperaObjectsVariable);
  return given ? *given + "/" : std::string(kOperaObjectsPrefix);
}

OperaWindow make_opera_window(Instant start, Instant end, std::string range) {
  return OperaWindow{std::string(kOperaCollection), std::move(range), format_utc_naive(start), format_utc_naive(end)};
}

FrameReportEntry frame_report_entry(const CoverageFrame& frame) {
  return FrameReportEntry{frame.href, frame.filename, format_utc_naive(frame.valid_time), frame.length_bytes};
}

// The result has to stay within the characters build_opera_coverage_query accepts; an offset
// written with a plus sign would be refused there.
std::string opera_range_text(Instant start, Instant end) {
  return format_utc_naive(start) + "Z/" + format_utc_naive(end) + "Z";
}

// Refuses an empty range, and any character but ASCII letters, digits and "-", ".", "/", ":",
// before a URL is formed.
std::expected<std::string, ObsError> build_opera_coverage_query(std::string_view range) {
  const bool allowed = !range.empty() && std::all_of(range.begin(), range.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':';
  });
  if (!allowed)
    return std::unexpected(download_client_error("invalid EUMETNET datetime range '" + std::string(range) + "'"));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char ch : range) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += ch;
    } else {
      encoded += '%';
      // After the check above only "/" and ":" get here. The colon is 0x3A, so its high half 3 and
      // low half 10 give "%3A"; the slash gives "%2F".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return opera_coverage_origin() +
         "/eu-eumetnet-weather-radar/collections/observations/locations/0-20010-0-OPERA?datetime=" + encoded +
         "&f=CoverageJSON&standard_name=DBZH&format=ODIM&method=comp";
}

// Returns none for an element that is not a usable link, so the caller skips it without failing
// the document.
std::optional<CoverageLink> next_odim_link(const json::Value& element) {
  const auto* href = element.find("href");
  if (!href || !href->as_string()) return std::nullopt;
  const auto* type = element.find("type");
  const bool odim_type = type && type->as_string() && *type->as_string() == "application/x-odim";
  // Either sign is enough: the ODIM media type or an href ending in ".h5".
  if (!odim_type && !href->as_string()->ends_with(".h5")) return std::nullopt;
  CoverageLink link{*href->as_string(), std::nullopt, std::nullopt};
  if (const auto* title = element.find("title"); title && title->as_string()) link.title = *title->as_string();
  if (const auto* length = element.find("length"); length) link.length = length->as_u64();
  return link;
}

// A body that is not JSON is an error, while JSON that is not an object, or is an empty one, gives
// an empty document.
std::expected<CoverageDocument, ObsError> read_coverage_document(std::string_view body) {
  auto value = json::parse_value(body);
  if (!value) return std::unexpected(odim_document_error("invalid EUMETNET CoverageJSON: " + value.error().message()));
  CoverageDocument doc;
  const auto* object = value->as_object();
  if (!object || object->empty()) return doc;
  if (const auto* links = value->find("links"); links && links->as_array()) {
    for (const auto& element : *links->as_array()) {
      if (auto link = next_odim_link(element)) doc.links.push_back(std::move(*link));
    }
  }
  // Unlike a bad link, which is skipped, radar metadata that is present but incomplete fails the
  // whole document.
  if (const auto* meta = value->find("metocean:radar_meta")) {
    TESSOR_ASSIGN_OR_RETURN(doc.radar_meta, read_radar_meta(*meta));
  }
  return doc;
}

std::expected<CoverageDocument, ObsError> parse_opera_coverage(std::string_view range) {
  TESSOR_ASSIGN_OR_RETURN(const auto url, build_opera_coverage_query(range));
  TESSOR_ASSIGN_OR_RETURN(const auto body, download_whole(url));
  return read_coverage_document(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

// Both ends of the window are inclusive. A listing without frames is a success, not an error.
std::expected<OperaListing, ObsError> resolve_opera_window(Instant start, Instant end) {
  OperaListing listing{{}, opera_range_text(start, end)};
  auto doc = parse_opera_coverage(listing.range);
  if (!doc) {
    // The error kind is carried over, so a network failure can still be told from a malformed
    // document.
    return std::unexpected(obs_error(doc.error().kind, "OPERA coverage request failed: " + doc.error().message()));
  }
  for (auto& link : doc->links) {
    const auto slash = link.href.rfind('/');
    // The name is copied out before href is moved into the frame below.
    std::string filename = slash == std::string::npos ? link.href : link.href.substr(slash + 1);
    const auto t = frame_name_time(filename);
    // The time comes from the file name alone; a link whose name yields none is dropped.
    if (!t || *t < start || *t > end) continue;
    listing.frames.push_back(CoverageFrame{std::move(link.href), std::move(filename), *t, link.length});
  }
  // Ordering by time and then href makes the listing independent of the order in the document.
  // Duplicate links are kept.
  std::stable_sort(listing.frames.begin(), listing.frames.end(), [](const CoverageFrame& a, const CoverageFrame& b) {
    if (a.valid_time != b.valid_time) return a.valid_time < b.valid_time;
    return a.href < b.href;
  });
  return listing;
}

std::expected<OperaListing, ObsError> list_opera_frames(Instant start, Instant end) {
  return resolve_opera_window(start, end);
}

// With the prefix overridden, frame links from the coverage service pass only if they start with
// that override too.
std::expected<std::vector<std::byte>, ObsError> parse_opera_frame_url(std::string_view url) {
  // A dot segment is refused before the prefix test: the HTTP layer would
  // resolve it and reach a path outside the store that the prefix allowed.
  if (url_path_has_dot_segment(url) || !url.starts_with(opera_objects_prefix()) || !url.ends_with(".h5"))
    return std::unexpected(download_client_error("invalid EUMETNET OPERA ODIM URL '" + base::debug_escape(url) + "'"));
  return download_whole(std::string(url));
}

}  // namespace sk_obs::opera
