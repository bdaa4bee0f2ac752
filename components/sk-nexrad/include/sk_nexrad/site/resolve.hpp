// The radar position written into every pack: the operator's --site-latlon,
// or the volume's own VOL block cross-checked against the site table.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "beamly/level2.hpp"
#include "sk_nexrad/common/error.hpp"
#include "sk_nexrad/pack/records.hpp"

namespace sk_nexrad {

// With the override: latitude in [-90, 90] and longitude in [-180, 360]
// (else "--site-latlon out of range: lat {lat}, lon {lon}"), the three given
// values, source "cli-override". Without it: the VOL block's position
// widened exactly to double, antenna height = site height + feedhorn height,
// source "message31-vol-block"; when the table knows the station and its
// row lies more than 0.05 degrees away in latitude or longitude, the source
// says by how much. id and name are the station id either way.
std::expected<SiteEntry, NexradError> resolve_site(const std::string& station_id,
                                                   const std::optional<std::array<double, 3>>& site_latlon,
                                                   const beamly::VolSite& vol);

}  // namespace sk_nexrad
