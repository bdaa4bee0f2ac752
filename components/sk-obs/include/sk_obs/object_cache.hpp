// The object caches of sk_mrms and sk_stage4: files below a cache root
// (CACHE/mrms/BUCKET/KEY..., CACHE/stage4/NAME) whose folders are reached
// from the root one name at a time and never through a symbolic link, so
// that a link planted below the root can neither take a download elsewhere
// nor pass a file elsewhere off as a cached object. The root itself may be a
// link: it is the user's to choose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "sk_obs/error.hpp"

namespace sk_obs {

// The cached object `below` the cache root when it may be used: a regular
// file (a link under its own name followed), of `listed_size` bytes when a
// size is given, read whole (at most kHttpBodyCeiling bytes). None when no
// such file is there. Refusals (Storage): a link on the way, "{path} is a
// symbolic link, and no folder below {root} is reached through one"; any
// other failure, the system's text alone.
std::expected<std::optional<std::vector<std::byte>>, ObsError> read_cached_object(
    const std::filesystem::path& root, const std::filesystem::path& below, std::optional<std::uint64_t> listed_size);

// The object published whole at `below` the cache root: the folders made
// where missing, the bytes written to a new temporary beside the file (the
// name with its extension replaced by "tmp", the process id, "-" and 16
// random hexadecimal digits), flushed and renamed into place. Refusals
// (Storage) as read_cached_object's.
std::expected<void, ObsError> store_cached_object(const std::filesystem::path& root, const std::filesystem::path& below,
                                                  std::span<const std::byte> bytes);

}  // namespace sk_obs
