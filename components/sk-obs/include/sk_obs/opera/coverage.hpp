// The OPERA coverage service and frame store: the coverage query for a
// time range, the coverage document reduced to its ODIM frame links and
// radar metadata, the frames of a window, and the download of one frame.
//
// The coverage API origin is NIMBRA_OBS_OPERA_COVERAGE when set, else
// kOperaCoverageOrigin; the frame store prefix (origin, bucket path and "/")
// is NIMBRA_OBS_OPERA_OBJECTS plus "/" when set, else kOperaObjectsPrefix.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::opera {

inline constexpr std::string_view kOperaCollection = "eu-eumetnet-weather-radar/observations/0-20010-0-OPERA";
inline constexpr std::string_view kOperaCoverageOrigin = "https://api.meteogate.eu";
inline constexpr std::string_view kOperaObjectsPrefix = "https://s3.waw3-1.cloudferro.com/openradar-24h/";

// One ODIM frame link of a coverage document.
struct CoverageLink {
  std::string href;
  std::optional<std::string> title;
  std::optional<std::uint64_t> length;
};

// The "metocean:radar_meta" member of a coverage document.
struct RadarMeta {
  std::string projdef;
  std::uint64_t xsize = 0;
  std::uint64_t ysize = 0;
  double xscale = 0, yscale = 0;
  double LL_lon = 0, LL_lat = 0, UL_lon = 0, UL_lat = 0, UR_lon = 0, UR_lat = 0, LR_lon = 0, LR_lat = 0;
};

struct CoverageDocument {
  std::vector<CoverageLink> links;
  std::optional<RadarMeta> radar_meta;
};

// One frame of a window, as the listing returns it.
struct CoverageFrame {
  std::string href;
  std::string filename;  // after the last "/" of href (the whole href without one)
  Instant valid_time;
  std::optional<std::uint64_t> length_bytes;
};

// The frames of a window, sorted by valid time then href bytes, and the
// range text that was queried.
struct OperaListing {
  std::vector<CoverageFrame> frames;
  std::string range;
};

// The window of a report: the collection, the queried range text and the two
// instants written "%Y-%m-%dT%H:%M:%S".
struct OperaWindow {
  std::string collection;
  std::string datetime_range;
  std::string start;
  std::string end;
};
OperaWindow make_opera_window(Instant start, Instant end, std::string range);

// How one matched frame is shown in the coverage and nearest reports.
struct FrameReportEntry {
  std::string href;
  std::string filename;
  std::string valid_time;
  std::optional<std::uint64_t> length_bytes;
};
FrameReportEntry frame_report_entry(const CoverageFrame& frame);

// The member as a 64-bit float; "ODIM HDF5 error: missing numeric JSON field
// {name}" otherwise.
std::expected<double, ObsError> required_json_number(const json::Value& v, std::string_view name);

std::string opera_coverage_origin();
std::string opera_objects_prefix();

// "{start}Z/{end}Z", both written "%Y-%m-%dT%H:%M:%S".
std::string opera_range_text(Instant start, Instant end);

// The query URL of a range: only letters, digits, "-", ".", "/" and ":" are
// taken ("download client error: invalid EUMETNET datetime range '{range}'"),
// "/" and ":" percent-encoded.
std::expected<std::string, ObsError> build_opera_coverage_query(std::string_view range);

// An accepted element of a coverage document's "links" array: an object
// whose "href" is a string and whose "type" is "application/x-odim" or
// whose href ends in ".h5"; none otherwise.
std::optional<CoverageLink> next_odim_link(const json::Value& element);

// A coverage document's body: one JSON value and only JSON white space after
// it. Texts (each after "ODIM HDF5 error: "): "invalid EUMETNET CoverageJSON:
// {parser}", "missing string JSON field projdef", "missing unsigned JSON field
// {name}", "missing numeric JSON field {name}". A value that is no object, or
// an empty object, is a document without links or metadata.
std::expected<CoverageDocument, ObsError> read_coverage_document(std::string_view body);

// The coverage document of a range, downloaded through the download layer;
// a download failure reads "download client error: {download error}".
std::expected<CoverageDocument, ObsError> parse_opera_coverage(std::string_view range);

// The frames of [start, end] (both ends inclusive); links whose file name
// names no instant are dropped. Fails with "OPERA coverage request failed:
// {cause}".
std::expected<OperaListing, ObsError> resolve_opera_window(Instant start, Instant end);
// The listing that coverage, nearest and fetch begin with: the frames of
// [start, end] and the range text queried, as resolve_opera_window finds
// them.
std::expected<OperaListing, ObsError> list_opera_frames(Instant start, Instant end);

// Whether the path of a URL (from the first "/" after its authority up to
// any "?" or "#") has a "." or ".." segment once its percent escapes are
// decoded ("%2e", "%2E"), "/" and "\" both separating segments.
bool url_path_has_dot_segment(std::string_view url);

// The bytes of one frame of the frame store. A URL whose path has a dot
// segment (however written), that lies outside the store's prefix or that
// does not end in ".h5" is refused before any request: "download client
// error: invalid EUMETNET OPERA ODIM URL '{url}'" (control characters of
// the URL escaped as in the quoted form); a failed download reads "download
// client error: {download error}".
std::expected<std::vector<std::byte>, ObsError> parse_opera_frame_url(std::string_view url);

}  // namespace sk_obs::opera
