// Discovery of the newest real-time volume and the assembly of one volume.
#include "sk_nexrad/acquisition/live_volume.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/threads/start_thread.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "fmt/format.h"

namespace sk_nexrad {
namespace {

using ChunkResult = std::expected<DownloadedObject, std::string>;

// The chunk results of one assembly as the download threads deliver them,
// one slot per list position, for the calling thread to take in sequence
// order while the downloads go on.
class ChunkBoard {
 public:
  explicit ChunkBoard(std::size_t count) : slots_(count) {}

  void deliver(ChunkDownloadOutcome o) {
    {
      std::lock_guard lock(mutex_);
      if (o.index < slots_.size()) slots_[o.index] = std::move(o.result);
    }
    changed_.notify_all();
  }

  void worker_ended(bool panicked) {
    {
      std::lock_guard lock(mutex_);
      ++ended_;
      panics_ += panicked ? 1 : 0;
    }
    changed_.notify_all();
  }

  // The result at `index` once delivered; none when every one of the
  // `started` workers has ended without delivering it. The slot stays the
  // caller's to change until the workers are joined.
  ChunkResult* wait(std::size_t index, std::size_t started) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[index].has_value() || ended_ >= started; });
    return slots_[index] ? &*slots_[index] : nullptr;
  }

  // After the join, no lock is needed.
  std::vector<std::optional<ChunkResult>>& slots() { return slots_; }
  [[nodiscard]] std::size_t panics() const { return panics_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<ChunkResult>> slots_;
  std::size_t ended_ = 0;
  std::size_t panics_ = 0;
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

std::string live_volume_key(const LiveVolume& volume, std::string_view name) {
  return fmt::format("{}/{}/{}", volume.site, volume.volume_id, name);
}

// The joined volume as its chunks come in, in sequence order: digested and
// counted at once, and written to a temporary file in the cache as soon as
// the first 8 bytes have named it. A chunk's bytes are released once written.
struct VolumeSink {
  const LiveVolume& volume;
  std::string_view bucket;
  const std::filesystem::path& cache_root;
  AssembledLiveVolume out;
  base::sha256::Hasher hasher;
  std::byte head[8] = {};
  std::size_t head_taken = 0;
  std::vector<DownloadedObject*> waiting;  // taken before the name was known
  std::optional<base::fs::AtomicFileWriter> writer;
  // The first refusal in assembly order; once set nothing more is written,
  // but the chunks are still checked, a short chunk coming first.
  std::optional<NexradError> refusal;
  bool short_chunk = false;

  void take(std::size_t i, DownloadedObject& got) {
    const LiveChunk& chunk = volume.chunks[i];
    out.chunk_cache_hits += got.cache_hit ? 1 : 0;
    if (short_chunk) return;
    if (chunk.object.size != 0 && got.bytes.size() != chunk.object.size) {
      refusal = invalid_data_error(fmt::format(
          "chunk {} ({}) holds {} bytes on disk, the listing said {}; a concatenation cannot see its own short "
          "chunk afterwards",
          chunk.sequence, chunk.object.key, got.bytes.size(), chunk.object.size));
      short_chunk = true;
      return;
    }
    if (refusal) return;
    hasher.update(got.bytes);
    out.bytes += got.bytes.size();
    const std::size_t n = std::min(got.bytes.size(), sizeof head - head_taken);
    std::copy_n(got.bytes.begin(), n, head + head_taken);
    head_taken += n;
    if (writer) {
      store(got);
      return;
    }
    waiting.push_back(&got);
    if (head_taken == sizeof head) open();
  }

  // Names the volume from its first 8 bytes and starts its file.
  void open() {
    auto tag = volume_format_tag(head);
    if (!tag) {
      refusal = std::move(tag.error());
      return;
    }
    out.filename = live_volume_file_name(volume, *tag);
    auto path = archive_cache_path(cache_root, bucket, live_volume_key(volume, out.filename));
    if (!path) {
      refusal = std::move(path.error());
      return;
    }
    out.cache_path = std::move(*path);
    auto opened = open_cache_entry(cache_root, bucket, live_volume_key(volume, out.filename));
    if (!opened) {
      refusal = std::move(opened.error());
      return;
    }
    writer.emplace(std::move(*opened));
    for (DownloadedObject* got : waiting) store(*got);
    waiting.clear();
  }

  void store(DownloadedObject& got) {
    if (refusal) return;
    if (auto w = writer->write(got.bytes); !w) {
      refusal = NexradError{ErrorKind::Io, "i/o error: " + w.error().text};
      return;
    }
    writer->start_writeback();
    std::vector<std::byte>().swap(got.bytes);
  }
};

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
  ChunkBoard board(count);
  VolumeSink sink{volume, bucket, cache_root, {}, {}, {}, 0, {}, {}, {}, false};
  std::vector<std::string> failures;
  {
    // Every worker is joined before this scope ends, on every path. Meanwhile
    // this thread joins the chunks in order as they arrive.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) {
      // Each worker stores the chunks it downloads in the cache itself, with
      // or without use_cache: no cache file is read then, but every one is
      // refreshed.
      ChunkDownloadJob job{volume.chunks, client, std::string(bucket), cache_root, t, workers, use_cache};
      auto started = base::start_thread<std::jthread>([&board, job = std::move(job)] {
        bool panicked = false;
        try {
          chunk_download_worker(job, [&board](ChunkDownloadOutcome o) { board.deliver(std::move(o)); });
        } catch (...) {
          panicked = true;
        }
        board.worker_ended(panicked);
      });
      if (!started) {
        failures.push_back("a chunk download worker could not be started: " + started.error().text);
        break;
      }
      threads.push_back(std::move(*started));
    }
    for (std::size_t i = 0; i < count; ++i) {
      ChunkResult* got = board.wait(i, threads.size());
      if (!got || !*got) break;  // reported below, once every worker is done
      sink.take(i, **got);
    }
    for (std::jthread& thread : threads) thread.join();
  }
  for (std::size_t p = 0; p < board.panics(); ++p) failures.emplace_back("a chunk download worker panicked");
  for (std::optional<ChunkResult>& slot : board.slots()) {
    if (slot && !*slot) failures.push_back(std::move(slot->error()));
  }
  if (!failures.empty()) {
    std::sort(failures.begin(), failures.end());
    return std::unexpected(
        invalid_data_error(fmt::format("{} of {} chunk downloads failed, so the assembly would have a hole in it: {}",
                                       failures.size(), count, fmt::join(failures, "; "))));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!board.slots()[i]) {
      return std::unexpected(
          invalid_data_error(fmt::format("chunk {} ({}) was never downloaded", i + 1, volume.chunks[i].object.key)));
    }
  }
  AssembledLiveVolume out = std::move(sink.out);
  if (sink.short_chunk) return std::unexpected(std::move(*sink.refusal));
  if (out.bytes < 8) {
    return std::unexpected(invalid_data_error(fmt::format(
        "the assembled volume is {} bytes, too short to carry the 8-byte Archive-II version header", out.bytes)));
  }
  if (sink.refusal) return std::unexpected(std::move(*sink.refusal));
  if (!sink.writer) return std::unexpected(invalid_data_error("the assembled volume was never stored"));
  if (auto stored = sink.writer->commit(); !stored) {
    return std::unexpected(NexradError{ErrorKind::Io, "i/o error: " + stored.error().text});
  }
  out.sha256 = sink.hasher.finish_hex();
  if (out_dir) {
    TESSOR_ASSIGN_OR_RETURN(out.path,
                            join_object_key_path(out.cache_path, *out_dir, live_volume_key(volume, out.filename)));
  } else {
    out.path = out.cache_path;
  }
  return out;
}

}  // namespace sk_nexrad
