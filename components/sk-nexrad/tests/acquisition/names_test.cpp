// The pure parts of acquisition: archive volume names and chunk keys against
// the published naming conventions, chunk sequence validation, the day walk,
// cache paths, volume file names, lag and id runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "sk_nexrad/acquisition/live_volume.hpp"
#include "test_support/expected.hpp"

namespace {

using namespace sk_nexrad;

// Pins down the acquisition helpers that need no server: parsing of names and keys, validation of
// chunk lists, and the arithmetic for days, paths, sizes, lag and id runs. Most tests run literal
// tables or single calls and compare error texts as well as values, so rewording a message breaks
// them. The builders chunk and volume_of make listings in memory, and this helper turns a UTC
// stamp into an Instant, throwing if the stamp does not parse.
Instant at(const char* text) { return base::time::parse_utc_time(text).value(); }

TEST(VolumeKeyName, Grammar) {
  struct Case {
    const char* key;
    // Rows with false leave the remaining fields at their defaults, because the loop stops at the
    // has_value check for them.
    bool ok;
    const char* site = "";
    const char* format = "";
    const char* time = "";
    bool gz = false;
  };
  // The site is the first four characters, digits allowed, so K1X220240520 splits into K1X2 and
  // 20240520. Folders before the last "/" are not checked against the name, as "a/b/" shows. Most
  // refused rows spoil one element of a valid name: an extra suffix, an empty format, an
  // impossible date or time, or a wrong separator.
  const Case cases[] = {
      {"2024/05/20/KTLX/KTLX20240520_200012_V06", true, "KTLX", "V06", "2024-05-20T20:00:12Z"},
      {"KTLX20130520_200012_V06.gz", true, "KTLX", "V06", "2013-05-20T20:00:12Z", true},
      {"a/b/ktlx20240520_200012_V06", true, "ktlx", "V06", "2024-05-20T20:00:12Z"},  // as written
      {"KTLX20240229_235959_AR2V", true, "KTLX", "AR2V", "2024-02-29T23:59:59Z"},
      {"K1X220240520_000000_X", true, "K1X2", "X", "2024-05-20T00:00:00Z"},
      {"KTLX20240520_200012_V06_MDM", false},
      {"KTLX20130520_200012.gz", false},
      {"KTLX20130520_200012_.gz", false},
      {"KTLX20240520_200012_", false},
      {"KTLX20240520_200012_V06_P007", false},  // a partial real-time volume
      {"KTLX20240520_200012_V06.GZ", false},
      {"KTLX20240520_200012_V06.gz.gz", false},
      {"KTLX20240230_200012_V06", false},  // 30 February
      {"KTLX20230229_200012_V06", false},  // no leap day in 2023
      {"KTLX20240520_240012_V06", false},
      {"KTLX20240520_200060_V06", false},
      {"KT-X20240520_200012_V06", false},
      {"KTLX2024052O_200012_V06", false},
      {"KTLX20240520-200012_V06", false},
      {"KTLX20240520_200012-V06", false},
      {"KTLX20240520_200012_V\xC3\xA9", false},
      {"2024/05/20/KTLX/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto name = parse_volume_key_name(c.key);
    // Stops the test on a mismatch, so the dereferences below run with a parsed name.
    ASSERT_EQ(name.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name->site, c.site);
    EXPECT_EQ(name->format, c.format);
    EXPECT_EQ(format_utc_time(name->valid_time), c.time);
    EXPECT_EQ(name->gzipped, c.gz);
  }
}

// Field widths differ by part: the volume id takes leading zeros (0007 is 7) and may be anything
// up to 4294967295, while the sequence is exactly three digits. Sequence 000 parses here; it is
// the list validation that refuses a volume beginning with it.
TEST(ChunkKey, Grammar) {
  const auto k = parse_chunk_key("KTLX/585/20240601-120314-001-S");
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, (ChunkKey{"KTLX", 585, at("2024-06-01T12:03:14Z"), 1, ChunkKind::Start}));
  EXPECT_EQ(parse_chunk_key("ktlx/0007/20240601-120314-999-E"),
            (ChunkKey{"ktlx", 7, at("2024-06-01T12:03:14Z"), 999, ChunkKind::End}));
  EXPECT_EQ(parse_chunk_key("KTLX/4294967295/20240601-120314-000-I")->volume_id, 4294967295u);
  // Each key departs from the accepted form in a different way. In 2024060-1120314 the total
  // length is right and the dash has moved by one, so a check on length alone would let it
  // through.
  for (const char* bad : {
           "KTLX/585/20240601-120314-001-S/x",  // a third "/"
           "KTLX/585/20240601-120314-001-s",    // lower-case kind
           "KTLX/585/20240601-120314-01-S",     // two sequence digits
           "KTLX/585/20240601-120314-0001-S",   // four
           "KTLX/585/20241301-120314-001-S",    // month 13
           "KTLX/585/20240601-126014-001-S",    // minute 60
           "KTLX//20240601-120314-001-S",       // empty volume
           "KTLX/4294967296/20240601-120314-001-S",
           "KTLX/+585/20240601-120314-001-S",
           "KTLX/585/20240601-120314-001-S-",  // a trailing "-"
           "KTLX/585/20240601-120314-001-SE",
           "KTLX/585/20240601-120314-001",
           "KTL/585/20240601-120314-001-S",
           "KT_X/585/20240601-120314-001-S",
           "KTLX/585/2024060-1120314-001-S",
           "KTLX/585/20240601-120314-0x1-S",
           "585/20240601-120314-001-S",
       }) {
    EXPECT_FALSE(parse_chunk_key(bad)) << bad;
  }
}

// Without a key the name is built from the sequence and kind, so chunk(3, 'I') is "K/1/3I", the
// form the expected messages quote. A kind other than 'S' or 'I' becomes End.
LiveChunk chunk(std::uint32_t seq, char kind, const std::string& key = "") {
  const ChunkKind k = kind == 'S' ? ChunkKind::Start : kind == 'I' ? ChunkKind::Intermediate : ChunkKind::End;
  return LiveChunk{{key.empty() ? "K/1/" + std::to_string(seq) + kind : key, 10, "2024-06-01T12:00:00.000Z"}, seq, k};
}

// Sequences as listed ("1S 2I 3E"), and what validation makes of them: the
// sequences kept, completeness and the truncation, or the refusal.
TEST(ChunkSequence, ValidationTable) {
  struct Case {
    std::vector<LiveChunk> listed;
    // An empty list here marks a row whose volume must be refused, since an accepted volume keeps
    // at least its sequence-1 chunk.
    std::vector<std::uint32_t> kept;
    bool complete;
    std::string text;  // truncation, or the refusal when kept is empty
  };
  // Three outcomes are kept apart. A list that simply has no end chunk yet is incomplete with no
  // truncation text. A gap, a second start or a chunk after the end keeps the part before it and
  // says why. A wrong first chunk or a duplicate refuses the whole volume. An end chunk is not
  // enough for completeness: with 1S 2I 3E 5I the chunks 1 to 3 are kept, yet the listing of 5
  // makes the volume incomplete.
  const std::vector<Case> cases = {
      {{chunk(1, 'S'), chunk(2, 'I'), chunk(3, 'E')}, {1, 2, 3}, true, ""},
      {{chunk(3, 'E'), chunk(1, 'S'), chunk(2, 'I')}, {1, 2, 3}, true, ""},  // listing order plays no part
      {{chunk(1, 'S'), chunk(2, 'I')}, {1, 2}, false, ""},
      {{chunk(1, 'S')}, {1}, false, ""},
      {{chunk(1, 'S'), chunk(2, 'I'), chunk(4, 'I')},
       {1, 2},
       false,
       "chunk 3 has not been published yet (the listing jumps to 4), so the assembly stops at chunk 2"},
      {{chunk(1, 'S'), chunk(2, 'E'), chunk(3, 'I')},
       {1, 2},
       false,
       "chunk 3 (K/1/3I) follows the end-of-volume chunk, so the assembly stops at chunk 2"},
      {{chunk(1, 'S'), chunk(2, 'S')},
       {1},
       false,
       "chunk 2 (K/1/2S) is a second start-of-volume chunk, so the assembly stops at chunk 1"},
      {{chunk(1, 'S'), chunk(2, 'I'), chunk(3, 'E'), chunk(5, 'I')},
       {1, 2, 3},
       false,
       "chunk 4 has not been published yet (the listing jumps to 5), so the assembly stops at chunk 3"},
      {{}, {}, false, "the volume listed no chunks"},
      {{chunk(2, 'S', "K/1/a"), chunk(3, 'E')},
       {},
       false,
       "the volume's first listed chunk is sequence 2 (K/1/a), not 1; the sequence-1 chunk carries the Archive-II "
       "volume header, so an assembly that starts here would have its first LDM record read as that header. The "
       "chunk has most likely expired out of the bucket's ~48 h retention"},
      {{chunk(0, 'S'), chunk(1, 'S')}, {}, false, "the volume's first listed chunk is sequence 0 (K/1/0S), not 1;"},
      // The type check comes before the duplicate check.
      {{chunk(1, 'I', "K/1/x"), chunk(1, 'S', "K/1/y")},
       {},
       false,
       "the volume's sequence-1 chunk is type I (K/1/x), not S; a volume whose header chunk is not a start-of-volume "
       "chunk is not a volume this client will concatenate"},
      {{chunk(1, 'S'), chunk(2, 'I', "K/1/b"), chunk(2, 'E', "K/1/c")},
       {},
       false,
       "two objects claim chunk sequence 2 of this volume (K/1/b and K/1/c); one of them is wrong and nothing in the "
       "listing says which, so no assembly made from either is trustworthy"},
      // Duplicates beyond a gap still refuse the volume.
      {{chunk(1, 'S'), chunk(3, 'I', "K/1/d"), chunk(5, 'I', "K/1/e"), chunk(5, 'I', "K/1/f")},
       {},
       false,
       "two objects claim chunk sequence 5 of this volume (K/1/e and K/1/f)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto plan = validate_chunk_list(c.listed);
    if (c.kept.empty()) {
      ASSERT_FALSE(plan);
      // Refusals are matched by their beginning, which lets some rows give a shortened text;
      // truncations below are compared in full.
      EXPECT_EQ(plan.error().text.rfind(c.text, 0), 0u) << plan.error().text;
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().text;
    std::vector<std::uint32_t> kept;
    for (const auto& k : plan->chunks) kept.push_back(k.sequence);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(plan->complete, c.complete);
    // A missing truncation compares equal to the empty text in the table.
    EXPECT_EQ(plan->truncation.value_or(""), c.text);
  }
}

// Both ends of the window count, so an end at exactly midnight still adds that day. A reversed
// window gives no days and no error at this level; list_archive_volumes is what refuses it.
TEST(ArchiveDays, WalkAndRefusal) {
  auto prefixes = [](const char* a, const char* b) {
    std::vector<std::string> out;
    const auto days = utc_days_of_window(at(a), at(b)).value();
    for (const auto& d : days) out.push_back(archive_day_prefix(d, "KTLX"));
    return out;
  };
  EXPECT_EQ(prefixes("2024-05-20T23:50:00Z", "2024-05-21T00:10:00Z"),
            (std::vector<std::string>{"2024/05/20/KTLX/", "2024/05/21/KTLX/"}));
  EXPECT_EQ(prefixes("2024-02-28T12:00:00Z", "2024-03-01T00:00:00Z"),
            (std::vector<std::string>{"2024/02/28/KTLX/", "2024/02/29/KTLX/", "2024/03/01/KTLX/"}));
  EXPECT_EQ(prefixes("2023-12-31T23:59:59Z", "2024-01-01T00:00:00Z"),
            (std::vector<std::string>{"2023/12/31/KTLX/", "2024/01/01/KTLX/"}));
  EXPECT_EQ(prefixes("2024-05-20T20:00:12Z", "2024-05-20T20:00:12Z"), (std::vector<std::string>{"2024/05/20/KTLX/"}));
  EXPECT_TRUE(prefixes("2024-05-21T00:00:00Z", "2024-05-20T23:59:59Z").empty());
  // The limit is met exactly: 366 days of 2024 plus 31 in January and 4 in February make 401. The
  // next window has 366 + 134 = 500 and is refused.
  EXPECT_EQ(utc_days_of_window(at("2024-01-01T00:00:00Z"), at("2025-02-04T23:59:59Z"))->size(), 401u);
  EXPECT_EQ(utc_days_of_window(at("2024-01-01T00:00:00Z"), at("2025-05-14T00:00:00Z")).error().text,
            "time window touches 500 UTC days; at most 401 are listed");
}

TEST(ArchiveCachePath, PiecesAndRefusals) {
  EXPECT_EQ(archive_cache_path("C", "bkt", "2024/05/20/KTLX/KTLX20240520_200012_V06").value(),
            std::filesystem::path("C/nexrad/bkt/2024/05/20/KTLX/KTLX20240520_200012_V06"));
  // Empty and "." pieces add no level.
  EXPECT_EQ(archive_cache_path("C", "bkt", "/a//./b").value(), std::filesystem::path("C/nexrad/bkt/a/b"));
  EXPECT_EQ(archive_cache_path("C", "bkt", "key").value(), std::filesystem::path("C/nexrad/bkt/key"));
  const std::string tail =
      "); a key is localized one segment at a time, so a key whose segments walk back out of that directory would "
      "put bucket bytes somewhere this client never offered to manage, and nothing about the listing that carried it "
      "would say so";
  // Besides "..", a backslash or a colon in a piece refuses the key. The last three keys are
  // refused because nothing is left once empty and "." pieces are dropped, so there would be no
  // file to name.
  for (const char* key : {"a/../../etc/passwd", "..", "a\\b", "C:/x", "a/b:stream", "", "/", "./."}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(archive_cache_path("C", "bkt", key).error().text,
              "S3 key " + base::debug_quote(key) +
                  " does not name a file under the cache directory for s3://bkt/ (C/nexrad/bkt" + tail);
  }
}

// The results follow the larger of 64 MiB and the listed size plus 16 MiB. The two meet at
// 50331648 + 16777216 = 67108864, so one byte more raises the ceiling by one. Near the top of the
// range the sum stays at UINT64_MAX instead of wrapping to a tiny limit.
TEST(ArchiveDownload, BodyCeiling) {
  EXPECT_EQ(download_body_ceiling(0), 67108864u);
  EXPECT_EQ(download_body_ceiling(50331648), 67108864u);
  EXPECT_EQ(download_body_ceiling(50331649), 67108865u);
  EXPECT_EQ(download_body_ceiling(UINT64_MAX - 5), UINT64_MAX);
}

// Builds a volume directly, without validation. No chunk is of kind End even when complete is
// true, so the tests depend on the flag. Chunks beyond the given stamps get a time that cannot be
// parsed.
LiveVolume volume_of(std::uint32_t chunks, bool complete, std::vector<std::string> stamps = {}) {
  LiveVolume v;
  v.site = "KTLX";
  v.volume_time = at("2024-06-01T12:03:14Z");
  v.volume_id = 585;
  v.complete = complete;
  for (std::uint32_t i = 1; i <= chunks; ++i) {
    LiveChunk c = chunk(i, i == 1 ? 'S' : 'I');
    c.object.last_modified = i <= stamps.size() ? stamps[i - 1] : "not a time";
    v.chunks.push_back(c);
  }
  v.listed_chunks = chunks;
  return v;
}

// A partial volume adds _P and its chunk number, padded to three digits but not cut: 7 gives P007
// and 1234 gives P1234. In these volumes the chunk count and the last sequence are the same
// number.
TEST(LiveVolumeName, CompleteAndPartial) {
  EXPECT_EQ(live_volume_file_name(volume_of(3, true), "V06"), "KTLX20240601_120314_V06");
  EXPECT_EQ(live_volume_file_name(volume_of(12, false), "V06"), "KTLX20240601_120314_V06_P012");
  EXPECT_EQ(live_volume_file_name(volume_of(7, false), "V08"), "KTLX20240601_120314_V08_P007");
  EXPECT_EQ(live_volume_file_name(volume_of(1234, false), "V06"), "KTLX20240601_120314_V06_P1234");
  // The partial form is no archive volume name.
  EXPECT_FALSE(parse_volume_key_name(live_volume_file_name(volume_of(7, false), "V06")));
}

TEST(LiveVolumeLag, FromTheNewestReadableChunkTime) {
  // The unreadable middle stamp is passed over, and the newest of the others sets the lag:
  // 12:10:00 less 12:04:00 is 360 s. A clock behind the chunk gives a negative lag, not zero. With
  // no clock or no readable stamp there is no value at all.
  const auto v = volume_of(3, true, {"2024-06-01T12:03:20.250Z", "bad", "2024-06-01T12:04:00Z"});
  EXPECT_EQ(format_utc_time(*newest_chunk_time(v)), "2024-06-01T12:04:00Z");
  EXPECT_EQ(live_volume_lag_seconds(v, at("2024-06-01T12:10:00Z")), 360.0);
  EXPECT_EQ(live_volume_lag_seconds(v, at("2024-06-01T12:03:00Z")), -60.0);
  EXPECT_EQ(live_volume_lag_seconds(v, std::nullopt), std::nullopt);
  EXPECT_EQ(live_volume_lag_seconds(volume_of(2, true, {"x", "y"}), at("2024-06-01T12:10:00Z")), std::nullopt);
  // Whole milliseconds, truncated toward zero on both sides of zero.
  EXPECT_EQ(elapsed_seconds(Instant{100, 999'999'999}, Instant{102, 0}), 1.0);
  // The exact difference is -1.000000001 s. Rounding down would give -1.001, so this tells
  // truncation from flooring, as does the last check, where flooring would give -0.002.
  EXPECT_EQ(elapsed_seconds(Instant{102, 0}, Instant{100, 999'999'999}), -1.0);
  EXPECT_EQ(elapsed_seconds(Instant{100, 0}, Instant{100, 1'999'999}), 0.001);
  EXPECT_EQ(elapsed_seconds(Instant{100, 1'999'999}, Instant{100, 0}), -0.001);
}

// Input order and repeats do not matter: 3, 1, 2, 2 becomes the run 1 to 3. Runs are joined by
// plain numeric neighbours, so ids that have wrapped from 999 to 1 stay two runs, and discovery
// can probe the end of each.
TEST(LiveIds, Runs) {
  const std::vector<std::uint32_t> ids{3, 1, 2, 2, 7, 8, 10};
  EXPECT_EQ(retained_id_runs(ids), (std::vector<IdRun>{{1, 3}, {7, 8}, {10, 10}}));
  const std::vector<std::uint32_t> wrapped{998, 999, 1, 2};
  EXPECT_EQ(retained_id_runs(wrapped), (std::vector<IdRun>{{1, 2}, {998, 999}}));
  // Adding one to UINT32_MAX wraps to 0, so a careless neighbour test could join the top id to 0
  // or lose the end of the run.
  const std::vector<std::uint32_t> top{UINT32_MAX, 0, UINT32_MAX - 1};
  EXPECT_EQ(retained_id_runs(top), (std::vector<IdRun>{{0, 0}, {UINT32_MAX - 1, UINT32_MAX}}));
  EXPECT_TRUE(retained_id_runs({}).empty());
}

TEST(ChunkWorker, AFirstPositionPastTheListDoesNothing) {
  const std::vector<LiveChunk> chunks{chunk(1, 'S'), chunk(2, 'E')};
  // The 2 is the first position and the 8 the step between positions. With two chunks the valid
  // positions are 0 and 1, so 2 is the first one past the end, and 9 below is well beyond it. This
  // happens whenever there are more workers than chunks.
  ChunkDownloadJob job{chunks, ObjectStoreClient{}, "bkt", "C", 2, 8, true};
  EXPECT_TRUE(chunk_download_worker(job).empty());
  job.first = 9;
  EXPECT_TRUE(chunk_download_worker(job).empty());
}

}  // namespace
