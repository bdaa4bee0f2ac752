// The decode command: a station table and the CSV window fetched for it
// into a surface record.
#include <algorithm>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "sk_obs/asos/commands.hpp"
#include "sk_obs/asos/csv.hpp"
#include "sk_obs/asos/files.hpp"
#include "sk_obs/asos/station_table.hpp"
#include "sk_obs/asos/surface_decode.hpp"
#include "sk_obs/asos/surface_record.hpp"
#include "sk_obs/common.hpp"

namespace sk_obs::asos {
namespace {

std::string decode_record(const std::string& out, const SurfaceRecord& r, const SurfaceDecode& d) {
  json::Writer w = record_writer();
  w.begin_object();
  json::write_member(w, "schema", r.schema);
  json::write_member(w, "status", r.status);
  json::write_member(w, "path", base::utf8::lossy(out));
  json::write_member(w, "valid_times", static_cast<std::uint64_t>(r.valid_times.size()));
  json::write_member(w, "stations", static_cast<std::uint64_t>(r.stations.size()));
  json::write_member(w, "reports", static_cast<std::uint64_t>(d.reports.size()));
  json::write_member(w, "provenance", r.provenance);
  json::write_member(w, "station_table_sha256", r.station_table_sha256);
  json::write_member(w, "screen", r.screen);
  w.end_object();
  return w.take() + "\n";
}

constexpr std::size_t kCsvPiece = 4 << 20;

// The length of the longest prefix of `s` that does not end inside a UTF-8
// sequence (at most three bytes are held back).
std::size_t whole_sequences(std::string_view s) {
  for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > k ? s.size() - k : s.size();
  }
  return s.size();
}

// One pass over the CSV file: every byte hashed, checked as UTF-8 and read
// by the CSV reader, a piece at a time. Lines are handed on whole (a line
// that runs across pieces waits in `carry`), so no UTF-8 sequence is cut. A
// line longer than the reader takes is not held: its bytes are checked as
// they come and the reader is told of it at its end.
struct CsvPass {
  explicit CsvPass(std::function<void(const AsosRow&)> sink) : scanner(std::move(sink)) {}

  void piece(std::span<const std::byte> bytes) {
    hasher.update(bytes);
    if (!utf8) return;
    std::string_view p(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (overlong) {
      const std::size_t nl = p.find('\n');
      pass_over(p.substr(0, nl));
      if (nl == std::string_view::npos) return;
      end_overlong();
      p.remove_prefix(nl + 1);
    }
    const std::size_t last = p.rfind('\n');
    if (last == std::string_view::npos) {
      keep(p);
      return;
    }
    if (carry.empty()) {
      lines(p.substr(0, last + 1));
    } else {
      const std::size_t first = p.find('\n');
      carry.append(p.substr(0, first + 1));
      lines(carry);
      lines(p.substr(first + 1, last - first));
    }
    carry.clear();
    keep(p.substr(last + 1));
  }

  // The last line, when the file does not end with a line feed.
  void end() {
    if (overlong) end_overlong();
    if (!carry.empty()) lines(carry);
    carry.clear();
  }

  // The start of a line that runs on into the next piece; past the longest
  // line (and a carriage return) it is passed over instead.
  void keep(std::string_view part) {
    if (carry.size() + part.size() <= kAsosMaxLineBytes + 1) {
      carry.append(part);
      return;
    }
    overlong = true;
    pass_over(carry);
    carry.clear();
    pass_over(part);
  }

  // Bytes of an overlong line: checked as UTF-8 up to the last whole
  // sequence; an unfinished one (at most three bytes) waits for the next.
  void pass_over(std::string_view part) {
    if (!tail.empty()) {
      const auto lead = static_cast<unsigned char>(tail.front());
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      const std::size_t take = std::min(part.size(), length > tail.size() ? length - tail.size() : 0);
      tail.append(part.substr(0, take));
      part.remove_prefix(take);
      if (tail.size() < length && part.empty()) return;
      if (!base::utf8::is_valid(tail)) utf8 = false;
      tail.clear();
    }
    const std::size_t whole = whole_sequences(part);
    if (!base::utf8::is_valid(part.substr(0, whole))) utf8 = false;
    tail.assign(part.substr(whole));
  }

  void end_overlong() {
    overlong = false;
    if (!tail.empty() && !base::utf8::is_valid(tail)) utf8 = false;
    tail.clear();
    if (!utf8 || failure) return;
    if (auto r = scanner.overlong_line(); !r) failure = r.error();
  }

  void lines(std::string_view text) {
    if (!utf8) return;
    if (!base::utf8::is_valid(text)) {
      utf8 = false;
      return;
    }
    if (failure) return;
    if (auto r = scanner.feed(text); !r) failure = r.error();
  }

  base::sha256::Hasher hasher;
  AsosCsvScanner scanner;
  std::string carry;
  bool overlong = false;  // inside a line too long to hold
  std::string tail;       // its bytes not yet checked (an unfinished UTF-8 sequence)
  bool utf8 = true;
  std::optional<ObsError> failure;
};

}  // namespace

std::expected<std::string, ObsError> run_asos_decode(const AsosOptions& o) {
  if (!o.stations) return std::unexpected(obs_error(ObsErrorKind::Usage, "--stations is required"));
  TESSOR_ASSIGN_OR_RETURN(StationTable table, read_station_table(*o.stations));
  if (!o.obs)
    return std::unexpected(obs_error(ObsErrorKind::Usage, "--obs is required (the CSV from `sk_asos fetch`)"));
  TESSOR_ASSIGN_OR_RETURN(const std::string out, required_out_path(o));
  TESSOR_ASSIGN_OR_RETURN(const TimeWindow window, parse_window_options(o));
  DecodeSettings settings;
  settings.window = window;
  settings.step_hours = o.step_hours.value_or(settings.step_hours);
  settings.match_seconds = o.match_seconds.value_or(settings.match_seconds);
  settings.min_report_rate = o.min_report_rate.value_or(settings.min_report_rate);
  settings.max_screen_rate = o.max_screen_rate.value_or(settings.max_screen_rate);

  SurfaceDecoder decoder(table.stations, settings);
  CsvPass pass([&](const AsosRow& r) { decoder.add(r); });
  if (auto r = read_file_pieces(*o.obs, kCsvPiece, [&](std::span<const std::byte> p) { pass.piece(p); }); !r)
    return std::unexpected(obs_error(ObsErrorKind::Input, "cannot read " + *o.obs + ": " + r.error()));
  pass.end();
  if (!pass.utf8) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "cannot read " + *o.obs + ": stream did not contain valid UTF-8"));
  }
  if (pass.failure) return std::unexpected(std::move(*pass.failure));
  TESSOR_TRY(pass.scanner.finish());
  const std::string sha256 = pass.hasher.finish_hex();
  TESSOR_ASSIGN_OR_RETURN(SurfaceDecode decoded, decoder.finish());
  TESSOR_TRY(check_record_numbers(decoded));

  SurfaceRecord record;
  record.schema = std::string(kSurfaceSchema);
  record.status = "READY";
  record.provenance = Provenance{
      "asos", "iem-asos-metar", absolute_path(*o.obs), sha256, format_utc_naive(base::time::now()), false, ""};
  record.station_table_sha256 = table.content_sha256;
  record.valid_times = decoded.valid_time_texts;
  record.match_seconds = settings.match_seconds;
  record.min_report_rate = settings.min_report_rate;
  record.max_screen_rate = settings.max_screen_rate;
  record.screen = decoded.screen;
  record.stations = decoded.stations;
  // The record may be large: it is written in pieces to a temporary
  // sibling, which replaces the destination only once it is whole.
  const auto write_failed = [&](const base::fs::SysError& e) {
    return obs_error(ObsErrorKind::Storage, "cannot write " + out + ": " + base::fs::os_error_text(e.code));
  };
  auto file = base::fs::AtomicFileWriter::open(out, base::fs::Parents::Create);
  if (!file) return std::unexpected(write_failed(file.error()));
  std::optional<base::fs::SysError> failure;
  stream_surface_record(
      record, decoded.reports.size(), [&](json::Writer& w, std::size_t i) { write_compact_report(w, decoded, i); },
      [&](std::string_view piece) {
        if (failure) return;
        if (auto written = file->write(piece); !written) failure = written.error();
      });
  if (!failure) {
    if (auto end = file->write("\n"); !end) failure = end.error();
  }
  if (!failure) {
    if (auto published = file->commit(); !published) failure = published.error();
  }
  if (failure) return std::unexpected(write_failed(*failure));
  return decode_record(out, record, decoded);
}

}  // namespace sk_obs::asos
