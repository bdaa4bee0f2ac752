// The MRMS archive's pure parts: key segments, day prefixes, object names,
// the order of listed objects, the nearest choice and cache paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk_obs/mrms/archive.hpp"
#include "sk_obs/mrms/fetch.hpp"
#include "sk_obs/mrms/options.hpp"

namespace m = sk_obs::mrms;

namespace {

// Checks the steps that lead from a time window to a cached file, without network or downloads:
// names are checked, the window becomes day prefixes, listed object names give valid times,
// objects are sorted and the nearest is chosen, and a key becomes a path below the cache root.
// Order matters in one place, as the nearest choice settles ties by position and so relies on the
// sorted list. Times are written as text and parsed without a check, so they have to be valid.
sk_obs::Instant at(const char* text) { return *sk_obs::parse_utc_time(text); }

}  // namespace

TEST(MrmsArchive, KeySegments) {
  const std::string tail =
      " may carry only letters, digits, '_', '.' and '-'; it is concatenated into an archive "
      "prefix and a cache path";
  // An empty second text means the value is accepted. Three dots pass, since only "." and ".." are
  // refused as names. In the message a newline is escaped, while a letter outside ASCII is refused
  // but shown as it is.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"CONUS", ""},
      {"MergedReflectivityQCComposite_00.50", ""},
      {"...", ""},
      {"", "--region may not be empty"},
      {"CONUS/x", "--region \"CONUS/x\"" + tail},
      {"CON US", "--region \"CON US\"" + tail},
      {"\xC3\xA9", "--region \"\xC3\xA9\"" + tail},
      {"a\nb", "--region \"a\\nb\"" + tail},
      {".", "--region \".\" is not a name"},
      {"..", "--region \"..\" is not a name"},
  };
  for (const auto& [value, text] : cases) {
    auto r = m::check_key_segment(value, "--region");
    EXPECT_EQ(r ? "" : r.error().text, text) << value;
  }
  m::MrmsOptions o;
  o.product = "..";
  EXPECT_EQ(m::mrms_product(o).error().text, "--product \"..\" is not a name");
  // Lower-casing does not help here, because the underscore remains. The message quotes the name
  // as given, not the lowered form.
  o.bucket = "Bad_Bucket";
  EXPECT_EQ(m::mrms_bucket(o).error().text, "malformed S3 bucket name \"Bad_Bucket\"");
  o.bucket = "../../etc";
  EXPECT_FALSE(m::mrms_bucket(o));
  EXPECT_EQ(m::mrms_bucket({}).value(), "noaa-mrms-pds");
  // Bucket names are taken as every tool takes them: trimmed, lower-cased,
  // then checked.
  const std::pair<const char*, const char*> accepted[] = {
      {"NOAA-MRMS-PDS", "noaa-mrms-pds"}, {" My.Bucket-1 ", "my.bucket-1"}, {"noaa-mrms-pds", "noaa-mrms-pds"}};
  // A refusal turns into the word "refused", so it shows up as a plain mismatch and value() is not
  // called on an error.
  for (auto [given, taken] : accepted) {
    o.bucket = given;
    EXPECT_EQ(m::mrms_bucket(o).value_or("refused"), taken) << given;
  }
  // Trimmed and lowered this is "ab", shorter than the three characters an S3 bucket name needs;
  // the message still shows the blanks and capitals as given.
  o.bucket = " AB ";
  EXPECT_EQ(m::mrms_bucket(o).error().text, "malformed S3 bucket name \" AB \"");
}

TEST(MrmsArchive, WindowDaysAndPrefixes) {
  // The window is four minutes long but crosses midnight, so the count follows calendar days
  // touched, not time elapsed.
  auto two = m::window_days(at("2024-05-01T23:58:00"), at("2024-05-02T00:02:00"));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(m::mrms_day_prefix("CONUS", "P", two[0]), "CONUS/P/20240501/");
  EXPECT_EQ(m::mrms_day_prefix("CONUS", "P", two[1]), "CONUS/P/20240502/");
  EXPECT_EQ(m::window_days(at("2024-05-01T00:00:00"), at("2024-05-01T23:59:59")).size(), 1u);
  // The year is padded to four digits, so 812 becomes 0812 and the day part keeps its eight
  // digits.
  EXPECT_EQ(m::mrms_day_prefix("R", "P", {812, 3, 9}), "R/P/08120309/");
  // Every day of the window is listed, however many.
  EXPECT_EQ(m::window_days(at("2024-01-01T00:00:00"), at("2025-02-04T00:00:00")).size(), 401u);
  // Both end days count: from 2020-01-01 to 2024-01-01 is 1461 days, 141 more lead to 2024-05-21,
  // and the first day itself makes 1603.
  const auto long_window = m::window_days(at("2020-01-01T00:00:00"), at("2024-05-21T01:00:00"));
  ASSERT_EQ(long_window.size(), 1603u);
  EXPECT_EQ(m::mrms_day_prefix("R", "P", long_window.back()), "R/P/20240521/");
  EXPECT_EQ(sk_obs::window_day_count(at("2020-01-01T00:00:00"), at("2024-05-21T01:00:00")), 1603);
  m::MrmsOptions o;
  auto w = m::build_archive_window(o, "bkt", at("2024-05-01T23:58:00"), at("2024-05-02T00:02:00"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->start, "2024-05-01T23:58:00");
  EXPECT_EQ(w->day_prefixes, (std::vector<std::string>{"CONUS/MergedReflectivityQCComposite_00.50/20240501/",
                                                       "CONUS/MergedReflectivityQCComposite_00.50/20240502/"}));
  // Region and product are both bad here, and the answer names the region, so that one is checked
  // first.
  o.region = "";
  o.product = "..";
  EXPECT_EQ(m::build_archive_window(o, "bkt", at("2024-05-01T00:00:00"), at("2024-05-01T00:00:00")).error().text,
            "--region may not be empty");
}

TEST(MrmsArchive, ObjectNames) {
  const std::string p = "MergedReflectivityQCComposite_00.50";
  struct Case {
    std::string name;
    std::optional<std::string> valid;
    bool gzipped = false;
  };
  // The name has to match from end to end: the asked product, eight date digits, a hyphen, six
  // time digits, then .grib2 or .grib2.gz in lower case. Digits alone are not enough, as 31
  // February and hour 24 are refused too.
  const std::vector<Case> cases{
      {"MRMS_" + p + "_20240501-120038.grib2.gz", "2024-05-01T12:00:38", true},
      {"MRMS_" + p + "_20240501-120038.grib2", "2024-05-01T12:00:38", false},
      {"MRMS_" + p + "_20240501-120038.grib2.gz.tmp", std::nullopt},
      {"MRMS_" + p + "_20240501-120038.grib2.bz2", std::nullopt},
      {"MRMS_" + p + "_20240501-120038.GRIB2", std::nullopt},
      {"MRMS_" + p + "_2024051-120038.grib2", std::nullopt},
      {"MRMS_" + p + "_20240501-12003.grib2", std::nullopt},
      {"MRMS_" + p + "_20240501120038.grib2", std::nullopt},
      {"MRMS_" + p + "_20240231-120038.grib2", std::nullopt},
      {"MRMS_" + p + "_20240501-240000.grib2", std::nullopt},
      {"MRMS_" + p + "_20240501-120038", std::nullopt},
      {"MRMS_ReflectivityAtLowestAltitude_00.50_20240501-120038.grib2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = m::parse_mrms_valid_time(c.name, p);
    ASSERT_EQ(r.has_value(), c.valid.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(sk_obs::format_utc_naive(r->valid_time), *c.valid);
      EXPECT_EQ(r->gzipped, c.gzipped);
    }
  }
  EXPECT_EQ(m::key_file_name("a/b/c.grib2"), "c.grib2");
  EXPECT_EQ(m::key_file_name("c.grib2"), "c.grib2");
  // A key that ends in a slash has no file name, and the result is empty, not the last folder.
  EXPECT_EQ(m::key_file_name("a/b/"), "");
}

TEST(MrmsArchive, OrderAndNearest) {
  const auto obj = [](const char* key, const char* t) { return m::ListedMrmsObject{key, "lm", 1, at(t), true}; };
  // The list starts out of order in time and in key, so the sort has to use both: time first, then
  // the key among equal times.
  std::vector<m::ListedMrmsObject> v{obj("b", "2024-05-01T12:02:00"), obj("z", "2024-05-01T11:58:00"),
                                     obj("a", "2024-05-01T12:02:00"), obj("ab", "2024-05-01T11:58:00")};
  std::stable_sort(v.begin(), v.end(), m::compare_listed_objects);
  EXPECT_EQ(v[0].key, "ab");
  EXPECT_EQ(v[1].key, "z");
  EXPECT_EQ(v[2].key, "a");
  EXPECT_EQ(v[3].key, "b");
  // Equally far before and after: the earlier (first listed) wins.
  EXPECT_EQ(m::nearest_object(v, at("2024-05-01T12:00:00")), 0u);
  // 12:01 is three minutes after the first pair and one minute before the second, so the choice is
  // index 2, the first of the two objects at 12:02.
  EXPECT_EQ(m::nearest_object(v, at("2024-05-01T12:01:00")), 2u);
  EXPECT_EQ(m::nearest_object({}, at("2024-05-01T12:01:00")), std::nullopt);
}

TEST(MrmsArchive, CachePaths) {
  auto p = m::mrms_object_cache_path(".sk-obs-cache", "bkt", "CONUS/P/20240501/x.grib2.gz");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->string(), ".sk-obs-cache/mrms/bkt/CONUS/P/20240501/x.grib2.gz");
  // Empty segments and "." are dropped, so differently written keys can share one cache path.
  EXPECT_EQ(m::mrms_object_cache_path("c", "bkt", "a//./b")->string(), "c/mrms/bkt/a/b");
  const std::string tail =
      "; a key is localized one segment at a time, so a key whose segments walk back out would "
      "put bucket bytes somewhere this client never offered to manage";
  // Backslashes and a drive prefix are refused along with "..", although on a POSIX system they
  // would be ordinary characters in a file name.
  for (const char* key : {"a/../../x", "..", "a/b\\..\\c", "C:/x"}) {
    auto r = m::mrms_object_cache_path("c", "bkt", key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().text, std::string("archive key ") + key +
                                  " does not name a file under the cache directory for s3://bkt/ (c/mrms/bkt)" + tail);
  }
  m::MrmsOptions o;
  EXPECT_EQ(m::cache_root(o), ".sk-obs-cache");
  // An output folder that does not exist leaves the default cache in place; /tmp exists, so the
  // cache goes below it.
  o.out = "/nonexistent/dir";
  EXPECT_EQ(m::cache_root(o), ".sk-obs-cache");
  o.out = "/tmp";
  EXPECT_EQ(m::cache_root(o), "/tmp/.cache");
  // The output folder is still set, so this shows that an explicit cache wins, and that it is used
  // as given, with nothing appended.
  o.cache = "rel/cache";
  EXPECT_EQ(m::cache_root(o), "rel/cache");
}
