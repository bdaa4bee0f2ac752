// The real-time chunk feed: every radar volume is published while it is
// collected, one object per LDM chunk, under a volume-id directory of its
// site:
//
//   SITE/VOLUME/YYYYMMDD-HHMMSS-NNN-K
//
// VOLUME is a per-site counter that wraps round (so one directory may hold
// chunks of more than one volume time), YYYYMMDD-HHMMSS the volume's start,
// NNN the chunk's sequence number from 001 and K its kind: S, the start
// chunk carrying the 24-byte Archive-II volume header; I, an intermediate
// chunk; E, the end-of-volume chunk. The bucket keeps about 48 hours.
//
// Here: chunk keys, the volume ids of a site, the volumes of one directory
// and how much of each can be joined, the walk back to older volumes, the
// file name of a joined volume, its lag behind the store's clock, and the
// body of one chunk download thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/s3.hpp"
#include "sk_nexrad/acquisition/archive.hpp"
#include "sk_nexrad/common/error.hpp"

namespace sk_nexrad {

enum class ChunkKind : std::uint8_t { Start, Intermediate, End };

// 'S', 'I' or 'E'.
char chunk_kind_letter(ChunkKind kind);

struct ChunkKey {
  std::string site;  // as written in the key (either case)
  std::uint32_t volume_id = 0;
  Instant volume_time;
  std::uint32_t sequence = 0;  // 0..999
  ChunkKind kind = ChunkKind::Start;
  friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

// Exactly three "/"-separated segments: four ASCII letters or digits; one
// or more decimal digits fitting 32 bits (leading zeros allowed); a name of
// exactly four "-"-separated fields, 8 date digits, 6 time digits (together a
// real UTC date and time), 3 sequence digits and one of S, I, E (upper case).
// Anything else is no chunk key.
std::optional<ChunkKey> parse_chunk_key(std::string_view key);

// One listed chunk.
struct LiveChunk {
  net::ListedObject object;
  std::uint32_t sequence = 0;
  ChunkKind kind = ChunkKind::Start;
};

// How much of one volume's listed chunks can be joined.
struct ChunkPlan {
  std::vector<LiveChunk> chunks;  // sequences 1, 2, ..., n without a gap; n >= 1
  bool complete = false;          // the last chunk is E, every listed chunk is in, no truncation
  std::optional<std::string> truncation;
};

// One volume of one directory. The first chunk is sequence 1 of kind S; a
// complete volume has no truncation, all its listed chunks and an E last.
struct LiveVolume {
  std::string site;
  std::vector<LiveChunk> chunks;
  std::optional<std::string> truncation;
  std::uint64_t listed_chunks = 0;  // chunks listed with this volume time, before validation
  Instant volume_time;
  std::uint32_t volume_id = 0;
  bool complete = false;
};

struct LiveVolumeIds {
  std::vector<std::uint32_t> ids;  // ascending, distinct
  std::optional<Instant> server_date;
};

struct VolumeDirectoryListing {
  std::vector<LiveVolume> volumes;      // newest volume time first
  std::vector<std::string> rejections;  // one per group that failed validation, oldest first
};

// The all-digit, 32-bit directory names under "SITE/" (listed with the "/"
// delimiter), ascending and distinct, with the listing's Date.
std::expected<LiveVolumeIds, NexradError> list_live_volume_ids(const ObjectStoreClient& client, std::string_view bucket,
                                                               std::string_view site);

// The chunks of "SITE/ID/" (no delimiter) of exactly this site (byte for
// byte) and id, grouped by volume time and validated group by group. A
// failed group becomes "volume {id} at {time} ({n} chunks listed): {why}".
std::expected<VolumeDirectoryListing, NexradError> list_volume_directory(const ObjectStoreClient& client,
                                                                         std::string_view bucket, std::string_view site,
                                                                         std::uint32_t volume_id);

// Sorts one volume's chunks by sequence (stable) and refuses, in this order,
// an empty list, a first sequence other than 1, a sequence-1 chunk that is
// not S, and two chunks of one sequence anywhere; then takes the run from 1
// while each chunk is the next sequence, not a second S and not after an E,
// the first break setting the truncation text.
std::expected<ChunkPlan, NexradError> validate_chunk_list(std::vector<LiveChunk> chunks);

// The newest volume of the directory that validates. Without one: "s3://
// {bucket}/{site}/{id}/ holds no volume this client can assemble: {rejections
// joined by "; "}", or "s3://{bucket}/{site}/{id}/ holds no real-time chunks
// for {site}" when nothing was listed.
std::expected<LiveVolume, NexradError> resolve_live_volume(const ObjectStoreClient& client, std::string_view bucket,
                                                           std::string_view site, std::uint32_t volume_id);

// Up to `max` volumes older than `anchor`, newest first: steps back from the
// anchor's id through the sorted, distinct ids (the id before the smallest
// is the largest), resolving each, until it is back at the anchor, has
// `max`, or meets a volume not strictly older than the one before it (which
// is dropped). An anchor id not among the ids, or max 0, gives none without
// a request; a failed resolve fails the walk.
std::expected<std::vector<LiveVolume>, NexradError> walk_older_live_volumes(
    const ObjectStoreClient& client, std::string_view bucket, std::string_view site, std::span<const std::uint32_t> ids,
    const LiveVolume& anchor, std::uint64_t max);

// SITE + YYYYMMDD_HHMMSS + "_" + tag, and for an incomplete volume "_P" and
// the chunk count in at least three digits: KTLX20240601_120314_V06,
// KTLX20240601_120314_V06_P012. The archive name grammar refuses the partial
// form, so a partial volume is never taken for a finished one.
std::string live_volume_file_name(const LiveVolume& volume, std::string_view tag);

// The latest LastModified among the volume's chunks that reads as an S3
// timestamp; none when none reads.
std::optional<Instant> newest_chunk_time(const LiveVolume& volume);

// to - from in whole milliseconds (truncated toward zero) divided by 1000.
double elapsed_seconds(Instant from, Instant to);

// reference - newest_chunk_time, in whole milliseconds (truncated toward
// zero) divided by 1000; none when either is absent. Negative when the
// reference is the earlier.
std::optional<double> live_volume_lag_seconds(const LiveVolume& volume, std::optional<Instant> reference);

// What one download thread works through: the chunks at first, first +
// stride, ... of a list shared read-only by every worker of one assembly.
struct ChunkDownloadJob {
  std::span<const LiveChunk> chunks;
  ObjectStoreClient client;  // the worker's own reference to the one agent
  std::string bucket;
  std::filesystem::path cache_root;
  std::size_t first = 0;
  std::size_t stride = 1;
  bool reuse_cache = true;
};

struct ChunkDownloadOutcome {
  std::size_t index = 0;
  // The object, or "{key}: {the download's error text}".
  std::expected<DownloadedObject, std::string> result;
};

// Downloads the job's chunks in order through download_archive_object; a
// failed chunk is recorded and the worker goes on with the next.
std::vector<ChunkDownloadOutcome> chunk_download_worker(const ChunkDownloadJob& job);
// The same, handing each outcome to `deliver` (on the worker's thread) as
// soon as it is known.
void chunk_download_worker(const ChunkDownloadJob& job, const std::function<void(ChunkDownloadOutcome)>& deliver);

}  // namespace sk_nexrad
