// Fuzz target: any text through the ASOS CSV reader and the decode core.
// Every input ends in reports or a refusal; an accepted report keeps the
// reader's promises, and the core accepts whatever the reader gives.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/utf8.hpp"
#include "sk_obs/asos/csv.hpp"
#include "sk_obs/asos/surface_decode.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The reader takes text: bytes that are not UTF-8 are replaced first.
  const std::string text = base::utf8::is_valid(raw) ? std::string(raw) : base::utf8::lossy(raw);
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', from), text.size());
    const std::string_view line = std::string_view(text).substr(from, nl - from);
    const auto fields = sk_obs::asos::split_csv_row(line);
    check(!fields.empty());
    for (const auto& f : fields) check(base::utf8::trim_view(f) == f);
    from = nl + 1;
  }
  auto reports = sk_obs::asos::parse_asos_csv(text);
  if (!reports) {
    check(!reports.error().text.empty());
    return 0;
  }
  std::vector<sk_obs::asos::Station> stations;
  for (const auto& r : *reports) {
    check(!r.station.empty());
    for (const char c : r.station) check(c < 'a' || c > 'z');
    for (const auto& v : {r.tmpf, r.dwpf, r.sknt, r.mslp}) check(!v || std::isfinite(*v));
    if (stations.size() < 4) stations.push_back(sk_obs::asos::Station{r.station, "", 0, 0, 0, "", ""});
  }
  if (reports->empty()) return 0;
  const sk_obs::Instant t = reports->front().valid;
  const sk_obs::asos::DecodeSettings settings{{t, sk_obs::Instant{t.unix_s + 6 * 3600, 0}}, 1, 1800, 0.0, 0.5};
  const auto decoded = sk_obs::asos::decode_surface(*reports, stations, settings);
  if (decoded) {
    check(!decoded->stations.empty());
    check(decoded->valid_times.size() == 7);
    for (const auto& r : decoded->reports) check(r.valid < 7 && r.station < decoded->report_station_ids.size());
  }
  return 0;
}
