// The built-in table of the 141 operational NEXRAD (WSR-88D) radar sites
// whose ids begin with K: id, place name, position and antenna elevation.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace beamly {

struct NexradSite {
  std::string_view id;    // "K" and three letters
  std::string_view name;  // place and state, "Oklahoma City, OK"
  double lat_deg = 0.0;   // degrees north
  double lon_deg = 0.0;   // degrees east (negative west of Greenwich)
  double alt_m = 0.0;     // antenna elevation above mean sea level; 0 when unset
};

// Every row, sorted by id, each id once. Static data: nothing loads or edits
// it at run time.
std::span<const NexradSite> nexrad_sites() noexcept;

// The row whose id equals the text upper-cased (nothing is trimmed).
std::optional<NexradSite> lookup_site(std::string_view id);

}  // namespace beamly
