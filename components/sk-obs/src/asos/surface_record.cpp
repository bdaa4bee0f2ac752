/*
 * Turns a surface record into JSON and back. Three field tables tie JSON names to members, and
 * parsing a text into a SurfaceRecord relies on them. Writing a whole record goes another way:
 * stream_surface_record emits the top-level members by hand and gets the reports one at a time
 * from a callback, and render_surface_record drives that same path from a record held in memory. A
 * member that is added or renamed must therefore change in the tables and in the writing code
 * together, or the two directions disagree.
 */
#include "sk_obs/asos/surface_record.hpp"

#include "sk_obs/common.hpp"

namespace sk_obs::asos {

const json::Record<SeamReport>& json_record(json::Tag<SeamReport>) {
  using R = SeamReport;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const json::Record<R> r{"SeamReport",
                                 {
                                     json::field("station_id", &R::station_id),
                                     json::field("valid_time", &R::valid_time),
                                     json::field("values", &R::values),
                                     json::field("flags", &R::flags),
                                 }};
  return r;
}

const json::Record<ScreenReport>& json_record(json::Tag<ScreenReport>) {
  using S = ScreenReport;
  static const json::Record<S> r{
      "ScreenReport",
      {
          json::field("temperature_min_k", &S::temperature_min_k),
          json::field("temperature_max_k", &S::temperature_max_k),
          json::field("wind_min_ms", &S::wind_min_ms),
          json::field("wind_max_ms", &S::wind_max_ms),
          json::field("dewpoint_above_temperature_drops", &S::dewpoint_above_temperature_drops),
          json::field("range_drops", &S::range_drops),
          json::field("stations_dropped_by_screen", &S::stations_dropped_by_screen),
          json::field("stations_dropped_by_completeness", &S::stations_dropped_by_completeness),
      }};
  return r;
}

// The names repeat those that stream_surface_record writes by hand, in the same order, with
// reports last.
const json::Record<SurfaceRecord>& json_record(json::Tag<SurfaceRecord>) {
  using R = SurfaceRecord;
  static const json::Record<R> r{"SurfaceRecord",
                                 {
                                     json::field("schema", &R::schema),
                                     json::field("status", &R::status),
                                     json::field("provenance", &R::provenance),
                                     json::field("station_table_sha256", &R::station_table_sha256),
                                     json::field("valid_times", &R::valid_times),
                                     json::field("match_seconds", &R::match_seconds),
                                     json::field("min_report_rate", &R::min_report_rate),
                                     json::field("max_screen_rate", &R::max_screen_rate),
                                     json::field("screen", &R::screen),
                                     json::field("stations", &R::stations),
                                     json::field("reports", &R::reports),
                                 }};
  return r;
}

// Writes one complete object, so it fits as a single array element. The views are read during the
// call only, and the four names must stay those of the SeamReport table for the result to parse.
void write_seam_report(json::Writer& w, std::string_view station_id, std::string_view valid_time,
                       std::span<const std::pair<std::string_view, double>> values,
                       std::span<const std::string> flags) {
  w.begin_object();
  w.key("station_id");
  w.string(station_id);
  w.key("valid_time");
  w.string(valid_time);
  w.key("values");
  w.begin_object();
  for (const auto& [name, value] : values) {
    w.key(name);
    w.f64(value);
  }
  w.end_object();
  w.key("flags");
  w.begin_array();
  for (const auto& f : flags) w.string(f);
  w.end_array();
  w.end_object();
}

// r.reports is not read here: the reports come from write_report, which must write exactly one
// array element for each index from 0 to report_count - 1. The pieces given to sink form the
// document when joined in order, and none of them is valid JSON by itself unless it is the only
// one.
void stream_surface_record(const SurfaceRecord& r, std::size_t report_count, const SeamReportWriter& write_report,
                           const TextSink& sink) {
  // A threshold of 1,048,576 bytes, not a cap: it is tested after a whole report, so a piece can
  // run past it.
  constexpr std::size_t kPiece = 1 << 20;
  json::Writer w = record_writer();
  w.begin_object();
  json::write_member(w, "schema", r.schema);
  json::write_member(w, "status", r.status);
  json::write_member(w, "provenance", r.provenance);
  json::write_member(w, "station_table_sha256", r.station_table_sha256);
  json::write_member(w, "valid_times", r.valid_times);
  json::write_member(w, "match_seconds", r.match_seconds);
  json::write_member(w, "min_report_rate", r.min_report_rate);
  json::write_member(w, "max_screen_rate", r.max_screen_rate);
  json::write_member(w, "screen", r.screen);
  json::write_member(w, "stations", r.stations);
  w.key("reports");
  w.begin_array();
  for (std::size_t i = 0; i < report_count; ++i) {
    write_report(w, i);
    if (w.text().size() >= kPiece) {
      sink(w.text());
      // Drops only the text already handed over; the array and object stay open in the writer. A
      // sink must use or copy its piece before it returns.
      w.clear_text();
    }
  }
  w.end_array();
  w.end_object();
  // Runs even with no reports, because the closing brackets are still in the writer.
  sink(w.text());
}

std::string render_surface_record(const SurfaceRecord& record) {
  // Kept outside the callback so its storage is reused from report to report. The views inside
  // point into record.reports and are replaced on the next call.
  std::vector<std::pair<std::string_view, double>> values;
  std::string text;
  stream_surface_record(
      record, record.reports.size(),
      [&](json::Writer& w, std::size_t i) {
        const SeamReport& s = record.reports[i];
        values.assign(s.values.begin(), s.values.end());
        write_seam_report(w, s.station_id, s.valid_time, values, s.flags);
      },
      [&](std::string_view piece) { text += piece; });
  return text;
}

// The schema member is returned as read and not compared here; run_asos_verify does that itself.
std::expected<SurfaceRecord, json::Error> parse_surface_record(std::string_view text) {
  return json::from_text<SurfaceRecord>(text);
}

}  // namespace sk_obs::asos
