// Requests to the IEM archive: its root, the two service addresses and the
// encoding of query values. The GET itself is the common layer's
// http_get_text (one agent per command, no retry).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sk_obs/asos/options.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::asos {

// The public address of the IEM archive (scheme and host, no path).
inline constexpr std::string_view kIemArchiveOrigin = "https://mesonet.agron.iastate.edu";

// The default of --archive: NIMBRA_OBS_IEM_ARCHIVE when it is set and not
// empty (without trailing "/"), else kIemArchiveOrigin.
std::string archive_default();

// --archive or the default, every trailing "/" removed. Not parsed or
// checked: a malformed root fails at its first request.
std::string archive_root(const AsosOptions& o);

// A query value: ASCII letters, digits and "-._~" as they are, every other
// byte as "%XX" (upper-case hexadecimal). Cannot fail.
std::string percent_encode_query(std::string_view text);

// root + "/geojson/network/" + network + ".geojson".
std::string network_metadata_url(std::string_view root, std::string_view network);

// root + "/cgi-bin/request/asos.py?" + one station= per identifier (encoded),
// the eight data= names, the window to the minute (seconds are not sent)
// and the fixed tail.
std::string window_request_url(std::string_view root, std::span<const std::string> station_ids,
                               const TimeWindow& window);

}  // namespace sk_obs::asos
