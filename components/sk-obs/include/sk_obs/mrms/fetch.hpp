// The fetch command and the MRMS object cache: a tree under the cache root
// that mirrors the bucket (ROOT/mrms/BUCKET/key segments), written only
// whole through a pid-named temporary and trusted by size alone. Its folders
// are never reached through a symbolic link (see sk_obs/object_cache.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sk_obs/error.hpp"
#include "sk_obs/mrms/options.hpp"

namespace sk_obs::mrms {

// --cache as typed; else OUT/.cache when --out names an existing directory;
// else ".sk-obs-cache".
std::filesystem::path cache_root(const MrmsOptions& o);

// ROOT/mrms/BUCKET followed by each "/"-separated segment of the key
// (empty and "." segments add nothing). A ".." segment, or one holding "\"
// or ":" (a separator, a drive or a stream on the platforms the cache is
// shared with), refuses the key: "archive key {key} does not name a file
// under the cache directory for s3://{bucket}/ ({base}); a key is localized
// one segment at a time, so a key whose segments walk back out would put
// bucket bytes somewhere this client never offered to manage".
std::expected<std::filesystem::path, ObsError> mrms_object_cache_path(const std::filesystem::path& root,
                                                                      std::string_view bucket, std::string_view key);

// The fetch command: the record text and a line feed. Texts of its own:
//   "no MRMS frames for {start} .. {end} under s3://{bucket}/{day prefix of start}"
//   "downloaded byte count mismatch for {key}: the listing says {n}, {m} arrived"
// File-system failures of the cache carry the system's text alone; a link
// below the cache root: "{path} is a symbolic link, and no folder below
// {root} is reached through one".
std::expected<std::string, ObsError> run_mrms_fetch(const MrmsOptions& o);

}  // namespace sk_obs::mrms
