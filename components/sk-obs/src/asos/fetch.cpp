// The fetch command: one bounded CSV window for the stations of a frozen
// table, requested in paced chunks and joined under one header.
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "sk_obs/asos/archive.hpp"
#include "sk_obs/asos/commands.hpp"
#include "sk_obs/asos/files.hpp"
#include "sk_obs/asos/station_table.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/http.hpp"

namespace sk_obs::asos {
namespace {

constexpr std::uint64_t kDefaultStationsPerRequest = 400;
constexpr std::uint64_t kDefaultRequestPauseMs = 2000;

ObsError fetch_error(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

// Sleeps at least `ms` milliseconds, in steps the clock arithmetic holds.
void pause_for(std::uint64_t ms) {
  // One day. A pause of 200000000 ms becomes two full steps and one of 27200000.
  constexpr std::uint64_t kStepMs = 86400000;
  while (ms > 0) {
    const std::uint64_t step = std::min(ms, kStepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(step)));
    ms -= step;
  }
}

// The joined CSV of the chunks accepted so far.
struct JoinedCsv {
  std::string bytes;
  // The first chunk's header line without its line end, kept to compare with later chunks.
  std::string header;
  // Data lines only; headers and blank lines are not counted.
  std::uint64_t rows = 0;
};

// Appends one chunk's body: its header must begin "station," and, after
// the first chunk, equal the first chunk's byte for byte.
std::expected<void, ObsError> append_chunk(JoinedCsv& joined, std::string_view body, std::uint64_t chunk) {
  bool header_seen = false;
  std::optional<ObsError> failure;
  std::size_t pos = 0;
  while (pos < body.size() && !failure) {
    const std::size_t nl = body.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(pos, end - pos);
    // Line ends are normalised to a line feed, so chunks that differ only in this compare and join
    // alike.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? body.size() : nl + 1;
    if (base::utf8::trim_view(line).empty()) continue;
    // The first non-blank line is judged as the header before anything is appended, so a refused
    // chunk leaves joined as it was.
    if (!header_seen) {
      header_seen = true;
      if (line.size() < 8 || line.substr(0, 8) != "station,") {
        failure =
            fetch_error("the archive did not answer with an ASOS CSV: its first line is " + base::debug_quote(line));
      } else if (joined.bytes.empty()) {
        // bytes is empty only until the first header is accepted, so the header is written once,
        // for the first chunk.
        joined.header.assign(line);
        joined.bytes.append(line);
        joined.bytes.push_back('\n');
      } else if (line != joined.header) {
        failure = fetch_error("the archive answered chunk " + std::to_string(chunk) + " with a different CSV header (" +
                              base::debug_quote(line) +
                              "); concatenating columns that do not line up would shift every field");
      }
      continue;
    }
    joined.bytes.append(line);
    // A line feed is added even if the body ended without one; otherwise the next chunk's first
    // row would run on in the same line.
    joined.bytes.push_back('\n');
    ++joined.rows;
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (!header_seen) {
    // Only blank lines: the line shown is empty.
    return std::unexpected(fetch_error("the archive did not answer with an ASOS CSV: its first line is \"\""));
  }
  return {};
}

}  // namespace

std::expected<std::string, ObsError> run_asos_fetch(const AsosOptions& o) {
  if (!o.stations) return std::unexpected(fetch_error("--stations is required (a table from `sk_asos stations`)"));
  TESSOR_ASSIGN_OR_RETURN(const StationTable table, read_station_table(*o.stations));
  TESSOR_ASSIGN_OR_RETURN(const TimeWindow window, parse_window_options(o));
  TESSOR_ASSIGN_OR_RETURN(const std::string out, required_out_path(o));
  // Must be at least 1, which the option parser enforces: with 0 the loop below would never
  // advance.
  const std::uint64_t chunk_size = o.stations_per_request.value_or(kDefaultStationsPerRequest);
  // Taken before the first request, so it marks the start of the download, not its end.
  const std::string fetched_at = format_utc_naive(base::time::now());
  const HttpAgent agent = build_http_agent();
  const std::uint64_t pause_ms = o.request_pause_ms.value_or(kDefaultRequestPauseMs);
  const std::string root = archive_root(o);

  JoinedCsv joined;
  std::vector<std::string> request_urls;
  std::vector<std::string> ids;
  const std::size_t n = table.stations.size();
  for (std::size_t first = 0; first < n;) {
    // With 900 stations and a chunk size of 400 the requests name 400, 400 and 100. The minimum is
    // taken in 64 bits, so the cast sees at most n - first.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, n - first));
    // The pause falls between requests: none before the first or after the last.
    if (first > 0 && pause_ms > 0) pause_for(pause_ms);
    ids.clear();
    for (std::size_t i = first; i < first + count; ++i) ids.push_back(table.stations[i].station_id);
    std::string url = window_request_url(root, ids, window);
    TESSOR_ASSIGN_OR_RETURN(const std::string body, http_get_text(agent, url, "IEM ASOS window"));
    // The URL is stored only after its chunk is accepted, so the size plus 1 is this chunk's
    // number, counted from 1.
    TESSOR_TRY(append_chunk(joined, body, request_urls.size() + 1));
    request_urls.push_back(std::move(url));
    first += count;
  }
  if (request_urls.empty())
    return std::unexpected(fetch_error("the frozen station table is empty; there is no bounded window to request"));
  // Nothing is written until each chunk has been joined, so a failed request leaves no partial
  // file and an earlier output stays untouched.
  if (auto w = write_whole_file(out, joined.bytes); !w)
    return std::unexpected(obs_error(ObsErrorKind::Storage, "cannot write " + out + ": " + w.error()));

  json::Writer w = record_writer();
  w.begin_object();
  json::write_member(w, "schema", std::string(kFetchSchema));
  json::write_member(w, "status", std::string("READY"));
  json::write_member(w, "path", base::utf8::lossy(out));
  // The first request's URL; the list that follows has them all, and the empty-table check above
  // ensures there is one.
  json::write_member(w, "url", request_urls.front());
  json::write_member(w, "request_urls", request_urls);
  json::write_member(w, "requests", static_cast<std::uint64_t>(request_urls.size()));
  json::write_member(w, "stations_per_request", chunk_size);
  json::write_member(w, "stations_requested", static_cast<std::uint64_t>(n));
  json::write_member(w, "start", format_utc_naive(window.start));
  json::write_member(w, "end", format_utc_naive(window.end));
  json::write_member(w, "rows", joined.rows);
  json::write_member(w, "bytes", static_cast<std::uint64_t>(joined.bytes.size()));
  // Digest of the joined bytes as written, after headers were merged and line ends normalised, not
  // of the archive's separate answers.
  json::write_member(w, "sha256", digest_sha256_hex(std::as_bytes(std::span(joined.bytes))));
  json::write_member(w, "fetched_at", fetched_at);
  w.end_object();
  return w.take() + "\n";
}

}  // namespace sk_obs::asos
