// Position resolution and the cross-check against the site table.
#include "sk_nexrad/site/resolve.hpp"

#include <algorithm>
#include <cmath>

#include "base/num.hpp"
#include "beamly/sites.hpp"

namespace sk_nexrad {

// An override wins outright: its three values are used and neither the volume block nor the table
// is consulted. The source text records which path was taken.
std::expected<SiteEntry, NexradError> resolve_site(const std::string& station_id,
                                                   const std::optional<std::array<double, 3>>& site_latlon,
                                                   const beamly::VolSite& vol) {
  SiteEntry site;
  site.id = station_id;
  site.name = station_id;
  if (site_latlon) {
    const auto [lat, lon, alt] = *site_latlon;
    // Negating the in-range test also rejects NaN, for which each comparison is false. Longitude
    // may be given as -180 to 180 or 0 to 360, and is stored as given.
    if (!(lat >= -90.0 && lat <= 90.0) || !(lon >= -180.0 && lon <= 360.0)) {
      return std::unexpected(invalid_data_error("--site-latlon out of range: lat " + base::num::display_float(lat) +
                                                ", lon " + base::num::display_float(lon)));
    }
    site.lat_deg = lat;
    site.lon_deg = lon;
    site.alt_m = alt;
    site.source = "cli-override";
    return site;
  }
  site.lat_deg = static_cast<double>(vol.latitude_deg);
  site.lon_deg = static_cast<double>(vol.longitude_deg);
  // The altitude is the site height plus the feedhorn height, so 370 m and 20 m give 390 m.
  site.alt_m = static_cast<double>(vol.site_height_m) + static_cast<double>(vol.feedhorn_height_m);
  site.source = "message31-vol-block";
  // The table never replaces the position; a difference above 0.05 degrees on either axis only
  // extends the source text.
  if (const auto row = beamly::lookup_site(station_id)) {
    const double dlat = std::fabs(row->lat_deg - site.lat_deg);
    const double dlon = std::fabs(row->lon_deg - site.lon_deg);
    if (std::max(dlat, dlon) > 0.05) {
      site.source += " (vendored table disagrees by" + std::string(22, ' ') + base::num::fixed(dlat, 4) +
                     " deg lat / " + base::num::fixed(dlon, 4) + " deg lon)";
    }
  }
  return site;
}

}  // namespace sk_nexrad
