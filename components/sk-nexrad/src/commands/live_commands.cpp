// live-list and live-fetch: what the real-time chunk feed holds for a site,
// which of its volumes this run admits, and (live-fetch) those volumes joined
// into Archive-II files.
#include <algorithm>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "fmt/format.h"
#include "sk_nexrad/acquisition/live_volume.hpp"
#include "sk_nexrad/commands/archive_commands.hpp"
#include "sk_nexrad/commands/handlers.hpp"
#include "sk_nexrad/site/site_id.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {
namespace {

// The report of one candidate volume; the fetch fields are filled once it
// has been assembled.
struct LiveEntry {
  // Together with volume_time this identifies the entry: run_live_command looks up an assembled
  // volume's entry by both.
  std::uint32_t volume_id = 0;
  std::string volume_time;
  std::uint64_t chunks = 0;
  std::uint64_t listed_chunks = 0;
  bool complete = false;
  std::optional<std::string> truncation;
  // Starts as the sum of the chunk object sizes and is replaced by the assembled size once the
  // volume has been fetched.
  std::uint64_t bytes = 0;
  std::optional<std::string> first_chunk_key;
  std::optional<std::string> newest_chunk_key;
  std::optional<std::string> newest_chunk_last_modified;
  std::optional<double> lag_seconds;
  std::vector<std::string> keys;
  std::optional<std::string> refusal;  // none when admissible
  // Set only by a fetch. Its presence decides whether write_entry adds the file members and
  // whether the entry counts towards a fetch's total_bytes.
  std::optional<AssembledLiveVolume> assembled;
};

// Why this run does not admit the volume, or none.
std::optional<std::string> admissibility_refusal(const LiveVolume& v, bool allow_partial, std::uint64_t min_chunks) {
  // A complete volume faces the same floor as a partial one let in by allow_partial: with a floor
  // of 2, a complete volume of one chunk is still refused. Without the flag, an incomplete volume
  // is refused whatever its chunk count.
  if (v.complete || allow_partial) {
    if (v.chunks.size() >= min_chunks) return std::nullopt;
    return fmt::format("only {} chunk(s) have been published, below the --min-chunks {} floor", v.chunks.size(),
                       min_chunks);
  }
  return fmt::format(
      "the scan is still in progress ({} of an unknown total chunks, no end-of-volume chunk); pass --allow-partial "
      "to assimilate a volume that is still being collected",
      v.chunks.size());
}

LiveEntry report_entry(const LiveVolume& v, const std::optional<Instant>& observed_at,
                       std::optional<std::string> refusal) {
  LiveEntry e;
  e.volume_id = v.volume_id;
  e.volume_time = format_utc_time(v.volume_time);
  e.chunks = v.chunks.size();
  e.listed_chunks = v.listed_chunks;
  e.complete = v.complete;
  e.truncation = v.truncation;
  for (const LiveChunk& c : v.chunks) {
    e.bytes += c.object.size;
    e.keys.push_back(c.object.key);
  }
  // front() and back() must not be called on an empty vector, so a volume without chunks keeps
  // both keys as none and they are written as null. Taking back() as the newest relies on the
  // chunks being in publication order.
  if (!v.chunks.empty()) {
    e.first_chunk_key = v.chunks.front().object.key;
    e.newest_chunk_key = v.chunks.back().object.key;
  }
  if (const auto newest = newest_chunk_time(v)) e.newest_chunk_last_modified = format_utc_time(*newest);
  e.lag_seconds = live_volume_lag_seconds(v, observed_at);
  e.refusal = std::move(refusal);
  return e;
}

// The key is written in both cases, so an absent value shows as null and the member itself never
// disappears.
void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_optional_number(json::Writer& w, std::string_view key, const std::optional<double>& x) {
  w.key(key);
  if (x) {
    w.f64(*x);  // null when not finite
  } else {
    w.null();
  }
}

void write_entry(json::Writer& w, const LiveEntry& e) {
  w.begin_object();
  w.key("volume_id");
  w.u64(e.volume_id);
  w.key("volume_time");
  w.string(e.volume_time);
  w.key("chunks");
  w.u64(e.chunks);
  w.key("listed_chunks");
  w.u64(e.listed_chunks);
  w.key("complete");
  w.boolean(e.complete);
  w.key("partial");
  w.boolean(!e.complete);
  write_optional_text(w, "truncation", e.truncation);
  w.key("bytes");
  w.u64(e.bytes);
  write_optional_text(w, "first_chunk_key", e.first_chunk_key);
  write_optional_text(w, "newest_chunk_key", e.newest_chunk_key);
  write_optional_text(w, "newest_chunk_last_modified", e.newest_chunk_last_modified);
  write_optional_number(w, "lag_seconds", e.lag_seconds);
  w.key("keys");
  w.begin_array();
  for (const std::string& k : e.keys) w.string(k);
  w.end_array();
  w.key("admissible");
  w.boolean(!e.refusal);
  write_optional_text(w, "refusal", e.refusal);
  // These members are left out, not written as null, for a listing and for candidates that a fetch
  // did not assemble.
  if (e.assembled) {
    w.key("filename");
    w.string(e.assembled->filename);
    w.key("path");
    w.string(base::fs::display_path(e.assembled->path));
    w.key("cache_path");
    w.string(base::fs::display_path(e.assembled->cache_path));
    w.key("sha256");
    w.string(e.assembled->sha256);
    w.key("chunk_cache_hits");
    w.u64(e.assembled->chunk_cache_hits);
  }
  w.end_object();
}

}  // namespace

// Finds candidate volumes, judges each one, assembles the selected ones if fetch is set, and only
// then writes the record. Every error return comes before the writer is created, so the caller
// gets either a whole record or an error. A failure on the second selected volume therefore also
// drops the report of the first.
std::expected<std::string, NexradError> run_live_command(const NexradOptions& options, bool fetch) {
  if (!options.site) return std::unexpected(invalid_data_error("--site is required"));
  TESSOR_ASSIGN_OR_RETURN(const std::string site, normalize_site_id(*options.site));
  TESSOR_ASSIGN_OR_RETURN(const std::string bucket, checked_bucket(options.bucket, kRealtimeChunkBucket));
  const std::uint64_t wanted = options.volumes.value_or(1);
  const std::uint64_t min_chunks = options.min_chunks.value_or(2);
  const ObjectStoreClient client = build_object_store_client();
  TESSOR_ASSIGN_OR_RETURN(LiveDiscovery discovery, discover_live_volumes(client, bucket, site, options.volume_id));
  std::optional<double> clock_skew;
  if (discovery.observed_at) clock_skew = elapsed_seconds(*discovery.observed_at, base::time::now());

  std::vector<LiveVolume> candidates;
  // Only the volume is moved out of discovery; its id lists, runs and observation time are still
  // read further down.
  candidates.push_back(std::move(discovery.volume));
  const bool first_refused = admissibility_refusal(candidates.front(), options.allow_partial, min_chunks).has_value();
  // Older volumes are sought only when the discovered one cannot meet the request alone, because
  // more than one is wanted or it was refused. Naming a volume id turns the walk off, so a refusal
  // of that volume stands.
  if (!options.volume_id && (wanted > 1 || first_refused)) {
    // Asks for two more than wanted, which leaves room for refused volumes: 1 wanted gives 3. The
    // sum saturates, since UINT64_MAX - 1 plus 2 would wrap round to 0.
    const std::uint64_t walk = wanted > UINT64_MAX - 2 ? UINT64_MAX : wanted + 2;
    TESSOR_ASSIGN_OR_RETURN(auto older, walk_older_live_volumes(client, bucket, site, discovery.retained_volume_ids,
                                                                candidates.front(), walk));
    for (LiveVolume& v : older) candidates.push_back(std::move(v));
  }

  std::vector<LiveEntry> entries;
  // Holds pointers into candidates, so candidates must not grow, shrink or be reordered from here
  // on; a reallocation would leave them dangling.
  std::vector<const LiveVolume*> selected;
  std::vector<std::string> refusals;
  for (const LiveVolume& v : candidates) {
    auto refusal = admissibility_refusal(v, options.allow_partial, min_chunks);
    // Selection stops at the wanted count, but the loop goes on so that every candidate gets an
    // entry. An admissible volume past that count is reported as admissible without being
    // selected.
    if (!refusal && selected.size() < wanted) selected.push_back(&v);
    if (refusal)
      refusals.push_back(fmt::format("volume {} ({}): {}", v.volume_id, format_utc_time(v.volume_time), *refusal));
    // Moves the refusal away, so this has to stay after the two tests that read it.
    entries.push_back(report_entry(v, discovery.observed_at, std::move(refusal)));
  }

  std::filesystem::path cache_root;
  std::uint64_t chunk_hits = 0;
  if (fetch) {
    // With nothing selected a fetch fails and gives the reason for each refused volume, while a
    // listing carries on and reports the status EMPTY.
    if (selected.empty()) {
      return std::unexpected(invalid_data_error(fmt::format(
          "the real-time feed has no volume for {} that this run will assemble. {}", site, fmt::join(refusals, "; "))));
    }
    cache_root = nexrad_cache_root(options);
    for (const LiveVolume* v : selected) {
      TESSOR_ASSIGN_OR_RETURN(AssembledLiveVolume assembled,
                              assemble_live_volume(client, bucket, cache_root, options.out, *v, !options.no_cache));
      const std::string time = format_utc_time(v->volume_time);
      // The entry's time was rendered by the same format_utc_time from the same volume, so
      // comparing the strings is enough to find it.
      const auto entry = std::find_if(entries.begin(), entries.end(), [&](const LiveEntry& e) {
        return e.volume_id == v->volume_id && e.volume_time == time;
      });
      if (entry == entries.end()) {
        return std::unexpected(invalid_data_error("an assembled volume left no record to fill in"));
      }
      // The size and the cache hits are read before assembled is moved into the entry below.
      entry->bytes = assembled.bytes;
      chunk_hits += assembled.chunk_cache_hits;
      entry->assembled = std::move(assembled);
    }
  }

  std::uint64_t total = 0;
  // A listing adds up every candidate, refused ones included. A fetch adds only the volumes it
  // assembled, whose bytes now hold the assembled size.
  for (const LiveEntry& e : entries)
    if (!fetch || e.assembled) total += e.bytes;
  json::Writer w = sk_obs::record_writer();
  w.begin_object();
  w.key("schema");
  w.string(fetch ? "nimbra-obs.nexrad-live-fetch.v1" : "nimbra-obs.nexrad-live-list.v1");
  w.key("status");
  w.string(selected.empty() ? "EMPTY" : "READY");
  w.key("feed");
  w.string("live-chunks");
  w.key("site");
  w.string(site);
  w.key("bucket");
  w.string(bucket);
  w.key("observed_at");
  if (discovery.observed_at) {
    w.string(format_utc_time(*discovery.observed_at));
  } else {
    w.null();
  }
  write_optional_number(w, "clock_skew_seconds", clock_skew);
  // Only the number of retained ids is written under this key, not the ids.
  w.key("retained_volume_ids");
  w.u64(discovery.retained_volume_ids.size());
  w.key("volume_id_runs");
  w.begin_array();
  for (const IdRun& run : discovery.volume_id_runs) {
    w.begin_array();
    w.u64(run.first);
    w.u64(run.second);
    w.end_array();
  }
  w.end_array();
  w.key("probed_volume_ids");
  w.begin_array();
  for (std::uint32_t id : discovery.probed_volume_ids) w.u64(id);
  w.end_array();
  w.key("requested_volumes");
  w.u64(wanted);
  w.key("allow_partial");
  w.boolean(options.allow_partial);
  w.key("min_chunks");
  w.u64(min_chunks);
  w.key("matched_volumes");
  w.u64(entries.size());
  // Counts the selected volumes, so it never exceeds requested_volumes, whereas matched_volumes
  // counts every candidate, refused or not.
  w.key("admissible_volumes");
  w.u64(selected.size());
  w.key("volumes");
  w.begin_array();
  for (const LiveEntry& e : entries) write_entry(w, e);
  w.end_array();
  w.key("total_bytes");
  w.u64(total);
  if (fetch) {
    w.key("cache_dir");
    w.string(base::fs::display_path(cache_root));
    if (options.out) {
      w.key("out_dir");
      w.string(base::fs::display_path(*options.out));
    }
    w.key("chunk_cache_hits");
    w.u64(chunk_hits);
  }
  w.end_object();
  return w.take(true);
}

}  // namespace sk_nexrad
