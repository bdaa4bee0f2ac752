// The batch's georeference document and file, and the domain a set of WRF
// files names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "brindle_weather/batch_render.hpp"

namespace brindle_weather {
namespace {

// Record shared by the document test: the rectangle is x, y, width, height in that order, and of
// the four projection parameters only the first two show up in the expected text, as true latitude
// and central meridian.
skarvel::render::PanelGeoreference sample_georeference() {
  skarvel::render::PanelGeoreference g;
  g.image_width_px = 1200;
  g.image_height_px = 900;
  g.plot_rect_px = {10, 20, 1000, 700};
  // Kind 4 is written as "polar_stereographic", and flag 1 as a true
  // south_pole_on_projection_plane.
  g.projection.kind = 4;
  g.projection.flag = 1;
  g.projection.params = {60.0, -105.0, 0.0, 0.0};
  // Each bound tries a different number form: -1.5e6 is written out as -1500000.0, 1e-7 keeps its
  // exponent, and NaN, which JSON has no number for, becomes null.
  g.extent = {-1.5e6, 2e6, std::numeric_limits<double>::quiet_NaN(), 1e-7};
  g.geographic_bounds = {-120.0, -90.0, 30.0, 50.0};
  return g;
}

TEST(Georeference, Document) {
  std::vector<RenderedProduct> records;
  // With no records both containers stay on one line as {} and []. The two count pointers are left
  // out here, so they are optional.
  EXPECT_EQ(render_georeference_json("/o", records, "2025-06-01T12:00:00Z"),
            "{\n  \"schema\": \"skarvel.render-georef/v1\",\n  \"generated_utc\": \"2025-06-01T12:00:00Z\",\n  "
            "\"panels\": {},\n  \"without_georeference\": []\n}");
  records.push_back({"/o/maps/a.png", sample_georeference(), std::nullopt});
  // Same path as the record before, with a width of 640 instead of 1200. The later record wins:
  // the document holds one panel, 640 wide, and the panel count is 1 rather than 2.
  auto second = sample_georeference();
  second.image_width_px = 640;
  records.push_back({"/o/maps/a.png", second, std::nullopt});
  // A path outside the "/o" root is kept in full, while those under it are written relative to it,
  // as "c.png" is.
  records.push_back({"/elsewhere/b.png", std::nullopt, std::string("the layout reported a zero-size map rectangle")});
  // Neither a georeference nor a reason: the record is still listed and counted, with a stock
  // reason, so no map drops out silently.
  records.push_back({"/o/c.png", std::nullopt, std::nullopt});
  std::uint64_t panels = 0, without = 0;
  const std::string doc = render_georeference_json("/o", records, "2025-06-01T12:00:00Z", &panels, &without);
  EXPECT_EQ(panels, 1u);
  EXPECT_EQ(without, 2u);
  EXPECT_EQ(doc,
            R"({
  "schema": "skarvel.render-georef/v1",
  "generated_utc": "2025-06-01T12:00:00Z",
  "panels": {
    "maps/a.png": {
      "schema": "skarvel.panel-georeference/v1",
      "image_width_px": 640,
      "image_height_px": 900,
      "plot_rect_px": {
        "x": 10,
        "y": 20,
        "width": 1000,
        "height": 700
      },
      "projection": {
        "kind": "polar_stereographic",
        "true_latitude_deg": 60.0,
        "central_meridian_deg": -105.0,
        "south_pole_on_projection_plane": true
      },
      "extent": {
        "x_min": -1500000.0,
        "x_max": 2000000.0,
        "y_min": null,
        "y_max": 1e-7
      },
      "geographic_bounds": [
        -120.0,
        -90.0,
        30.0,
        50.0
      ]
    }
  },
  "without_georeference": [
    {
      "path": "/elsewhere/b.png",
      "reason": "the layout reported a zero-size map rectangle"
    },
    {
      "path": "c.png",
      "reason": "the render lane threaded neither a georeference nor an absence reason through its rendered-product record"
    }
  ]
})");
}

TEST(Georeference, WritesFileAndLine) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("georef_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "render-georef.json") << "old"; }
  ::testing::internal::CaptureStdout();
  // A file with the text "old" is already there, so this call also has to replace existing
  // content.
  auto ok = write_render_georeference(dir, {{dir / "x.png", std::nullopt, std::string("why")}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(out, "GEOREF " + (dir / "render-georef.json").string() + " panels=0 without=1\n");
  std::ifstream in(dir / "render-georef.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"path\": \"x.png\""), std::string::npos);
  // The document ends at its closing brace, without a final newline.
  EXPECT_NE(text.back(), '\n');
  std::filesystem::remove_all(dir);
}

TEST(Georeference, UnwritableDirectoryIsAMessage) {
  ::testing::internal::CaptureStdout();
  // /dev/null is not a directory, so nothing can be created below it, even by root.
  auto got = write_render_georeference("/dev/null/maps", {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(got);
  // A result of 0 from rfind with start 0 means the message begins with this text; the system's
  // wording after it is left open here.
  EXPECT_EQ(got.error().rfind("write /dev/null/maps/render-georef.json: ", 0), 0u) << got.error();
  EXPECT_EQ(out, "");
}

// The file goes into the render's folder as it is: the message names the
// file once, then the system's text; no folder is made and nothing printed.
TEST(Georeference, WriteFailuresNameTheFileOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("georef_fail_" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, so that "missing" really is
  // absent.
  std::filesystem::remove_all(dir);
  // A directory takes the place of the output file, which gives EISDIR; its child keeps it from
  // being removed as an empty directory.
  std::filesystem::create_directories(dir / "taken" / "render-georef.json" / "inside");
  const struct {
    std::filesystem::path folder;
    int code;
  } cases[] = {{"/dev/null/maps", ENOTDIR}, {dir / "missing", ENOENT}, {dir / "taken", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ::testing::internal::CaptureStdout();
    auto got = write_render_georeference(c.folder, {});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(got);
    // Comparing the whole message, not just its start, is what shows that the path appears only
    // once.
    EXPECT_EQ(got.error(),
              "write " + (c.folder / "render-georef.json").string() + ": " + base::fs::os_error_text(c.code));
  }
  // ENOENT alone would not show that the folder was left uncreated.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  std::filesystem::remove_all(dir);
}

TEST(DomainIdentity, NamesAndAgreement) {
  // Files that cannot be opened: the name decides the nest; no spacing.
  EXPECT_EQ(common_domain_spacing({"/nonexistent/wrfout_d02_2024-06-01_00:00:00"}),
            (DomainSpacing{std::nullopt, std::string("d02")}));
  // One digit after the "d", or a letter as in the next case, names no nest, so the result is
  // empty.
  EXPECT_EQ(common_domain_spacing({"/nonexistent/wrfout_d1_x"}), DomainSpacing{});
  EXPECT_EQ(common_domain_spacing({"/nonexistent/wrfout_dx1_x"}), DomainSpacing{});
  EXPECT_EQ(common_domain_spacing({}), DomainSpacing{});
  // Files that disagree on the nest give an empty result, not the first file's name; in the next
  // case only the endings differ, so d02 stands.
  EXPECT_EQ(common_domain_spacing({"/nonexistent/wrfout_d02_a", "/nonexistent/wrfout_d03_a"}), DomainSpacing{});
  EXPECT_EQ(common_domain_spacing({"/nonexistent/wrfout_d02_a", "/nonexistent/wrfout_d02_b"}),
            (DomainSpacing{std::nullopt, std::string("d02")}));
  // The bundled sample: its GRID_ID and DX.
  const auto sample = std::filesystem::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";
  // Where the sample is absent, the test passes on the name checks alone.
  if (std::filesystem::exists(sample)) {
    const auto id = common_domain_spacing({sample});
    EXPECT_EQ(id.domain, std::optional<std::string>("d01"));
    EXPECT_TRUE(id.spacing_m.has_value());
  }
}

}  // namespace
}  // namespace brindle_weather
