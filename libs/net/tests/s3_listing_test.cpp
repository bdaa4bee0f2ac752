// Listings walked against the S3 stand-in: paging, the server date, every
// fault switch, and the comparisons with botocore's paginator and with
// urllib's query encoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "net/s3.hpp"
#include "standin_fixture.hpp"

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    ::pclose(f);
  }
  return out;
}

using net_test::Standin;

net::ListingRequest request(std::string prefix = "p/") {
  return {"bkt", std::move(prefix), std::nullopt, std::nullopt};
}

}  // namespace

TEST(S3Listing, WalksEveryPageAndKeepsTheFirstServerDate) {
  Standin s("pages");
  ASSERT_TRUE(s.server->running());
  net::Agent agent(s.config());
  auto r = net::list_bucket_objects(agent, request(), s.store("page-2+date-1700000000"));
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->objects.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r->objects[i].key, "p/day/obj" + std::to_string(i + 1));
    EXPECT_EQ(r->objects[i].size, static_cast<std::uint64_t>(i + 1));
    EXPECT_TRUE(r->objects[i].last_modified.ends_with("Z"));
  }
  ASSERT_TRUE(r->server_date);
  EXPECT_EQ(r->server_date->unix_s, 1700000000);
  // Three pages, the query as documented.
  const auto log = s.server->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "/fault/page-2+date-1700000000/bkt?list-type=2&prefix=p%2F&max-keys=1000 -");
  EXPECT_TRUE(
      log[1].starts_with("/fault/page-2+date-1700000000/bkt?list-type=2&prefix=p%2F&max-keys=1000"
                         "&continuation-token="));
  auto undated = net::list_bucket_objects(agent, request(), s.store("no-date"));
  ASSERT_TRUE(undated);
  EXPECT_FALSE(undated->server_date);
  // A delimiter rolls up the directories; the empty prefix lists everything.
  auto rolled = net::list_s3_prefix(agent, "bkt", "", "/", s.store());
  ASSERT_TRUE(rolled) << rolled.error().text;
  EXPECT_TRUE(rolled->objects.empty());
  EXPECT_EQ(rolled->prefixes, (std::vector<std::string>{"p/", "q/"}));
  // The page cap: three pages are needed.
  auto capped = request();
  capped.max_pages = 2;
  auto refused = net::list_bucket_objects(agent, capped, s.store("page-2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "S3 listing ran past 2 pages and is still truncated; refusing rather than paginating without end");
  capped.max_pages = 3;
  EXPECT_TRUE(net::list_bucket_objects(agent, capped, s.store("page-2")));
}

// What the roster holds is bounded as well as the pages: past the bound the
// listing is refused, with the page that took it there.
TEST(S3Listing, TheRosterHoldsABoundedNumberOfBytes) {
  Standin s("roster");
  ASSERT_TRUE(s.server->running());
  net::Agent agent(s.config());
  // Five objects of 10-byte keys and 24-byte dates, two to a page.
  const std::uint64_t object = sizeof(net::ListedObject) + 10 + 24;
  auto bounded = request();
  bounded.max_roster_bytes = 4 * object;
  auto refused = net::list_bucket_objects(agent, bounded, s.store("page-2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::ListingErrorKind::InvalidData);
  EXPECT_EQ(refused.error().text,
            "S3 listing for \"p/\" holds more than " + std::to_string(4 * object) +
                " bytes of keys, dates, rolled-up prefixes and continuation tokens at page 2 (4 objects so far); "
                "refusing rather than holding a roster without bound");
  // Room for all five objects and the tokens: the listing completes.
  bounded.max_roster_bytes = 5 * object + 2 * (sizeof(std::string) + 64);
  auto whole = net::list_bucket_objects(agent, bounded, s.store("page-2"));
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->objects.size(), 5u);
}

TEST(S3Listing, FaultsEndTheListingWithTheirTexts) {
  Standin s("faults");
  ASSERT_TRUE(s.server->running());
  net::Agent agent(s.config());
  using K = net::ListingErrorKind;
  struct Case {
    const char* faults;
    K kind;
    std::string prefix_of_text;
  };
  const std::vector<Case> cases{
      {"page-2+repeat-token", K::InvalidData,
       "S3 listing did not advance: page 2 was fetched with continuation token \""},
      {"page-1+loop-token", K::InvalidData, "S3 listing looped: page 3 handed back continuation token \""},
      {"status-500", K::Status, "s3://bkt/ answered HTTP 500 to a ListObjectsV2 for \"p/\""},
      {"status-404", K::Status, "s3://bkt/ answered HTTP 404 to a ListObjectsV2 for \"p/\""},
      {"status-403", K::Status,
       "s3://bkt/ answered HTTP 403 to an anonymous ListObjectsV2 for \"p/\". The bucket is not granting s3:ListBucket "
       "without credentials, so no window or retry will change the answer; supply credentials out of band."},
      {"oversize-page", K::Transport, "the response body is larger than request limit: 10485760"},
      {"keycount", K::InvalidData, "S3 listing for \"p/\" declares KeyCount 6 and carries 5 parseable objects"},
      {"bad-namespace", K::InvalidData,
       "S3 listing for \"p/\": attribute \"xmlns\" on <ListBucketResult> declares \"http://example.org/other/\";"},
      {"no-namespace", K::InvalidData, "S3 listing for \"p/\": <ListBucketResult> declares no \"xmlns\" attribute;"},
      {"error-doc", K::InvalidData,
       "S3 did not return a ListObjectsV2 listing for bkt/p/ (code \"SlowDown\", message \"Please reduce your request "
       "rate.\")"},
      {"truncated-xml", K::InvalidData, "S3 did not return well-formed XML for bkt/p/: the document ends inside "},
      {"redirect-11", K::Transport, "too many redirects"},
      {"cut-body", K::Transport, "io: "},
      {"oversize-head", K::Transport, "response header is too big: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    auto r = net::list_bucket_objects(agent, request(), s.store(c.faults));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_TRUE(r.error().text.starts_with(c.prefix_of_text)) << r.error().text;
  }
  // The access refusal names the other bucket when advice is given.
  auto advised = request();
  advised.advice = net::AccessAdvice{"bkt", "archive-of-record"};
  auto r = net::list_bucket_objects(agent, advised, s.store("status-403"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 403);
  EXPECT_EQ(r.error().text,
            "s3://bkt/ answered HTTP 403 to an anonymous ListObjectsV2 for \"p/\". The bucket is not granting "
            "s3:ListBucket without credentials, so no site, window or retry will change the answer. Try --bucket "
            "archive-of-record, or supply credentials out of band. (On 2026-07-30 archive-of-record refused anonymous "
            "list *and* get, and bkt served both, which is why the default is what it is.)");
  advised.bucket = "mirror";
  EXPECT_TRUE(net::list_bucket_objects(agent, advised, s.store("status-401"))
                  .error()
                  .text.find("Try --bucket bkt, or supply") != std::string::npos);
  // gzip-encoded pages and a chain of ten redirects are followed.
  for (const char* ok : {"gzip+page-3", "redirect-10"}) {
    auto fine = net::list_bucket_objects(agent, request(), s.store(ok));
    ASSERT_TRUE(fine) << ok << ": " << fine.error().text;
    EXPECT_EQ(fine->objects.size(), 5u);
  }
}

// The same buckets listed by botocore's ListObjectsV2 paginator (unsigned,
// endpoint_url at the stand-in): keys, sizes and LastModified agree.
TEST(S3Listing, AgreesWithBotocore) {
  Standin s("botocore");
  const std::vector<std::string> keys{"p/a b.txt", "p/a&b<c>\"d'e", "p/\xC3\xBCn\xC3\xAF/\xC3\xA7.dat",
                                      "p/x+y%z=1", "p/deep/er/f",   "p/~tilde",
                                      "p/z/last"};
  for (std::size_t i = 0; i < keys.size(); ++i) s.put("mix/" + keys[i], std::string(i * 37 + 1, 'k'));
  for (int i = 0; i < 40; ++i)
    s.put("mix/p/many/m" + std::to_string(1000 + i), std::string(static_cast<std::size_t>(i), 'm'));
  ASSERT_TRUE(s.server->running());
  net::Agent agent(s.config());
  for (const char* delimiter : {"", "/"}) {
    SCOPED_TRACE(delimiter);
    const std::string faults = "page-7";
    auto r = net::list_s3_prefix(
        agent, "mix", "p/", *delimiter ? std::optional<std::string_view>(delimiter) : std::nullopt, s.store(faults));
    ASSERT_TRUE(r) << r.error().text;
    json::Writer w;
    w.begin_object();
    w.key("objects");
    w.begin_array();
    for (const auto& o : r->objects) {
      w.begin_array();
      w.string(o.key);
      w.u64(o.size);
      w.string(o.last_modified);
      w.end_array();
    }
    w.end_array();
    w.key("prefixes");
    w.begin_array();
    for (const auto& p : r->prefixes) w.string(p);
    w.end_array();
    w.end_object();
    const auto ours = s.dir / (std::string("ours") + (*delimiter ? "-d" : "") + ".json");
    std::ofstream(ours, std::ios::binary) << w.take();
    const std::string cmd = "/usr/bin/python3 " + std::string(tessor_source_dir) + "/libs/net/tests/botocore_list.py " +
                            s.server->origin() + "/fault/" + faults + " " + s.server->ca_file().string() + " mix p/ '" +
                            delimiter + "' " + ours.string() + " 2>&1";
    EXPECT_EQ(run(cmd), "SAME " + std::to_string(r->objects.size()) + " " + std::to_string(r->prefixes.size()) + "\n");
  }
}

TEST(S3Listing, QueryEncodingAgreesWithUrllib) {
  const std::vector<std::string> values{"",
                                        "CONUS/MergedReflectivityQCComposite_00.50/20240501/",
                                        "a b+c&d=e?f#g%h",
                                        "-._~!*'();:@$,[]",
                                        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\xA7",
                                        std::string("\x00\x01\x7f\xff", 4),
                                        "MjphZnRlcjpwL2RheS9vYmoy=="};
  const auto dir = fs::temp_directory_path() / ("tessor-s3-quote-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string hex_lines, expected;
  for (const auto& v : values) {
    for (unsigned char c : v) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", c);
      hex_lines += buf;
    }
    hex_lines += "\n";
    expected += net::encode_query_value(v) + "\n";
  }
  std::ofstream(dir / "values.hex") << hex_lines;
  const std::string got =
      run("/usr/bin/python3 -c \"import sys,urllib.parse\n"
          "for l in open(sys.argv[1]): print(urllib.parse.quote(bytes.fromhex(l.strip()), "
          "safe='-._~'))\" " +
          (dir / "values.hex").string());
  fs::remove_all(dir);
  EXPECT_EQ(got, expected);
}
