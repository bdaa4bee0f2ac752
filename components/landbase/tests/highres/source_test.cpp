// Checked raster sources: size, digest, overrides and the record forms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>

#include "../support/geotiff_fixture.hpp"
#include "landbase/highres.hpp"
#include "landbase/source.hpp"

namespace {

std::string written_raster(const std::string& name, landbase::RasterCrsKind kind) {
  const auto path = geotiff_fixture::write_file(name, {});
  // The first pixel equals the no-data value passed to the writer below; the other three are
  // ordinary numbers.
  landbase::Raster r{{-9999, 50, 7, 1}, {kind, {}, {}}, 2, 2, {1, 0, 0, 0, -1, 2}};
  // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning void.
  EXPECT_TRUE(landbase::write_geotiff(path, r, landbase::SampleType::I16, -9999.0));
  return path;
}

}  // namespace

TEST(BoundRaster, ChecksAndOverrides) {
  const auto path = written_raster("src-geo.tif", landbase::RasterCrsKind::Geographic);
  const auto digest = landbase::file_sha256_hex(path).value();
  EXPECT_EQ(digest.size(), 64u);
  // In order: path, digest, expected size, CRS override, no-data override and scale factor. The
  // digest comes from the file just written, so this binding passes every check.
  landbase::BoundRasterSpec spec{path, digest, std::nullopt, std::nullopt, std::nullopt, 0.1};
  auto r = landbase::load_bound_raster(spec);
  ASSERT_TRUE(r) << r.error().message();
  // With no override the file's own no-data value counts and its pixel is read as NaN; the stored
  // 50 is scaled to 5.
  EXPECT_TRUE(std::isnan(r->values[0]));
  EXPECT_EQ(r->values[1], 50 * 0.1);

  auto upper = spec;
  // The digest is compared as text, so the same digest in capitals is a mismatch. The lambda takes
  // an unsigned char because toupper is undefined for negative values.
  std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(landbase::verify_bound_raster(upper).error().message(),
            "high-resolution raster hash mismatch for " + path + ": expected " + upper.sha256 + ", observed " + digest);
  auto sized = spec;
  sized.expected_bytes = 1;
  sized.sha256 = "x";  // the size is checked before any hashing
  EXPECT_TRUE(landbase::verify_bound_raster(sized).error().message().starts_with(
      "high-resolution raster size mismatch for " + path + ": expected 1, observed "));
  auto gone = spec;
  gone.path += ".missing";
  EXPECT_EQ(landbase::verify_bound_raster(gone).error().message(), "high-resolution raster missing: " + gone.path);
  // The override is refused for its value, even though this file has a CRS of its own.
  auto bad_crs = spec;
  bad_crs.crs_override = "EPSG:3857";
  EXPECT_TRUE(landbase::load_bound_raster(bad_crs).error().message().starts_with("crs_override \"EPSG:3857\""));

  // A Goode file carries no CRS: it takes the override, or is refused.
  const auto goode = written_raster("src-goode.tif", landbase::RasterCrsKind::SoilGridsGoode);
  // The no-data override 5 matches none of the pixels -9999, 50, 7 and 1, so all of them must come
  // back as plain numbers.
  landbase::BoundRasterSpec g{goode, landbase::file_sha256_hex(goode).value(), std::nullopt, "igh", 5.0, 1.0};
  r = landbase::load_bound_raster(g);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->crs.kind, landbase::RasterCrsKind::SoilGridsGoode);
  EXPECT_EQ(r->values[0], -9999);  // the override replaces the file's no-data
  EXPECT_EQ(r->values[1], 50);
  // The same file and digest without the override, which leaves nothing to tell the CRS.
  g.crs_override.reset();
  EXPECT_EQ(landbase::load_bound_raster(g).error().message(),
            "raster " + goode + " has no CRS and declares no crs_override");
}

TEST(BoundRaster, RecordForms) {
  // The array form goes by position, with null standing for an optional field that is absent.
  auto a = json::from_text<landbase::BoundRasterSpec>(R"(["/x.tif", "ab", null, null, null, 1.0])");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->path, "/x.tif");
  EXPECT_FALSE(a->expected_bytes);
  EXPECT_EQ(a->scale_factor, 1.0);
  // Unknown keys are passed over, and a whole number is accepted for the floating-point no-data
  // value.
  auto o = json::from_text<landbase::BoundRasterSpec>(
      R"({"path": "/y.tif", "sha256": "cd", "expected_bytes": null, "nodata_override": -1, "extra": 1})");
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->nodata_override, -1.0);
  // The digest is required, and a size cannot be negative.
  EXPECT_FALSE(json::from_text<landbase::BoundRasterSpec>(R"({"path": "/y.tif"})"));
  EXPECT_FALSE(json::from_text<landbase::BoundRasterSpec>(R"({"path": "/y", "sha256": "a", "expected_bytes": -1})"));
}

// A binding is read where it stands, alone or inside a request: the object
// form with any key order and unknown keys, or the array form, shortened
// from the end; null is absence only for the three optional fields.
TEST(BoundRaster, ParsedWhereverARequestNamesOne) {
  using landbase::BoundRasterSpec;
  struct Case {
    const char* text;
    // Set when the text must parse. Otherwise it is empty and `error` holds the start of the
    // expected message.
    std::optional<BoundRasterSpec> want;
    const char* error;
  };
  // Absent optional fields stay empty and an absent scale is 1. The unknown key x carries a nested
  // array and object, which the parser has to skip whole to find the keys after it. A null
  // scale_factor is refused, as is a key given twice.
  const std::vector<Case> cases = {
      {R"(["/a.tif", "ab"])", BoundRasterSpec{"/a.tif", "ab", std::nullopt, std::nullopt, std::nullopt, 1.0}, ""},
      {R"(["/a.tif", "ab", 7, "igh", -1.5, 0.5])", BoundRasterSpec{"/a.tif", "ab", 7, "igh", -1.5, 0.5}, ""},
      {R"({"scale_factor": 2, "sha256": "cd", "x": [1, {}], "path": "/b", "crs_override": null})",
       BoundRasterSpec{"/b", "cd", std::nullopt, std::nullopt, std::nullopt, 2.0}, ""},
      {R"(["/a.tif"])", std::nullopt, "invalid length 1, expected struct BoundRasterSpec with 6 elements"},
      {R"({"sha256": "cd"})", std::nullopt, "missing field `path`"},
      {R"({"path": "/b", "sha256": "cd", "path": "/c"})", std::nullopt, "duplicate field `path`"},
      {R"({"path": "/b", "sha256": "cd", "expected_bytes": 1.5})", std::nullopt, "invalid type: floating point `1.5`"},
      {R"({"path": "/b", "sha256": "cd", "scale_factor": null})", std::nullopt, "invalid type: null"},
      {R"("/b")", std::nullopt, "invalid type: string \"/b\", expected struct BoundRasterSpec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::Reader r(c.text);
    const auto alone = landbase::parse_bound_raster_spec(r);
    // The same text is read three ways: by the parser directly, as a map value and as the terrain
    // of a request. Each must give the same fields or the same error.
    const std::string in_map = std::string(R"({"k": )") + c.text + "}";
    const auto named = json::from_text<std::map<std::string, BoundRasterSpec>>(in_map);
    // Everything besides the terrain is valid here, so an error can only come from the text under
    // test.
    const std::string in_request = std::string(R"({"terrain": )") + c.text +
                                   R"(, "landcover": ["/l", "ef"], "landcover_mapping": [], "soil_sources": {}})";
    const auto request = json::from_text<landbase::OverridesRequest>(in_request);
    if (c.want) {
      ASSERT_TRUE(alone) << alone.error().message();
      ASSERT_TRUE(named && request);
      // Pointers let one loop compare all three results without copying them.
      for (const auto* got : {&*alone, &named->at("k"), &request->terrain}) {
        EXPECT_EQ(got->path, c.want->path);
        EXPECT_EQ(got->sha256, c.want->sha256);
        EXPECT_EQ(got->expected_bytes, c.want->expected_bytes);
        EXPECT_EQ(got->crs_override, c.want->crs_override);
        EXPECT_EQ(got->nodata_override, c.want->nodata_override);
        EXPECT_EQ(got->scale_factor, c.want->scale_factor);
      }
      continue;
    }
    ASSERT_FALSE(alone);
    // Only the start is compared, which leaves open what follows it in each surrounding text.
    EXPECT_TRUE(alone.error().message().starts_with(c.error)) << alone.error().message();
    ASSERT_FALSE(named);
    EXPECT_TRUE(named.error().message().starts_with(c.error)) << named.error().message();
    ASSERT_FALSE(request);
    EXPECT_TRUE(request.error().message().starts_with(c.error)) << request.error().message();
  }
}

// A FIFO, a device or a folder named as a raster source is refused at once:
// the open never waits for a writer and the digest never reads without end.
TEST(BoundRaster, OnlyRegularFilesAreSources) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("landbase-special-" + std::to_string(::getpid()));
  // A folder left over under the same name would make mkfifo fail, as it does not replace an
  // existing path.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "raster.tif").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each would go wrong differently if it were simply opened and read: a blocking open of the FIFO
  // waits for a writer that never comes, /dev/zero has no end, and a folder has no bytes to read.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.string()}) {
    SCOPED_TRACE(path);
    const std::string text = "high-resolution raster is not a regular file: " + path;
    landbase::BoundRasterSpec spec{path, std::string(64, '0'), std::nullopt, std::nullopt, std::nullopt, 1.0};
    auto v = landbase::verify_bound_raster(spec);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), text);
    EXPECT_EQ(v.error().kind, landbase::ErrorKind::InvalidInput);
    // Loading and hashing must give the same text as verifying, so no entry point skips the check.
    // The GeoTIFF reader has its own wording, with the path first.
    EXPECT_EQ(landbase::load_bound_raster(spec).error().message(), text);
    EXPECT_EQ(landbase::file_sha256_hex(path).error().message(), text);
    EXPECT_EQ(landbase::read_geotiff(path).error().message(), path + ": not a regular file");
  }
  std::filesystem::remove_all(dir);
}
