// Acquisition against the loopback S3 stand-in: the archive listing, the
// object cache and its byte-count checks, publication, volume directories,
// the walk back over wrapped ids, discovery and chunk assembly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/text/debug_quote.hpp"
#include "base/hash/sha256.hpp"
#include "fmt/format.h"
#include "net_testing/https_server.hpp"
#include "sk_nexrad/acquisition/live_volume.hpp"
#include "test_support/files.hpp"

namespace fs = std::filesystem;

namespace {

using namespace sk_nexrad;

std::string chunk_name(const char* stamp, int seq, char kind) { return fmt::format("{}-{:03}-{}", stamp, seq, kind); }

class Acquisition : public ::testing::Test {
 protected:
  static inline fs::path dir;
  static inline std::unique_ptr<net_testing::HttpsServer> server;

  static void put(const std::string& rel, const std::string& bytes,
                  std::optional<fs::file_time_type> mtime = std::nullopt) {
    const fs::path p = dir / "root" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    if (mtime) fs::last_write_time(p, *mtime);
  }

  // Chunks SITE/ID/STAMP-NNN-K for the kinds given (sequences from 1).
  static void put_chunks(const std::string& site, int id, const char* stamp, const std::string& kinds,
                         std::optional<fs::file_time_type> mtime = std::nullopt, int first_seq = 1) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const int seq = first_seq + static_cast<int>(i);
      std::string bytes = seq == 1 ? "AR2V0006.001" : fmt::format("chunk {} of {}/{};", seq, site, id);
      put(fmt::format("live/{}/{}/{}", site, id, chunk_name(stamp, seq, kinds[i])), bytes, mtime);
    }
  }

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("tessor-nexrad-acq-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string day = "arch/2024/05/20/KTLX/";
    for (const char* name : {"KTLX20240520_200012_V06", "KTLX20240520_000000_V06.gz", "KTLX20240520_235959_V06",
                             "KTLX20240520_200012_V05", "KTLX20240520_200012_V06_MDM", "ktlx20240520_200013_V06",
                             "KFWS20240520_200014_V06", "KTLX20240520_200015_V06_P007"}) {
      put(day + name, std::string(name) + " bytes");
    }
    put("arch/2024/05/21/KTLX/KTLX20240521_000000_V06", "next day");
    put("arch/2024/05/19/KTLX/KTLX20240519_235959_V06", "day before");
    put("arch/dl/obj5", "12345");
    put("arch/dl/empty", "");
    put("arch/dl/other5", "abcde");
    put("arch/dl/old", "stale cache is replaced");

    put_chunks("KDIR", 5, "20240601-120000", "SIE", std::nullopt, 2);  // newer group, starts at 2
    put_chunks("KDIR", 5, "20240601-110000", "SIE");
    put("live/KDIR/5/20240601-100000-001-X", "not a chunk key");
    put("live/KDIR/notanid/20240601-100000-001-S", "ignored directory");
    put("live/KDIR/4294967296/20240601-100000-001-S", "id past 32 bits");
    put("live/KDIR/loose-object", "objects beside the directories are ignored");
    put("live/KEMP/9/README", "no chunks here");
    put_chunks("KTWO", 3, "20240601-120000", "S", std::nullopt, 2);
    // Ids 0, 1, 2, 998, 999 with 1 the newest: walking back from 1 meets
    // 0, 999, 998 and 2 in that order.
    put_chunks("KWLK", 1, "20240601-120000", "SE");
    put_chunks("KWLK", 0, "20240601-115500", "SE");
    put_chunks("KWLK", 999, "20240601-115000", "SE");
    put_chunks("KWLK", 998, "20240601-114500", "SE");
    put_chunks("KWLK", 2, "20240601-114000", "SE");
    // The same, but 999 is not older than 0: the walk stops there.
    put_chunks("KWLS", 1, "20240601-120000", "SE");
    put_chunks("KWLS", 0, "20240601-115500", "SE");
    put_chunks("KWLS", 999, "20240601-115800", "SE");
    put_chunks("KWLS", 998, "20240601-114500", "SE");
    // Runs (1, 3), (7, 8), (10, 10): 8 is the newest.
    for (int id : {1, 2, 3, 7, 10}) put_chunks("KRUN", id, id == 3 ? "20240601-115000" : "20240601-110000", "SE");
    put_chunks("KRUN", 8, "20240601-120000", "SE");
    // Two run ends with one start time: the lower run's is kept.
    put_chunks("KTIE", 1, "20240601-120000", "SE");
    put_chunks("KTIE", 5, "20240601-120000", "SIE");
    // Nine runs.
    for (int id = 1; id <= 17; id += 2) put_chunks("KNIN", id, "20240601-120000", "SE");
    // A volume whose newest chunk is two hours older than the store's clock.
    put_chunks("KOLD", 4, "20240601-100000", "SIE", fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Assemblies.
    put_chunks("KASM", 1, "20240601-120000", "S" + std::string(18, 'I') + "E");
    put_chunks("KBAD", 1, "20240601-120000", "S" + std::string(38, 'I') + "E");
    put_chunks("KPAR", 1, "20240601-120000", "SIIIIII");
    put("live/KSHO/1/20240601-120000-001-S", "AR2V000");
    put("live/KSHO/1/20240601-120000-002-E", "");
    put("live/KHDR/1/20240601-120000-001-S", "AR2V00X6.001");
    put("live/KHDR/1/20240601-120000-002-E", "tail");
    server = std::make_unique<net_testing::HttpsServer>(dir / "root", dir / "work");
  }

  static void TearDownTestSuite() {
    server.reset();
    fs::remove_all(dir);
  }

  static ObjectStoreClient client(const std::string& faults = "") {
    net::AgentConfig c;
    c.ca_file = server->ca_file().string();
    return ObjectStoreClient{
        std::make_shared<const net::Agent>(c),
        net::endpoints::object_store_from(server->origin() + (faults.empty() ? "" : "/fault/" + faults))};
  }

  static std::size_t request_count() { return server->requests().size(); }
  // The directory listings (prefix=SITE%2FID%2F) made since `from`, as ids.
  static std::vector<std::string> listed_ids(std::size_t from, const std::string& site) {
    std::vector<std::string> out;
    const auto all = server->requests();
    const std::string mark = "prefix=" + site + "%2F";
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto p = all[i].find(mark);
      if (p == std::string::npos) continue;
      const auto rest = all[i].substr(p + mark.size());
      const auto end = rest.find("%2F");
      const std::string id = rest.substr(0, end == std::string::npos ? 0 : end);
      if (!id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        out.push_back(id);
    }
    return out;
  }

  test_support::TempDir cache{"sk-nexrad-cache"};
};

TEST_F(Acquisition, ArchiveListingKeepsTheSitesVolumesInTheWindowInOrder) {
  // Two objects per page, so the roster is gathered over pages and days.
  auto listing = list_archive_volumes(client("page-2+date-1717243800"), "arch", "KTLX", at("2024-05-20T00:00:00Z"),
                                      at("2024-05-21T00:00:00Z"));
  ASSERT_TRUE(listing) << listing.error().text;
  std::vector<std::string> keys;
  for (const auto& v : listing->volumes) keys.push_back(std::string(object_file_name(v.object.key)));
  EXPECT_EQ(keys, (std::vector<std::string>{"KTLX20240520_000000_V06.gz", "KTLX20240520_200012_V05",
                                            "KTLX20240520_200012_V06", "KTLX20240520_235959_V06",
                                            "KTLX20240521_000000_V06"}));
  EXPECT_TRUE(listing->volumes[0].gzipped);
  EXPECT_EQ(listing->volumes[0].format, "V06");
  EXPECT_EQ(listing->volumes[4].object.size, 8u);
  EXPECT_EQ(format_utc_time(*listing->server_date), "2024-06-01T12:10:00Z");
  // One second inside each end.
  listing = list_archive_volumes(client(), "arch", "KTLX", at("2024-05-20T00:00:01Z"), at("2024-05-20T23:59:58Z"));
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->volumes.size(), 2u);
  // A window of one instant.
  listing = list_archive_volumes(client(), "arch", "KTLX", at("2024-05-20T20:00:12Z"), at("2024-05-20T20:00:12Z"));
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->volumes.size(), 2u);
}

TEST_F(Acquisition, ArchiveListingRefusals) {
  const std::size_t before = request_count();
  auto r = list_archive_volumes(client(), "arch", "KTLX", at("2024-05-20T00:00:01Z"), at("2024-05-20T00:00:00Z"));
  EXPECT_EQ(r.error().text, "time window ends before it starts: 2024-05-20T00:00:01Z .. 2024-05-20T00:00:00Z");
  r = list_archive_volumes(client(), "arch", "KTLX", at("2024-01-01T00:00:00Z"), at("2025-05-14T00:00:00Z"));
  EXPECT_EQ(r.error().text, "time window touches 500 UTC days; at most 401 are listed");
  EXPECT_EQ(request_count(), before);
  r = list_archive_volumes(client("status-403"), "unidata-nexrad-level2", "KTLX", at("2024-05-20T00:00:00Z"),
                           at("2024-05-20T00:00:00Z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Network);
  EXPECT_NE(r.error().text.find("Try --bucket noaa-nexrad-level2"), std::string::npos) << r.error().text;
}

using test_support::files_below;

// Every refused download leaves nothing at the cache path and no temporary
// file beside it.
TEST_F(Acquisition, DownloadRefusalsWriteNothing) {
  struct Case {
    std::string faults;
    net::ListedObject object;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"wrong-length", {"dl/obj5", 5, "t"}, "downloaded byte count mismatch for dl/obj5: expected 5, got 6"},
      {"", {"dl/obj5", 9, "t"}, "downloaded byte count mismatch for dl/obj5: expected 9, got 5"},
      {"object-status-403", {"dl/obj5", 5, "t"}, "http status: 403"},
      {"", {"dl/missing", 5, "t"}, "http status: 404"},
      {"body-size-67108865", {"dl/obj5", 0, "t"}, "the response body is larger than request limit: 67108864"},
      {"", {"dl/../x", 5, "t"}, "S3 key \"dl/../x\" does not name a file under the cache directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults + " " + c.object.key);
    auto got = download_archive_object(client(c.faults), "arch", cache.path(), c.object, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text.rfind(c.text, 0), 0u) << got.error().text;
    EXPECT_EQ(files_below(cache.path()), std::vector<std::string>{}) << "something was written";
  }
  // A body cut short by the peer: the HTTPS client's error, nothing written.
  auto cut = download_archive_object(client("cut-body"), "arch", cache.path(), {"dl/obj5", 5, "t"}, true);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::Network);
  EXPECT_EQ(files_below(cache.path()), std::vector<std::string>{});
}

// A downloaded object that cannot be stored in the cache fails with the
// system's message alone, and nothing is left at the cache path.
TEST_F(Acquisition, CacheWriteFailuresGiveTheSystemsMessage) {
  const net::ListedObject obj5{"dl/obj5", 5, "t"};
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // given the cache root
    int code;
  };
  const Case cases[] = {
      {"a file where the nexrad folder goes", [](const fs::path& root) { std::ofstream(root / "nexrad") << "x"; },
       ENOTDIR},
      {"a folder where the cache file goes",
       [](const fs::path& root) { fs::create_directories(root / "nexrad/arch/dl/obj5/inside"); }, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempDir root("sk-nexrad-store");
    c.plant(root.path());
    for (bool reuse : {true, false}) {
      auto got = download_archive_object(client(), "arch", root.path(), obj5, reuse);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, ErrorKind::Io);
      EXPECT_EQ(got.error().text, base::fs::os_error_text(c.code));
    }
  }
}

TEST_F(Acquisition, CacheHitsAreDecidedByLengthAlone) {
  const net::ListedObject obj5{"dl/obj5", 5, "t"};
  const fs::path path = cache / "nexrad/arch/dl/obj5";
  auto first = download_archive_object(client(), "arch", cache.path(), obj5, true);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first->cache_hit);
  EXPECT_EQ(first->cache_path, path);
  EXPECT_EQ(test_support::read_text(path), "12345");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->bytes.data()), first->bytes.size()), "12345");
  // Same length, other bytes: trusted, and reported as what was read.
  cache.write("nexrad/arch/dl/obj5", "ABCDE");
  auto hit = download_archive_object(client("object-status-500"), "arch", cache.path(), obj5, true);
  ASSERT_TRUE(hit) << hit.error().text;
  EXPECT_TRUE(hit->cache_hit);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hit->bytes.data()), hit->bytes.size()), "ABCDE");
  // Without reuse the object is downloaded and the file rewritten.
  auto again = download_archive_object(client(), "arch", cache.path(), obj5, false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cache_hit);
  EXPECT_EQ(test_support::read_text(path), "12345");
  // Another length is downloaded again and replaced.
  cache.write("nexrad/arch/dl/old", "x");
  auto stale = download_archive_object(client(), "arch", cache.path(), {"dl/old", 23, "t"}, true);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->cache_hit);
  EXPECT_EQ(test_support::read_text(cache / "nexrad/arch/dl/old"), "stale cache is replaced");
  // A listed 0 is no length to hold a body to: any body within the ceiling
  // is taken and cached, and a cache file of another length than 0 is
  // downloaded again.
  auto any = download_archive_object(client(), "arch", cache.path(), {"dl/obj5", 0, "t"}, true);
  ASSERT_TRUE(any) << any.error().text;
  EXPECT_FALSE(any->cache_hit);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(any->bytes.data()), any->bytes.size()), "12345");
  EXPECT_EQ(test_support::read_text(path), "12345");
  any = download_archive_object(client(), "arch", cache.path(), {"dl/obj5", 0, "t"}, true);
  ASSERT_TRUE(any) << any.error().text;
  EXPECT_FALSE(any->cache_hit);
  // A listed 0 and an empty body; then the empty cache file is a hit.
  auto empty = download_archive_object(client(), "arch", cache.path(), {"dl/empty", 0, "t"}, true);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(empty->cache_hit);
  EXPECT_TRUE(fs::exists(cache / "nexrad/arch/dl/empty"));
  empty = download_archive_object(client("object-status-500"), "arch", cache.path(), {"dl/empty", 0, "t"}, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->cache_hit);
  EXPECT_TRUE(empty->bytes.empty());
}

// The cache's folders are walked from the cache root one name at a time
// without following a link: a symbolic link planted at any level of
// CACHE/nexrad/BUCKET/KEY never takes a download's bytes elsewhere, and a
// file behind one is never read as a cached object.
TEST_F(Acquisition, CacheFoldersAreNeverReachedThroughALink) {
  const net::ListedObject obj5{"dl/obj5", 5, "t"};
  const test_support::TempDir outside("sk-nexrad-outside");
  struct Case {
    const char* linked;  // below the cache root
    const char* shown;
  };
  const std::vector<Case> cases{
      {"nexrad/arch/dl", "nexrad/arch/dl"},
      {"nexrad/arch", "nexrad/arch"},
      {"nexrad", "nexrad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    fs::remove_all(cache / "nexrad");
    for (const auto& e : fs::directory_iterator(outside.path())) fs::remove_all(e.path());
    const fs::path link = cache / c.linked;
    fs::create_directories(link.parent_path());
    fs::create_symlink(outside.path(), link);
    const std::string refusal = (cache / c.shown).string() + " is a symbolic link, and no folder below " +
                                cache.path().string() + " is reached through one";
    for (bool reuse : {true, false}) {
      auto got = download_archive_object(client(), "arch", cache.path(), obj5, reuse);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, refusal);
      EXPECT_EQ(files_below(outside.path()), std::vector<std::string>{}) << "written through the link";
    }
    // A file of the listed length behind the link is not a cache hit.
    const fs::path behind = outside.path() / (std::string(c.linked) == "nexrad/arch/dl" ? "obj5"
                                              : std::string(c.linked) == "nexrad/arch"  ? "dl/obj5"
                                                                                        : "arch/dl/obj5");
    fs::create_directories(behind.parent_path());
    std::ofstream(behind, std::ios::binary) << "ABCDE";
    auto hit = download_archive_object(client("object-status-500"), "arch", cache.path(), obj5, true);
    ASSERT_FALSE(hit);
    EXPECT_EQ(hit.error().text, refusal);
  }
  // The cache root itself may be a link: it is the caller's to choose.
  fs::remove_all(cache / "nexrad");
  const fs::path root_link = outside.path() / "cache-link";
  fs::create_symlink(cache.path(), root_link);
  auto through_root = download_archive_object(client(), "arch", root_link, obj5, true);
  ASSERT_TRUE(through_root) << through_root.error().text;
  EXPECT_EQ(test_support::read_text(cache / "nexrad/arch/dl/obj5"), "12345");
}

// A link planted at the cache entry itself, to an outside file of the
// listed length, is a miss: the object is downloaded and replaces the link,
// and the outside file is neither served nor changed.
TEST_F(Acquisition, ALinkPlantedAtACacheEntryIsAMissAndIsReplaced) {
  const net::ListedObject obj5{"dl/obj5", 5, "t"};
  const test_support::TempDir outside("sk-nexrad-entry-outside");
  fs::remove_all(cache / "nexrad");
  std::ofstream(outside / "planted", std::ios::binary) << "ABCDE";
  const fs::path entry = cache / "nexrad/arch/dl/obj5";
  fs::create_directories(entry.parent_path());
  fs::create_symlink(outside / "planted", entry);
  auto got = download_archive_object(client(), "arch", cache.path(), obj5, true);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_FALSE(got->cache_hit);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->bytes.data()), got->bytes.size()), "12345");
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_EQ(test_support::read_text(entry), "12345");
  EXPECT_EQ(test_support::read_text(outside / "planted"), "ABCDE");
}

TEST_F(Acquisition, PublishedCopies) {
  const fs::path source = cache.write("src", "volume bytes");
  const fs::path out = cache / "out/deeper";
  auto p = join_object_key_path(source, out, "2024/05/20/KTLX/KTLX20240520_200012_V06");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(*p, out / "KTLX20240520_200012_V06");
  EXPECT_EQ(test_support::read_text(*p), "volume bytes");
  // The published file is a copy of its own: editing it in place leaves the
  // source as it was.
  EXPECT_FALSE(fs::equivalent(source, *p));
  std::fstream(*p, std::ios::in | std::ios::out | std::ios::binary) << "EDITED";
  EXPECT_EQ(test_support::read_text(source), "volume bytes");
  cache.write("src", "replaced");
  EXPECT_TRUE(join_object_key_path(source, out, "KTLX20240520_200012_V06"));  // a key without "/"
  EXPECT_EQ(test_support::read_text(*p), "replaced");
  for (const char* key : {"a/b/", "a/..", "a/.", "a/x:y", "a\\b"}) {
    SCOPED_TRACE(key);
    auto r = join_object_key_path(source, out, key);
    ASSERT_FALSE(r);
    const std::string name(object_file_name(key));
    EXPECT_EQ(r.error().text, "S3 key " + base::debug_quote(key) + " names " + base::debug_quote(name) +
                                  " as its object file name, which is not a file directly inside the requested "
                                  "output directory (" +
                                  out.string() +
                                  "); a published volume is the listed object under the name the listing gave it, "
                                  "and nowhere else");
  }
}

// A published volume whose source cannot be read fails with the file
// system's error alone, and nothing is published.
TEST_F(Acquisition, UnreadablePublishedSourcesGiveTheSystemsError) {
  const fs::path file = cache.write("a-file", "x");
  fs::create_directories(cache / "a-folder");
  const fs::path out = cache / "published";
  const struct {
    fs::path source;
    int code;
  } cases[] = {
      {cache / "absent", ENOENT},
      {cache / "a-folder", EISDIR},
      {file / "below", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto r = join_object_key_path(c.source, out, "2024/05/20/KTLX/k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
    EXPECT_EQ(r.error().text, base::fs::os_error_text(c.code));
    EXPECT_FALSE(fs::exists(out / "k"));
  }
}

// A published volume that cannot be written fails with the file system's
// error alone, whichever step of the publication it is.
TEST_F(Acquisition, UnwritablePublishedDestinationsGiveTheSystemsError) {
  const fs::path source = cache.write("src", "volume bytes");
  const fs::path file = cache.write("a-file", "x");
  fs::create_directories(cache / "taken/k");
  const struct {
    fs::path out;
    int code;
  } cases[] = {
      {file / "out", ENOTDIR},    // its folder cannot be made
      {cache / "taken", EISDIR},  // a folder holds the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out.string());
    auto r = join_object_key_path(source, c.out, "2024/05/20/KTLX/k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
    EXPECT_EQ(r.error().text, base::fs::os_error_text(c.code));
  }
  EXPECT_TRUE(fs::is_directory(cache / "taken/k"));
}

TEST_F(Acquisition, VolumeIdsAndDirectories) {
  auto ids = list_live_volume_ids(client("date-1717243800"), "live", "KDIR");
  ASSERT_TRUE(ids) << ids.error().text;
  EXPECT_EQ(ids->ids, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(format_utc_time(*ids->server_date), "2024-06-01T12:10:00Z");
  // The newer group fails validation; the older one is the directory's volume.
  auto dir5 = list_volume_directory(client(), "live", "KDIR", 5);
  ASSERT_TRUE(dir5);
  ASSERT_EQ(dir5->volumes.size(), 1u);
  EXPECT_EQ(format_utc_time(dir5->volumes[0].volume_time), "2024-06-01T11:00:00Z");
  EXPECT_TRUE(dir5->volumes[0].complete);
  EXPECT_EQ(dir5->rejections,
            (std::vector<std::string>{
                "volume 5 at 2024-06-01T12:00:00Z (3 chunks listed): the volume's first listed chunk is sequence 2 "
                "(KDIR/5/20240601-120000-002-S), not 1; the sequence-1 chunk carries the Archive-II volume header, "
                "so an assembly that starts here would have its first LDM record read as that header. The chunk has "
                "most likely expired out of the bucket's ~48 h retention"}));
  auto v = resolve_live_volume(client(), "live", "KDIR", 5);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->chunks.size(), 3u);
  EXPECT_EQ(resolve_live_volume(client(), "live", "KEMP", 9).error().text,
            "s3://live/KEMP/9/ holds no real-time chunks for KEMP");
  EXPECT_EQ(resolve_live_volume(client(), "live", "KTWO", 3).error().text,
            "s3://live/KTWO/3/ holds no volume this client can assemble: volume 3 at 2024-06-01T12:00:00Z (1 chunks "
            "listed): the volume's first listed chunk is sequence 2 (KTWO/3/20240601-120000-002-S), not 1; the "
            "sequence-1 chunk carries the Archive-II volume header, so an assembly that starts here would have its "
            "first LDM record read as that header. The chunk has most likely expired out of the bucket's ~48 h "
            "retention");
  EXPECT_EQ(resolve_live_volume(client("status-403"), "live", "KDIR", 5).error().kind, ErrorKind::Network);
}

TEST_F(Acquisition, WalkBackOverWrappedIds) {
  const std::vector<std::uint32_t> ids{0, 1, 2, 998, 999};
  auto anchor = resolve_live_volume(client(), "live", "KWLK", 1);
  ASSERT_TRUE(anchor);
  std::size_t from = request_count();
  auto older = walk_older_live_volumes(client(), "live", "KWLK", ids, *anchor, 10);
  ASSERT_TRUE(older) << older.error().text;
  EXPECT_EQ(listed_ids(from, "KWLK"), (std::vector<std::string>{"0", "999", "998", "2"}));
  ASSERT_EQ(older->size(), 4u);
  EXPECT_EQ((*older)[3].volume_id, 2u);
  // max bounds the walk.
  from = request_count();
  older = walk_older_live_volumes(client(), "live", "KWLK", ids, *anchor, 2);
  EXPECT_EQ(older->size(), 2u);
  EXPECT_EQ(listed_ids(from, "KWLK"), (std::vector<std::string>{"0", "999"}));
  // A volume that is not older ends the walk and is dropped.
  auto anchor_s = resolve_live_volume(client(), "live", "KWLS", 1);
  older = walk_older_live_volumes(client(), "live", "KWLS", ids, *anchor_s, 10);
  ASSERT_EQ(older->size(), 1u);
  EXPECT_EQ((*older)[0].volume_id, 0u);
  // No request for max 0 or an anchor id missing from the ids.
  from = request_count();
  EXPECT_TRUE(walk_older_live_volumes(client(), "live", "KWLK", ids, *anchor, 0)->empty());
  const std::vector<std::uint32_t> without{0, 2};
  EXPECT_TRUE(walk_older_live_volumes(client(), "live", "KWLK", without, *anchor, 5)->empty());
  EXPECT_EQ(request_count(), from);
  // A directory that cannot be resolved fails the walk.
  const std::vector<std::uint32_t> with_empty{1, 3};
  auto failed = walk_older_live_volumes(client(), "live", "KWLK", with_empty, *anchor, 5);
  EXPECT_EQ(failed.error().text, "s3://live/KWLK/3/ holds no real-time chunks for KWLK");
}

TEST_F(Acquisition, DiscoveryProbesRunEnds) {
  std::size_t from = request_count();
  auto d = discover_live_volumes(client(), "live", "KRUN", std::nullopt);
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->probed_volume_ids, (std::vector<std::uint32_t>{3, 8, 10}));
  EXPECT_EQ(listed_ids(from, "KRUN"), (std::vector<std::string>{"3", "8", "10"}));
  EXPECT_EQ(d->volume_id_runs, (std::vector<IdRun>{{1, 3}, {7, 8}, {10, 10}}));
  EXPECT_EQ(d->retained_volume_ids.size(), 6u);
  EXPECT_EQ(d->volume.volume_id, 8u);
  auto tie = discover_live_volumes(client(), "live", "KTIE", std::nullopt);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->volume.volume_id, 1u);
  // Nine runs are refused before any probe.
  from = request_count();
  auto nine = discover_live_volumes(client(), "live", "KNIN", std::nullopt);
  EXPECT_EQ(nine.error().text,
            "s3://live/KNIN/ holds 9 retained volume ids in 9 disjoint runs; the live volume is the end of one of "
            "them and probing more than 8 is a listing storm rather than discovery. Pass --volume-id to name the "
            "volume");
  EXPECT_EQ(request_count() - from, 1u);
  // A named directory is probed alone.
  auto named = discover_live_volumes(client(), "live", "KRUN", 3u);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->probed_volume_ids, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(discover_live_volumes(client(), "live", "KNONE", std::nullopt).error().text,
            "s3://live/KNONE/ holds no real-time volume directories. Either KNONE is not publishing to the chunk "
            "feed or the site id is not one this feed carries");
  EXPECT_EQ(discover_live_volumes(client(), "live", "KEMP", std::nullopt).error().text,
            "no volume-id run end under s3://live/KEMP/ held a volume this client can assemble (1 probed): "
            "s3://live/KEMP/9/ holds no real-time chunks for KEMP");
}

TEST_F(Acquisition, DiscoveryAgeTest) {
  auto old = discover_live_volumes(client(), "live", "KOLD", std::nullopt);
  ASSERT_FALSE(old);
  // The chunks were written two hours before the run; the store's Date
  // header and Last-Modified are whole seconds taken at different moments,
  // so the age is 7200 s give or take the rounding of each.
  const std::string lead = "the newest real-time chunk discovery could find for KOLD is ";
  ASSERT_EQ(old.error().text.rfind(lead, 0), 0u) << old.error().text;
  const long age = std::strtol(old.error().text.c_str() + lead.size(), nullptr, 10);
  EXPECT_GE(age, 7190) << old.error().text;
  EXPECT_LE(age, 7260) << old.error().text;
  EXPECT_NE(old.error().text.find(" s old (KOLD/4/20240601-100000-003-E), past the 1800 s ceiling. Either the site "
                                  "stopped publishing, or its retained id space has no gap for discovery to find the "
                                  "counter's end in -- both of which make 'newest' a guess. Pass --volume-id to name "
                                  "the volume, or use the archive route"),
            std::string::npos)
      << old.error().text;
  // Named, without the store's clock, or with a store clock behind the
  // chunks (a negative age), the volume passes.
  EXPECT_TRUE(discover_live_volumes(client("date-1717243800"), "live", "KOLD", std::nullopt));
  EXPECT_TRUE(discover_live_volumes(client(), "live", "KOLD", 4u));
  auto undated = discover_live_volumes(client("no-date"), "live", "KOLD", std::nullopt);
  ASSERT_TRUE(undated);
  EXPECT_FALSE(undated->observed_at);
}

std::string text_of(const fs::path& p) { return test_support::read_text(p); }

TEST_F(Acquisition, AssemblyIsTheSameOnOneWorkerAndOnEight) {
  auto v = resolve_live_volume(client(), "live", "KASM", 1);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->chunks.size(), 20u);
  // Worker 0 of 8 takes positions 0, 8, 16; worker 7 takes 7 and 15.
  ChunkDownloadJob job{v->chunks, client(), "live", cache / "w", 0, 8, true};
  std::vector<std::size_t> taken;
  for (const auto& o : chunk_download_worker(job)) taken.push_back(o.index);
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 8, 16}));
  job.first = 7;
  taken.clear();
  for (const auto& o : chunk_download_worker(job)) taken.push_back(o.index);
  EXPECT_EQ(taken, (std::vector<std::size_t>{7, 15}));

  auto eight = assemble_live_volume(client(), "live", cache / "a", std::nullopt, *v, true);
  auto one = assemble_live_volume(client(), "live", cache / "b", cache / "out", *v, true, 1);
  ASSERT_TRUE(eight) << eight.error().text;
  ASSERT_TRUE(one) << one.error().text;
  EXPECT_EQ(eight->filename, "KASM20240601_120000_V06");
  EXPECT_EQ(eight->cache_path, cache / "a/nexrad/live/KASM/1/KASM20240601_120000_V06");
  EXPECT_EQ(eight->path, eight->cache_path);
  EXPECT_EQ(one->path, cache / "out/KASM20240601_120000_V06");
  const std::string joined = text_of(eight->cache_path);
  EXPECT_EQ(joined, text_of(one->cache_path));
  EXPECT_EQ(joined, text_of(one->path));
  std::string expected;
  for (const auto& c : v->chunks) expected += text_of(dir / "root/live" / c.object.key);
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(eight->sha256, one->sha256);
  EXPECT_EQ(eight->sha256, base::sha256::hex(expected));
  EXPECT_EQ(eight->bytes, expected.size());
  EXPECT_EQ(eight->chunk_cache_hits, 0u);
  // Again from the cache, then without it (the volume is still written).
  auto cached = assemble_live_volume(client("object-status-500"), "live", cache / "a", std::nullopt, *v, true);
  ASSERT_TRUE(cached) << cached.error().text;
  EXPECT_EQ(cached->chunk_cache_hits, 20u);
  fs::remove(eight->cache_path);
  auto fresh = assemble_live_volume(client(), "live", cache / "a", std::nullopt, *v, false);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->chunk_cache_hits, 0u);
  EXPECT_EQ(text_of(fresh->cache_path), expected);
  // Without the cache nothing is read from it, but every chunk is still
  // stored there with the volume, and the published file is a copy of that
  // volume's cache entry under its own name (never a second name for it).
  auto bare = assemble_live_volume(client(), "live", cache / "c", cache / "pub", *v, false);
  ASSERT_TRUE(bare) << bare.error().text;
  std::vector<std::string> stored{"nexrad/live/KASM/1/KASM20240601_120000_V06"};
  for (const auto& c : v->chunks) stored.push_back("nexrad/live/" + c.object.key);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(files_below(cache / "c"), stored);
  for (const auto& c : v->chunks)
    EXPECT_EQ(text_of(cache / "c/nexrad/live" / c.object.key), text_of(dir / "root/live" / c.object.key));
  EXPECT_EQ(files_below(cache / "pub"), std::vector<std::string>{"KASM20240601_120000_V06"});
  EXPECT_EQ(text_of(bare->path), expected);
  EXPECT_FALSE(fs::equivalent(bare->path, bare->cache_path));
  EXPECT_EQ(text_of(bare->cache_path), expected);
  EXPECT_EQ(bare->sha256, eight->sha256);
  // A cache already holding every chunk is still not read without use_cache:
  // a server that fails every object fails the assembly. With the cache, the
  // chunks stored above make the same server's failures harmless.
  auto uncached = assemble_live_volume(client("object-status-500"), "live", cache / "c", std::nullopt, *v, false);
  ASSERT_FALSE(uncached);
  EXPECT_TRUE(uncached.error().text.starts_with("20 of 20 chunk downloads failed")) << uncached.error().text;
  auto reused = assemble_live_volume(client("object-status-500"), "live", cache / "c", std::nullopt, *v, true);
  ASSERT_TRUE(reused) << reused.error().text;
  EXPECT_EQ(reused->chunk_cache_hits, 20u);
  EXPECT_EQ(text_of(reused->cache_path), expected);
}

// The assembled volume that cannot be stored in the cache fails as the
// store does: "i/o error: " and the system's message.
TEST_F(Acquisition, AssembledVolumeStoreFailureIsTheStoresText) {
  auto v = resolve_live_volume(client(), "live", "KASM", 1);
  ASSERT_TRUE(v);
  const fs::path root = cache / "store-failure";
  fs::create_directories(root / "nexrad/live/KASM/1/KASM20240601_120000_V06/inside");
  auto r = assemble_live_volume(client(), "live", root, std::nullopt, *v, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().text, "i/o error: " + base::fs::os_error_text(EISDIR));
}

TEST_F(Acquisition, AssemblyRefusals) {
  // One chunk of 40 gone after the listing.
  auto bad = resolve_live_volume(client(), "live", "KBAD", 1);
  ASSERT_TRUE(bad);
  fs::remove(dir / "root/live/KBAD/1/20240601-120000-017-I");
  auto r = assemble_live_volume(client(), "live", cache.path(), std::nullopt, *bad, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "1 of 40 chunk downloads failed, so the assembly would have a hole in it: "
            "KBAD/1/20240601-120000-017-I: http status: 404");
  // Nothing of the volume is left behind, not even its temporary file; the
  // chunks that did arrive stay in the cache.
  for (const std::string& f : files_below(cache / "nexrad/live/KBAD/1"))
    EXPECT_EQ(f.find("KBAD20240601_120000_V06"), std::string::npos) << f;
  // Too short, and not a volume header.
  auto shortv = resolve_live_volume(client(), "live", "KSHO", 1);
  ASSERT_TRUE(shortv);
  EXPECT_EQ(assemble_live_volume(client(), "live", cache.path(), std::nullopt, *shortv, true).error().text,
            "the assembled volume is 7 bytes, too short to carry the 8-byte Archive-II version header");
  auto header = resolve_live_volume(client(), "live", "KHDR", 1);
  ASSERT_TRUE(header);
  EXPECT_EQ(assemble_live_volume(client(), "live", cache.path(), std::nullopt, *header, true).error().text,
            "the assembled volume opens \"AR2V00X6\", not AR2V followed by four digits; the sequence-1 chunk did not "
            "carry an Archive-II volume header and the assembly is not a Level-II volume");
  // A partial volume gets its _P name.
  auto partial = resolve_live_volume(client(), "live", "KPAR", 1);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->complete);
  auto p = assemble_live_volume(client(), "live", cache.path(), std::nullopt, *partial, true);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->filename, "KPAR20240601_120000_V06_P007");
  // Nothing to assemble.
  LiveVolume none = *partial;
  none.chunks.clear();
  EXPECT_EQ(assemble_live_volume(client(), "live", cache.path(), std::nullopt, none, true).error().text,
            "KPAR volume 1 at 2024-06-01T12:00:00Z has no validated chunks to assemble");
}

}  // namespace
