// DUV GEOG index files, dataset folders, tiles and windows.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include "base/fs.hpp"
#include "../support/geog_fixture.hpp"
#include "landbase/geog.hpp"

namespace landbase {

using testing::TempDir;
using testing::write_bytes;
using testing::write_text;

namespace {

// Ends with a newline so that tests can append keys directly.
const char* kBase = "wordsize=1\ndx=1\ndy=1\nknown_lat=-89.5\nknown_lon=-179.5\ntile_x=10\ntile_y=10\n";

// Writes the same index file on each call, so a new text replaces the one before it.
Result<GeogIndex> index_of(const TempDir& d, const std::string& text) {
  write_text(d.path() / "index", text);
  return parse_geog_index(d.path() / "index");
}

}  // namespace

TEST(GeogIndex, KeysValuesAndQuotes) {
  TempDir d;
  // The text mixes line endings, quote styles, a line without an equals sign and a repeated key,
  // and its last line has no newline; none of these may make the parse fail.
  auto ix = index_of(d, std::string(kBase) +
                            "TYPE=Categorical\r\ndescription=\"land # use\"\nunits='m'\nmminlu='x\"\n"
                            "interp_option=  \" \"  \nrow_order=\"\nno equals here\nscale_factor=\" 2.5 \"\n"
                            "category_min=3\ncategory_min=4\ntile_z=7\ntile_z_start=3\nsigned=.TRUE.\nendian=LITTLE\n"
                            "missing_value=nan");
  ASSERT_TRUE(ix) << ix.error().text;
  EXPECT_EQ(ix->type, GeogType::Categorical);
  // The # starts a comment even between quotes. What is left has an opening quote without a
  // partner, so that quote stays in the value.
  EXPECT_EQ(ix->description, "\"land");
  EXPECT_EQ(ix->units, "m");
  // Quotes are removed only as a matching pair; here a single quote faces a double one, and both
  // stay.
  EXPECT_EQ(ix->mminlu, "'x\"");
  EXPECT_EQ(ix->interp_option, "");
  // A lone quote character is no row order, and the value stays at bottom-top instead of failing.
  EXPECT_EQ(ix->row_order, RowOrder::BottomTop);
  EXPECT_EQ(ix->scale_factor, 2.5);
  // When a key is repeated, the last value counts.
  EXPECT_EQ(ix->category_min, 4);
  // tile_z=7 takes precedence over tile_z_start=3 and means planes 1 to 7, even though the start
  // is given after it.
  EXPECT_EQ(ix->tile_z_start, 1);
  EXPECT_EQ(ix->tile_z_end, 7);
  EXPECT_TRUE(ix->is_signed);
  EXPECT_EQ(ix->endian, Endian::Little);
  // A NaN missing value is kept as a declared value, so it differs from a key that is absent. NaN
  // never equals itself, hence isnan.
  EXPECT_TRUE(ix->missing_value && std::isnan(*ix->missing_value));
  EXPECT_EQ(ix->known_x, 1.0);
  EXPECT_FALSE(ix->category_max);
}

TEST(GeogIndex, IntegersTruncateAndSaturate) {
  TempDir d;
  // Integer keys are read as floating-point numbers and then cut toward zero: 2.7 gives 2 and -0.5
  // gives 0, not -1. Values beyond the range stop at its end, and NaN becomes 0.
  auto ix = index_of(d, "wordsize=2.7\ndx=1\ndy=1\nknown_lat=0\nknown_lon=0\ntile_x=1e30\ntile_y=nan\ntile_bdr=-0.5");
  ASSERT_TRUE(ix);
  EXPECT_EQ(ix->wordsize, 2);
  EXPECT_EQ(ix->tile_x, INT64_MAX);
  EXPECT_EQ(ix->tile_y, 0);
  EXPECT_EQ(ix->tile_bdr, 0);
}

TEST(GeogIndex, FailureTexts) {
  TempDir d;
  const std::string p = (d.path() / "index").string();
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"dy=1", "DUV GEOG index " + p + " lacks required key 'wordsize'"},
      {"wordsize=3\ndx=1", "DUV GEOG index " + p + " declares unsupported wordsize 3"},
      {std::string(kBase) + "type=\" continuous\"", "DUV GEOG index " + p + " declares unsupported type  continuous"},
      {std::string(kBase) + "known_x=1,5", "DUV GEOG index " + p + " has non-numeric known_x=1,5"},
      {"\xEF\xBB\xBFwordsize=1\ndx=1", "DUV GEOG index " + p + " lacks required key 'wordsize'"},
  };
  // The cases also fix the order of checks: wordsize=3 is refused before the absent dy is noticed.
  // A byte order mark becomes part of the first key, so wordsize then counts as lacking. Spaces
  // inside quotes survive in a type name, which is why " continuous" is not recognised.
  for (const auto& c : cases) {
    auto ix = index_of(d, c.text);
    ASSERT_FALSE(ix) << c.text;
    EXPECT_EQ(ix.error().text, c.message);
  }
  EXPECT_EQ(parse_geog_index(d.path() / "nothing").error().kind, ErrorKind::SourceData);
  // An index that cannot be read: the reader's error text, the path said once.
  std::filesystem::create_directories(d.path() / "folder");
  const struct {
    std::filesystem::path path;
    int code;
  } unreadable[] = {{d.path() / "nothing", ENOENT}, {d.path() / "folder", EISDIR}, {d.path() / "index" / "x", ENOTDIR}};
  // index has to be a regular file here, because the path index/x yields ENOTDIR only when its
  // parent exists and is not a folder.
  write_text(d.path() / "index", "wordsize=1");
  for (const auto& c : unreadable) {
    EXPECT_EQ(parse_geog_index(c.path).error().text,
              "DUV GEOG index " + c.path.string() + " is unreadable: " + base::fs::os_error_text(c.code));
  }
}

namespace {

// Opens a folder whose tiles are empty files named for the given ranges.
Result<GeogDataset> open_named(const TempDir& d, const std::string& extra, int tile,
                               std::vector<std::pair<int, int>> x_ranges, std::vector<std::pair<int, int>> y_ranges,
                               double spacing) {
  // Tiles left by an earlier case would enter the inventory and change the extent, so the folder
  // starts afresh.
  std::filesystem::remove_all(d.path() / "ds");
  // The extra keys come last, so a case can override the ones written here. std::to_string gives
  // six decimals, enough for the spacings used.
  write_text(d.path() / "ds" / "index", "wordsize=1\ndx=" + std::to_string(spacing) +
                                            "\ndy=" + std::to_string(spacing) + "\nknown_lat=0\nknown_lon=0\ntile_x=" +
                                            std::to_string(tile) + "\ntile_y=" + std::to_string(tile) + "\n" + extra);
  for (auto [x1, x2] : x_ranges) {
    for (auto [y1, y2] : y_ranges) {
      char name[64];
      // The column range comes first, then the row range, each number padded to five digits.
      std::snprintf(name, sizeof name, "%05d-%05d.%05d-%05d", x1, x2, y1, y2);
      // Opening takes the extent from the index and the tile names, so empty files are enough.
      write_bytes(d.path() / "ds" / name, {});
    }
  }
  return open_geog_dataset(d.path() / "ds");
}

}  // namespace

TEST(GeogOpen, ExtentBasis) {
  TempDir d;
  struct Case {
    std::string extra;
    std::vector<std::pair<int, int>> xs, ys;
    double spacing;
    std::int64_t nx, ny;
    const char* basis;
    bool wraps;
  } cases[] = {
      {"",
       {{1, 1200}, {1201, 2400}, {2401, 3600}},
       {{1, 1200}, {1201, 1800}},
       0.1,
       3600,
       1800,
       "regular_ll_complete",
       true},
      {"", {{1201, 2400}}, {{1, 1200}, {1201, 1800}}, 0.1, 3600, 1800, "regular_ll_staged_inventory", true},
      {"", {{1, 1200}, {1201, 2400}}, {{1, 1200}}, 0.1, 2400, 1200, "tile_inventory", false},
      {"sparse=Yes\n", {{1, 1200}, {1201, 2400}}, {{1, 1200}}, 0.1, 3600, 1800, "regular_ll_staged_inventory", true},
      {"is_sparse=on\n", {{1, 1200}, {1201, 2400}}, {{1, 1200}}, 0.1, 2400, 1200, "tile_inventory", false},
      {"", {{1, 514}}, {{1, 10}}, 0.7, 514, 10, "tile_inventory", false},
      {"global_ny=300\n", {{1, 100}}, {{1, 100}}, 0.7, 100, 300, "declared_global", false},
      {"nx_global=3600\n", {{1, 1200}}, {{1, 1200}}, 0.1, 3600, 1200, "declared_global", true},
  };
  // At a spacing of 0.1 the full globe is 3600 by 1800 cells. Tiles that cover part of it get that
  // extent if the index says sparse=Yes or, as in the second case, the rows reach 1800; otherwise
  // the highest tile numbers set it. is_sparse=on does not count as sparse. At 0.7, 360 degrees is
  // no whole number of cells, so no global grid is assumed.
  for (const auto& c : cases) {
    auto ds = open_named(d, c.extra, 1200, c.xs, c.ys, c.spacing);
    ASSERT_TRUE(ds) << ds.error().text;
    EXPECT_EQ(ds->nx_global, c.nx) << c.extra;
    EXPECT_EQ(ds->ny_global, c.ny) << c.extra;
    EXPECT_STREQ(ds->extent_basis, c.basis) << c.extra;
    // Wrapping follows from the final width, not from the basis: a declared 3600 columns at 0.1
    // degrees makes 360 degrees and wraps, while 2400 columns do not.
    EXPECT_EQ(ds->wraps_x, c.wraps) << c.extra;
  }
}

TEST(GeogOpen, FailureTexts) {
  TempDir d;
  const std::string folder = (d.path() / "ds").string();
  const std::string index = folder + "/index";
  // The tile ends at column 4320, past the declared 4000; a declared extent may exceed the tiles
  // but not cut them off.
  auto small = open_named(d, "global_nx=4000\n", 1200, {{3121, 4320}}, {{1, 1200}}, 0.1);
  EXPECT_EQ(small.error().text, "DUV GEOG global_nx=4000 is smaller than tile extent 4320 in " + folder);
  auto zero = open_named(d, "global_nx=0\n", 1200, {{1, 1200}}, {{1, 1200}}, 0.1);
  EXPECT_EQ(zero.error().text, "DUV GEOG index " + index + " declares non-positive global_nx=0");
  // The message repeats the alias as the index spells it, not global_nx.
  auto word = open_named(d, "nx_global=many\n", 1200, {{1, 1200}}, {{1, 1200}}, 0.1);
  EXPECT_EQ(word.error().text, "DUV GEOG index " + index + " has non-numeric nx_global=many");
  // The projection name is put in lower case before it is compared, and the message shows that
  // form.
  auto proj = open_named(d, "projection=Lambert\n", 1200, {{1, 1200}}, {{1, 1200}}, 0.1);
  EXPECT_EQ(proj.error().text, "projection 'lambert' not supported");
  auto none = open_named(d, "", 1200, {}, {}, 0.1);
  EXPECT_EQ(none.error().text, "no data tiles found in " + folder);
  // These near misses go into the tile-free folder left by the previous call, so they must be
  // written before open_named clears it again. They have a suffix, seven digits, a plus sign, and
  // a trailing space after four-digit numbers; none may count as a tile.
  write_bytes(d.path() / "ds" / "00001-01200.00001-01200.bin", {});
  write_bytes(d.path() / "ds" / "0000001-01200.00001-01200", {});
  write_bytes(d.path() / "ds" / "+0001-01200.00001-01200", {});
  write_bytes(d.path() / "ds" / "0001-1200.0001-1200 ", {});
  EXPECT_EQ(open_geog_dataset(d.path() / "ds").error().text, "no data tiles found in " + folder);
  auto geometry = open_named(d, "tile_bdr=-1\n", 1200, {{1, 1200}}, {{1, 1200}}, 0.1);
  EXPECT_EQ(geometry.error().text,
            "DUV GEOG index " + index + " declares unusable tiles: tile_x=1200, tile_y=1200, tile_bdr=-1");
}

namespace {

// Builds a dataset with one tile at origin (1, 1). Each call replaces folder t, and tile data is
// read after opening, so a dataset's tile must be read before the next call overwrites its file.
// Opening does not check the byte count, which lets tests supply tiles of the wrong length.
GeogDataset tile_dataset(const TempDir& d, const std::string& extra, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::remove_all(d.path() / "t");
  write_text(d.path() / "t" / "index", "dx=1\ndy=1\nknown_lat=0\nknown_lon=0\n" + extra);
  write_bytes(d.path() / "t" / "00001-00002.00001-00002", bytes);
  auto ds = open_geog_dataset(d.path() / "t");
  EXPECT_TRUE(ds) << ds.error().text;
  return std::move(*ds);
}

}  // namespace

TEST(GeogTile, WordsAndChecks) {
  TempDir d;
  const std::string geometry = "tile_x=2\ntile_y=2\n";
  // Without an endian key the words are big-endian: FF FE is -2 and 80 00 is -32768. The ninth
  // byte is half a word and is ignored.
  auto be = tile_dataset(d, geometry + "wordsize=2\nsigned=1\n", {0xFF, 0xFE, 0, 1, 0, 2, 0x80, 0, 7});
  auto t = read_geog_tile(be, 1, 1, false);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->words().value(), (std::vector<std::int64_t>{-2, 1, 2, -32768}));
  // Without the signed key the same kind of bit patterns stay positive: FE FF read little-endian
  // is 65534.
  auto ue = tile_dataset(d, geometry + "wordsize=2\nendian=little\n", {0xFE, 0xFF, 1, 0, 2, 0, 0, 0x80});
  EXPECT_EQ((*read_geog_tile(ue, 1, 1, false))->words().value(), (std::vector<std::int64_t>{65534, 1, 2, 32768}));
  auto w4 = tile_dataset(d, geometry + "wordsize=4\nsigned=yes\nendian=big\n",
                         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0});
  EXPECT_EQ((*read_geog_tile(w4, 1, 1, false))->words().value(),
            (std::vector<std::int64_t>{-1, 256, 2147483647, -2147483648LL}));
  // A trailing zero plane is dropped; a non-zero word there fails.
  auto trailing = tile_dataset(d, geometry + "wordsize=1\n", {1, 2, 3, 4, 0, 0, 0, 0});
  EXPECT_EQ((*read_geog_tile(trailing, 1, 1, false))->words().value(), (std::vector<std::int64_t>{1, 2, 3, 4}));
  auto dirty = tile_dataset(d, geometry + "wordsize=1\n", {1, 2, 3, 4, 0, 0, 0, 9});
  const std::string tile = (d.path() / "t" / "00001-00002.00001-00002").string();
  // Positions in the message count from 1, so the last of the eight words is z=2, y=2, x=2.
  EXPECT_EQ(read_geog_tile(dirty, 1, 1, false).error().text,
            "tile " + tile +
                " has 2 complete z planes but its index declares 1; undeclared trailing planes contain nonzero data "
                "(first at z=2, y=2, x=2)");
  auto shortt = tile_dataset(d, geometry + "wordsize=1\n", {1, 2, 3});
  EXPECT_EQ(read_geog_tile(shortt, 1, 1, false).error().text, "tile " + tile + " has 3 words, expected 4 (1x2x2)");
  // Top-bottom rows decode to the same words as bottom-top ones.
  auto tb = tile_dataset(d, geometry + "wordsize=1\nrow_order=top_bottom\n", {3, 4, 1, 2});
  EXPECT_EQ((*read_geog_tile(tb, 1, 1, false))->words().value(), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// A cached tile is charged the stored planes it can hold; a plane read again
// after the tile file shrank or went away is an I/O failure.
TEST(GeogTile, ChargesWhatItHoldsAndARereadFailsAsIo) {
  TempDir d;
  // Twelve one-byte words make three 2x2 planes that start at words 0, 4 and 8.
  std::vector<std::uint8_t> bytes(12);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto ds = tile_dataset(d, "tile_x=2\ntile_y=2\ntile_z_start=1\ntile_z_end=3\nwordsize=1\n", bytes);
  auto t = read_geog_tile(ds, 1, 1, false);
  ASSERT_TRUE(t && *t) << (t ? "" : t.error().text);
  EXPECT_EQ((*t)->bytes(), 2u * 4u);  // two planes of 2 x 2 one-byte words are kept
  // Reading planes 0 and 1 fills the two places the tile has, so plane 2 below has to come from
  // the file.
  EXPECT_EQ((*t)->word(0, 0, 0).value(), 0);
  EXPECT_EQ((*t)->word(1, 0, 0).value(), 4);
  const std::filesystem::path file = d.path() / "t" / "00001-00002.00001-00002";
  for (const bool gone : {false, true}) {
    if (gone) {
      std::filesystem::remove(file);
    } else {
      // Nine bytes leave planes 0 and 1 whole and just the first byte of plane 2. That byte is the
      // very word asked for, yet the read fails, because a plane is read as a whole.
      std::filesystem::resize_file(file, 9);
    }
    auto again = (*t)->word(2, 0, 0);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, ErrorKind::Io);
    EXPECT_TRUE(again.error().text.starts_with("tile " + file.string())) << again.error().text;
    if (gone) {
      EXPECT_EQ(again.error().text,
                "tile " + file.string() + " can no longer be read: " + base::fs::os_error_text(ENOENT));
    }
    // words() needs all three planes, so it fails as well instead of returning a partial tile.
    EXPECT_FALSE((*t)->words().has_value());
  }
}

// A tile of the inventory that cannot be read is an I/O failure with the
// system's text alone.
TEST(GeogTile, AnUnreadableTileIsAnIoFailure) {
  TempDir d;
  auto ds = tile_dataset(d, "tile_x=2\ntile_y=2\nwordsize=1\n", {1, 2, 3, 4});
  // The file goes away after opening, so the inventory still lists it. That makes it a failure,
  // unlike a tile absent from the inventory, which gives an empty result.
  std::filesystem::remove(d.path() / "t" / "00001-00002.00001-00002");
  auto r = read_geog_tile(ds, 1, 1, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().message(), "I/O failure: " + base::fs::os_error_text(ENOENT));
}

TEST(GeogTile, HaloAndCache) {
  TempDir d;
  std::vector<std::uint8_t> bytes(16);
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto ds = tile_dataset(d, "tile_x=2\ntile_y=2\ntile_bdr=1\nwordsize=1\n", bytes);
  // The file holds 4x4 words with a border of one, so the inner pixels are rows and columns 1 to
  // 2: 5, 6, 9 and 10.
  EXPECT_EQ((*read_geog_tile(ds, 1, 1, false))->words().value(), (std::vector<std::int64_t>{5, 6, 9, 10}));
  EXPECT_EQ((*read_geog_tile(ds, 1, 1, true))->words().value().size(), 16u);
  // The same tile with and without its halo takes two entries, since the two hold different words.
  EXPECT_EQ(ds.tile_cache->entries.size(), 2u);
  // Absences are remembered and answered from the cache.
  EXPECT_FALSE(*read_geog_tile(ds, 3, 1, false));
  // The origin is added to the inventory after its absence was cached. The second read still finds
  // nothing, so a changed inventory has no effect on an origin already looked up.
  ds.tile_inventory.emplace(std::pair<std::int64_t, std::int64_t>{3, 1}, d.path() / "t" / "00001-00002.00001-00002");
  EXPECT_FALSE(*read_geog_tile(ds, 3, 1, false));
  // A tile larger than the budget is returned, not cached, and empties the cache.
  auto fresh = tile_dataset(d, "tile_x=2\ntile_y=2\ntile_bdr=1\nwordsize=1\n", bytes);
  // A tile that exactly meets the budget is cached: 4x4 one-byte words are 16 bytes. With 15, the
  // halo read below no longer fits.
  fresh.tile_cache_budget = 16;
  EXPECT_TRUE(*read_geog_tile(fresh, 1, 1, false) != nullptr);
  EXPECT_EQ(fresh.tile_cache->entries.size(), 1u);
  fresh.tile_cache_budget = 15;
  EXPECT_TRUE(*read_geog_tile(fresh, 1, 1, true) != nullptr);
  EXPECT_TRUE(fresh.tile_cache->entries.empty());
  // The 1025th entry empties the cache first.
  auto many = tile_dataset(d, "tile_x=2\ntile_y=2\ntile_bdr=1\nwordsize=1\n", bytes);
  // Remembered absences count toward the entry limit just like tiles that were read.
  for (std::int64_t k = 0; k < 1024; ++k) EXPECT_FALSE(*read_geog_tile(many, 100 + k, 1, false));
  EXPECT_EQ(many.tile_cache->entries.size(), 1024u);
  EXPECT_FALSE(*read_geog_tile(many, 5000, 1, false));
  EXPECT_EQ(many.tile_cache->entries.size(), 1u);
}

TEST(GeogWindow, WrapsAndFills) {
  TempDir d;
  // The 36 by 18 tiles of 10 cells make 360 by 180 cells at one degree, so the grid covers the
  // globe and its columns wrap.
  auto global = testing::byte_dataset(d.path() / "g", kBase, 10, 36, 18, [](int x, int y) { return (x + y) % 200; });
  auto ds = open_geog_dataset(global);
  ASSERT_TRUE(ds) << ds.error().text;
  ASSERT_TRUE(ds->wraps_x);
  auto w = load_geog_window(*ds, -9, 10, 5, 6, 0, 1);
  ASSERT_TRUE(w) << w.error().text;
  // Column -9 wraps to -9 + 360 = 351. Ten columns later, at index 10, the window is at column 1.
  EXPECT_EQ(w->words[0], (351 + 5) % 200);
  EXPECT_EQ(w->words[10], (1 + 5) % 200);
  // On a wrapping grid a window may be wider than the globe: column 362 is column 2 again.
  auto wide = load_geog_window(*ds, 1, 362, 1, 1, 0, 1);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->words[361], (2 + 1) % 200);

  // A regional dataset: columns outside hold the fill word.
  const std::string regional =
      "wordsize=2\nsigned=1\nmissing_value=-9999\ndx=1\ndy=1\nknown_lat=0\nknown_lon=0\n"
      "tile_x=10\ntile_y=10\n";
  write_text(d.path() / "r" / "index", regional);
  // Big-endian pairs hold the words 0 to 99, and both tiles share them, which gives a grid of 20
  // columns and 10 rows.
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 100; ++i) {
    bytes.push_back(0);
    bytes.push_back(static_cast<std::uint8_t>(i));
  }
  write_bytes(d.path() / "r" / "00001-00010.00001-00010", bytes);
  write_bytes(d.path() / "r" / "00011-00020.00001-00010", bytes);
  auto rds = open_geog_dataset(d.path() / "r");
  ASSERT_TRUE(rds);
  // Seven columns (-1 to 5) by five rows (8 to 12): the first two columns and the last two rows
  // lie off the grid.
  auto rw = load_geog_window(*rds, -1, 5, 8, 12, 0, 1);
  ASSERT_TRUE(rw) << rw.error().text;
  EXPECT_EQ(rw->words[0], -9999);
  const auto plane = window_plane(*rw, 0).value();
  EXPECT_TRUE(std::isnan(plane[0]));
  // Row 8 is the tile's eighth row, so its first word is 7 * 10 = 70.
  EXPECT_EQ(plane[2], 70.0);  // x=1, y=8
  EXPECT_FALSE((*rw->present)[0]);
  EXPECT_TRUE((*rw->present)[2]);
  EXPECT_FALSE((*rw->present)[3 * 7 + 2]);  // y = 11 lies above the grid
  // This grid does not wrap, so 21 columns against 20 is an error here, unlike the 362 columns
  // above.
  EXPECT_EQ(load_geog_window(*rds, 1, 21, 1, 1, 0, 1).error().text, "window wider than the global grid");
  EXPECT_EQ(load_geog_window(*rds, 3, 2, 1, 1, 0, 1).error().text, "empty window");
  auto one = load_tile_window(*rds, 11, 1);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->x_start, 11);
  // A window made of one whole tile has no pixels to mark as absent, so it carries no presence
  // mask.
  EXPECT_FALSE((*one)->present);
}

// A one-tile window of a three-plane tile with its halo: every plane reads in
// physical values (missing word to NaN, the rest scaled), as a window of the
// same pixels assembled from the dataset reads it.
TEST(GeogWindow, OneTileWindowPlanes) {
  TempDir d;
  write_text(d.path() / "m" / "index",
             "wordsize=1\ndx=1\ndy=1\nknown_lat=0\nknown_lon=0\ntile_x=4\ntile_y=4\ntile_z=3\ntile_bdr=1\n"
             "scale_factor=0.5\nmissing_value=7\n");
  // Planes are 40 apart and a plane's words run from 0 to 35, so no word repeats and a mixed-up
  // plane shows. The largest, 2*40 + 35 = 115, fits a byte. The missing word 7 occurs once, at
  // plane 0, row 1, column 1, which is the tile's first inner pixel, so both windows below meet
  // it.
  const auto word = [](int p, int r, int c) { return p * 40 + r * 6 + c; };  // file row and column, halo included
  std::vector<std::uint8_t> bytes;
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) bytes.push_back(static_cast<std::uint8_t>(word(p, r, c)));
  write_bytes(d.path() / "m" / "00001-00004.00001-00004", bytes);
  auto ds = open_geog_dataset(d.path() / "m");
  ASSERT_TRUE(ds) << ds.error().text;
  auto one = load_tile_window(*ds, 1, 1);
  ASSERT_TRUE(one && *one) << (one ? "" : one.error().text);
  const SourceWindow& w = **one;
  // The window includes the halo, so it starts one cell before the tile origin: 1 - 1 = 0.
  EXPECT_EQ(w.x_start, 0);
  EXPECT_EQ(w.y_start, 0);
  EXPECT_EQ(w.z_start, 0u);
  EXPECT_EQ(w.nz, 3u);
  EXPECT_EQ(w.ny, 6u);
  EXPECT_EQ(w.nx, 6u);
  auto inner = load_geog_window(*ds, 1, 4, 1, 4, 0, 3);
  ASSERT_TRUE(inner) << inner.error().text;
  for (std::size_t p = 0; p < 3; ++p) {
    const auto plane = window_plane(w, p).value();
    ASSERT_EQ(plane.size(), 36u);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) {
        const int v = word(static_cast<int>(p), r, c);
        const double got = plane[static_cast<std::size_t>(r * 6 + c)];
        if (v == 7)
          EXPECT_TRUE(std::isnan(got)) << p << " " << r << " " << c;
        else
          EXPECT_EQ(got, v * 0.5) << p << " " << r << " " << c;
      }
    // The tile's inner pixels read the same through a window of the dataset.
    const auto whole = window_plane(*inner, p).value();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // The extra 1 in row and column steps over the halo: inner pixel (0, 0) sits at 1*6 + 1 =
        // 7.
        const double a = plane[static_cast<std::size_t>((r + 1) * 6 + c + 1)];
        const double b = whole[static_cast<std::size_t>(r * 4 + c)];
        // The missing pixel is NaN in both planes, and NaN compares unequal to itself, so it needs
        // its own test.
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << p << " " << r << " " << c;
      }
  }
}

TEST(GeogWindow, UnexplainedFillAndSparse) {
  TempDir d;
  // The last argument leaves out the tile at origin (11, 1), so columns 11 to 20 of rows 1 to 10
  // have no file.
  auto holes = testing::byte_dataset(d.path() / "h", kBase, 10, 36, 18, [](int, int) { return 1; }, {{11, 1}});
  auto ds = open_geog_dataset(holes);
  ASSERT_TRUE(ds);
  // The message names the first uncovered pixel in the window: x=11 in the window's lowest row,
  // y=2.
  EXPECT_EQ(load_geog_window(*ds, 5, 15, 2, 3, 0, 1).error().text,
            "DUV GEOG dataset " + holes.string() +
                " has unexplained fill at source index (x=11, y=2); expected tile origin (11, 1) is absent. Declare "
                "this dataset sparse only when missing coverage is intentional.");
  auto sparse = testing::byte_dataset(d.path() / "s", std::string(kBase) + "sparse=true\n", 10, 36, 18,
                                      [](int, int) { return 1; }, {{11, 1}});
  auto sds = open_geog_dataset(sparse);
  ASSERT_TRUE(sds);
  auto w = load_geog_window(*sds, 5, 15, 2, 3, 0, 1);
  ASSERT_TRUE(w);
  // Index 6 is column 5 + 6 = 11, the first one in the hole. With no missing value declared the
  // fill word is 0, which could also be real data, so the presence mask is what tells them apart.
  EXPECT_EQ(w->words[6], 0);
  EXPECT_FALSE((*w->present)[6]);
  auto missing = missing_tile_origins(*sds, 5, 15, 2, 3);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (std::vector<std::pair<std::int64_t, std::int64_t>>{{11, 1}}));
  // Expected origins come from the grid alone and include the absent tile; missing ones are those
  // without a file. Columns 5 to 15 touch the tiles starting at 1 and 11, while rows 2 and 3 stay
  // within the first tile row.
  auto expected = expected_tile_origins(*sds, 5, 15, 2, 3);
  EXPECT_EQ(*expected, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {11, 1}}));
}

}  // namespace landbase
