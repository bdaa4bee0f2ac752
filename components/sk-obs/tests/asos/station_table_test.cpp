// Station tables: the row digest against Python's formatting and hashlib,
// the file form, and the reader's refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "oracle.hpp"
#include "sk_obs/asos/station_table.hpp"
#include "test_support/files.hpp"

namespace asos_table_test {

namespace a = sk_obs::asos;

// Builds small station tables in memory and checks the digest of their rows and the reader that
// recomputes it. The first test sends rows to the Python oracle and compares digests table by
// table. The other two render a table to text, change the rows, the stated digest or the raw JSON,
// write the result to a temporary file and read it back. The digest stated in the file links the
// two halves: the reader accepts a table only if its rows hash to that value, so a case meant to
// pass must keep both in step.
a::Station station(std::string id, double lat, double lon, double elev) {
  return a::Station{std::move(id), "NAME", lat, lon, elev, "IA_ASOS", "IA"};
}

TEST(AsosStationTable, RowDigestMatchesPythonFormattingAndHashlib) {
  // The fixed seed makes a failing table number name the same rows on the next run, though the
  // real distributions may give other values under another standard library.
  std::mt19937_64 rng(63);
  // The tiny range is one unit of the sixth decimal either way, where a value rounds to zero or to
  // that last digit and its sign matters.
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), elev(-100, 5000), tiny(-1e-6, 1e-6);
  std::vector<std::vector<a::Station>> tables;
  // Exact binary halfway cases at six and three decimals, negative values
  // that round to zero, signed zeros, and large magnitudes.
  tables.push_back({station("HALF", 0.0078125, -0.0234375, 0.0625), station("HALF2", 1.0000005, 3.0 / 128, 0.1875),
                    station("NEGZ", -0.0000001, -0.0, -0.0004), station("ZERO", 0.0, 0.0, 0.0),
                    station("BIG", 90.0, -179.9999995, 8848.8605), station("E", 1e-7, -5e-7, 1e15)});
  // A table without rows has a digest too.
  tables.push_back({});
  for (int t = 0; t < 30; ++t) {
    std::vector<a::Station> rows;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      std::string id = "K";
      // The string holds 36 characters, so the remainder picks one of them and never the closing
      // null. Ids may repeat within a table.
      for (int k = 0; k < 3; ++k) id.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[rng() % 36]);
      const bool small = rng() % 8 == 0;
      rows.push_back(station(id, small ? tiny(rng) : lat(rng), small ? tiny(rng) : lon(rng), elev(rng)));
    }
    tables.push_back(std::move(rows));
  }
  // The request nests tables, rows and then id, latitude, longitude and elevation. Name, network
  // and state are left out because the digest does not depend on them, as the renamed case below
  // shows.
  json::Writer w;
  w.begin_array();
  for (const auto& t : tables) {
    w.begin_array();
    for (const auto& s : t) {
      w.begin_array();
      w.string(s.station_id);
      // The numbers must survive the trip through JSON exactly: one lost bit could push a halfway
      // case to the other side and change its digest.
      w.f64(s.latitude);
      w.f64(s.longitude);
      w.f64(s.elevation_m);
      w.end_array();
    }
    w.end_array();
  }
  w.end_array();
  const json::Value want = asos_testing::run_oracle("digest", w.take());
  // If the oracle gives no array, or one of another length, the test stops here, because the loop
  // below indexes both lists with the same number.
  ASSERT_TRUE(want.as_array());
  ASSERT_EQ(want.as_array()->size(), tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i)
    EXPECT_EQ(a::hash_station_rows(tables[i]), *(*want.as_array())[i].as_string()) << "table " << i;
  // The documented example row.
  EXPECT_EQ(a::hash_station_rows(std::vector{station("ABC", 41.99, -93.62, 291)}),
            "10e7332ea56da207ae57545415711fc86448be1c1d6e9c3e11d6cc1735a02c72");
}

// Leaving the digest empty states the true one. Passing the digest of other rows makes a file
// whose statement and contents disagree, which is how an edit is simulated.
std::string table_text(const std::vector<a::Station>& stations, std::string digest = "") {
  a::StationTable t{std::string(a::kStationsSchema),
                    "READY",
                    "https://x",
                    {"IA_ASOS"},
                    "2026-08-04T17:05:09",
                    digest.empty() ? a::hash_station_rows(stations) : digest,
                    stations};
  return a::render_station_table(t) + "\n";
}

TEST(AsosStationTable, ReaderProvesTheRowsAndRefusesEdits) {
  test_support::TempDir dir("asos-table");
  const std::vector<a::Station> rows{station("KAMW", 41.99, -93.62, 291), station("KDSM", 41.534, -93.6531, 291.7)};
  const std::string good = table_text(rows);
  EXPECT_TRUE(good.ends_with("}\n") && !good.ends_with("\n\n"));
  // Each call overwrites the file of that name. The expected messages contain the path p, so the
  // cases must keep using "t.json".
  const auto read = [&](const std::string& name, const std::string& text) {
    const std::string p = dir.write(name, text).string();
    auto r = a::read_station_table(p);
    return r ? std::string("ok") : r.error().text;
  };
  const std::string p = (dir / "t.json").string();
  EXPECT_EQ(read("t.json", good), "ok");
  // Reads the file that the line above wrote. The doubles are compared exactly, so the text form
  // must give back the same values.
  EXPECT_EQ(*a::read_station_table(p), (a::StationTable{std::string(a::kStationsSchema),
                                                        "READY",
                                                        "https://x",
                                                        {"IA_ASOS"},
                                                        "2026-08-04T17:05:09",
                                                        a::hash_station_rows(rows),
                                                        rows}));
  // The committed table was frozen by Python with hashlib.
  EXPECT_TRUE(a::read_station_table(test_support::data_path("asos/stations.json").string()));

  // Name, network and state lie outside the digest, so changing them leaves the old digest valid.
  auto renamed = rows;
  renamed[0].name = "OTHER";
  renamed[0].network = "IL_ASOS";
  renamed[0].state = "";
  EXPECT_EQ(read("t.json", table_text(renamed, a::hash_station_rows(rows))), "ok");
  auto sub = rows;
  sub[0].latitude = 41.9900001;  // below the sixth decimal: the same row
  EXPECT_EQ(read("t.json", table_text(sub, a::hash_station_rows(rows))), "ok");

  // The stated digest is that of the original rows in each case; only the recomputed one follows
  // the change.
  const auto edited = [&](std::vector<a::Station> changed) {
    return "station table " + p + " has been edited since it was frozen: it states " + a::hash_station_rows(rows) +
           ", its rows hash to " + a::hash_station_rows(changed);
  };
  // One unit of the sixth decimal is enough to count: 41.990001 no longer prints as 41.990000,
  // while 41.9900001 above still does.
  auto moved = rows;
  moved[0].latitude = 41.990001;
  EXPECT_EQ(read("t.json", table_text(moved, a::hash_station_rows(rows))), edited(moved));
  // The order of the rows is part of the digest, so the same two stations swapped are refused.
  const std::vector<a::Station> swapped{rows[1], rows[0]};
  EXPECT_EQ(read("t.json", table_text(swapped, a::hash_station_rows(rows))), edited(swapped));
  const std::vector<a::Station> fewer{rows[0]};
  EXPECT_EQ(read("t.json", table_text(fewer, a::hash_station_rows(rows))), edited(fewer));
  // The digests are compared as text, so the same hexadecimal value in capitals is refused.
  std::string upper = a::hash_station_rows(rows);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read("t.json", table_text(rows, upper)), "station table " + p +
                                                         " has been edited since it was frozen: it states " + upper +
                                                         ", its rows hash to " + a::hash_station_rows(rows));
  // An empty table is returned like any other.
  EXPECT_EQ(read("t.json", table_text({})), "ok");
}

TEST(AsosStationTable, ReaderRefusesWhatIsNotATable) {
  test_support::TempDir dir("asos-table");
  const std::string good = table_text({station("KDSM", 41.534, -93.6531, 291.7)});
  const std::string p = (dir / "t.json").string();
  // Edits the first occurrence in a copy of the good text. The text to replace must occur in it:
  // otherwise find returns npos and replace throws.
  const auto replace = [&](std::string from, std::string to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Lines and columns count from 1, and the column is that of the last character read: in the null
  // case six blanks, the quoted key, the colon and a blank fill 21 columns, so null ends at 25.
  // Unknown fields are skipped in the table and in a record, but a repeated known field is
  // refused.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\xEF\xBB\xBF" + good, p + " is not a station table: expected value at line 1 column 1"},
      {good + "x", p + " is not a station table: trailing characters at line 22 column 1"},
      {good + " \t\r\n", "ok"},
      {replace("      \"elevation_m\": 291.7,\n", ""),
       p + " is not a station table: missing field `elevation_m` at line 18 column 5"},
      {replace("291.7", "null"), p + " is not a station table: invalid type: null, expected f64 at line 16 column 25"},
      {replace("\"status\": \"READY\",", "\"status\": \"READY\", \"status\": \"READY\","),
       p + " is not a station table: duplicate field `status` at line 3 column 29"},
      {replace("\"status\": \"READY\",", "\"status\": \"READY\", \"extra\": {\"x\": [1, null]},"), "ok"},
      {replace("\"state\": \"IA\"", "\"state\": \"IA\", \"more\": null"), "ok"},
      {replace("nimbra-obs.asos-stations.v1", "nimbra-obs.asos-stations.v2"),
       p + " declares schema \"nimbra-obs.asos-stations.v2\", expected \"nimbra-obs.asos-stations.v1\""},
      {"", p + " is not a station table: EOF while parsing a value at line 1 column 0"},
      {"[]", p + " is not a station table: invalid length 0, expected struct StationTable with 7 elements at line 1 "
                 "column 2"},
  };
  for (const auto& [text, want] : cases) {
    test_support::write_text(p, text);
    auto r = a::read_station_table(p);
    EXPECT_EQ(r ? std::string("ok") : r.error().text, want) << text.substr(0, 80);
  }
  // The array form of the records, the schema checked before the digest.
  const std::string array_form =
      "[\"nimbra-obs.asos-stations.v2\", \"READY\", \"a\", [], \"t\", \"0\", "
      "[[\"KDSM\", \"\", 1, 2, 3, \"N\", \"S\"]]]";
  // The stated digest "0" would fail as well, so the schema message shows which check comes first.
  test_support::write_text(p, array_form);
  EXPECT_EQ(a::read_station_table(p).error().text,
            p + " declares schema \"nimbra-obs.asos-stations.v2\", expected \"nimbra-obs.asos-stations.v1\"");
  // The whole numbers 1, 2 and 3 are accepted where doubles are expected, and the row hashes like
  // the one built here.
  const auto digest = a::hash_station_rows(std::vector{a::Station{"KDSM", "", 1, 2, 3, "N", "S"}});
  test_support::write_text(p, "[\"nimbra-obs.asos-stations.v1\", \"READY\", \"a\", [], \"t\", \"" + digest +
                                  "\", [[\"KDSM\", \"\", 1, 2, 3, \"N\", \"S\"]]]");
  EXPECT_TRUE(a::read_station_table(p));

  // Failures to open or read the file, and bytes that are not UTF-8, are reported as "cannot read"
  // with the cause, apart from the JSON errors above.
  EXPECT_EQ(
      a::read_station_table((dir / "missing.json").string()).error().text,
      "cannot read station table " + (dir / "missing.json").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(a::read_station_table(dir.path().string()).error().text,
            "cannot read station table " + dir.path().string() + ": Is a directory (os error 21)");
  // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
  test_support::write_text(p, "{\"schema\": \"\xE9\"}");
  EXPECT_EQ(a::read_station_table(p).error().text,
            "cannot read station table " + p + ": stream did not contain valid UTF-8");
}

}  // namespace asos_table_test
