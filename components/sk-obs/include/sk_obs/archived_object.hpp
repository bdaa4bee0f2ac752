// One archived object read from disk for a decode or grid command, the pack
// destination those commands write to, and the longitude fold of the
// observation packs.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sk_obs/error.hpp"

namespace sk_obs {

// The largest object a decode or grid command reads into memory.
inline constexpr std::uint64_t kArchivedObjectCeiling = std::uint64_t{1} << 30;

struct ArchivedObject {
  std::string path;              // --file as typed
  std::vector<std::byte> bytes;  // the whole file
  std::string sha256;            // of the bytes as read (a gzipped object is digested compressed)
};

// --file read whole (at most kArchivedObjectCeiling bytes):
//   "--file is required (one archived object on disk)"
//   "cannot read {path}: {os}"
std::expected<ArchivedObject, ObsError> read_archived_object(const std::optional<std::filesystem::path>& file);

// --out checked before anything is decoded: a missing file or parent folder
// is fine (the pack writer creates the parents).
//   "--out is required (the pack destination)"
//   "--out {path} is a directory; give the pack file path"
std::expected<std::filesystem::path, ObsError> require_pack_destination(
    const std::optional<std::filesystem::path>& out);

// The last component of a path as text (invalid UTF-8 shown as U+FFFD);
// empty when the path has none.
std::string file_name_text(const std::filesystem::path& p);

// A longitude brought into [-180, 180): r = fmod(lon + 180, 360), plus 360
// when negative, minus 180, minus 360 when the result is 180 or more. So 230
// is -130, 359.5 is -0.5, -190 is 170, and 180, -180 and 540 are -180.
double fold_longitude(double lon);

}  // namespace sk_obs
