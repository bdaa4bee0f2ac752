// The decode and grid commands of sk_mrms: one archived object on disk into
// an observation grid pack, and its grid into a geolocation pack.
#pragma once

#include <expected>
#include <string>

#include "sk_obs/error.hpp"
#include "sk_obs/mrms/options.hpp"

namespace sk_obs::mrms {

std::expected<std::string, ObsError> run_mrms_decode(const MrmsOptions& o);
std::expected<std::string, ObsError> write_obs_geo_pack(const MrmsOptions& o);

}  // namespace sk_obs::mrms
