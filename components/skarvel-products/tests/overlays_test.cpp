// Overlay and annotation documents (forms, defaults, refusals, bounds) and
// range rings and distances against pyproj's spherical geodesics.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "skarvel/products/city_labels.hpp"
#include "skarvel/products/overlays.hpp"

namespace skarvel::products {
namespace {

namespace fs = std::filesystem;

// An overlay label is a dot with a dark ring of its own (alpha 240), the
// text at scale 1 above and to the right of it, in display class 0.
TEST(OverlayDrawing, LabelsTakeTheFixedLabelStyle) {
  auto doc = parse_map_overlays_text(R"({"labels":[{"lat":35.2,"lon":-97.4,"text":"Norman"}]})", "o.json");
  ASSERT_TRUE(doc) << doc.error();
  // A 5 by 5 grid whose extent equals the box passed below, so the label at 35.2, -97.4 falls well
  // inside the map.
  std::vector<float> lat, lon;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      lat.push_back(static_cast<float>(33.0 + j));
      lon.push_back(static_cast<float>(-99.0 + i));
    }
  render::RenderRequest req;
  ASSERT_TRUE(draw_map_overlays(*doc, req, lat, lon, std::nullopt, GeoBounds{-99, -95, 33, 37}, 1.3));
  ASSERT_EQ(req.annotations.size(), 1u);
  const render::TextAnnotation& a = req.annotations[0];
  EXPECT_EQ(a.text, "Norman");
  EXPECT_EQ(a.marker_radius, 3.0);
  EXPECT_EQ(a.marker_outline_width, 1.0);
  EXPECT_EQ(a.marker_color, (render::Rgba{255, 255, 255, 235}));
  EXPECT_EQ(a.marker_outline_color, (render::Rgba{0x18, 0x1c, 0x22, 240}));
  EXPECT_EQ(a.color, (render::Rgba{0x18, 0x1c, 0x22, 255}));
  EXPECT_EQ(a.halo_color, (render::Rgba{255, 255, 255, 235}));
  EXPECT_EQ(a.halo_width, 2);
  EXPECT_EQ(a.size_class, 1);
  EXPECT_EQ(a.tier, 0);
  // Offsets are in a frame where y grows downwards, so -2 raises the text.
  EXPECT_EQ(a.offset_x, 6);
  EXPECT_EQ(a.offset_y, -2);
  EXPECT_EQ(a.anchor, 6);
  EXPECT_FALSE(a.bold);
}

// Only the required members are given in these documents, so the values checked are the parser's
// defaults. An array form lists the members by position and may leave out the trailing optional
// ones: three are enough for a ring.
TEST(OverlayDocument, FormsAndDefaults) {
  auto empty = parse_map_overlays_text("{}", "o.json");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->lines.empty() && empty->points.empty() && empty->labels.empty() && empty->rings.empty());
  EXPECT_TRUE(parse_map_overlays_text(" [] ", "o.json"));
  auto ring = parse_map_overlays_text(R"({"rings":[{"lat":35.2,"lon":-97.4,"radii_km":[50,100]}]})", "o.json");
  ASSERT_TRUE(ring) << ring.error();
  ASSERT_EQ(ring->rings.size(), 1u);
  EXPECT_EQ(ring->rings[0].color, "#101418");
  EXPECT_EQ(ring->rings[0].width, 0u);
  EXPECT_EQ(ring->rings[0].segments, 180u);
  EXPECT_EQ(ring->rings[0].radii_km, (std::vector<double>{50, 100}));
  auto positional = parse_map_overlays_text(R"({"rings":[[35.2,-97.4,[50]]], "labels":[[1,2,"x"]]})", "o.json");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->rings[0].segments, 180u);
  EXPECT_EQ(positional->labels[0].text, "x");
  // An unknown key is skipped together with its whole nested value, so it neither fails the
  // document nor disturbs the defaults.
  auto point = parse_map_overlays_text(R"({"points":[{"lat":1,"lon":2,"extra":{"a":[1,2]}}]})", "o.json");
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(point->points[0].radius_px, 6u);
  EXPECT_EQ(point->points[0].width_px, 2u);
  EXPECT_EQ(point->points[0].shape, "");
  // A null title counts as not given, while an empty subtitle is a real value and must reach the
  // request as an empty string.
  auto ann = parse_panel_annotations_text(R"({"title":null,"title_suffix":"S","subtitle_left":""})", "a.json");
  ASSERT_TRUE(ann) << ann.error();
  render::RenderRequest req;
  req.title = "T";
  apply_panel_annotations(*ann, req);
  EXPECT_EQ(*req.title, "T -- S");
  EXPECT_EQ(*req.subtitle_left, "");
  render::RenderRequest bare;
  apply_panel_annotations(*ann, bare);
  // With no title to extend, the suffix becomes the title by itself, without the separator.
  EXPECT_EQ(*bare.title, "S");
}

// The annotation file's forms: an object, or an array giving the members by
// position that may stop early; a longer array, another value type or a
// repeated key is refused.
TEST(OverlayDocument, AnnotationForms) {
  // Members in order: title, title suffix, left, centre, right; null where
  // the file does not give one.
  using Members = std::array<const char*, 5>;
  // Members left out of an initialiser are null pointers, so {"T"} expects a title and four absent
  // members.
  struct Accepted {
    const char* doc;
    Members want;
  };
  const Accepted accepted[] = {
      {"{}", {}},
      {"[]", {}},
      {R"(["T"])", {"T"}},
      {R"(["T", null])", {"T"}},
      {R"([null, "S"])", {nullptr, "S"}},
      {R"(["T", "S", "L", "C"])", {"T", "S", "L", "C"}},
      {R"(["T", "S", "L", "C", "R"])", {"T", "S", "L", "C", "R"}},
      {R"({"subtitle_right": "R", "other": [1, {"x": 2}]})", {nullptr, nullptr, nullptr, nullptr, "R"}},
  };
  for (const auto& c : accepted) {
    auto a = parse_panel_annotations_text(c.doc, "a.json");
    ASSERT_TRUE(a) << c.doc << " -> " << a.error();
    // The order must match Members, since the loop pairs the two by index.
    const std::optional<std::string>* got[] = {&a->title, &a->title_suffix, &a->subtitle_left, &a->subtitle_center,
                                               &a->subtitle_right};
    for (std::size_t k = 0; k < 5; ++k) {
      if (c.want[k] == nullptr) {
        EXPECT_FALSE(got[k]->has_value()) << c.doc << " member " << k;
      } else {
        // The fallback text makes an absent member show up as a readable mismatch instead of
        // reading an empty optional.
        EXPECT_EQ(got[k]->value_or("<none>"), c.want[k]) << c.doc << " member " << k;
      }
    }
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"(["T", "S", "L", "C", "R", "X"])", ""},
      {R"({"title": 5})", "invalid type: integer `5`"},
      {R"([5])", "invalid type: integer `5`"},
      {R"({"title": "a", "title": "b"})", "duplicate field `title`"},
      {R"({} [])", ""},
  };
  // An empty reason leaves just the prefix to be checked, for refusals whose exact wording is not
  // pinned.
  for (const auto& [doc, reason] : refused) {
    auto a = parse_panel_annotations_text(doc, "a.json");
    ASSERT_FALSE(a) << doc;
    EXPECT_TRUE(a.error().starts_with(std::string("parse annotations a.json: ") + reason))
        << doc << " -> " << a.error();
  }
}

// Integers and floating point numbers are told apart by how they are written: 1e18 segments fails
// on its type, while the same number written out in digits parses and is then refused for the size
// of the ring. A width of 4294967296 is 2^32, one more than an unsigned 32-bit value can hold.
TEST(OverlayDocument, Refusals) {
  // Each document is refused with "parse overlays o.json: " and a reason
  // that starts as given.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"rings":[{"lat":1,"lon":2,"radii_km":[1]})", ""},  // truncated
      {R"({"rings":[[35.2,-97.4]]})", "invalid length 2, expected struct RingSpec with 6 elements"},
      {R"({"labels":[{"lat":1,"lon":2}]})", "missing field `text`"},
      {R"({"labels":[{"lat":1,"lat":1,"lon":2,"text":"a"}]})", "duplicate field `lat`"},
      {R"({"lines":[{"points":[[1,2]],"width":-1}]})", "invalid value: integer `-1`"},
      {R"({"lines":[{"points":[[1,2]],"width":2.5}]})", "invalid type: floating point `2.5`"},
      {R"({"lines":[{"points":[[1,2,3]]}]})", ""},
      {R"({"lines":[{"points":[{"lat":1,"lon":2}]}]})", ""},
      {R"({"points":[{"lat":null,"lon":2}]})", "invalid type: null"},
      {R"({"points":[[1,2,"#000",6,2,"circle",7]]})", ""},
      {R"({"rings":[{"lat":1,"lon":2,"radii_km":[1],"segments":1e18}]})", "invalid type: floating point"},
      {R"({"rings":[{"lat":1,"lon":2,"radii_km":[1],"segments":1000000000000000000}]})", "ring 0 asks for"},
      {R"({"rings":[{"lat":1,"lon":2,"radii_km":[NaN]}]})", ""},
      {R"({} x)", ""},
      {R"({"rings":[{"lat":1,"lon":2,"radii_km":[1],"width":4294967296}]})", "invalid value: integer `4294967296`"},
  };
  for (const auto& [doc, reason] : cases) {
    auto r = parse_map_overlays_text(doc, "o.json");
    ASSERT_FALSE(r) << doc;
    EXPECT_TRUE(r.error().starts_with("parse overlays o.json: " + reason)) << doc << " -> " << r.error();
  }
  // Unknown values are skipped without a depth budget, however deep; the
  // record's own levels stay far below the limit.
  const auto nested = [](int depth) {
    // One level is the object itself, so depth - 1 arrays go inside it: 127 means one object
    // around 126 arrays.
    return R"({"x":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_TRUE(parse_map_overlays_text(nested(127), "o.json"));
  EXPECT_TRUE(parse_map_overlays_text(nested(200), "o.json"));
  // Without its opening brace the text starts with a string followed by a colon, which shows that
  // skipping a deep value does not make the parser lenient about the syntax around it.
  EXPECT_FALSE(parse_map_overlays_text(nested(200).substr(1), "o.json"));
  // Too many positions in total.
  std::string many = R"({"rings":[{"lat":1,"lon":2,"segments":100000,"radii_km":[)";
  // 101 radii of 100000 segments each make 10100000 positions, just over the limit of 10000000.
  // One radius alone would be far below it, so the total has to be summed over the radii.
  for (int i = 0; i < 101; ++i) many += (i ? ",1" : "1");
  many += "]}]}";
  auto r = parse_map_overlays_text(many, "o.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "parse overlays o.json: the overlays hold more than 10000000 positions");
}

TEST(OverlayDocument, FileReads) {
  const fs::path dir = fs::path(TESSOR_BINARY_DIR) / "skarvel_products_overlay_files";
  // An assertion that fails leaves the test before the clean-up at its end. Leftovers from such a
  // run must go first, because mkfifo fails if its path already exists.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto missing = parse_map_overlays(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("read overlays " + (dir / "absent.json").string() + ": No such file"))
      << missing.error();
  const fs::path fifo = dir / "fifo.json";
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
  // reader that did not check the file type first could hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = parse_panel_annotations(fifo);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "read annotations " + fifo.string() + ": not a regular file");
  const fs::path big = dir / "big.json";
  {
    // The inner scope closes the stream, so all bytes are on disk before the file is read; the
    // same holds for the good file below.
    std::ofstream out(big);
    // The text around the filler adds 8 bytes, so the file is 8 bytes over the limit. It is
    // otherwise a valid document with one unknown key, which leaves its size as the sole ground
    // for refusal.
    out << "{\"x\":\"" << std::string(kOverlayFileLimit, 'a') << "\"}";
  }
  auto b = parse_map_overlays(big);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "read overlays " + big.string() + ": file is larger than 16777216 bytes");
  const fs::path good = dir / "good.json";
  {
    std::ofstream out(good);
    // The shape has blanks and a capital letter, and the document must still be accepted.
    out << R"({"points":[{"lat":1,"lon":2,"shape":" Circle "}]})";
  }
  EXPECT_TRUE(parse_map_overlays(good));
  fs::remove_all(dir);
}

// Repeated leading # signs and surrounding blanks are dropped. Six hex digits give an opaque
// colour and eight add the alpha, so 80 becomes 128. The short form #f80 is not expanded: like
// text that is not hex, it yields opaque black.
TEST(OverlayColor, Texts) {
  const std::pair<std::string, render::Rgba> cases[] = {
      {"##ff8800", {255, 136, 0, 255}}, {"ff880080", {255, 136, 0, 128}}, {"#f80", {0, 0, 0, 255}},
      {" #101418 ", {16, 20, 24, 255}}, {"#gg0000", {0, 0, 0, 255}},      {"", {0, 0, 0, 255}},
  };
  for (const auto& [text, rgba] : cases) EXPECT_EQ(parse_overlay_color(text), rgba) << text;
}

struct Oracle {
  // One vertex of one ring: the centre, the radius in km, the number of points n asked for, the
  // index i of the vertex, and its expected position. The reader depends on this order of fields.
  struct Ring {
    double lat, lon, radius;
    std::uint64_t n, i;
    double vlat, vlon;
  };
  struct Dist {
    double lat1, lon1, lat2, lon2, km;
  };
  std::vector<Ring> rings;
  std::vector<Dist> dists;
};

// Each line is one record whose first word selects its type; lines with another first word are
// skipped. A file that cannot be opened gives empty lists instead of an error.
Oracle read_oracle() {
  Oracle o;
  std::ifstream in(fs::path(TESSOR_SOURCE_DIR) / "components/skarvel-products/tests/data/ring_oracle.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "ring") {
      Oracle::Ring r{};
      s >> r.lat >> r.lon >> r.radius >> r.n >> r.i >> r.vlat >> r.vlon;
      o.rings.push_back(r);
    } else if (kind == "dist") {
      Oracle::Dist d{};
      s >> d.lat1 >> d.lon1 >> d.lat2 >> d.lon2 >> d.km;
      o.dists.push_back(d);
    }
  }
  return o;
}

TEST(RangeRings, MatchSphericalGeodesics) {
  const Oracle o = read_oracle();
  // The exact count catches a missing or shortened data file, with which the loop would otherwise
  // pass without checking enough.
  ASSERT_EQ(o.rings.size(), 144u);
  for (const auto& r : o.rings) {
    const auto pts = range_ring_points(r.lat, r.lon, r.radius, r.n);
    // Asserted before the vertex is looked up, because a shorter ring could put index i past its
    // end.
    ASSERT_EQ(pts.size(), r.n);
    const auto [lat, lon] = pts[r.i];
    EXPECT_NEAR(lat, r.vlat, 1e-9) << r.lat << " " << r.lon << " " << r.radius << " " << r.i;
    // Longitudes are compared modulo a full turn. For 180 against -179.9999999999 the raw
    // difference is almost 360; subtracting 360 leaves about -1e-10, which is within the
    // tolerance.
    double dl = std::fmod(lon - r.vlon, 360.0);
    if (dl > 180) dl -= 360;
    if (dl < -180) dl += 360;
    EXPECT_NEAR(dl, 0.0, 1e-9) << r.lat << " " << r.lon << " " << r.radius << " " << r.i;
    // The range is open at -180 and closed at 180, so a point on the antimeridian has just one
    // valid longitude.
    EXPECT_GT(lon, -180.0);
    EXPECT_LE(lon, 180.0);
  }
  // Too small a segment count is raised to 8, while 360 is used as given.
  EXPECT_EQ(range_ring_points(0, 0, 10, 3).size(), 8u);
  EXPECT_EQ(range_ring_points(0, 0, 10, 360).size(), 360u);
}

TEST(RangeRings, CityDistances) {
  for (const auto& d : read_oracle().dists) {
    // The tolerance of 1e-6 km is one millimetre.
    EXPECT_NEAR(haversine_km(d.lat1, d.lon1, d.lat2, d.lon2), d.km, 1e-6);
  }
}

}  // namespace
}  // namespace skarvel::products
