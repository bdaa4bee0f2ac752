// The newest real-time volume of a site, and a volume joined from its chunks.
//
// The feed fills volume-id directories in increasing id order and the
// counter wraps, so the live volume sits at the last id of one run of
// consecutive retained ids; discovery probes those run ends (at most 8) and
// keeps the newest volume. Assembly downloads a volume's chunks on at most 8
// threads of its own, all joined before it returns, and joins the chunks in
// sequence order into one Archive-II file stored in the cache beside them
// (CACHE/nexrad/BUCKET/SITE/ID/NAME) and, when asked, published to an output
// directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sk_nexrad/acquisition/live.hpp"
#include "sk_nexrad/common/error.hpp"

namespace sk_nexrad {

// Discovery probes at most this many run ends; assembly starts at most this
// many download threads.
inline constexpr std::size_t kMaxRunProbes = 8;
inline constexpr std::size_t kMaxChunkWorkers = 8;
// A discovered volume whose newest chunk is older than this (by the store's
// clock) is refused.
inline constexpr std::int64_t kLiveAgeCeilingSeconds = 1800;

using IdRun = std::pair<std::uint32_t, std::uint32_t>;  // first and last id

// The maximal runs of consecutive ids of a sorted, distinct copy, ascending;
// runs are not joined across the top of the 32-bit range.
std::vector<IdRun> retained_id_runs(std::span<const std::uint32_t> ids);

struct LiveDiscovery {
  LiveVolume volume;
  std::vector<std::uint32_t> retained_volume_ids;  // ascending, distinct
  std::vector<std::uint32_t> probed_volume_ids;    // in probe order
  std::vector<IdRun> volume_id_runs;
  std::optional<Instant> observed_at;  // the Date of the id listing
};

// Lists the site's volume ids and, with `volume_id`, probes that directory
// alone (no run limit, no age test); otherwise probes the last id of every
// run (more than 8 runs are refused before any probe), keeps the newest
// volume (the first probed on a tie) and refuses it when its newest chunk is
// more than 1800 s older than the listing's Date. Texts:
//   "s3://{bucket}/{site}/ holds no real-time volume directories. Either
//    {site} is not publishing to the chunk feed or the site id is not one
//    this feed carries"
//   "s3://{bucket}/{site}/ holds {n} retained volume ids in {r} disjoint runs;
//    the live volume is the end of one of them and probing more than 8 is a
//    listing storm rather than discovery. Pass --volume-id to name the volume"
//   "no volume-id run end under s3://{bucket}/{site}/ held a volume this
//    client can assemble ({n} probed): {probe failures joined by " | "}"
//   "the newest real-time chunk discovery could find for {site} is {age} s old
//    ({key of the last chunk}), past the 1800 s ceiling. ..."
std::expected<LiveDiscovery, NexradError> discover_live_volumes(const ObjectStoreClient& client,
                                                                std::string_view bucket, std::string_view site,
                                                                std::optional<std::uint32_t> volume_id);

struct AssembledLiveVolume {
  std::string filename;  // live_volume_file_name with the header's format tag
  std::filesystem::path cache_path;
  std::filesystem::path path;  // the published copy, or cache_path without an output directory
  std::string sha256;
  std::uint64_t bytes = 0;
  std::uint64_t chunk_cache_hits = 0;
};

// Downloads the volume's chunks on min(chunks, max_workers, 8) threads
// (worker t takes positions t, t + T, ...), joins them all, and refuses a
// hole: "{n} of {c} chunk downloads failed, so the assembly would have a hole
// in it: {failures sorted, joined by "; "}". The chunks are then joined in
// sequence order; the result must open with "AR2V" and four digits, whose
// last two give the format tag (AR2V0006: V06). The file is always written to
// the cache (also without use_cache; a failure of that write is "i/o error: "
// and the system's message, or the link refusal of open_cache_entry) and,
// with out_dir, published there (join_object_key_path). Without use_cache no
// chunk is read from the cache,
// but every downloaded chunk is still stored there, as with it.
std::expected<AssembledLiveVolume, NexradError> assemble_live_volume(
    const ObjectStoreClient& client, std::string_view bucket, const std::filesystem::path& cache_root,
    const std::optional<std::filesystem::path>& out_dir, const LiveVolume& volume, bool use_cache,
    std::size_t max_workers = kMaxChunkWorkers);

}  // namespace sk_nexrad
