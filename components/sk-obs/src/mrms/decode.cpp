// The GRIB2 decoding behind decode and grid is not part of this build yet;
// both commands refuse plainly until it is.
#include "sk_obs/mrms/decode.hpp"

namespace sk_obs::mrms {

std::expected<std::string, ObsError> run_mrms_decode(const MrmsOptions&) {
  return std::unexpected(obs_error(ObsErrorKind::Usage, "decode is not built into this sk_mrms yet"));
}

std::expected<std::string, ObsError> write_obs_geo_pack(const MrmsOptions&) {
  return std::unexpected(obs_error(ObsErrorKind::Usage, "grid is not built into this sk_mrms yet"));
}

}  // namespace sk_obs::mrms
