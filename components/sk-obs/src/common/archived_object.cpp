/*
 * Helpers for working on one object on disk: reading it with its digest, checking where the pack
 * will go, and folding longitudes.
 */
#include "sk_obs/archived_object.hpp"

#include <cmath>

#include "base/fs.hpp"
#include "sk_obs/common.hpp"

namespace sk_obs {

std::expected<ArchivedObject, ObsError> read_archived_object(const std::optional<std::filesystem::path>& file) {
  if (!file) return std::unexpected(obs_error(ObsErrorKind::Usage, "--file is required (one archived object on disk)"));
  const std::string shown = base::fs::display_path(*file);
  auto bytes = base::fs::read_bounded(*file, kArchivedObjectCeiling);
  if (!bytes) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "cannot read " + shown + ": " + base::fs::os_error_text(bytes.error().code)));
  }
  ArchivedObject object{shown, std::move(*bytes), {}};
  // Hashes the member, not the local variable, whose contents were moved out one line earlier.
  object.sha256 = digest_sha256_hex(object.bytes);
  return object;
}

std::expected<std::filesystem::path, ObsError> require_pack_destination(
    const std::optional<std::filesystem::path>& out) {
  if (!out) return std::unexpected(obs_error(ObsErrorKind::Usage, "--out is required (the pack destination)"));
  std::error_code ec;
  // The error_code form does not throw and gives false for a path that does not exist, so a new
  // file name passes.
  if (std::filesystem::is_directory(*out, ec)) {
    return std::unexpected(obs_error(
        ObsErrorKind::Usage, "--out " + base::fs::display_path(*out) + " is a directory; give the pack file path"));
  }
  return *out;
}

std::string file_name_text(const std::filesystem::path& p) { return base::fs::display_path(p.filename()); }

// The result lies in [-180, 180): 190 gives t = 370, then 10, then -170, and 180 itself becomes
// -180. A NaN or infinite input gives NaN.
double fold_longitude(double lon) {
  // fmod(t, 360) is t itself for t in [0, 360): the common case skips it.
  const double t = lon + 180.0;
  double r = t >= 0.0 && t < 360.0 ? t : std::fmod(t, 360.0);
  if (r < 0) r += 360.0;
  r -= 180.0;
  // Needed for rounding: a tiny negative remainder plus 360 can round to exactly 360, which would
  // otherwise come out as 180.
  if (r >= 180.0) r -= 360.0;
  return r;
}

}  // namespace sk_obs
