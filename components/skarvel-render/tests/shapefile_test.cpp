/*
 * Checks the shapefile reader from three sides: its records against pyshp's, its bulk loaders
 * against its own record-by-record walk, and its refusals of damaged bytes. The walk is the common
 * yardstick. read_all runs it to the end or to the first fault, and expect_same compares its
 * records with reference JSON. Damage is made by patching or cutting good files in memory and
 * writing them as a .shp and .shx pair under one name in a temporary directory, because the reader
 * is given the .shp path only and finds the index beside it.
 */
#include "skarvel_render/map/shapefile.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "skarvel_render/map/basemap.hpp"
#include "base/fs.hpp"
#include "json/value.hpp"
#include "test_support/files.hpp"

namespace sr = skarvel::render;
namespace fs = std::filesystem;

static_assert(base::ErrorRecord<sr::ShapefileError>);

namespace {

// Walks a layer to its end or first fault and returns the records read until then. Open faults and
// record faults come back through the same string. It is written only on failure, so a caller must
// pass an empty one to tell success from failure; without it, a fault shows only as a short list.
std::vector<sr::ShapeRecord> read_all(const fs::path& p, std::string* error = nullptr) {
  std::vector<sr::ShapeRecord> out;
  auto r = sr::load_shapefile_layer(p);
  if (!r) {
    if (error) *error = r.error().message();
    return out;
  }
  while (true) {
    auto rec = r->next();
    if (!rec) {
      if (error) *error = rec.error().message();
      return out;
    }
    // next() has three outcomes: an error, handled above, an empty optional at the end of the
    // layer, or a record. The two dereferences below unwrap the result and then the optional.
    if (!*rec) return out;
    out.push_back(std::move(**rec));
  }
}

// Records as pyshp read them: [{"type": T, "parts": [[[x, y], ...], ...]}, ...]
void expect_same(const std::vector<sr::ShapeRecord>& ours, const json::Value& theirs, const std::string& what) {
  const auto* arr = theirs.as_array();
  ASSERT_NE(arr, nullptr) << what;
  ASSERT_EQ(ours.size(), arr->size()) << what;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const json::Value& rec = (*arr)[i];
    EXPECT_EQ(static_cast<int>(ours[i].type), static_cast<int>(*rec.find("type")->as_i64())) << what << " " << i;
    const auto& parts = *rec.find("parts")->as_array();
    ASSERT_EQ(ours[i].parts.size(), parts.size()) << what << " " << i;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const auto& pts = *parts[k].as_array();
      ASSERT_EQ(ours[i].parts[k].size(), pts.size());
      for (std::size_t j = 0; j < pts.size(); ++j) {
        const auto& xy = *pts[j].as_array();
        // Coordinates are compared for exact equality, with no tolerance, so a reader that passed
        // them through float would fail here.
        EXPECT_EQ(ours[i].parts[k][j].x, *xy[0].as_f64());
        EXPECT_EQ(ours[i].parts[k][j].y, *xy[1].as_f64());
      }
    }
  }
}

}  // namespace

TEST(Shapefile, ReadsEveryShapeTypeAsPyshpDoes) {
  auto doc = json::read_json_document(test_support::data_path("shapes_expected.json"), 1 << 20);
  ASSERT_TRUE(doc) << doc.error();
  for (const char* name : {"lines", "polygons", "points", "multipoints", "lines_z", "polygons_m"}) {
    std::string error;
    auto recs = read_all(test_support::data_path(std::string("shapes/") + name + ".shp"), &error);
    // Without this check, a fault halfway through a file would show only as a differing record
    // count.
    EXPECT_EQ(error, "") << name;
    expect_same(recs, *doc->find(name), name);
  }
}

TEST(Shapefile, RandomFilesMatchPyshpExactly) {
  test_support::TempDir dir;
  for (int seed : {1, 2, 7, 8}) {
    const fs::path base = dir.path() / ("random" + std::to_string(seed));
    const std::string cmd = "/usr/bin/python3 " + test_support::data_path("random_shapefile.py").string() + " " +
                            base.string() + " " + std::to_string(seed) + " 200";
    // One run of the script does both halves of the work: it writes the files at base and prints
    // the records it put there as JSON.
    const std::string out = test_support::run_command(cmd).out;
    auto theirs = json::parse_value(out);
    ASSERT_TRUE(theirs) << out.substr(0, 200);
    // No error string is passed: a fault in the walk shortens the list and fails the count check
    // in expect_same.
    expect_same(read_all(fs::path(base.string() + ".shp")), *theirs, "seed " + std::to_string(seed));
  }
}

// The basemap loaders read records in place: they keep every part of the
// line and polygon records that the record walk gives (parts of at least 2
// points, rings of at least 3), point for point, and stop at the same fault.
// Files of 200 small records, and of one record of 6,000 parts (about
// 240,000 points, whose lines are copied out on several threads).
TEST(Shapefile, LoadersKeepWhatTheRecordWalkGives) {
  test_support::TempDir dir;
  // Only the first entry spells out its type; the braces after it convert to that same pair of int
  // and C string.
  for (auto [seed, args] :
       {std::pair{1, " 200"}, {2, " 200"}, {7, " 200"}, {8, " 200"}, {3, " 6000 single"}, {4, " 6000 single"}}) {
    const fs::path base = dir.path() / ("random" + std::to_string(seed));
    (void)test_support::run_command("/usr/bin/python3 " + test_support::data_path("random_shapefile.py").string() +
                                    " " + base.string() + " " + std::to_string(seed) + args);
    const fs::path shp(base.string() + ".shp");
    std::vector<sr::LonLatLine> lines;
    std::vector<sr::LonLatPolygon> polygons;
    for (const sr::ShapeRecord& r : read_all(shp)) {
      const bool polygon = r.type == sr::ShapeType::Polygon;
      if (r.type != sr::ShapeType::PolyLine && !polygon) continue;
      sr::LonLatPolygon rings;
      for (const auto& part : r.parts) {
        sr::LonLatLine line;
        for (const sr::ShapePoint& q : part) line.emplace_back(q.x, q.y);
        // The ring is copied before the part is moved into lines, so this order matters. A polygon
        // part of 3 points lands in both lists, one of 2 points in lines only, and one of 1 point
        // in neither.
        if (polygon && line.size() >= 3) rings.push_back(line);
        if (line.size() >= 2) lines.push_back(std::move(line));
      }
      // A polygon whose parts are all too short for a ring gives no entry at all, rather than an
      // empty one.
      if (!rings.empty()) polygons.push_back(std::move(rings));
    }
    auto loaded_lines = sr::load_line_shapes(shp);
    auto loaded_polygons = sr::load_polygon_shapes(shp);
    ASSERT_TRUE(loaded_lines && loaded_polygons) << seed;
    // Keeps the two comparisons below from passing on lists that are empty or nearly so.
    EXPECT_GT(lines.size(), 20u) << seed;
    EXPECT_EQ(*loaded_lines, lines) << seed;
    EXPECT_EQ(*loaded_polygons, polygons) << seed;
  }
  // A damaged record ends the loaders with the walk's own error.
  const fs::path src = test_support::data_path("shapes/lines.shp");
  auto shp = test_support::read_bytes(src);
  test_support::write_bytes(dir.path() / "x.shx", test_support::read_bytes(fs::path(src).replace_extension(".shx")));
  const std::uint64_t nan = 0x7ff8000000000000ull;
  // Overwrites x of the first point, low byte first. Content starts at 108, and two part indices
  // of 4 bytes follow offset 44, so the points begin at 44 + 8 = 52.
  for (int i = 0; i < 8; ++i) shp[108 + 52 + i] = std::byte((nan >> (8 * i)) & 0xff);
  test_support::write_bytes(dir.path() / "x.shp", shp);
  std::string walked;
  read_all(dir.path() / "x.shp", &walked);
  auto loaded = sr::load_line_shapes(dir.path() / "x.shp");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), walked);
  // Pins the fault itself, so the two messages can't agree on some other failure, such as a file
  // that did not open.
  EXPECT_NE(walked.find("record 1: non-finite coordinate"), std::string::npos) << walked;
}

// Damaged pairs end in an error naming the file and record; nothing crashes
// and nothing is read beyond the files.
TEST(Shapefile, DamagedFilesAreRefused) {
  test_support::TempDir dir;
  const fs::path src = test_support::data_path("shapes/lines.shp");
  const std::vector<std::byte> shp = test_support::read_bytes(src);
  const std::vector<std::byte> shx = test_support::read_bytes(fs::path(src).replace_extension(".shx"));
  // Writes both files every time, so damage from one case can't leak into the next.
  auto put = [&](const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    test_support::write_bytes(dir.path() / "x.shp", a);
    test_support::write_bytes(dir.path() / "x.shx", b);
  };
  // Record contents are little-endian, while record headers and index entries are big-endian. That
  // is why the header and index cases below patch single bytes instead of calling this.
  auto le32 = [](std::vector<std::byte>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = std::byte((x >> (8 * i)) & 0xff);
  };
  // First record content starts at 100 + 8; parts count at +36, points at +40, first part index at +44.
  struct Case {
    const char* name;
    std::vector<std::byte> shp;
    std::vector<std::byte> shx;
    const char* text;
  };
  std::vector<Case> cases;
  {
    auto a = shp;
    // A null record takes 8 header bytes and 4 of content. Cutting 7 of those 12 leaves 5, which
    // is inside the header.
    a.resize(shp.size() - 7);  // into the header of the last (null) record
    cases.push_back({"truncated record header", a, shx, "record 3: index points outside the main file"});
    a = shp;
    // Takes the 12 bytes of the null record and the last 8 of record 2.
    a.resize(shp.size() - 20);  // into the content of record 2
    cases.push_back({"truncated record", a, shx, "record 2: record runs past the end of the file"});
  }
  {
    auto b = shx;
    // Entries are 8 bytes long, so 5 bytes of the last one remain.
    b.resize(shx.size() - 3);
    cases.push_back({"truncated index", shp, b, "index file ends inside an entry"});
  }
  {
    auto a = shp;
    // Still positive as a signed number, but at 4 bytes per part it needs 0x1ffffffc0 bytes, which
    // no longer fits 32 bits. The size check has to hold for such products.
    le32(a, 108 + 36, 0x7ffffff0u);
    cases.push_back({"part count near 2^31", a, shx, "part and point counts exceed the record"});
  }
  {
    auto a = shp;
    le32(a, 108 + 40, 0x80000001u);
    cases.push_back({"negative point count", a, shx, "negative part or point count"});
  }
  {
    auto a = shp;
    // Offset 48 is the second part index, the first being at 44.
    le32(a, 108 + 48, 50);
    cases.push_back({"part index beyond the points", a, shx, "part index outside the point list"});
  }
  {
    auto a = shp;
    const std::uint64_t nan = 0x7ff8000000000000ull;
    for (int i = 0; i < 8; ++i) a[108 + 52 + i] = std::byte((nan >> (8 * i)) & 0xff);
    cases.push_back({"NaN point", a, shx, "non-finite coordinate"});
  }
  {
    auto b = shx;
    b[100] = std::byte{0x7f};  // offset far beyond the main file
    cases.push_back({"index offset outside", shp, b, "index points outside the main file"});
  }
  {
    auto a = shp;
    // The index keeps the true length, so the disagreement is what gets reported, although the
    // length would also run past the file.
    a[104] = std::byte{0x7f};  // record content length of the first record
    cases.push_back({"record length past the end", a, shx, "record length disagrees with the index"});
  }
  {
    auto b = shx;
    // Offset and length are copied together, so they agree with the record they point at, and the
    // overlap rule has to catch the repeat.
    for (int i = 0; i < 8; ++i) b[108 + i] = b[100 + i];  // the second entry points at the first record
    cases.push_back({"index entry repeated", shp, b, "record 2: record overlaps the record before it"});
  }
  for (const auto& c : cases) {
    put(c.shp, c.shx);
    std::string error;
    read_all(dir.path() / "x.shp", &error);
    EXPECT_NE(error.find(c.text), std::string::npos) << c.name << ": " << error;
  }
  // A missing index is an open error.
  fs::remove(dir.path() / "x.shx");
  // The x.shp left by the last case is whole, so only the missing index can cause this failure.
  std::string error;
  read_all(dir.path() / "x.shp", &error);
  EXPECT_NE(error.find("cannot open shapefile index"), std::string::npos) << error;
  auto missing = sr::load_shapefile_layer(dir.path() / "x.shp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, sr::ShapefileErrorKind::Open);
  // Each open failure names its file once, then the system's text.
  EXPECT_EQ(missing.error().text,
            "cannot open shapefile index " + (dir.path() / "x.shx").string() + ": " + base::fs::os_error_text(ENOENT));
  // Neither none.shp nor none.shx exists, and the main file is the one reported.
  auto none = sr::load_shapefile_layer(dir.path() / "none.shp");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text,
            "cannot open shapefile " + (dir.path() / "none.shp").string() + ": " + base::fs::os_error_text(ENOENT));
  // A damaged header is a damage error.
  auto a = shp;
  a[2] = std::byte{0};  // the file code 9994 is big-endian 0x0000270a
  // Also puts back the index removed above, so the header is the only thing wrong with the pair.
  put(a, shx);
  // The file code is checked on loading, before any record is asked for.
  auto damaged = sr::load_shapefile_layer(dir.path() / "x.shp");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, sr::ShapefileErrorKind::Damaged);
  EXPECT_NE(damaged.error().message().find("main file has no shapefile file code"), std::string::npos)
      << damaged.error().message();
}

// Passing means getting to the end: results are ignored, because some changed bytes may still
// leave a readable file. The index stays whole, so it keeps pointing at records that were cut off
// or altered. The cuts run from an empty file up to the full one, and each flip inverts all 8 bits
// of one byte.
TEST(Shapefile, TruncationAndFlipSweepNeverCrashes) {
  test_support::TempDir dir;
  const fs::path src = test_support::data_path("shapes/polygons.shp");
  const auto shp = test_support::read_bytes(src);
  const auto shx = test_support::read_bytes(fs::path(src).replace_extension(".shx"));
  test_support::write_bytes(dir.path() / "y.shx", shx);
  for (std::size_t cut = 0; cut <= shp.size(); ++cut) {
    test_support::write_bytes(dir.path() / "y.shp", std::vector<std::byte>(shp.begin(), shp.begin() + cut));
    read_all(dir.path() / "y.shp");
  }
  for (std::size_t at = 0; at < shp.size(); ++at) {
    auto a = shp;
    a[at] ^= std::byte{0xff};
    test_support::write_bytes(dir.path() / "y.shp", a);
    read_all(dir.path() / "y.shp");
  }
}
