#include "skarvel_render/map/basemap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_support/files.hpp"
#include "test_support/program_copy.hpp"

namespace sr = skarvel::render;
namespace fs = std::filesystem;

// The search looks above the running program before the working folder, and
// the build tree's own linework (build/assets/basemap) lies above this test
// program: the tests of what a search finds run in a copy of the program
// outside the build tree.

namespace {

// Sets or clears the variables the search reads and the working folder for
// one test, and puts everything back afterwards.
class SearchScope {
 public:
  explicit SearchScope(const fs::path& cwd) : old_cwd_(fs::current_path()) {
    for (const char* v : {"SKARVEL_BASEMAP_DIR", "SKARVEL_ASSETS_DIR", "HOME"}) {
      const char* x = std::getenv(v);
      saved_.push_back({v, x ? std::optional<std::string>(x) : std::nullopt});
      ::unsetenv(v);
    }
    fs::current_path(cwd);
  }
  ~SearchScope() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k, v->c_str(), 1);
      else
        ::unsetenv(k);
    }
    fs::current_path(old_cwd_);
  }
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;

 private:
  fs::path old_cwd_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Copies a committed fixture pair (x.shp + x.shx) to dir/name.shp.
void place(const fs::path& dir, const std::string& fixture, const std::string& name) {
  fs::create_directories(dir);
  for (const char* ext : {".shp", ".shx"}) {
    fs::copy_file(test_support::data_path("shapes/" + fixture + ext), dir / (name + ext),
                  fs::copy_options::overwrite_existing);
  }
}

std::vector<sr::BasemapLineKind> kinds(const std::vector<sr::BasemapLineLayer>& v) {
  std::vector<sr::BasemapLineKind> out;
  for (const auto& l : v) out.push_back(l.kind);
  return out;
}

}  // namespace

TEST(BasemapSearch, CandidateOrder) {
  if (!test_support::in_program_copy()) return;
  test_support::TempDir t;
  const fs::path work = t / "work";
  fs::create_directories(work / "assets" / "basemap" / "natural_earth_10m");
  fs::create_directories(work / "basemap" / "natural_earth_110m");
  fs::create_directories(t / "env-basemap" / "natural_earth_10m");
  fs::create_directories(t / "env-assets" / "basemap" / "natural_earth_10m");
  SearchScope scope(work);

  // The working folder: assets/basemap before basemap.
  EXPECT_EQ(sr::find_asset_dir("natural_earth_10m"), work / "assets" / "basemap" / "natural_earth_10m");
  EXPECT_EQ(sr::find_asset_dir("natural_earth_110m"), work / "basemap" / "natural_earth_110m");
  EXPECT_EQ(sr::find_asset_dir("us_counties_5m"), std::nullopt);
  // SKARVEL_ASSETS_DIR/basemap, then SKARVEL_BASEMAP_DIR over it; read on every call.
  ::setenv("SKARVEL_ASSETS_DIR", (t / "env-assets").c_str(), 1);
  EXPECT_EQ(sr::find_asset_dir("natural_earth_10m"), t / "env-assets" / "basemap" / "natural_earth_10m");
  ::setenv("SKARVEL_BASEMAP_DIR", (t / "env-basemap").c_str(), 1);
  EXPECT_EQ(sr::find_asset_dir("natural_earth_10m"), t / "env-basemap" / "natural_earth_10m");
  // A regular file of the name stops the search where it stands.
  fs::create_directories(t / "file-basemap");
  test_support::write_text(t / "file-basemap" / "natural_earth_110m", "not a folder");
  ::setenv("SKARVEL_BASEMAP_DIR", (t / "file-basemap").c_str(), 1);
  EXPECT_EQ(sr::find_asset_dir("natural_earth_110m"), t / "file-basemap" / "natural_earth_110m");
  // A variable naming a file, or a symlink loop, is passed over.
  fs::create_symlink(t / "loop", t / "loop");
  ::setenv("SKARVEL_BASEMAP_DIR", (t / "loop").c_str(), 1);
  ::setenv("SKARVEL_ASSETS_DIR", (t / "file-basemap" / "natural_earth_110m").c_str(), 1);
  EXPECT_EQ(sr::find_asset_dir("natural_earth_10m"), work / "assets" / "basemap" / "natural_earth_10m");
}

TEST(BasemapSearch, CartopyCacheUnderHome) {
  test_support::TempDir t;
  SearchScope scope(t.path());
  EXPECT_EQ(sr::cartopy_natural_earth_dir(), std::nullopt);
  ::setenv("HOME", t.path().c_str(), 1);
  EXPECT_EQ(sr::cartopy_natural_earth_dir(), std::nullopt);
  const fs::path ne = t / ".local/share/cartopy/shapefiles/natural_earth";
  fs::create_directories(ne);
  EXPECT_EQ(sr::cartopy_natural_earth_dir(), ne);
}

TEST(BasemapLayers, NoAssetsAtAll) {
  if (!test_support::in_program_copy()) return;
  test_support::TempDir t;
  SearchScope scope(t.path());
  for (bool plain : {false, true}) {
    for (auto lines : {sr::build_line_layers_full(plain), sr::build_line_layers_standard(plain),
                       sr::build_line_layers_coarse(plain)}) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].kind, sr::BasemapLineKind::coast);
      EXPECT_TRUE(lines[0].lines.empty());
    }
    EXPECT_TRUE(sr::build_fill_layers_full(plain).empty());
    for (auto fills : {sr::build_fill_layers_standard(plain), sr::build_fill_layers_coarse(plain)}) {
      ASSERT_EQ(fills.size(), 1u);
      EXPECT_EQ(fills[0].kind, sr::BasemapFillKind::ocean);
      EXPECT_TRUE(fills[0].polygons.empty());
      EXPECT_EQ(fills[0].color, plain ? (sr::Rgba{255, 255, 255, 255}) : (sr::Rgba{224, 234, 242, 255}));
    }
  }
}

TEST(BasemapLayers, OnlyTheCoarseFolder) {
  if (!test_support::in_program_copy()) return;
  test_support::TempDir t;
  const fs::path d = t / "basemap" / "natural_earth_110m";
  place(d, "lines", "ne_110m_coastline");
  place(d, "lines", "ne_110m_admin_0_boundary_lines_land");
  place(d, "lines", "ne_110m_admin_1_states_provinces_lines");
  place(d, "polygons", "ne_110m_admin_0_countries");
  place(d, "polygons", "ne_110m_ocean");
  SearchScope scope(t.path());

  using K = sr::BasemapLineKind;
  const auto full = sr::build_line_layers_full(false);
  EXPECT_EQ(kinds(full), (std::vector<K>{K::state, K::international, K::coast}));
  EXPECT_EQ(full[2].lines.size(), 3u);  // the two-point part of record 2 stays, the one-point part goes
  EXPECT_EQ(full[2].color, (sr::Rgba{32, 40, 50, 255}));
  EXPECT_EQ(sr::build_line_layers_full(true)[0].width, 2u);
  const auto standard = sr::build_line_layers_standard(true);
  EXPECT_EQ(kinds(standard), (std::vector<K>{K::state, K::international, K::coast}));
  for (const auto& l : standard) EXPECT_EQ(l.width, 1u);
  EXPECT_EQ(kinds(sr::build_line_layers_coarse(false)), (std::vector<K>{K::international, K::coast}));

  // Standard and coarse fills: one land layer of the countries; full: the
  // 110 m ocean (there is no land or lake file).
  for (auto fills : {sr::build_fill_layers_standard(false), sr::build_fill_layers_coarse(false)}) {
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].kind, sr::BasemapFillKind::land);
    EXPECT_EQ(fills[0].polygons.size(), 2u);
    EXPECT_EQ(fills[0].color, (sr::Rgba{238, 237, 230, 255}));
  }
  const auto full_fill = sr::build_fill_layers_full(false);
  ASSERT_EQ(full_fill.size(), 1u);
  EXPECT_EQ(full_fill[0].kind, sr::BasemapFillKind::ocean);
  EXPECT_EQ(full_fill[0].polygons[0].size(), 2u);  // outer ring and hole
}

TEST(BasemapLayers, BothResolutions) {
  if (!test_support::in_program_copy()) return;
  test_support::TempDir t;
  place(t / "basemap" / "natural_earth_10m", "lines", "ne_10m_coastline");
  place(t / "basemap" / "natural_earth_110m", "lines_z", "ne_110m_coastline");  // 3-D lines are skipped
  place(t / "basemap" / "natural_earth_110m", "lines", "ne_110m_admin_0_boundary_lines_land");
  SearchScope scope(t.path());
  using K = sr::BasemapLineKind;
  EXPECT_EQ(kinds(sr::build_line_layers_full(false)), (std::vector<K>{K::coast}));
  EXPECT_EQ(kinds(sr::build_line_layers_standard(false)), (std::vector<K>{K::coast}));
  EXPECT_EQ(kinds(sr::build_line_layers_coarse(false)), (std::vector<K>{K::international}));
}

TEST(BasemapLayers, EmptyFolderFallsBackToCartopyLines) {
  if (!test_support::in_program_copy()) return;
  test_support::TempDir t;
  place(t / "basemap" / "natural_earth_10m", "points", "ne_10m_coastline");
  place(t / ".local/share/cartopy/shapefiles/natural_earth/physical", "lines", "ne_10m_coastline");
  SearchScope scope(t.path());
  ::setenv("HOME", t.path().c_str(), 1);
  // The county and cartopy lists are process-wide set-once cells that other
  // tests may have filled already: look at them from a freshly started copy
  // of this program (the thread-safe death-test style re-executes it).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto layers = sr::build_line_layers_full(true);
        const bool ok = layers.size() == 1 && layers[0].kind == sr::BasemapLineKind::coast && layers[0].width == 2 &&
                        layers[0].lines.size() == 3;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
