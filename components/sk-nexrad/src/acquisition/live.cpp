// The real-time chunk feed: chunk keys, directories, validation, the walk
// back, names, lag and the download worker.
#include "sk_nexrad/acquisition/live.hpp"

#include <algorithm>
#include <map>

#include "base/result.hpp"
#include "fmt/format.h"

namespace sk_nexrad {
namespace {

bool chunk_digit(char c) { return c >= '0' && c <= '9'; }

// Both the length and the content must match, so a short or over-long field fails even when it is
// all digits.
bool chunk_digits(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), chunk_digit);
}

// One or more decimal digits fitting 32 bits; leading zeros allowed.
std::optional<std::uint32_t> parse_u32_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The accumulator is 64 bits wide and the limit is checked after each digit, so v never exceeds
  // ten times UINT32_MAX plus 9 and cannot wrap. "4294967295" is accepted, "4294967296" is refused
  // at its last digit.
  std::uint64_t v = 0;
  for (char c : s) {
    if (!chunk_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The match is on the whole field and case-sensitive: "s" and "SE" both give none.
std::optional<ChunkKind> kind_of_letter(std::string_view s) {
  if (s == "S") return ChunkKind::Start;
  if (s == "I") return ChunkKind::Intermediate;
  if (s == "E") return ChunkKind::End;
  return std::nullopt;
}

// Only InvalidData keeps its kind; every other listing failure is reported as Network, with the
// text carried over unchanged.
NexradError listing_failure(const net::ListingError& e) {
  return NexradError{e.kind == net::ListingErrorKind::InvalidData ? ErrorKind::InvalidData : ErrorKind::Network,
                     e.text};
}

// The closing slash matters: without it, the prefix for volume 5 would also match the keys of
// volumes 50 to 59.
std::string volume_prefix(std::string_view site, std::uint32_t volume_id) {
  return fmt::format("{}/{}/", site, volume_id);
}

}  // namespace

char chunk_kind_letter(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::Start:
      return 'S';
    case ChunkKind::Intermediate:
      return 'I';
    case ChunkKind::End:
      return 'E';
  }
  // Reached only by a value outside the three enumerators.
  return '?';
}

// Splits a key into site, volume id and name, then the name at its dashes into date, time,
// sequence and kind letter. A name ending "-003-I" under "KABC/12/" gives volume 12, sequence 3,
// Intermediate. Any deviation gives none, which callers treat as "not a chunk" and not as an
// error.
std::optional<ChunkKey> parse_chunk_key(std::string_view key) {
  const std::size_t a = key.find('/');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = key.find('/', a + 1);
  // Exactly two slashes are allowed, so a key nested one level deeper is refused.
  if (b == std::string_view::npos || key.find('/', b + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view site = key.substr(0, a), volume = key.substr(a + 1, b - a - 1), name = key.substr(b + 1);
  const auto alnum = [](char c) { return chunk_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (site.size() != 4 || !std::all_of(site.begin(), site.end(), alnum)) return std::nullopt;
  const auto id = parse_u32_digits(volume);
  if (!id) return std::nullopt;
  std::string_view fields[4];
  std::size_t count = 0, at = 0;
  for (;;) {
    const std::size_t dash = name.find('-', at);
    // Tested before the store below, so a fifth field returns instead of writing past the end of
    // the array.
    if (count == 4) return std::nullopt;
    fields[count++] = name.substr(at, dash == std::string_view::npos ? name.npos : dash - at);
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  if (count != 4 || !chunk_digits(fields[0], 8) || !chunk_digits(fields[1], 6) || !chunk_digits(fields[2], 3))
    return std::nullopt;
  const auto kind = kind_of_letter(fields[3]);
  if (!kind) return std::nullopt;
  std::string digits(fields[0]);
  digits.append(fields[1]);
  // Having fourteen digits does not make a calendar time, so the parse can still refuse the key
  // here.
  const auto time = base::time::parse(digits, "%Y%m%d%H%M%S");
  if (!time) return std::nullopt;
  // Dereferenced unchecked below: the field is already known to be three digits, so it always
  // parses, to 0 through 999.
  const auto sequence = parse_u32_digits(fields[2]);
  return ChunkKey{std::string(site), *id, *time, *sequence, *kind};
}

std::expected<LiveVolumeIds, NexradError> list_live_volume_ids(const ObjectStoreClient& client, std::string_view bucket,
                                                               std::string_view site) {
  const std::string prefix = std::string(site) + "/";
  net::ListingRequest request;
  request.bucket = std::string(bucket);
  request.prefix = prefix;
  // With a delimiter the store groups the keys under each directory into one common prefix, so the
  // ids come from the prefixes and the chunks need not be listed.
  request.delimiter = "/";
  auto roster = net::list_bucket_objects(*client.agent, request, client.store);
  if (!roster) return std::unexpected(listing_failure(roster.error()));
  LiveVolumeIds out;
  out.server_date = roster->server_date;
  for (const std::string& p : roster->prefixes) {
    if (!p.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(p).substr(prefix.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // A directory whose name is not a 32-bit number is skipped without failing the listing.
    if (auto id = parse_u32_digits(rest)) out.ids.push_back(*id);
  }
  // Leading zeros are accepted, so "7" and "007" yield the same id; the sort makes such repeats
  // adjacent for unique to drop.
  std::sort(out.ids.begin(), out.ids.end());
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  return out;
}

// Two outcomes are kept apart. A list with no usable start, or with a repeated sequence, is an
// error; a list that merely breaks off yields the good leading run plus a truncation note.
// Sequences 1, 2, 4 give chunks 1 and 2, a note naming chunk 3, and complete false.
std::expected<ChunkPlan, NexradError> validate_chunk_list(std::vector<LiveChunk> chunks) {
  if (chunks.empty()) return std::unexpected(invalid_data_error("the volume listed no chunks"));
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const LiveChunk& a, const LiveChunk& b) { return a.sequence < b.sequence; });
  const LiveChunk& first = chunks.front();
  // After the sort the front holds the lowest sequence, so a missing first chunk and a stray
  // sequence 0 both end here.
  if (first.sequence != 1) {
    return std::unexpected(invalid_data_error(fmt::format(
        "the volume's first listed chunk is sequence {} ({}), not 1; the sequence-1 chunk carries the Archive-II "
        "volume header, so an assembly that starts here would have its first LDM record read as that header. The "
        "chunk has most likely expired out of the bucket's ~48 h retention",
        first.sequence, first.object.key)));
  }
  if (first.kind != ChunkKind::Start) {
    return std::unexpected(invalid_data_error(fmt::format(
        "the volume's sequence-1 chunk is type {} ({}), not S; a volume whose header chunk is not a start-of-volume "
        "chunk is not a volume this client will concatenate",
        chunk_kind_letter(first.kind), first.object.key)));
  }
  // Comparing neighbours suffices because the list is sorted. The whole list is checked before any
  // truncation, so 1, 2, 5, 5 is refused and not cut back to 2.
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    if (chunks[i].sequence == chunks[i - 1].sequence) {
      return std::unexpected(invalid_data_error(fmt::format(
          "two objects claim chunk sequence {} of this volume ({} and {}); one of them is wrong and nothing in the "
          "listing says which, so no assembly made from either is trustworthy",
          chunks[i].sequence, chunks[i - 1].object.key, chunks[i].object.key)));
    }
  }
  const std::size_t listed = chunks.size();
  ChunkPlan plan;
  // The last accepted sequence, which also equals the number of chunks in the plan.
  std::uint32_t v = 0;
  // A chunk is moved into the plan only after all three tests pass, so its key is still readable
  // for the messages. Chunk 1 always passes, given the checks above, so the plan is never empty
  // when back() is read after the loop.
  for (LiveChunk& c : chunks) {
    const std::uint32_t j = v + 1;
    if (c.sequence != j) {
      plan.truncation = fmt::format(
          "chunk {} has not been published yet (the listing jumps to {}), so the assembly stops at chunk {}", j,
          c.sequence, v);
    } else if (j >= 2 && c.kind == ChunkKind::Start) {
      plan.truncation = fmt::format(
          "chunk {} ({}) is a second start-of-volume chunk, so the assembly stops at chunk {}", j, c.object.key, v);
    } else if (!plan.chunks.empty() && plan.chunks.back().kind == ChunkKind::End) {
      plan.truncation = fmt::format("chunk {} ({}) follows the end-of-volume chunk, so the assembly stops at chunk {}",
                                    c.sequence, c.object.key, v);
    }
    if (plan.truncation) break;
    plan.chunks.push_back(std::move(c));
    v = j;
  }
  plan.complete = !plan.truncation && plan.chunks.size() == listed && plan.chunks.back().kind == ChunkKind::End;
  return plan;
}

std::expected<VolumeDirectoryListing, NexradError> list_volume_directory(const ObjectStoreClient& client,
                                                                         std::string_view bucket, std::string_view site,
                                                                         std::uint32_t volume_id) {
  net::ListingRequest request;
  request.bucket = std::string(bucket);
  request.prefix = volume_prefix(site, volume_id);
  auto roster = net::list_bucket_objects(*client.agent, request, client.store);
  if (!roster) return std::unexpected(listing_failure(roster.error()));
  // Grouping by volume time keeps chunks of different volumes apart when they share one directory
  // and would otherwise clash on sequence numbers.
  std::map<Instant, std::vector<LiveChunk>> groups;
  for (net::ListedObject& object : roster->objects) {
    auto key = parse_chunk_key(object.key);
    if (!key || key->site != site || key->volume_id != volume_id) continue;
    groups[key->volume_time].push_back(LiveChunk{std::move(object), key->sequence, key->kind});
  }
  VolumeDirectoryListing out;
  for (auto& [time, chunks] : groups) {
    // Counted before the move below empties the vector.
    const std::size_t listed = chunks.size();
    auto plan = validate_chunk_list(std::move(chunks));
    if (!plan) {
      // A group that fails validation is kept as text and the other groups still count.
      out.rejections.push_back(fmt::format("volume {} at {} ({} chunks listed): {}", volume_id, format_utc_time(time),
                                           listed, plan.error().text));
      continue;
    }
    out.volumes.push_back(LiveVolume{std::string(site), std::move(plan->chunks), std::move(plan->truncation), listed,
                                     time, volume_id, plan->complete});
  }
  // Newest first; resolve_live_volume relies on this when it takes the front.
  std::stable_sort(out.volumes.begin(), out.volumes.end(),
                   [](const LiveVolume& a, const LiveVolume& b) { return b.volume_time < a.volume_time; });
  return out;
}

// Returns the newest volume that validated. Rejections surface only when no volume in the
// directory did.
std::expected<LiveVolume, NexradError> resolve_live_volume(const ObjectStoreClient& client, std::string_view bucket,
                                                           std::string_view site, std::uint32_t volume_id) {
  TESSOR_ASSIGN_OR_RETURN(VolumeDirectoryListing listing, list_volume_directory(client, bucket, site, volume_id));
  if (!listing.volumes.empty()) return std::move(listing.volumes.front());
  const std::string where = fmt::format("s3://{}/{}/{}/", bucket, site, volume_id);
  if (!listing.rejections.empty()) {
    return std::unexpected(invalid_data_error(where + " holds no volume this client can assemble: " +
                                              fmt::format("{}", fmt::join(listing.rejections, "; "))));
  }
  return std::unexpected(invalid_data_error(where + " holds no real-time chunks for " + std::string(site)));
}

// Steps backwards through the ids, circling from the lowest to the highest, and returns the
// volumes newest first. With ids 1, 2, 998, 999 and anchor 2 it tries 1, 999, 998. An anchor
// missing from the ids gives an empty list; a directory that cannot be resolved fails the whole
// walk.
std::expected<std::vector<LiveVolume>, NexradError> walk_older_live_volumes(
    const ObjectStoreClient& client, std::string_view bucket, std::string_view site, std::span<const std::uint32_t> ids,
    const LiveVolume& anchor, std::uint64_t max) {
  std::vector<LiveVolume> out;
  if (max == 0) return out;
  std::vector<std::uint32_t> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const auto found = std::lower_bound(sorted.begin(), sorted.end(), anchor.volume_id);
  if (found == sorted.end() || *found != anchor.volume_id) return out;
  const std::size_t a = static_cast<std::size_t>(found - sorted.begin());
  Instant previous = anchor.volume_time;
  std::size_t p = a;
  while (out.size() < max) {
    p = p == 0 ? sorted.size() - 1 : p - 1;
    // Back at the anchor after a full circle; with a single id this happens on the first step.
    if (p == a) break;
    TESSOR_ASSIGN_OR_RETURN(LiveVolume volume, resolve_live_volume(client, bucket, site, sorted[p]));
    // Each volume must be strictly older than the one before it. An equal or later time means the
    // walk has run past the oldest volume, so it ends there.
    if (!(volume.volume_time < previous)) break;
    previous = volume.volume_time;
    out.push_back(std::move(volume));
  }
  return out;
}

std::string live_volume_file_name(const LiveVolume& volume, std::string_view tag) {
  const auto civil = base::time::to_civil(volume.volume_time);
  const base::time::Civil c = civil.value_or(base::time::Civil{});
  std::string name = fmt::format("{}{:04}{:02}{:02}_{:02}{:02}{:02}_{}", volume.site, c.year, c.month, c.day, c.hour,
                                 c.minute, c.second, tag);
  // The chunk count keeps a partial volume's name distinct from the complete one and from partials
  // of other lengths: 12 chunks add "_P012".
  if (!volume.complete) name += fmt::format("_P{:03}", volume.chunks.size());
  return name;
}

// Takes the maximum over all chunks, since the last in sequence need not be the last modified.
// Timestamps that do not parse are skipped; if none parses the result is none.
std::optional<Instant> newest_chunk_time(const LiveVolume& volume) {
  std::optional<Instant> newest;
  for (const LiveChunk& c : volume.chunks) {
    auto t = base::time::parse_s3_timestamp(c.object.last_modified);
    if (t && (!newest || *newest < *t)) newest = *t;
  }
  return newest;
}

double elapsed_seconds(Instant from, Instant to) {
  // Seconds and nanoseconds are first given one sign, so that truncating the
  // fraction truncates the whole difference.
  std::int64_t s = to.unix_s - from.unix_s;
  std::int64_t ns = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
  // From 10.9 s to 12.1 s starts as 2 s and -800,000,000 ns, and becomes 1 s and 200,000,000 ns,
  // giving 1.2.
  if (s > 0 && ns < 0) {
    s -= 1;
    ns += 1'000'000'000;
  } else if (s < 0 && ns > 0) {
    s += 1;
    ns -= 1'000'000'000;
  }
  // Integer division drops anything below a millisecond, toward zero.
  const std::int64_t ms = s * 1000 + ns / 1'000'000;
  return static_cast<double>(ms) / 1000.0;
}

// Negative when the reference is earlier than the newest chunk; none when either time is unknown.
std::optional<double> live_volume_lag_seconds(const LiveVolume& volume, std::optional<Instant> reference) {
  const auto newest = newest_chunk_time(volume);
  if (!newest || !reference) return std::nullopt;
  return elapsed_seconds(*newest, *reference);
}

// Workers that share a stride and start at 0 up to stride - 1 cover every chunk exactly once: with
// 7 chunks and stride 3, the worker starting at 1 takes 1 and 4. A failed download is delivered
// like a success and the loop goes on.
void chunk_download_worker(const ChunkDownloadJob& job, const std::function<void(ChunkDownloadOutcome)>& deliver) {
  // A stride of zero would repeat the same chunk forever.
  const std::size_t stride = std::max<std::size_t>(job.stride, 1);
  for (std::size_t i = job.first; i < job.chunks.size(); i += stride) {
    const LiveChunk& chunk = job.chunks[i];
    auto got = download_archive_object(job.client, job.bucket, job.cache_root, chunk.object, job.reuse_cache);
    if (got) {
      deliver(ChunkDownloadOutcome{i, std::move(*got)});
    } else {
      deliver(ChunkDownloadOutcome{i, std::unexpected(chunk.object.key + ": " + got.error().text)});
    }
    // Compared by subtraction, so a huge stride cannot wrap i around to an index already visited.
    if (job.chunks.size() - i <= stride) break;  // the next step passes the end
  }
}

// Collects the outcomes on the calling thread, in the order this worker visits its indexes.
std::vector<ChunkDownloadOutcome> chunk_download_worker(const ChunkDownloadJob& job) {
  std::vector<ChunkDownloadOutcome> out;
  chunk_download_worker(job, [&out](ChunkDownloadOutcome o) { out.push_back(std::move(o)); });
  return out;
}

}  // namespace sk_nexrad
