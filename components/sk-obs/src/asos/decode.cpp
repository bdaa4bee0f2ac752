// The decode command: a station table and the CSV window fetched for it
// into a surface record.
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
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

  const auto bytes = read_whole_file(*o.obs);
  if (!bytes) return std::unexpected(obs_error(ObsErrorKind::Input, "cannot read " + *o.obs + ": " + bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::utf8::is_valid(text)) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "cannot read " + *o.obs + ": stream did not contain valid UTF-8"));
  }
  const std::string sha256 = digest_sha256_hex(*bytes);

  SurfaceDecoder decoder(table.stations, settings);
  TESSOR_TRY(scan_asos_csv(text, [&](const AsosRow& r) { decoder.add(r); }));
  TESSOR_ASSIGN_OR_RETURN(SurfaceDecode decoded, decoder.finish());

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
  const std::string text_out =
      render_surface_record(record, decoded.reports.size(),
                            [&](json::Writer& w, std::size_t i) { write_compact_report(w, decoded, i); }) +
      "\n";
  if (auto w = write_whole_file(out, text_out); !w)
    return std::unexpected(obs_error(ObsErrorKind::Storage, "cannot write " + out + ": " + w.error()));
  return decode_record(out, record, decoded);
}

}  // namespace sk_obs::asos
