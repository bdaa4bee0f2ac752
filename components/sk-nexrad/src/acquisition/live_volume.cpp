// Discovery of the newest real-time volume and the assembly of one volume.
#include "sk_nexrad/acquisition/live_volume.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "fmt/format.h"

namespace sk_nexrad {
namespace {

// What one download thread hands back when it is joined.
struct WorkerReturn {
  std::vector<ChunkDownloadOutcome> outcomes;
  bool panicked = false;
};

// The format tag of an assembled volume: "V" and the last two of the four
// version digits after "AR2V"; a refusal when the opening is not that.
std::expected<std::string, NexradError> volume_format_tag(std::span<const std::byte> head) {
  const std::string opening(reinterpret_cast<const char*>(head.data()), 8);
  const std::string text = base::utf8::lossy(opening);
  const bool ok = text.size() == 8 && text.starts_with("AR2V") &&
                  std::all_of(text.begin() + 4, text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!ok) {
    return std::unexpected(invalid_data_error(
        "the assembled volume opens " + base::debug_quote(text) +
        ", not AR2V followed by four digits; the sequence-1 chunk did not carry an Archive-II volume header and the "
        "assembly is not a Level-II volume"));
  }
  return "V" + text.substr(6, 2);
}

}  // namespace

std::vector<IdRun> retained_id_runs(std::span<const std::uint32_t> ids) {
  std::vector<std::uint32_t> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<IdRun> runs;
  for (std::uint32_t id : sorted) {
    if (!runs.empty() && runs.back().second != UINT32_MAX && id == runs.back().second + 1) {
      runs.back().second = id;
    } else {
      runs.emplace_back(id, id);
    }
  }
  return runs;
}

std::expected<LiveDiscovery, NexradError> discover_live_volumes(const ObjectStoreClient& client,
                                                                std::string_view bucket, std::string_view site,
                                                                std::optional<std::uint32_t> volume_id) {
  TESSOR_ASSIGN_OR_RETURN(LiveVolumeIds listed, list_live_volume_ids(client, bucket, site));
  if (listed.ids.empty()) {
    return std::unexpected(invalid_data_error(
        fmt::format("s3://{}/{}/ holds no real-time volume directories. Either {} is not publishing to the chunk "
                    "feed or the site id is not one this feed carries",
                    bucket, site, site)));
  }
  LiveDiscovery out;
  out.volume_id_runs = retained_id_runs(listed.ids);
  out.retained_volume_ids = std::move(listed.ids);
  out.observed_at = listed.server_date;
  if (volume_id) {
    TESSOR_ASSIGN_OR_RETURN(out.volume, resolve_live_volume(client, bucket, site, *volume_id));
    out.probed_volume_ids = {*volume_id};
    return out;
  }
  if (out.volume_id_runs.size() > kMaxRunProbes) {
    return std::unexpected(invalid_data_error(fmt::format(
        "s3://{}/{}/ holds {} retained volume ids in {} disjoint runs; the live volume is the end of one of them and "
        "probing more than {} is a listing storm rather than discovery. Pass --volume-id to name the volume",
        bucket, site, out.retained_volume_ids.size(), out.volume_id_runs.size(), kMaxRunProbes)));
  }
  std::optional<LiveVolume> newest;
  std::vector<std::string> failures;
  for (const IdRun& run : out.volume_id_runs) {
    out.probed_volume_ids.push_back(run.second);
    auto probed = resolve_live_volume(client, bucket, site, run.second);
    if (!probed) {
      failures.push_back(std::move(probed.error().text));
      continue;
    }
    if (!newest || newest->volume_time < probed->volume_time) newest = std::move(*probed);
  }
  if (!newest) {
    return std::unexpected(invalid_data_error(
        fmt::format("no volume-id run end under s3://{}/{}/ held a volume this client can assemble ({} probed): {}",
                    bucket, site, out.probed_volume_ids.size(), fmt::join(failures, " | "))));
  }
  const auto chunk_time = newest_chunk_time(*newest);
  if (chunk_time && out.observed_at) {
    // Whole seconds, truncated toward zero.
    std::int64_t age = out.observed_at->unix_s - chunk_time->unix_s;
    if (age > 0 && out.observed_at->nanos < chunk_time->nanos) --age;
    if (age < 0 && out.observed_at->nanos > chunk_time->nanos) ++age;
    if (age > kLiveAgeCeilingSeconds) {
      return std::unexpected(invalid_data_error(fmt::format(
          "the newest real-time chunk discovery could find for {} is {} s old ({}), past the {} s ceiling. Either "
          "the site stopped publishing, or its retained id space has no gap for discovery to find the counter's end "
          "in -- both of which make 'newest' a guess. Pass --volume-id to name the volume, or use the archive route",
          site, age, newest->chunks.back().object.key, kLiveAgeCeilingSeconds)));
    }
  }
  out.volume = std::move(*newest);
  return out;
}

std::expected<AssembledLiveVolume, NexradError> assemble_live_volume(
    const ObjectStoreClient& client, std::string_view bucket, const std::filesystem::path& cache_root,
    const std::optional<std::filesystem::path>& out_dir, const LiveVolume& volume, bool use_cache,
    std::size_t max_workers) {
  const std::size_t count = volume.chunks.size();
  if (count == 0) {
    return std::unexpected(
        invalid_data_error(fmt::format("{} volume {} at {} has no validated chunks to assemble", volume.site,
                                       volume.volume_id, format_utc_time(volume.volume_time))));
  }
  const std::size_t workers = std::min({count, std::clamp<std::size_t>(max_workers, 1, kMaxChunkWorkers)});
  std::vector<WorkerReturn> returns(workers);
  std::vector<std::string> failures;
  {
    // Every worker is joined before this scope ends, on every path.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) {
      // Without the cache the chunks are downloaded and joined but not stored:
      // the joined volume is the one file this assembly publishes.
      ChunkDownloadJob job{volume.chunks, client, std::string(bucket), cache_root, t, workers, use_cache, use_cache};
      try {
        threads.emplace_back([&slot = returns[t], job = std::move(job)] {
          try {
            slot.outcomes = chunk_download_worker(job);
          } catch (...) {
            slot.panicked = true;
          }
        });
      } catch (const std::system_error& e) {
        failures.push_back(std::string("a chunk download worker could not be started: ") + e.what());
        break;
      }
    }
    for (std::jthread& thread : threads) thread.join();
  }
  std::vector<std::optional<DownloadedObject>> slots(count);
  for (WorkerReturn& r : returns) {
    if (r.panicked) failures.emplace_back("a chunk download worker panicked");
    for (ChunkDownloadOutcome& o : r.outcomes) {
      if (o.result) {
        slots[o.index] = std::move(*o.result);
      } else {
        failures.push_back(std::move(o.result.error()));
      }
    }
  }
  if (!failures.empty()) {
    std::sort(failures.begin(), failures.end());
    return std::unexpected(
        invalid_data_error(fmt::format("{} of {} chunk downloads failed, so the assembly would have a hole in it: {}",
                                       failures.size(), count, fmt::join(failures, "; "))));
  }
  AssembledLiveVolume out;
  std::vector<std::span<const std::byte>> parts;
  parts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const LiveChunk& chunk = volume.chunks[i];
    if (!slots[i]) {
      return std::unexpected(
          invalid_data_error(fmt::format("chunk {} ({}) was never downloaded", i + 1, chunk.object.key)));
    }
    const DownloadedObject& got = *slots[i];
    out.chunk_cache_hits += got.cache_hit ? 1 : 0;
    if (chunk.object.size != 0 && got.bytes.size() != chunk.object.size) {
      return std::unexpected(invalid_data_error(fmt::format(
          "chunk {} ({}) holds {} bytes on disk, the listing said {}; a concatenation cannot see its own short "
          "chunk afterwards",
          chunk.sequence, chunk.object.key, got.bytes.size(), chunk.object.size)));
    }
    parts.emplace_back(got.bytes);
    out.bytes += got.bytes.size();
  }
  if (out.bytes < 8) {
    return std::unexpected(invalid_data_error(fmt::format(
        "the assembled volume is {} bytes, too short to carry the 8-byte Archive-II version header", out.bytes)));
  }
  std::byte head[8];
  std::size_t taken = 0;
  for (std::span<const std::byte> p : parts) {
    const std::size_t n = std::min(p.size(), sizeof head - taken);
    std::copy_n(p.begin(), n, head + taken);
    taken += n;
    if (taken == sizeof head) break;
  }
  TESSOR_ASSIGN_OR_RETURN(const std::string tag, volume_format_tag(head));
  out.filename = live_volume_file_name(volume, tag);
  const std::string key = fmt::format("{}/{}/{}", volume.site, volume.volume_id, out.filename);
  TESSOR_ASSIGN_OR_RETURN(out.cache_path, archive_cache_path(cache_root, bucket, key));
  if (auto stored = base::fs::atomic_write_parts(out.cache_path, parts); !stored) {
    return std::unexpected(NexradError{ErrorKind::Io, stored.error().text});
  }
  base::sha256::Hasher hasher;
  for (std::span<const std::byte> p : parts) hasher.update(p);
  out.sha256 = hasher.finish_hex();
  if (out_dir) {
    TESSOR_ASSIGN_OR_RETURN(out.path, join_object_key_path(out.cache_path, *out_dir, key));
  } else {
    out.path = out.cache_path;
  }
  return out;
}

}  // namespace sk_nexrad
