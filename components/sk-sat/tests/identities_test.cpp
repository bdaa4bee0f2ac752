// Satellites, sectors, products, buckets, key prefixes and the granule
// file-name grammar; day-of-year time fields against Python's strptime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk_sat/goes/identities.hpp"
#include "test_support/expected.hpp"
#include "test_support/files.hpp"

using namespace sk_sat;
using test_support::FailedWithText;
using test_support::HoldsValue;

namespace {

// The parse result is dereferenced unchecked, so pass only literals that are valid RFC 3339 times.
Instant at(std::string_view text) { return *base::time::parse_rfc3339(text); }

}  // namespace

TEST(GoesIdentities, SatellitesAndDefaultBuckets) {
  struct Case {
    std::string id;
    std::string code;
    std::string bucket;  // "" when the default bucket refuses it
  };
  // The code and the bucket are read by different rules. Parsing rewrites "goes-16" to "G16" but
  // leaves "G-16" and "NOAA-GOES18" as they stand, while the bucket lookup still finds a number in
  // both. "G20" and "g15" do get a code and are refused only by the bucket.
  const std::vector<Case> cases{
      {" goes-19 ", "G19", "noaa-goes19"},
      {"GOES19", "G19", "noaa-goes19"},
      {"g19", "G19", "noaa-goes19"},
      {"G16", "G16", "noaa-goes16"},
      {"G20", "G20", ""},
      {"", "", ""},
      {"G-16", "G-16", "noaa-goes16"},
      {"goes-16", "G16", "noaa-goes16"},
      {"g15", "G15", ""},
      {"NOAA-GOES18", "NOAA-GOES18", "noaa-goes18"},
      {"noaagoes17", "NOAAGOES17", "noaa-goes17"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_goes_satellite(c.id).code(), c.code) << c.id;
    // The lookup gets the raw id, not the parsed code, so it has to cope with case, blanks and
    // hyphens itself.
    auto b = default_goes_bucket(c.id);
    if (c.bucket.empty()) {
      EXPECT_THAT(b, FailedWithText("unsupported GOES satellite: " + c.id));
    } else {
      EXPECT_THAT(b, HoldsValue(c.bucket)) << c.id;
    }
  }
  // A code does not imply a number: "G20" parses to the code "G20" yet its number stays empty.
  EXPECT_EQ(parse_goes_satellite("GOES-18").number(), 18u);
  EXPECT_FALSE(parse_goes_satellite("G20").number());
  // A blank bucket option is an error in its own right and does not fall back to the default, even
  // though G19 has one.
  EXPECT_THAT(resolve_goes_bucket(std::string("   "), "G19"), FailedWithText("--bucket is empty"));
  // A named bucket is trimmed and wins outright. The satellite is not held to the supported list
  // here, since g15 alone would be refused.
  EXPECT_THAT(resolve_goes_bucket(std::string(" mine "), "g15"), HoldsValue(std::string("mine")));
  // The two spaces before g15 are deliberate: one belongs to the message, the other to the id,
  // which is echoed untrimmed.
  EXPECT_THAT(resolve_goes_bucket(std::nullopt, " g15"), FailedWithText("unsupported GOES satellite:  g15"));
}

TEST(GoesIdentities, SectorAndProductOptions) {
  struct Sector {
    std::string token;
    std::optional<AbiSector> sector;
  };
  // Case, outer blanks and the separator inside "full-disk" do not matter, but this is no general
  // stripping of hyphens: "mesoscale 2" is accepted while "meso-1" is not.
  for (const auto& c : std::vector<Sector>{{"Full Disk", AbiSector::FullDisk},
                                           {"full-disk", AbiSector::FullDisk},
                                           {" FD ", AbiSector::FullDisk},
                                           {"f", AbiSector::FullDisk},
                                           {"Continental US", AbiSector::Conus},
                                           {"mesoscale 2", AbiSector::Meso2},
                                           {"meso-1", std::nullopt},
                                           {"M3", std::nullopt},
                                           {"", std::nullopt}}) {
    EXPECT_EQ(parse_abi_sector(c.token), c.sector) << c.token;
  }
  EXPECT_THAT(require_sector_option(std::nullopt), FailedWithText("--sector is required (C, F, M1, M2)"));
  // The refusal quotes the option with its blanks, so the user sees exactly what was passed.
  EXPECT_THAT(require_sector_option(std::string(" meso-1 ")),
              FailedWithText("unknown ABI sector \" meso-1 \"; expected C, F, M1, M2"));

  using P = CloudProduct;
  // Items are trimmed and matched without regard to case, the empty item between the two commas is
  // skipped, and the second "cod" is dropped. The result keeps the order of first mention.
  EXPECT_THAT(parse_products_option(std::string("COD, cps,,ACTP,cod")),
              HoldsValue(std::vector<P>{P::Cod, P::Cps, P::Actp}));
  // Duplicates are found after names are resolved: "Cloud Top Pressure" and "pressure" are both
  // Ctp, so three items give two products.
  EXPECT_THAT(parse_products_option(std::string("Cloud Top Pressure,pressure,height")),
              HoldsValue(std::vector<P>{P::Ctp, P::Acha}));
  // A list of nothing but separators is refused instead of yielding an empty product set, and its
  // message differs from that of an absent option.
  EXPECT_THAT(parse_products_option(std::string(" , ")), FailedWithText("--products \" , \" names no cloud product"));
  // One unknown item fails the whole list; the valid COD before it is not returned.
  EXPECT_THAT(parse_products_option(std::string("COD,XYZ")),
              FailedWithText("unknown cloud product \"XYZ\"; expected ACHA, ACM, ACTP, COD, CPS or CTP"));
  EXPECT_THAT(parse_products_option(std::nullopt),
              FailedWithText("--products is required (e.g. COD,CPS,ACTP); the product set is what makes a scan "
                             "complete, so it is never guessed"));
}

TEST(GoesIdentities, ProductNamesDirectoriesAndKeyPrefixes) {
  using P = CloudProduct;
  EXPECT_THAT(abi_product_name(P::Acha, AbiSector::Conus), HoldsValue(std::string("ABI-L2-ACHAC")));
  EXPECT_THAT(abi_product_name(P::Acm, AbiSector::Meso1), HoldsValue(std::string("ABI-L2-ACMM1")));
  EXPECT_THAT(abi_product_name(P::Ctp, AbiSector::FullDisk), HoldsValue(std::string("ABI-L2-CTPF")));
  EXPECT_THAT(abi_product_name(P::Cod, AbiSector::Meso2),
              FailedWithText("NOAA publishes no COD product for sector meso2; the ABI L2 cloud suite has no "
                             "mesoscale COD or CTP, so a mesoscale CWP scan cannot be completed"));
  // The folder drops the mesoscale digit, so ACTPM1 becomes ACTPM. The day of year is padded to
  // three digits and the hour to two, and the minutes play no part: 05:59 on 1 January is 001/05.
  EXPECT_EQ(goes_hour_directory("ABI-L2-ACTPM1", at("2026-01-01T05:59:00Z")), "ABI-L2-ACTPM/2026/001/05/");
  // 4 August 2026 is day 216: 212 days to the end of July, plus 4.
  EXPECT_EQ(goes_hour_directory("ABI-L2-CODC", at("2026-08-04T18:00:00Z")), "ABI-L2-CODC/2026/216/18/");
  EXPECT_EQ(goes_key_prefix("ABI-L2-CODC", at("2026-08-04T18:00:00Z"), 6, parse_goes_satellite("G19")),
            "ABI-L2-CODC/2026/216/18/OR_ABI-L2-CODC-M6_G19_");
  // Only the folder loses the digit. The file part keeps ACTPM1, which is what tells the two
  // mesoscale sectors apart within one folder.
  EXPECT_EQ(goes_key_prefix("ABI-L2-ACTPM1", at("2026-08-04T18:00:00Z"), 6, parse_goes_satellite("G18")),
            "ABI-L2-ACTPM/2026/216/18/OR_ABI-L2-ACTPM1-M6_G18_");
  // The prefix is built from the satellite's code, so G20 works here although it has no number and
  // no default bucket.
  EXPECT_TRUE(
      goes_key_prefix("ABI-L2-CODC", at("2026-08-04T18:00:00Z"), 3, parse_goes_satellite("G20")).ends_with("-M3_G20_"));
}

TEST(GoesIdentities, FileNames) {
  // The start field reads as year 2026, day 216, 18:01:17 and one tenth of a second, hence
  // 18:01:17.100 below.
  const std::string name = "OR_ABI-L2-CODC-M6_G19_s20262161801171_e20262161803544_c20262161804337";
  // Leading folders, a missing ".nc" and a further "_" field must all leave the parsed values
  // unchanged.
  for (const std::string& text : {name + ".nc", name, "ABI-L2-CODC/2026/216/18/" + name + ".nc", name + "_extra.nc"}) {
    auto f = parse_goes_file_name(text);
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_EQ(f->product_id, "ABI-L2-CODC");
    EXPECT_EQ(f->mode, 6);
    EXPECT_FALSE(f->channel);
    EXPECT_EQ(f->satellite.code(), "G19");
    EXPECT_EQ(utc_time_text(f->start), "2026-08-04T18:01:17.100Z");
    EXPECT_EQ(utc_time_text(f->end), "2026-08-04T18:03:54.400Z");
    EXPECT_EQ(utc_time_text(f->created), "2026-08-04T18:04:33.700Z");
  }
  // Upper-case ".NC" stays in the stem and trails the created field.
  EXPECT_TRUE(parse_goes_file_name(name + ".NC"));

  struct Refusal {
    std::string text;
    std::string message;
  };
  // Field presence is checked before any time is read: the 13-digit start reports a missing end
  // time when it stands last, and is called too short only once all the fields are there. The
  // literals holding \xc3\xa9 are split because a hex escape takes in every hex digit that
  // follows, so an unsplit "\xa9803544" would be one oversized escape.
  const std::vector<Refusal> refusals{
      {"", "GOES filename is not valid UTF-8"},
      {"dir/\xff.nc", "GOES filename is not valid UTF-8"},
      {"XR_ABI.nc", "GOES filename missing OR product prefix: XR_ABI"},
      {"OR", "GOES filename missing product id: OR"},
      {"OR_ABI-L2-CODC-M6", "GOES filename missing satellite id: OR_ABI-L2-CODC-M6"},
      {"OR_ABI-L2-CODC-M6_G19_s2026216180117", "GOES filename missing end time: OR_ABI-L2-CODC-M6_G19_s2026216180117"},
      {"OR_ABI-L2-CODC-M6_G19_s2026216180117_e20262161803544_c20262161804337",
       "GOES timestamp too short: s2026216180117"},
      {"OR_a_G19_s20262161801171", "GOES filename missing end time: OR_a_G19_s20262161801171"},
      {"OR_a_G19_s20262161801171_e20262161803544",
       "GOES filename missing created time: OR_a_G19_s20262161801171_e20262161803544"},
      {"OR_a_G19_x20262161801171_e20262161803544_c20262161804337", "GOES timestamp missing prefix: x20262161801171"},
      {"OR_a_G19_s20253661801171_e20262161803544_c20262161804337",
       "invalid GOES day-of-year timestamp: s20253661801171"},
      {"OR_a_G19_s20262162401171_e20262161803544_c20262161804337", "invalid GOES timestamp clock: s20262162401171"},
      {"OR_a_G19_s2026216180117a_e20262161803544_c20262161804337",
       "invalid GOES timestamp component in s2026216180117a"},
      {"OR_a_G19_s20262161801171_e2026216\xc3\xa9"
       "803544_c20262161804337",
       "invalid GOES timestamp component in e2026216\xc3\xa9"
       "803544"},
  };
  for (const auto& r : refusals) EXPECT_THAT(parse_goes_file_name(r.text), FailedWithText(r.message)) << r.text;

  // Tails and the prefix letter are not checked against the field.
  EXPECT_TRUE(parse_goes_timestamp("c20262161804337.nc4"));
  EXPECT_TRUE(parse_goes_timestamp("s20262161804337"));
  // Day 366 is accepted in leap year 2024 as 31 December; the same day of 2025 is refused above.
  EXPECT_EQ(utc_time_text(*parse_goes_timestamp("s20243661801171")), "2024-12-31T18:01:17.100Z");
  // With a zero tenths digit the text carries no fraction at all, not ".000".
  EXPECT_EQ(utc_time_text(*parse_goes_timestamp("s20262161801170")), "2026-08-04T18:01:17Z");
}

TEST(GoesIdentities, ProductFieldsAndGranuleSectors) {
  struct Split {
    std::string field;
    std::string id;
    std::optional<std::uint8_t> mode;
    std::optional<std::uint8_t> channel;
  };
  // A last part starting with "M" is cut from the id even when no mode can be read from it, as in
  // "-M" and "-Mx"; "X6" stays in the id. "M+3" reads as 3, and 256 does not fit the 8-bit mode,
  // so it is left empty.
  for (const auto& c : std::vector<Split>{{"ABI-L2-CODC-M6", "ABI-L2-CODC", 6, std::nullopt},
                                          {"ABI-L1b-RadC-M6C13", "ABI-L1b-RadC", 6, 13},
                                          {"ABI-L2-CODC-M", "ABI-L2-CODC", std::nullopt, std::nullopt},
                                          {"ABI-L2-CODC", "ABI-L2-CODC", std::nullopt, std::nullopt},
                                          {"ABI-L2-CODC-Mx", "ABI-L2-CODC", std::nullopt, std::nullopt},
                                          {"ABI-L2-CODC-X6", "ABI-L2-CODC-X6", std::nullopt, std::nullopt},
                                          {"ABI-L2-CODC-M+3", "ABI-L2-CODC", 3, std::nullopt},
                                          {"ABI-L2-CODC-M256", "ABI-L2-CODC", std::nullopt, std::nullopt}}) {
    const auto s = split_product_id(c.field);
    EXPECT_EQ(s.product_id, c.id) << c.field;
    EXPECT_EQ(s.mode, c.mode) << c.field;
    EXPECT_EQ(s.channel, c.channel) << c.field;
  }
  struct Sector {
    std::string id;
    std::string text;
  };
  // The id's ending decides, in either case. "ACHAM" without a digit stays the plain "M", and an
  // id with an unknown ending comes back whole, so nothing is lost on the way through
  // granule_sector and sector_text.
  for (const auto& c : std::vector<Sector>{{"ABI-L2-CODC", "C"},
                                           {"abi-l2-codf", "F"},
                                           {"ABI-L2-ACTPM2", "M2"},
                                           {"ABI-L2-ACHAM1", "M1"},
                                           {"ABI-L2-ACHAM", "M"},
                                           {"ABI-L2-CODX", "ABI-L2-CODX"},
                                           {"", ""}}) {
    EXPECT_EQ(sector_text(granule_sector(c.id)), c.text) << c.id;
  }
}

// Year and day-of-year fields against datetime.strptime(..., "%Y%j").
TEST(GoesIdentities, DayOfYearAgreesWithStrptime) {
  std::vector<std::string> fields;
  // 1900 and 2100 are common years despite dividing by 4, while 2000 and 2400 are leap years. Days
  // 59 to 61 straddle the end of February, and 365 and 366 the end of the year.
  for (int year : {1900, 1999, 2000, 2023, 2024, 2026, 2100, 2400})
    for (int day : {1, 31, 59, 60, 61, 200, 365, 366}) {
      char buf[32];
      // Padding keeps each field at seven digits, e.g. "1900001"; the year and day have no
      // separator to tell them apart.
      std::snprintf(buf, sizeof buf, "%04d%03d", year, day);
      fields.emplace_back(buf);
    }
  std::string list;
  // The leading space also parts the first field from the script's closing quote. The fields are
  // digits only, so they need no quoting in the shell.
  for (const auto& f : fields) list += " " + f;
  // The script prints exactly one line per argument, "refused" included, so line i belongs to
  // field i.
  const auto py = test_support::run_command(
      "/usr/bin/python3 -c 'import sys, datetime\n"
      "for a in sys.argv[1:]:\n"
      "    try: print(datetime.datetime.strptime(a, \"%Y%j\").strftime(\"%Y-%m-%dT%H:%M:%SZ\"))\n"
      "    except ValueError: print(\"refused\")'" +
      list);
  ASSERT_EQ(py.status, 0);
  std::vector<std::string> theirs;
  std::size_t at = 0;
  // This relies on print ending each line with a newline: every find succeeds, and after the last
  // line nl + 1 equals the size and ends the loop.
  while (at < py.out.size()) {
    const auto nl = py.out.find('\n', at);
    theirs.push_back(py.out.substr(at, nl - at));
    at = nl + 1;
  }
  // Must be an ASSERT, since the loop below indexes both lists with the same i.
  ASSERT_EQ(theirs.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Seven zeros fill the clock and the tenths digit, giving midnight, the time strptime assumes
    // when none is given.
    auto ours = parse_goes_timestamp("s" + fields[i] + "0000000");
    // strptime rolls day 366 of a common year over into the next year; the
    // time field names no such day and is refused.
    const int year = std::stoi(fields[i].substr(0, 4));
    // The rollover shows as a changed year: "2023366" comes back as 2024-01-01. For leap year 2024
    // the year still matches, so day 366 goes on to the ordinary comparison.
    if (fields[i].ends_with("366") && !theirs[i].starts_with(fields[i].substr(0, 4))) {
      EXPECT_EQ(theirs[i], std::to_string(year + 1) + "-01-01T00:00:00Z");
      EXPECT_THAT(ours, FailedWithText("invalid GOES day-of-year timestamp: s" + fields[i] + "0000000"));
      continue;
    }
    // A failed parse is mapped to the script's own word, so a refusal has to agree on both sides
    // as well.
    EXPECT_EQ(ours ? utc_time_text(*ours) : "refused", theirs[i]) << fields[i];
  }
}
