/*
 * Builds the archive URLs: a root without trailing slashes, taken from the options, an override or
 * the built-in origin in that order, and on it either the metadata path of a network or the query
 * for one observation window. The URL builders add their own leading slash, so they expect a root
 * that archive_root has already trimmed.
 */
#include "sk_obs/asos/archive.hpp"

#include "base/time.hpp"
#include "net/endpoints.hpp"

namespace sk_obs::asos {
namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// "year1=Y&month1=M&day1=D&hour1=H&minute1=N" for one end of the window.
void append_window_end(std::string& out, char which, Instant t) {
  const auto c = base::time::to_civil(t);
  // A time with no civil form falls back to a default Civil, so all five fields are still written.
  const base::time::Civil civil = c ? *c : base::time::Civil{};
  const auto field = [&](std::string_view name, std::int64_t value) {
    out += name;
    out += which;
    out += '=';
    // Numbers go out unpadded: March at the window start becomes month1=3.
    out += std::to_string(value);
  };
  field("year", civil.year);
  out += '&';
  field("month", civil.month);
  out += '&';
  field("day", civil.day);
  out += '&';
  field("hour", civil.hour);
  out += '&';
  field("minute", civil.minute);
}

}  // namespace

std::string archive_default() {
  auto o = net::endpoints::override_value(net::endpoints::kIemArchiveVariable);
  return o ? without_trailing_slashes(std::move(*o)) : std::string(kIemArchiveOrigin);
}

std::string archive_root(const AsosOptions& o) {
  return without_trailing_slashes(o.archive ? *o.archive : archive_default());
}

std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, the cast keeps bytes above 0x7F from giving negative table indexes; a
    // space, 0x20, becomes %20 and byte 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (kept) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string network_metadata_url(std::string_view root, std::string_view network) {
  return std::string(root) + "/geojson/network/" + std::string(network) + ".geojson";
}

std::string window_request_url(std::string_view root, std::span<const std::string> station_ids,
                               const TimeWindow& window) {
  static constexpr std::string_view kDataNames[] = {"tmpf", "dwpf", "drct", "sknt", "gust", "alti", "mslp", "p01i"};
  std::string url(root);
  url += "/cgi-bin/request/asos.py?";
  for (const auto& id : station_ids) {
    url += "station=";
    url += percent_encode_query(id);
    // Each pair ends with its own '&', so the next parameter can follow whatever the number of
    // stations.
    url += '&';
  }
  for (const auto name : kDataNames) {
    url += "data=";
    url += name;
    url += '&';
  }
  append_window_end(url, '1', window.start);
  url += '&';
  append_window_end(url, '2', window.end);
  url += "&tz=Etc%2FUTC&format=onlycomma&latlon=yes&elev=yes&missing=empty&trace=T&report_type=3&report_type=4";
  return url;
}

}  // namespace sk_obs::asos
