// The ASOS CSV reader: row splitting against Python's csv module on
// well-formed lines, the header rules and the silent dropping of rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "oracle.hpp"
#include "sk_obs/asos/csv.hpp"
#include "test_support/files.hpp"

namespace asos_csv_test {

namespace a = sk_obs::asos;

sk_obs::Instant at(std::int64_t unix_s) { return sk_obs::Instant{unix_s, 0}; }
constexpr std::int64_t k0600 = 1785823200;  // 2026-08-04T06:00:00

TEST(AsosCsv, SplitAgreesWithPythonCsvOnWellFormedLines) {
  // Well formed: quotes only around whole fields and never doubled.
  std::mt19937 rng(105);
  const std::vector<std::string> pieces{
      "KDSM", "2026-08-04 06:53",         "-93.65", " 12.5 ", "", "T", "M", "\t7\t", "caf\xC3\xA9",
      "a b",  "\xE3\x80\x80x\xE3\x80\x80"};
  std::vector<std::string> lines{"", ",", "\"\"", "\"1,5\",2", "a,\"b,c\",d", "\"x\",\"\",\"y\""};
  for (int i = 0; i < 300; ++i) {
    std::string line;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int f = 0; f < n; ++f) {
      if (f > 0) line += ',';
      std::string field = pieces[rng() % pieces.size()];
      if (rng() % 4 == 0) field += ",x";
      if (field.find(',') != std::string::npos || rng() % 5 == 0) field = "\"" + field + "\"";
      line += field;
    }
    lines.push_back(line);
  }
  json::Writer w;
  w.begin_array();
  for (const auto& l : lines) w.string(l);
  w.end_array();
  const json::Value want = asos_testing::run_oracle("csv", w.take());
  ASSERT_TRUE(want.as_array());
  ASSERT_EQ(want.as_array()->size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> expected;
    for (const auto& f : *(*want.as_array())[i].as_array()) expected.push_back(*f.as_string());
    if (lines[i].empty()) expected = {""};  // csv gives no field for an empty line; a line is always one field
    EXPECT_EQ(a::split_csv_row(lines[i]), expected) << lines[i];
  }
}

TEST(AsosCsv, SplitRulesBeyondWellFormedInput) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"a,\"b\"\"c\",d", {"a", "bc", "d"}},  // a doubled quote yields nothing
      {"a,\"b,c", {"a", "b,c"}},             // an unbalanced quote keeps the rest
      {"a,", {"a", ""}},                     // a trailing comma gives an empty field
      {"x\"y\"z,1", {"xyz", "1"}},           // quotes inside a field are dropped too
      {" \"  b \" ,\r", {"b", ""}},          // fields are trimmed after the quotes go
      {"\xC2\xA0"
       "5\xE2\x80\x83,6",
       {"5", "6"}},  // Unicode white space
  };
  for (const auto& [line, fields] : cases) EXPECT_EQ(a::split_csv_row(line), fields) << line;
}

std::string reader(std::string_view text) {
  auto r = a::parse_asos_csv(text);
  return r ? "ok " + std::to_string(r->size()) : r.error().text;
}

TEST(AsosCsv, HeaderRulesAndFailures) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "the ASOS CSV is empty"},
      {"\n \r\n\t\n\xE3\x80\x80\n", "the ASOS CSV is empty"},
      {"Station,valid\n", "the ASOS CSV header does not begin with 'station,': \"Station,valid\""},
      {" station,valid\n", "the ASOS CSV header does not begin with 'station,': \" station,valid\""},
      {"\"station\",valid\n", "the ASOS CSV header does not begin with 'station,': \"\\\"station\\\",valid\""},
      {"x,y", "the ASOS CSV header does not begin with 'station,': \"x,y\""},
      {"station\n", "the ASOS CSV header does not begin with 'station,': \"station\""},
      {"valid,station\n", "the ASOS CSV header does not begin with 'station,': \"valid,station\""},
      {"\xEF\xBB\xBFstation,valid\n", "the ASOS CSV header does not begin with 'station,': \"\\u{feff}station,valid\""},
      {"station,\tvalid\r\n", "ok 0"},
      {"station,tmpf\nKDSM,2026-08-04 06:00\n", "the ASOS CSV has no valid column"},
      {"station,Valid\n", "the ASOS CSV has no valid column"},
      {"\n\nstation,valid\n\n", "ok 0"},
      {"station,valid", "ok 0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(reader(text), want) << text;
}

TEST(AsosCsv, RowsAreReadByNameAndDroppedSilently) {
  const std::string text =
      "station,valid,lon,dwpf,tmpf,tmpf,sknt,mslp\r\n"
      "KDSM,2026-08-04 06:00,-93.6,60,70.5,99,5,1012.4\r\n"
      "kdsm,2026-08-04 06:00:00,-93.6, , 70.5 ,99,M,T\r\n"
      "KDSM,\"2026-08-04 06:53\",-93.6,\"1,5\",\"12.5\",,inf,NaN\n"
      "KDSM,2026-08-04T06:53,-93.6,1,2,,3,4\n"
      "KDSM,2026-08-04 06:53Z,-93.6,1,2,,3,4\n"
      "KDSM,2026-08-04 06:53:00.5,-93.6,1,2,,3,4\n"
      "KDSM,2026-02-30 06:53,-93.6,1,2,,3,4\n"
      ",2026-08-04 06:53,-93.6,1,2,,3,4\n"
      "station,valid,lon,dwpf,tmpf,tmpf,sknt,mslp\n"
      "KDSM\n"
      "KCID,2026-08-04 06:05,-91.7,1e1\n"
      "K\xC3\xA9x,2026-8-4 6:05,x,-.5E+1,+3.,,-0,\n"
      "KCID,2026-08-04 06:05,-91.7,1e1\n"
      "KCID,2026-08-04 06:05,-91.7,1e1";
  const auto r = a::parse_asos_csv(text);
  ASSERT_TRUE(r) << r.error().text;
  using R = a::AsosReport;
  const std::vector<R> want{
      R{70.5, 60.0, 5.0, 1012.4, "KDSM", at(k0600)},
      R{70.5, std::nullopt, std::nullopt, std::nullopt, "KDSM", at(k0600)},
      R{12.5, std::nullopt, std::nullopt, std::nullopt, "KDSM", at(k0600 + 53 * 60)},
      R{std::nullopt, 10.0, std::nullopt, std::nullopt, "KCID", at(k0600 + 5 * 60)},
      R{3.0, -5.0, -0.0, std::nullopt, "K\xC3\xA9X", at(k0600 + 5 * 60)},
      R{std::nullopt, 10.0, std::nullopt, std::nullopt, "KCID", at(k0600 + 5 * 60)},
      R{std::nullopt, 10.0, std::nullopt, std::nullopt, "KCID", at(k0600 + 5 * 60)},
  };
  EXPECT_EQ(*r, want);
  // A header of the two required columns only: every value absent.
  const auto bare = a::parse_asos_csv("station,valid\nKDSM,2026-08-04 06:00\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (std::vector<R>{R{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "KDSM", at(k0600)}}));
}

TEST(AsosCsv, RowsPastTheBoundsAreDroppedAndTheReadGoesOn) {
  // The archive's rows are a few hundred bytes of a few dozen fields: a row
  // of more than 65536 bytes or 1024 fields is a bad row, dropped like any
  // other, and the read goes on at the next line break. A header past the
  // bounds ends the read, named by its line number (blank lines count).
  const std::string head = "station,valid,tmpf\n\n";
  const std::string row = "KDSM,2026-08-04 06:00,";
  const std::string next = "KCID,2026-08-04 06:05,71\n";
  const auto padded = [&](std::size_t bytes) { return row + std::string(bytes - row.size(), '5'); };
  const auto fields = [&](std::size_t n, bool quoted) {
    std::string line = row + (quoted ? "\"1,5\"" : "1");
    for (std::size_t i = 3; i < n; ++i) line += quoted ? ",\"\"" : ",";
    return line;
  };
  const std::string many = "the ASOS CSV line 3 has more than 1024 fields; the archive's rows have a few dozen";
  const std::string long_header =
      "the ASOS CSV line 2 is longer than 65536 bytes; the archive's rows are a few hundred bytes long";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> stations;  // the reports read, in order
    std::string refusal;                // or the refusal
  } cases[] = {
      {"65536 bytes", head + padded(65536) + "\n" + next, {"KDSM", "KCID"}, ""},
      {"65536 bytes and CR LF", head + padded(65536) + "\r\n" + next, {"KDSM", "KCID"}, ""},
      {"65536 bytes at the end", head + padded(65536), {"KDSM"}, ""},
      {"65537 bytes", head + padded(65537) + "\n" + next, {"KCID"}, ""},
      {"65537 bytes and CR LF", head + padded(65537) + "\r\n" + next, {"KCID"}, ""},
      {"65537 bytes at the end", head + next + padded(65537), {"KCID"}, ""},
      {"1024 fields", head + fields(1024, false) + "\n" + next, {"KDSM", "KCID"}, ""},
      {"1024 quoted fields", head + fields(1024, true) + "\n" + next, {"KDSM", "KCID"}, ""},
      {"1025 fields", head + fields(1025, false) + "\n" + next, {"KCID"}, ""},
      {"1025 quoted fields", head + fields(1025, true) + "\n" + next, {"KCID"}, ""},
      {"both bounds, then a long line", head + fields(1025, false) + "\n" + padded(70000) + "\n" + next, {"KCID"}, ""},
      {"1025 header fields", "\n\nstation,valid,tmpf" + std::string(1022, ',') + "\n" + next, {}, many},
      {"a header of 65537 bytes", "\nstation,valid" + std::string(65537 - 13, ',') + "\n" + next, {}, long_header},
  };
  for (const auto& c : cases) {
    const auto r = a::parse_asos_csv(c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().text;
      std::vector<std::string> stations;
      for (const auto& report : *r) stations.push_back(report.station);
      EXPECT_EQ(stations, c.stations) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().text, c.refusal) << c.what;
    }
  }
}

TEST(AsosCsv, CommittedWindows) {
  const auto window = test_support::read_text(test_support::data_path("asos/window.csv"));
  const auto r = a::parse_asos_csv(window);
  ASSERT_TRUE(r) << r.error().text;
  // Usable rows: three of KDSM, one of KCID (the T and Z forms drop) plus its
  // short row, two identical KAMW rows, one of a station outside any table.
  ASSERT_EQ(r->size(), 8u);
  EXPECT_EQ((*r)[0].station, "KDSM");
  EXPECT_EQ((*r)[1].tmpf, 69.1);
  EXPECT_EQ((*r)[1].sknt, std::nullopt);
  EXPECT_EQ((*r)[2].tmpf, 12.5);
  EXPECT_EQ((*r)[2].dwpf, std::nullopt);
  EXPECT_EQ((*r)[3].tmpf, 70.0);
  EXPECT_EQ((*r)[3].sknt, std::nullopt);
  EXPECT_EQ((*r)[4].tmpf, std::nullopt);
  EXPECT_EQ((*r)[5], (*r)[6]);
  EXPECT_EQ(reader(test_support::read_text(test_support::data_path("asos/bom.csv"))),
            "the ASOS CSV header does not begin with 'station,': \"\\u{feff}\"");
}

}  // namespace asos_csv_test
