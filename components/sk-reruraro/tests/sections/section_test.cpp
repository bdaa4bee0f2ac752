/*
 * Pins how the section options are read from text: the line itself, given as four numbers or as a
 * JSON file, the isotherm levels, and the list of section products with their output names.
 * Accepted input is checked by the parsed fields and refused input by the message, mostly word for
 * word, so a change of wording shows up here. Geometry is compared bit for bit with the section
 * library, and hash tokens with a reference list. JSON cases go through a folder private to the
 * test process, which a static object removes at exit.
 */
#include "sk_reruraro/sections/section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "skarvel_cross_section/path.hpp"

namespace sk_reruraro {
namespace {

// The static object is made on the first call and destroyed when the process ends. The pid in the
// name keeps test programs that run at the same time apart. Making the folder on each call does no
// harm when it already exists.
std::filesystem::path section_tmp_dir() {
  // Removed when the test program ends.
  struct Dir {
    std::filesystem::path path;
    ~Dir() {
      // The error_code form is used because a destructor that throws would end the program.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir{std::filesystem::temp_directory_path() / ("sk_reruraro_section_" + std::to_string(::getpid()))};
  std::filesystem::create_directories(dir.path);
  return dir.path;
}

std::filesystem::path write_section_file(const std::string& name, const std::string& text) {
  auto p = section_tmp_dir() / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before its path is returned.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// Blanks are allowed at both ends and around each comma. A line given as numbers has no label,
// which only a file can supply.
TEST(SectionSpec, FourNumbersWithBlanks) {
  auto line = parse_section_spec(" 40.0, -105.5 ,41,-100 ");
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->start, (SectionPoint{40.0, -105.5}));
  EXPECT_EQ(line->end, (SectionPoint{41.0, -100.0}));
  EXPECT_FALSE(line->label);
}

// Longitudes are wrapped into [-180, 180): 190 - 360 = -170, and both 180 and 540 become -180, so
// the date line has a single form.
TEST(SectionSpec, LongitudeWrap) {
  struct Case {
    double lon, want;
  } cases[] = {{190.0, -170.0}, {-180.0, -180.0}, {180.0, -180.0}, {-190.0, 170.0}, {540.0, -180.0}};
  for (const auto& c : cases) {
    auto p = section_point(10.0, c.lon);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->lon, c.want) << c.lon;
  }
}

// The text "nan" is read as a number and then refused as a coordinate, while three numbers are not
// a line at all and get the general message. In the distance case 0.001 degrees of latitude is
// about 0.11 km, below the limit of 1 km.
TEST(SectionSpec, Refusals) {
  const std::string coords = "geographic coordinates must be finite, with latitude in [-90, 90]";
  struct Case {
    std::string value, message;
  } cases[] = {
      {"40,-105,41", "--section '40,-105,41' is neither 'lat,lon,lat,lon' nor a readable JSON file"},
      {"90.5,0,10,0", "section point 90.5,0: " + coords},
      {"10,0,-91,0", "section point -91,0: " + coords},
      {"10,0,nan,0", "section point NaN,0: " + coords},
      {"10,0,10.001,0", "--section endpoints are less than 1 km apart"},
      {"", "--section '' is neither 'lat,lon,lat,lon' nor a readable JSON file"},
  };
  for (const auto& c : cases) {
    auto line = parse_section_spec(c.value);
    ASSERT_FALSE(line) << c.value;
    EXPECT_EQ(line.error(), c.message);
  }
  // The limits of latitude are part of the range, so a line may start at the pole.
  EXPECT_TRUE(parse_section_spec("90,0,80,0"));
}

TEST(SectionSpec, Files) {
  // With start and end both given, the points are ignored.
  auto both = write_section_file("both.json",
                                 R"({"start":[40,-105],"end":[41,-100],"points":[[0,0],[1,1]],"label":"Front Range"})");
  auto line = parse_section_spec(both.string());
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->start, (SectionPoint{40.0, -105.0}));
  EXPECT_EQ(*line->label, "Front Range");

  // A polyline is reduced to its first and last points; the three between them have no effect.
  auto poly = write_section_file("poly.json", R"({"points":[[1,1],[2,2],[3,3],[4,4],[5,6]]})");
  line = parse_section_spec(poly.string());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->start, (SectionPoint{1.0, 1.0}));
  EXPECT_EQ(line->end, (SectionPoint{5.0, 6.0}));

  // The array form gives the fields by position: start, end, points, extend_km, label. A null
  // leaves a field unset.
  auto array_form = write_section_file("array.json", R"([[40,-105],[41,-100],null,null,"A"])");
  line = parse_section_spec(array_form.string());
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line->label, "A");

  // 0.5 km apart: refused, unless the extension is applied first.
  const double dlat = 0.5 / 6371.0 * 180.0 / M_PI;
  const std::string close = "[0," + std::to_string(0) + "]";
  auto near = write_section_file("near.json", "{\"start\":[0,0],\"end\":[" + std::to_string(dlat) + ",0]}");
  line = parse_section_spec(near.string());
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "--section endpoints are less than 1 km apart");
  auto extended =
      write_section_file("ext.json", "{\"start\":[0,0],\"end\":[" + std::to_string(dlat) + ",0],\"extend_km\":1}");
  line = parse_section_spec(extended.string());
  ASSERT_TRUE(line) << line.error();
  // The extension is added at both ends, 0.5 + 1 + 1 = 2.5 km, and the distance limit is applied
  // to the lengthened line. The start therefore moves south of the equator.
  EXPECT_NEAR(section_length_km(line->start, line->end), 2.5, 0.01);
  EXPECT_LT(line->start.lat, 0.0);

  // An end without a start is refused even though the points alone would do; the two ways of
  // giving a line are not mixed.
  auto bad = write_section_file("endonly.json", R"({"end":[1,1],"points":[[0,0],[1,1]]})");
  line = parse_section_spec(bad.string());
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "section file " + bad.string() +
                              ": give both start and end, or a points polyline with at least two points");

  auto unknown = write_section_file("unknown.json", R"({"start":[0,0],"stop":[1,1]})");
  line = parse_section_spec(unknown.string());
  ASSERT_FALSE(line);
  // Column 21 is the closing quote of "stop", so the position is taken right after the key has
  // been read and before its value.
  EXPECT_EQ(line.error(), "section file " + unknown.string() +
                              ": unknown field `stop`, expected one of `start`, `end`, `points`, `extend_km`, `label` "
                              "at line 1 column 21");
  auto malformed = write_section_file("bad.json", "{");
  line = parse_section_spec(malformed.string());
  ASSERT_FALSE(line);
  // Only the beginning is compared; the position that follows the reader's text is left open.
  EXPECT_EQ(line.error().rfind("section file " + malformed.string() + ": EOF while parsing an object", 0), 0u)
      << line.error();
}

// The option's points, lengths and extension bearings are the section
// library's: the same wrapped points and bit-identical lengths.
TEST(SectionSpec, GeometryIsTheSectionLibrarys) {
  namespace xs = skarvel::section;
  // The pairs sit on or beyond the wrap: 180 must turn to -180, -541.25 + 720 gives 178.75, and
  // 359.999 ends just west of 0.
  for (auto [lat, lon] : {std::pair{45.0, 190.0}, std::pair{45.0, 180.0}, std::pair{-90.0, -180.0},
                          std::pair{12.5, -541.25}, std::pair{0.0, 359.999}}) {
    auto mine = section_point(lat, lon);
    auto theirs = xs::new_geo_point(lat, lon);
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->lat, theirs->lat);
    EXPECT_EQ(mine->lon, theirs->lon) << lat << "," << lon;
  }
  // A small linear congruential generator with a fixed seed, so each run tests the same pairs and
  // a failure can be repeated. Shifting by 11 leaves 53 bits, and dividing by 2^53 puts them in
  // [0, 1) without rounding.
  std::uint64_t state = 12345;
  const auto next = [&](double lo, double hi) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 2000; ++i) {
    const SectionPoint a{next(-89.0, 89.0), next(-180.0, 180.0)};
    const SectionPoint b{next(-89.0, 89.0), next(-180.0, 180.0)};
    const auto lengths = xs::segment_lengths_km({{a.lat, a.lon}, {b.lat, b.lon}});
    // Exact equality is meant: it holds only while both sides do the same arithmetic in the same
    // order.
    ASSERT_EQ(section_length_km(a, b), lengths.at(0)) << a.lat << "," << a.lon << " " << b.lat << "," << b.lon;
  }
  // The extension moves each end along the library's initial bearing.
  auto extended = write_section_file("ext2.json", R"({"start":[40,-105],"end":[41,-100],"extend_km":25})");
  auto line = parse_section_spec(extended.string());
  ASSERT_TRUE(line) << line.error();
  // The start moves away from the end, so the bearing from start to end is turned by 180 degrees:
  // 80 becomes 260, and 280 becomes 460, which fmod brings back to 100. The end is treated the
  // same way with its own bearing to the start, since the two differ on a great circle.
  const double back = std::fmod(xs::initial_bearing_deg({40, -105}, {41, -100}) + 180.0, 360.0);
  const double forward = std::fmod(xs::initial_bearing_deg({41, -100}, {40, -105}) + 180.0, 360.0);
  auto s = destination_point(40, -105, back, 25);
  auto e = destination_point(41, -100, forward, 25);
  ASSERT_TRUE(s && e);
  EXPECT_EQ(line->start, *s);
  EXPECT_EQ(line->end, *e);
}

TEST(SectionSpec, UnreadableFileIsRefusedNotFatal) {
  auto dir = section_tmp_dir() / "unreadable.json";
  // A folder stands where a file is expected: the path exists but cannot be read as text, and the
  // answer must be the usual refusal and not an exception.
  std::filesystem::create_directories(dir);
  auto line = parse_section_spec(dir.string());
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "--section '" + dir.string() + "' is neither 'lat,lon,lat,lon' nor a readable JSON file");
}

// Levels come out sorted and without repeats, and blank items are skipped, so " 0, ,0,-20 " gives
// -20 and 0. The word none is taken in any case. A highlight need only be close to a level:
// -10.0005 is accepted for -10 and kept as it was given.
TEST(Isotherms, Values) {
  EXPECT_EQ(*parse_isotherms("NONE"), IsothermSetting{});
  auto s = parse_isotherms("0,-10@-10");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->levels, (std::vector<float>{-10.0f, 0.0f}));
  EXPECT_EQ(*s->highlight, -10.0f);
  s = parse_isotherms(" 0, ,0,-20 ");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->levels, (std::vector<float>{-20.0f, 0.0f}));
  EXPECT_FALSE(s->highlight);
  s = parse_isotherms("-10@-10.0005");
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(*s->highlight, -10.0005f);
  EXPECT_EQ(default_isotherms().levels, (std::vector<float>{-40.0f, -30.0f, -20.0f, -10.0f, 0.0f}));
  EXPECT_EQ(*default_isotherms().highlight, -10.0f);
}

// A list of blanks and a highlight without levels both count as having no level. When the
// highlight matches none, the message lists the levels in sorted order with one decimal and not in
// the order they were typed.
TEST(Isotherms, Refusals) {
  struct Case {
    std::string value, message;
  } cases[] = {
      {"0,warm", "--isotherms: 'warm' is not a temperature in C"},
      {" , ", "--isotherms needs at least one level in C, or 'none'"},
      {"@0", "--isotherms needs at least one level in C, or 'none'"},
      {"0@x", "--isotherms: highlight 'x' is not a number"},
      {"0@5", "--isotherms: highlight 5 is not one of the levels [0.0]"},
      {"0,-20,-10@2.5", "--isotherms: highlight 2.5 is not one of the levels [-20.0, -10.0, 0.0]"},
  };
  for (const auto& c : cases) {
    auto s = parse_isotherms(c.value);
    ASSERT_FALSE(s) << c.value;
    EXPECT_EQ(s.error(), c.message);
  }
}

// A comma separates products as well as levels. After a section entry with levels, numeric items
// are glued back to it; the first item that is not a number ends the entry. Items that are not
// section products are handed back in order, joined by commas, for another parser.
TEST(SectionProducts, SplitAndGlue) {
  auto r = parse_section_products("xsec:tk=0,-10@-10,xsec:rh");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->remaining, "");
  ASSERT_EQ(r->products.size(), 2u);
  EXPECT_EQ(r->products[0].entry, "xsec:tk=0,-10@-10");
  EXPECT_EQ(*r->products[0].fill.levels, (std::vector<float>{-10.0f, 0.0f}));
  EXPECT_EQ(*r->products[0].fill.highlight, -10.0f);

  r = parse_section_products(" ALL ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->remaining, "ALL");
  EXPECT_TRUE(r->products.empty());

  r = parse_section_products("xsec:tk=0,-10,-20@-10,rh");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->remaining, "rh");
  EXPECT_EQ(r->products[0].entry, "xsec:tk=0,-10,-20@-10");

  // The prefix is matched in lower case only, so XSEC:tk stays in the remaining text. Empty items
  // and blanks around items disappear from it.
  r = parse_section_products("t2m, xsec:qv+qc=1,2,3,4 ,, XSEC:tk,cape");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->remaining, "t2m,XSEC:tk,cape");
  EXPECT_EQ(r->products[0].entry, "xsec:qv+qc=1,2,3,4");
  EXPECT_EQ(r->products[0].fill.names, (std::vector<std::string>{"qv", "qc"}));

  // A highlight closes the level list: 2 belongs to the entry, and the 3 after it is left over.
  r = parse_section_products("xsec:qv=1@2,3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->remaining, "3");

  // Options may be written with ~ or @ and in either order, and levels follow them. The @ before
  // cold must therefore not be taken for a highlight.
  r = parse_section_products("xsec:w:wa/tk~log@cold=0,-10");
  ASSERT_TRUE(r);
  const auto& p = r->products[0];
  EXPECT_EQ(*p.alias, "w");
  ASSERT_EQ(p.overlays.size(), 1u);
  EXPECT_TRUE(p.overlays[0].log);
  EXPECT_TRUE(p.overlays[0].cold);
  EXPECT_EQ(*p.overlays[0].levels, (std::vector<float>{-10.0f, 0.0f}));
  auto t = parse_section_term("tk@cold~log", "e");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->log && t->cold);
}

// Each message quotes the entry at fault and not the whole list. The last three cases are valid
// entries one by one; they clash because names are put in lower case and '-' is written as '_', so
// tk_x and tk-x end up as one file name.
TEST(SectionProducts, Refusals) {
  struct Case {
    std::string value, message;
  } cases[] = {
      {"xsec:", "'xsec:': a section product names a fill after 'xsec:' (xsec:[alias:]<fill>[/<overlay>...])"},
      {"xsec:tk//wa", "'xsec:tk//wa': empty term (two '/' in a row?)"},
      {"xsec::tk", "'xsec::tk': alias '' must be letters, digits, '_' or '-'"},
      {"xsec:a.b:tk", "'xsec:a.b:tk': alias 'a.b' must be letters, digits, '_' or '-'"},
      {"xsec:t-k",
       "'xsec:t-k': field name 't-k' must be letters, digits or '_' (a getvar name such as tk, wa, rh, "
       "or a raw wrfout variable)"},
      {"xsec:tk+",
       "'xsec:tk+': field name '' must be letters, digits or '_' (a getvar name such as tk, wa, rh, "
       "or a raw wrfout variable)"},
      {"xsec:tk=", "'xsec:tk=': '=' needs at least one level"},
      {"xsec:tk=a", "'xsec:tk=a': level 'a' is not a number"},
      {"xsec:tk=1@b", "'xsec:tk=1@b': highlight 'b' is not a number"},
      {"rh,xsec:tk,xsec:",
       "'xsec:': a section product names a fill after 'xsec:' (xsec:[alias:]<fill>[/<overlay>...])"},
      // Entries that resolve to one output name.
      {"xsec:tk,xsec:TK",
       "'xsec:tk' and 'xsec:TK' would both be written as xsec_tk; give one of them an alias (xsec:<alias>:<fill>)"},
      {"xsec:w:wa,rh,xsec:w:tk/wa",
       "'xsec:w:wa' and 'xsec:w:tk/wa' would both be written as xsec_w; give one of them an alias "
       "(xsec:<alias>:<fill>)"},
      {"xsec:tk_x:rh,xsec:tk-x:wa",
       "'xsec:tk_x:rh' and 'xsec:tk-x:wa' would both be written as xsec_tk_x; give one of them an alias "
       "(xsec:<alias>:<fill>)"},
  };
  for (const auto& c : cases) {
    auto r = parse_section_products(c.value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(SectionProducts, Names) {
  // Parses a single entry and names its product. A lambda that returns a value cannot use ASSERT,
  // so a refused entry is reported with its text first.
  auto name_of = [](const std::string& entry) {
    auto r = parse_section_products(entry);
    EXPECT_TRUE(r) << entry;
    return section_product_name(r->products.at(0));
  };
  EXPECT_EQ(name_of("xsec:tk"), "xsec_tk");
  EXPECT_EQ(name_of("xsec:qcloud+qice"), "xsec_qcloud_qice");
  // Levels, a highlight or an option set the product apart from the bare
  // fill: its name takes the entry's hash.
  for (const char* entry : {"xsec:tk=0,-10,-20@-10", "xsec:tk=0", "xsec:tk@cold", "xsec:qcloud+qice~log"}) {
    // Takes the part between "xsec:" and the first level or option sign. In "xsec:tk=0" the sign
    // is at index 7, so 7 - 5 = 2 characters are taken, which is tk.
    const std::string bare = std::string(entry).substr(5, std::string(entry).find_first_of("=@~") - 5);
    const std::string slug = bare == "tk" ? "tk" : "qcloud_qice";
    // The 6 counts "xsec_" and the underscore after the slug; the hash adds 8 more characters. For
    // tk the name has 6 + 2 + 8 = 16.
    EXPECT_EQ(name_of(entry).substr(0, 6 + slug.size()), "xsec_" + slug + "_") << entry;
    EXPECT_EQ(name_of(entry).size(), 6 + slug.size() + 8) << entry;
  }
  // An alias is used as the name without a hash, even with levels in the entry, so it is up to the
  // user to keep aliases apart. It is still put in lower case with '-' turned into '_'.
  EXPECT_EQ(name_of("xsec:w:wa/tk=0"), "xsec_w");
  EXPECT_EQ(name_of("xsec:My-Alias:wa"), "xsec_my_alias");
  // A slug longer than 40 characters is cut and gets the hash, so long names with the same first
  // 40 characters stay apart. Here the 45 letters shrink to 40 and the name has 54 characters.
  const std::string long_name = "xsec:" + std::string(45, 'a');
  const std::string n = name_of(long_name);
  EXPECT_EQ(n.substr(0, 46), "xsec_" + std::string(40, 'a') + "_");
  EXPECT_EQ(n.size(), 5u + 40u + 1u + 8u);
}

// The hash token against the Python FNV-1a of tests/data/section_names.py.
TEST(SectionProducts, HashTokensMatchReference) {
  std::ifstream in(std::filesystem::path(TESSOR_TEST_DATA_DIR) / "section_names.txt");
  ASSERT_TRUE(in);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Each line holds an entry, a tab and the expected token.
    const auto tab = line.find('\t');
    const std::string entry = line.substr(0, tab);
    const std::string token = line.substr(tab + 1);
    auto r = parse_section_products(entry);
    ASSERT_TRUE(r) << entry;
    const std::string name = section_product_name(r->products.at(0));
    // The last nine characters are the underscore and the eight of the token, so the slug before
    // them plays no part.
    EXPECT_EQ(name.substr(name.size() - 9), "_" + token) << entry;
    ++count;
  }
  // An empty or shortened reference file would otherwise pass without comparing a thing; the
  // number has to change when entries are added.
  EXPECT_EQ(count, 9);
}

}  // namespace
}  // namespace sk_reruraro
