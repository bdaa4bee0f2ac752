// The object-store client: query and key encodings; listings against the S3
// stand-in over TLS (paging, hostile pages, and the same prefixes through
// botocore's paginator); downloads into the cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "json/writer.hpp"
#include "net_testing/https_server.hpp"
#include "sk_sat/s3/client.hpp"
#include "test_support/expected.hpp"
#include "test_support/files.hpp"

using namespace sk_sat;
using test_support::FailedWithText;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// The stand-in over a temporary root; buckets are its folders.
struct Standin {
  test_support::TempDir dir{"sk-sat-s3"};
  std::unique_ptr<net_testing::HttpsServer> server;
  Standin() = default;
  void start() { server = std::make_unique<net_testing::HttpsServer>(dir / "root", dir / "work"); }
  void put(const std::string& rel, const std::string& bytes) const {
    const auto p = dir / ("root/" + rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  [[nodiscard]] net::Agent agent() const {
    net::AgentConfig c;
    c.ca_file = server->ca_file().string();
    return net::Agent(c);
  }
  [[nodiscard]] net::endpoints::ObjectStore store(const std::string& faults = "") const {
    return net::endpoints::object_store_from(server->origin() + (faults.empty() ? "" : "/fault/" + faults));
  }
};

// The object the cache tests fetch, as the stand-in serves it.
const S3Object kCachedObject{"ABI/2026/obj.nc", "t", 10};
void serve_cached_object(Standin& s) {
  s.put("bkt/ABI/2026/obj.nc", "0123456789");
  s.start();
}

}  // namespace

TEST(S3Text, Encodings) {
  EXPECT_EQ(percent_encode_query("a b/c~d"), "a%20b%2Fc~d");
  EXPECT_EQ(percent_encode_query("\xc3\xa9+="), "%C3%A9%2B%3D");
  EXPECT_EQ(percent_encode_query("ABI-L2-CODC/2026/216/18/OR_ABI-L2-CODC-M6_G19_"),
            "ABI-L2-CODC%2F2026%2F216%2F18%2FOR_ABI-L2-CODC-M6_G19_");
  EXPECT_EQ(percent_encode_key("ABI-L2-CODC/2026/OR_x.nc"), "ABI-L2-CODC/2026/OR_x.nc");
  EXPECT_EQ(percent_encode_key("a b/c+d?e#f"), "a%20b/c%2Bd%3Fe%23f");
  auto store = net::endpoints::object_store_from(std::nullopt);
  EXPECT_EQ(goes_object_url("noaa-goes19", "A/B C.nc", store), "https://noaa-goes19.s3.amazonaws.com/A/B%20C.nc");
}

TEST(S3Cache, Paths) {
  const fs::path root = "cache";
  EXPECT_EQ(*goes_cache_path(root, "b", "ABI/2026//x.nc/"), fs::path("cache/satellite/b/ABI/2026/x.nc"));
  // With no root: the place below any root, which the download walks.
  EXPECT_EQ(*goes_cache_path({}, "b", "ABI/2026//x.nc/"), fs::path("satellite/b/ABI/2026/x.nc"));
  EXPECT_EQ(root / *goes_cache_path({}, "b", "ABI/x.nc"), *goes_cache_path(root, "b", "ABI/x.nc"));
  for (const std::string& key : std::vector<std::string>{"/abs", "a/../b", "..", "a/./b", std::string("a\0b", 3)}) {
    EXPECT_THAT(goes_cache_path(root, "b", key), FailedWithText(HasSubstr("would leave the bucket folder"))) << key;
  }
}

// 2,500 objects in three pages; the same prefix through botocore.
TEST(S3Listing, PagesAndBotocore) {
  Standin s;
  for (int i = 0; i < 2500; ++i)
    s.put("bkt/p/obj" + std::to_string(10000 + i), std::string(static_cast<std::size_t>(i % 7), 'x'));
  for (const std::string& key : std::vector<std::string>{"p/a&b<c>\"d'e", "p/sp ace+plus", "p/\xc3\xbc"})
    s.put("bkt/" + key, "12345");
  s.start();
  ASSERT_TRUE(s.server->running());
  const auto agent = s.agent();
  auto r = list_s3_objects(agent, "bkt", "p/", s.store());
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->size(), 2503U);
  const auto log = s.server->requests();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0], "/bkt?list-type=2&prefix=p%2F&max-keys=1000 -");
  EXPECT_TRUE(log[1].starts_with("/bkt?list-type=2&prefix=p%2F&max-keys=1000&continuation-token=")) << log[1];
  EXPECT_TRUE(log[2].starts_with("/bkt?list-type=2&prefix=p%2F&max-keys=1000&continuation-token=")) << log[2];

  json::Writer w;
  w.begin_object();
  w.key("objects");
  w.begin_array();
  for (const auto& o : *r) {
    w.begin_array();
    w.string(o.key);
    w.u64(o.size);
    w.string(o.last_modified);
    w.end_array();
  }
  w.end_array();
  w.key("prefixes");
  w.begin_array();
  w.end_array();
  w.end_object();
  test_support::write_text(s.dir / "ours.json", w.take());
  const auto py = test_support::run_command("/usr/bin/python3 " +
                                            test_support::source_path("libs/net/tests/botocore_list.py").string() +
                                            " " + s.server->origin() + " " + s.server->ca_file().string() +
                                            " bkt p/ '' " + (s.dir / "ours.json").string() + " 2>&1");
  EXPECT_EQ(py.out, "SAME 2503 0\n");

  // An empty prefix listing is no error.
  auto none = list_s3_objects(agent, "bkt", "nothing/", s.store());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Every page is read by the strict ListObjectsV2 reader: a body that is not
// a whole, self-consistent listing of the request ends the listing with the
// reader's refusal, never as a roster of fewer (or no) objects. A failure of
// the HTTPS client keeps the client's own text.
TEST(S3Listing, HostilePagesAreRefused) {
  Standin s;
  for (int i = 0; i < 14; ++i)
    s.put("bkt/p/k" + std::to_string(10 + i), std::string(static_cast<std::size_t>(i + 1), 'x'));
  // Pages served as they stand: a page cut inside a key after almost
  // 10 MB, and the hostile pages kept with the shared inputs (symbolic
  // links to them, when they are there).
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\"" +
                           std::string(net::kS3Namespace) + "\"><Name>bkt</Name><Prefix>p/</Prefix><Contents><Key>p/";
  s.put("unclosed.xml", head + std::string(10000000 - head.size(), 'k'));
  // Beside the checkout, or where the shared inputs are kept on this machine.
  fs::path fuzz = test_support::source_path("../shared/fuzz");
  if (!fs::exists(fuzz)) fuzz = "/work/shared/fuzz";
  const bool have_fuzz =
      fs::exists(fuzz / "s3_listing_850k_attributes.xml.gz") && fs::exists(fuzz / "2026-12-29/s3_attr_9mb_name.xml.gz");
  if (have_fuzz) {
    fs::create_symlink(fuzz / "s3_listing_850k_attributes.xml.gz", s.dir / "root/attributes.xml.gz");
    fs::create_symlink(fuzz / "2026-12-29/s3_attr_9mb_name.xml.gz", s.dir / "root/name.xml.gz");
  }
  s.start();
  const auto agent = s.agent();
  const std::string long_name =
      "S3 listing for \"p/\": unexpected attribute \"" + std::string(256, 'n') + "\u2026\" on";
  struct Case {
    std::string faults;
    std::string refusal;  // the start of the message
  };
  std::vector<Case> cases{
      {"bad-gateway", "S3 did not return well-formed XML for bkt/p/: </body> closes an element that was never opened"},
      {"error-doc", "S3 did not return a ListObjectsV2 listing for bkt/p/ (code \"SlowDown\""},
      {"truncated-xml", "S3 did not return well-formed XML for bkt/p/: the document ends inside "},
      {"listing-file-unclosed.xml",
       "S3 did not return well-formed XML for bkt/p/: the document ends inside an unterminated <Key> element, inside "
       "an unterminated <Contents> element, inside an unterminated <ListBucketResult> element. 10000000 bytes"},
      {"page-7+drop-token", "S3 listing for \"p/\" says it is truncated but carries no usable NextContinuationToken"},
      {"bad-sizes", "S3 listing entry \"p/k11\" declares an unparseable <Size>: InvalidDigit"},
      {"blank-keys", "S3 listing for \"p/\" has a <Contents> entry with no <Key>"},
      {"keycount", "S3 listing for \"p/\" declares KeyCount 15 and carries 14 parseable objects"},
      {"page-5+repeat-token", "S3 listing did not advance: page 2 was fetched with continuation token \""},
      {"page-3+loop-token", "S3 listing looped: page 3 handed back continuation token \""},
      {"status-500", "http status: 500"},
      {"oversize-page", "the response body is larger than request limit: 10485760"},
  };
  if (have_fuzz) {
    cases.push_back(
        {"listing-file-attributes.xml.gz", "S3 listing for \"p/\": unexpected attribute \"a0\" on <ListBucketResult>"});
    cases.push_back({"listing-file-name.xml.gz", long_name});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    auto r = list_s3_objects(agent, "bkt", "p/", s.store(c.faults));
    ASSERT_FALSE(r) << r->size() << " objects listed";
    EXPECT_TRUE(r.error().text.starts_with(c.refusal)) << r.error().text.substr(0, 600);
    EXPECT_LT(r.error().text.size(), 2000u);
  }
  // The same store without a fault lists all fourteen, sizes as listed.
  auto whole = list_s3_objects(agent, "bkt", "p/", s.store("page-7"));
  ASSERT_TRUE(whole) << whole.error().text;
  ASSERT_EQ(whole->size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ((*whole)[i].size, i + 1) << i;
  if (!have_fuzz) GTEST_SKIP() << "the hostile listings of " << fuzz << " are not there";
}

// A store that never ends a listing, handing a fresh continuation token
// with every page: the listing is refused once it holds its bound of keys,
// dates and tokens, or has fetched its bound of pages. The stand-in ends
// each such listing itself past a ceiling of 72 MiB handed out, so a client
// without bounds of its own ends too, holding all of it.
TEST(S3Listing, AnEndlessListingIsRefusedAtItsBounds) {
  Standin s;
  s.put("bkt/p/k", "x");
  s.start();
  const auto agent = s.agent();
  struct Case {
    const char* faults;
    ListingBounds bounds;
    std::string refusal;
  };
  const std::string held = "S3 listing for \"p/\" holds more than ";
  const std::vector<Case> cases{
      {"endless-keys", {}, held + "67108864 bytes of keys, dates, rolled-up prefixes and continuation tokens at page "},
      {"endless-tokens",
       {.max_roster_bytes = 1 << 20},
       held + "1048576 bytes of keys, dates, rolled-up prefixes and continuation tokens"},
      {"endless-tokens", {.max_pages = 5}, "S3 listing ran past 5 pages and is still truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    auto r = list_s3_objects(agent, "bkt", "p/", s.store(c.faults), c.bounds);
    ASSERT_FALSE(r) << r->size() << " objects listed";
    EXPECT_TRUE(r.error().text.starts_with(c.refusal)) << r.error().text;
  }
}

TEST(S3Download, CacheHitsMismatchesAndRefusals) {
  Standin s;
  s.put("bkt/d/obj.nc", "0123456789");
  s.put("bkt/d/sp ace+plus.nc", "abc");
  s.start();
  const auto agent = s.agent();
  const fs::path cache = s.dir / "cache";
  const S3Object obj{"d/obj.nc", "t", 10};
  const fs::path at = cache / "satellite/bkt/d/obj.nc";

  auto first = download_goes_object(agent, "bkt", cache, obj, true, s.store());
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first->cache_hit);
  EXPECT_EQ(first->path, at);
  EXPECT_EQ(test_support::read_text(at), "0123456789");
  const auto requests = s.server->requests().size();

  auto hit = download_goes_object(agent, "bkt", cache, obj, true, s.store());
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->cache_hit);
  EXPECT_EQ(s.server->requests().size(), requests);

  // One byte short in the cache: fetched again and replaced.
  test_support::write_text(at, "012345678");
  auto again = download_goes_object(agent, "bkt", cache, obj, true, s.store());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cache_hit);
  EXPECT_EQ(test_support::read_text(at), "0123456789");
  // Without the cache a good file is fetched again.
  auto forced = download_goes_object(agent, "bkt", cache, obj, false, s.store());
  ASSERT_TRUE(forced);
  EXPECT_FALSE(forced->cache_hit);
  EXPECT_EQ(s.server->requests().size(), requests + 2);

  // A body one byte short of the listing leaves the cache untouched.
  test_support::write_text(at, "old");
  EXPECT_THAT(download_goes_object(agent, "bkt", cache, obj, false, s.store("short-body")),
              FailedWithText("downloaded byte count mismatch for d/obj.nc: expected 10, got 9"));
  EXPECT_EQ(test_support::read_text(at), "old");
  // Size 0 accepts any body; an empty cached file is a hit for it.
  auto zero = download_goes_object(agent, "bkt", cache, S3Object{"d/obj.nc", "", 0}, false, s.store());
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->size, 0U);
  test_support::write_text(at, "");
  auto empty_hit = download_goes_object(agent, "bkt", cache, S3Object{"d/obj.nc", "", 0}, true, s.store());
  ASSERT_TRUE(empty_hit);
  EXPECT_TRUE(empty_hit->cache_hit);

  // Keys are percent-encoded per segment in the request.
  auto spaced = download_goes_object(agent, "bkt", cache, S3Object{"d/sp ace+plus.nc", "", 3}, true, s.store());
  ASSERT_TRUE(spaced) << spaced.error().text;
  EXPECT_EQ(test_support::read_text(cache / "satellite/bkt/d/sp ace+plus.nc"), "abc");
  EXPECT_EQ(s.server->requests().back(), "/bkt/d/sp%20ace%2Bplus.nc -");

  const auto before = s.server->requests().size();
  EXPECT_THAT(download_goes_object(agent, "bkt", cache, S3Object{"d/../../escape", "", 1}, true, s.store()),
              FailedWithText("object key \"d/../../escape\" would leave the bucket folder of the cache"));
  EXPECT_EQ(s.server->requests().size(), before);
  EXPECT_FALSE(fs::exists(cache / "satellite/escape"));
  EXPECT_THAT(download_goes_object(agent, "bkt", cache, S3Object{"d/none.nc", "", 4}, true, s.store()),
              FailedWithText("http status: 404"));
  EXPECT_THAT(download_goes_object(agent, "bkt", cache, obj, false, s.store("object-status-500")),
              FailedWithText("http status: 500"));
}

// The cache's folders are reached from the cache root one name at a time
// and never through a link: a link planted at any level of
// CACHE/satellite/BUCKET/KEY neither takes a download elsewhere nor passes a
// file behind it off as a cache hit. The cache root itself may be a link.
TEST(S3Download, CacheFoldersAreNeverReachedThroughALink) {
  Standin s;
  s.put("bkt/ABI/2026/obj.nc", "0123456789");
  s.start();
  const auto agent = s.agent();
  const S3Object obj{"ABI/2026/obj.nc", "t", 10};
  for (const std::string level : {"satellite", "satellite/bkt", "satellite/bkt/ABI", "satellite/bkt/ABI/2026"}) {
    for (bool use_cache : {true, false}) {
      SCOPED_TRACE(level + (use_cache ? "" : ", cache not used"));
      const test_support::TempDir cache("sk-sat-cache"), outside("sk-sat-cache-outside");
      fs::create_directories((cache.path() / level).parent_path());
      fs::create_directory_symlink(outside.path(), cache.path() / level);
      const fs::path behind = outside.path() / fs::relative("satellite/bkt/ABI/2026/obj.nc", level);
      fs::create_directories(behind.parent_path());
      test_support::write_text(behind, "xxxxxxxxxx");
      const std::string refusal = (cache.path() / level).string() + " is a symbolic link, and no folder below " +
                                  cache.path().string() + " is reached through one";
      const auto requests = s.server->requests().size();
      auto got = download_goes_object(agent, "bkt", cache.path(), obj, use_cache, s.store());
      ASSERT_FALSE(got) << "cache hit " << got->cache_hit;
      EXPECT_EQ(got.error().text, use_cache ? refusal : "i/o error: " + refusal);
      EXPECT_EQ(test_support::read_text(behind), "xxxxxxxxxx") << "written through the link";
      EXPECT_EQ(s.server->requests().size(), requests + (use_cache ? 0u : 1u));
    }
  }
  const test_support::TempDir real("sk-sat-cache-real");
  const fs::path root_link = s.dir / "cache-link";
  fs::create_directory_symlink(real.path(), root_link);
  auto fetched = download_goes_object(agent, "bkt", root_link, obj, true, s.store());
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(test_support::read_text(real / "satellite/bkt/ABI/2026/obj.nc"), "0123456789");
  auto hit = download_goes_object(agent, "bkt", root_link, obj, true, s.store());
  ASSERT_TRUE(hit) << hit.error().text;
  EXPECT_TRUE(hit->cache_hit);
}

// A cache write that fails gives "i/o error: " and the system's message.
TEST(S3Download, ACacheWriteFailureGivesTheSystemsMessage) {
  Standin s;
  serve_cached_object(s);
  const test_support::TempDir cache("sk-sat-cache-file");
  test_support::write_text(cache / "satellite/bkt/ABI", "a file where a folder goes");
  auto got = download_goes_object(s.agent(), "bkt", cache.path(), kCachedObject, false, s.store());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "i/o error: " + base::fs::os_error_text(ENOTDIR));
}

// A link planted at the cache entry itself, to an outside file of the
// object's length or to a target whose name has that length, is a miss: the
// object is downloaded and replaces the link, and the outside file is kept.
TEST(S3Download, ALinkPlantedAtTheEntryIsAMissAndIsReplaced) {
  Standin s;
  serve_cached_object(s);
  const auto agent = s.agent();
  const test_support::TempDir cache("sk-sat-entry-link"), outside("sk-sat-entry-link-outside");
  const fs::path entry = cache.path() / "satellite/bkt/ABI/2026/obj.nc";
  test_support::write_text(outside / "xxxxxxxxxx", "xxxxxxxxxx");
  for (const fs::path& target : {outside / "xxxxxxxxxx", fs::path("xxxxxxxxxx")}) {
    SCOPED_TRACE(target.string());
    fs::create_directories(entry.parent_path());
    fs::remove(entry);
    fs::create_symlink(target, entry);
    const auto requests = s.server->requests().size();
    auto got = download_goes_object(agent, "bkt", cache.path(), kCachedObject, true, s.store());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_FALSE(got->cache_hit);
    EXPECT_EQ(s.server->requests().size(), requests + 1);
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(test_support::read_text(entry), "0123456789");
    EXPECT_EQ(test_support::read_text(outside / "xxxxxxxxxx"), "xxxxxxxxxx");
  }
}
