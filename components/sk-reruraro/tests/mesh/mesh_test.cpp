/*
 * Exercises the path from a product request and a mesh grid file to the values that would be
 * drawn. Requests are parsed into a variable, reduction, range and log flag, which also give the
 * output file stem. The grid supplies the cell count and one outline per cell, followed by shifted
 * copies for outlines that cross the antimeridian. Reading a history field needs that cell count,
 * because the number of levels is worked out from it. The rest feeds in damaged, odd or unopenable
 * files and expects an error or a usable mesh, with most error texts compared in full.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/fs.hpp"
#include "sk_reruraro/mesh/grid.hpp"
#include "sk_reruraro/mesh/history.hpp"
#include "sk_reruraro/mesh/products.hpp"

namespace skr = sk_reruraro;
namespace fs = std::filesystem;

namespace {

fs::path sample(const char* name) { return fs::path(TESSOR_SOURCE_DIR) / "samples" / name; }

// Returns the first product only. A parse error is recorded as a non-fatal failure and a default
// product comes back, since gtest's ASSERT macros cannot be used in a function that returns a
// value.
skr::MeshProduct product(const char* text) {
  auto r = skr::parse_mesh_products(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r && !r->products.empty() ? r->products[0] : skr::MeshProduct{};
}

}  // namespace

TEST(MeshProducts, ParseCases) {
  auto all = *skr::parse_mesh_products(" ALL ");
  EXPECT_EQ(all.others, "ALL");
  EXPECT_TRUE(all.products.empty());
  // The list splits at commas and empty items vanish. The prefix is matched by case, so "Mesh:qv"
  // is not a mesh product and is passed on with "all" in the leftover text.
  auto mixed = *skr::parse_mesh_products("all, mesh:qv:colmax,,Mesh:qv,");
  EXPECT_EQ(mixed.others, "all,Mesh:qv");
  ASSERT_EQ(mixed.products.size(), 1u);
  EXPECT_EQ(mixed.products[0].reduction.kind, skr::MeshReductionKind::ColumnMax);
  // When several reductions are given, the last one wins: colmax is replaced by level 3.
  auto lvl = product("mesh:qv:colmax:level=3");
  EXPECT_EQ(lvl.reduction.kind, skr::MeshReductionKind::Level);
  EXPECT_EQ(lvl.reduction.level, 3u);
  EXPECT_EQ(product("mesh:qv:level=+3").reduction.level, 3u);
  // An open range sets the floor and leaves the top unset, so a floor of 0 still counts as a given
  // bound.
  auto floor_only = product("mesh:refl10cm:colmax@0..");
  EXPECT_EQ(floor_only.range_floor, 0.0);
  EXPECT_FALSE(floor_only.range_top);
  // The log suffix is recognised only at the very end of the text. With @1 behind it, it stays
  // part of the variable name.
  auto notlog = product("mesh:qr~log@1");
  EXPECT_FALSE(notlog.log);
  EXPECT_EQ(notlog.variable, "qr~log");
  auto log = product("mesh:qr:colmax~log");
  EXPECT_TRUE(log.log);
  const std::pair<const char*, const char*> errors[] = {
      {"mesh:qv:level=0", "'mesh:qv:level=0': levels are counted from 1, the way the model counts them"},
      {"mesh:qv:level=-1", "'mesh:qv:level=-1': level '-1' is not a whole number"},
      {"mesh:qv:level=", "'mesh:qv:level=': level '' is not a whole number"},
      {"mesh:qv:level=+", "'mesh:qv:level=+': level '+' is not a whole number"},
      {"mesh:qv:level=99999999999999999999",
       "'mesh:qv:level=99999999999999999999': level '99999999999999999999' is not a whole number"},
      {"mesh:qv:COLMAX",
       "'mesh:qv:COLMAX': 'COLMAX' is not a mesh modifier; the modifiers are colmax, colmin and level=K"},
      {"mesh:qv:", "'mesh:qv:': '' is not a mesh modifier; the modifiers are colmax, colmin and level=K"},
      {"mesh:", "'mesh:': name a history variable after the prefix, e.g. mesh:qi:colmax"},
      {"mesh:   :colmax", "'mesh:   :colmax': name a history variable after the prefix, e.g. mesh:qi:colmax"},
      {"mesh:q v", "'mesh:q v': 'q v' is not a variable name"},
      {"mesh:x@5..5", "'mesh:x@5..5': range top 5 is not above its floor 5"},
      {"mesh:x@10..5", "'mesh:x@10..5': range top 5 is not above its floor 10"},
      {"mesh:x@1..2..3", "'mesh:x@1..2..3': a range is @LO or @LO..HI, not three values"},
      {"mesh:x@a", "'mesh:x@a': range floor 'a' is not a number"},
      {"mesh:x@1..b", "'mesh:x@1..b': range top 'b' is not a number"},
  };
  // Each message starts with the request as typed, so a bad item can be found in a long list. The
  // assertion stops the test before an error is read from a successful result.
  for (const auto& [text, message] : errors) {
    auto r = skr::parse_mesh_products(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(MeshProducts, Stems) {
  // The slug drops a leading minus, so on its own it cannot tell -2.5 from 2.5; the stem has to
  // add the sign itself.
  EXPECT_EQ(skr::file_name_slug("-2.5"), "2_5");
  EXPECT_EQ(skr::file_name_slug("0.01"), "0_01");
  // The stem has its own order, with log ahead of the range, although the request puts ~log last.
  EXPECT_EQ(skr::mesh_output_stem(product("meshdiff:qv:level=3@0..0.01~log")), "meshdiff_qv_level3_log_from0_to0_01");
  // A negative bound is written with "m", so @-1..2 and @1..2 differ.
  EXPECT_EQ(skr::mesh_output_stem(product("meshdiff:t2m@-5..5")), "meshdiff_t2m_fromm5_to5");
  EXPECT_NE(skr::mesh_output_stem(product("mesh:t2m@-1..2")), skr::mesh_output_stem(product("mesh:t2m@1..2")));
  EXPECT_EQ(skr::mesh_output_stem(product("mesh:qv:colmin")), "mesh_qv_colmin");
}

TEST(MeshGrid, Descriptions) {
  // Trailing zeros go only from the fraction: 10.0 becomes "10", never "1".
  EXPECT_EQ(skr::format_compact_number(15.0), "15");
  EXPECT_EQ(skr::format_compact_number(12.5), "12.5");
  EXPECT_EQ(skr::format_compact_number(10.0), "10");
  // Below 1 km the spacing is given in metres, so 0.5 reads "500 m".
  EXPECT_EQ(skr::format_spacing(0.5), "500 m");
  EXPECT_EQ(skr::format_spacing(120.4), "120 km");
  EXPECT_EQ(skr::format_spacing(3.75), "3.75 km");
  skr::MeshGrid g;
  EXPECT_EQ(skr::describe_mesh(g), "0 m global hex mesh");
  // 14 / 12 is about 1.17, within the factor of 1.2 that still counts as uniform, so only the
  // smaller spacing is shown. Below, 15 / 3 is 5 and both ends appear.
  g.smallest_spacing_km = 12;
  g.largest_spacing_km = 14;
  EXPECT_EQ(skr::describe_mesh(g), "12 km global hex mesh");
  g.smallest_spacing_km = 3;
  g.largest_spacing_km = 15;
  // Having a mask is not enough to make the mesh limited-area: all zeros still means global, and
  // one nonzero cell changes the wording.
  g.boundary_mask = std::vector<std::int32_t>{0, 0};
  EXPECT_EQ(skr::describe_mesh(g), "3-15 km global hex mesh");
  g.boundary_mask = std::vector<std::int32_t>{0, 1};
  g.smallest_spacing_km = 0.5;
  g.largest_spacing_km = 3;
  EXPECT_EQ(skr::describe_mesh(g), "500 m-3 km limited-area hex mesh");
}

// The bundled sample against netCDF4 + numpy (tests/data/make_mesh_oracle.py).
TEST(MeshGrid, SampleAgainstOracle) {
  auto g = skr::read_mpas_mesh(sample("mpas_grid.nc"));
  ASSERT_TRUE(g) << g.error();
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/mesh_oracle.txt");
  std::string key;
  std::map<std::string, std::vector<double>> reductions;
  std::vector<std::size_t> indexes;
  std::uint64_t cells = 0, copies = 0;
  double lo = 0, hi = 0;
  while (in >> key) {
    if (key == "cells")
      in >> cells;
    else if (key == "spacing")
      in >> lo >> hi;
    else if (key == "copies")
      in >> copies;
    else {
      // Any other key names a reduction, followed by a cell index and the expected value.
      std::size_t i;
      double v;
      in >> i >> v;
      reductions[key].push_back(v);
      // Indexes are taken from the colmax rows alone, so the oracle must list the same cells in
      // the same order for colmin and level3.
      if (key == "colmax") indexes.push_back(i);
    }
  }
  EXPECT_EQ(g->cell_count, cells);
  EXPECT_EQ(g->cell_lat_deg.size(), cells);
  EXPECT_NEAR(g->smallest_spacing_km, lo, 1e-12 * lo);
  EXPECT_NEAR(g->largest_spacing_km, hi, 1e-12 * hi);
  // The first rings are the cells in order, so ring k belongs to cell k; copies come after them
  // and need ring_cells to find their cell.
  EXPECT_EQ(g->rings.size(), cells + copies);
  EXPECT_EQ(g->ring_cells.size(), g->rings.size());
  for (std::uint64_t k = 0; k < cells; ++k) {
    ASSERT_EQ(g->ring_cells[k], k);
    // Ring longitudes may pass 180 so as to stay near their centre. A jump to the other sign would
    // stretch the outline across the whole map.
    for (auto [la, lon] : g->rings[k]) ASSERT_LE(std::fabs(lon - g->cell_lon_deg[k]), 180.0);
  }
  EXPECT_EQ(skr::describe_mesh(*g), "451 km global hex mesh");  // 451 x 1.2 >= 524
  for (const char* frame : {"mpas_history.2024-05-01_06.00.00.nc"}) {
    const std::pair<const char*, const char*> products[] = {
        {"colmax", "mesh:qv:colmax"}, {"colmin", "mesh:qv:colmin"}, {"level3", "mesh:qv:level=3"}};
    for (const auto& [name, text] : products) {
      auto f = skr::read_mesh_field(sample(frame), product(text), cells);
      ASSERT_TRUE(f) << f.error();
      EXPECT_EQ(f->time, "2024-05-01_06:00:00");
      EXPECT_EQ(f->units, "kg kg^{-1}");
      // Compared exactly, without a tolerance: a reduction picks a stored value and does no
      // arithmetic on it.
      for (std::size_t j = 0; j < indexes.size(); ++j) EXPECT_EQ(f->values[indexes[j]], reductions[name][j]) << name;
    }
  }
}

TEST(MeshHistory, FieldFailuresAndTimes) {
  const auto frame = sample("mpas_history.2024-05-01_00.00.00.nc");
  // The sample's cell count. Levels are values divided by cells: t2m has 2562 / 2562 = 1, while
  // 1000 cells would leave a remainder and is refused below.
  const std::uint64_t n = 2562;
  auto plain = skr::read_mesh_field(frame, product("mesh:qv"), n);
  EXPECT_EQ(plain.error(), "'mesh:qv': qv carries 10 levels; add :colmax, :colmin or :level=K");
  EXPECT_EQ(skr::read_mesh_field(frame, product("mesh:qv:level=11"), n).error(),
            "'mesh:qv:level=11': level 11 is past the 10 levels qv carries");
  EXPECT_EQ(skr::read_mesh_field(frame, product("mesh:t2m:level=2"), n).error(),
            "'mesh:t2m:level=2': t2m carries one level; level 2 is past it");
  // A column reduction is accepted on a one-level field, so the same modifier can be used for
  // surface and column variables.
  auto t2 = skr::read_mesh_field(frame, product("mesh:t2m:colmax"), n);
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->values.size(), n);
  EXPECT_EQ(t2->time, "2024-05-01_00:00:00");
  EXPECT_EQ(skr::read_mesh_field(frame, product("mesh:t2m"), 1000).error(),
            frame.string() +
                ": t2m has 2562 value(s), not a whole number of levels over 1000 cells; the grid file "
                "and the history frame describe different meshes");
  // Zero cells would make the level count a division by zero, so it has an error of its own.
  EXPECT_TRUE(skr::read_mesh_field(frame, product("mesh:t2m"), 0).error().find("no cells") != std::string::npos);
  EXPECT_EQ(skr::read_mesh_field(frame, product("mesh:nope"), n).error(),
            frame.string() +
                " has no variable 'nope'; a mesh: product names a variable in the history file exactly as "
                "the file spells it");
  EXPECT_EQ(skr::file_name_time_stamp("/x/history.2024-05-01_06.00.00.nc"), "2024-05-01_06.00.00");
  EXPECT_FALSE(skr::file_name_time_stamp("/x/history.nc"));
  // The label drops the seconds; text that is not a time comes back unchanged instead of failing.
  EXPECT_EQ(skr::valid_time_label("2024-05-01_06:00:00"), "2024-05-01 06:00Z");
  EXPECT_EQ(skr::valid_time_label("unreadable"), "unreadable");
}

// A frame of several records (tests/data/make_mesh_history_records.py): the
// values and the time both come from the last record, in classic and
// NetCDF-4 files alike.
TEST(MeshHistory, SeveralRecordsReadTheLast) {
  for (const char* name : {"mesh_history_records.nc", "mesh_history_records4.nc"}) {
    const fs::path frame = fs::path(TESSOR_TEST_DATA_DIR) / name;
    auto t2 = skr::read_mesh_field(frame, product("mesh:t2m"), 3);
    ASSERT_TRUE(t2) << t2.error();
    EXPECT_EQ(t2->values, (std::vector<double>{300.0, 301.0, 302.0})) << name;
    EXPECT_EQ(t2->time, "2024-05-01_06:00:00") << name;
    EXPECT_EQ(skr::valid_time_label(t2->time), "2024-05-01 06:00Z");
    // Level 2 counts from 1, so it is the second level of the last record.
    auto qv = skr::read_mesh_field(frame, product("mesh:qv:level=2"), 3);
    ASSERT_TRUE(qv) << qv.error();
    ASSERT_EQ(qv->values.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(qv->values[k], static_cast<double>(static_cast<float>(0.003 * (k + 1.0) / 2.0))) << name << k;
    EXPECT_EQ(qv->time, "2024-05-01_06:00:00");
    EXPECT_EQ(qv->units, "kg kg^{-1}");
  }
}

// A grid file that cannot be opened names its path once, then the access
// layer's message, whose I/O error is the system's text alone.
TEST(MeshGrid, UnopenableFilesGiveTheSystemsText) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("mesh_unopenable_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder.nc");
  std::ofstream(dir / "afile") << "x";
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that simply
  // opened it would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo.nc").c_str(), 0600), 0);
  const struct {
    fs::path path;
    int code;  // 0: a special file, refused without a system error
  } cases[] = {{"/nonexistent.nc", ENOENT},
               {dir / "folder.nc", EISDIR},
               {dir / "afile" / "grid.nc", ENOTDIR},
               {dir / "fifo.nc", 0},
               {"/dev/null", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = skr::read_mpas_mesh(c.path);
    ASSERT_FALSE(r);
    // The path once, in the reader's line; the reason is the system's text.
    const std::string head =
        c.path.string() + " is not a netCDF file this reader can open: NetCDF read error: I/O error: ";
    EXPECT_TRUE(r.error().starts_with(head)) << r.error();
    // Special files have no errno behind them, so their message ends in fixed text with no "(os
    // error N)".
    if (c.code == 0) {
      EXPECT_EQ(r.error(), head + "not a regular file");
      continue;
    }
    EXPECT_TRUE(r.error().ends_with(" (os error " + std::to_string(c.code) + ")")) << r.error();
    EXPECT_EQ(r.error(), head + base::fs::os_error_text(c.code));
  }
  fs::remove_all(dir);
}

TEST(MeshGrid, HostileFiles) {
  // A valid netCDF file of another model opens without trouble and is refused for its missing
  // dimension, not as unreadable.
  auto wrf = skr::read_mpas_mesh(sample("wrfout_d01_small.nc"));
  EXPECT_EQ(wrf.error(), sample("wrfout_d01_small.nc").string() +
                             " has no nCells dimension, so it is not the grid file for a mesh forecast");
  std::ifstream in(sample("mpas_grid.nc"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path dir = fs::temp_directory_path() / ("mesh_hostile_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of its statement, so the data is flushed before the
  // path is returned. Names are reused, and each write replaces the last.
  const auto write = [&](const std::string& name, const std::string& data) {
    std::ofstream(dir / name, std::ios::binary) << data;
    return dir / name;
  };
  // Truncated at many points and flipped bytes: an error or a mesh, never a crash.
  for (std::size_t cut : {0ul, 3ul, 64ul, 500ul, 4096ul, bytes.size() / 2, bytes.size() - 1})
    (void)skr::read_mpas_mesh(write("cut.nc", bytes.substr(0, cut)));
  // Inverts every third byte of the first 600, one per copy, so each of the 200 files has a single
  // damaged byte.
  for (std::size_t at = 0; at < 600; at += 3) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
    (void)skr::read_mpas_mesh(write("flip.nc", flipped));
  }
  // History frames truncated or flipped: an error text or a field, never a crash.
  for (const char* frame : {"mpas_history.2024-05-01_00.00.00.nc", "mpas_history.2024-05-01_06.00.00.nc"}) {
    std::ifstream hf(sample(frame), std::ios::binary);
    const std::string hb((std::istreambuf_iterator<char>(hf)), std::istreambuf_iterator<char>());
    for (std::size_t cut : {0ul, 8ul, 300ul, hb.size() / 3, hb.size() - 4})
      (void)skr::read_mesh_field(write("hcut.nc", hb.substr(0, cut)), product("mesh:qv:colmax"), 2562);
    for (std::size_t at = 0; at < 400; at += 5) {
      std::string flipped = hb;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      (void)skr::read_mesh_field(write("hflip.nc", flipped), product("mesh:qv:colmax"), 2562);
    }
  }
  // A maxEdges of 2^40 in the header: refused without a huge allocation.
  std::string huge = bytes;
  const std::string name = "maxEdges";
  const std::size_t at = huge.find(name);
  // "maxEdges" is exactly 8 bytes and needs no padding, so the length follows directly.
  ASSERT_NE(at, std::string::npos);
  // Classic header: name padded to 4 bytes, then the 32-bit length.
  const std::size_t len_at = at + 8;
  // The length is big-endian, so this sets its highest byte: at least 0x7F000000, over 2.1
  // billion, and still positive as a signed 32-bit number.
  huge[len_at] = 0x7F;
  auto r = skr::read_mpas_mesh(write("huge.nc", huge));
  EXPECT_FALSE(r);
  fs::remove_all(dir);
}

// Small hostile grids (tests/data/make_mesh_hostile.py).
TEST(MeshGrid, HostileGrids) {
  const std::string dir = TESSOR_TEST_DATA_DIR;
  // Bad vertex ids do not reject the file; they are left out of the ring and the rest of the cell
  // is kept.
  auto bad = skr::read_mpas_mesh(dir + "/mesh_bad_ids.nc");
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_EQ(bad->rings[0].size(), 6u);  // the cell on the antimeridian
  EXPECT_EQ(bad->rings[1].size(), 3u);  // empty slots (0) skipped
  EXPECT_EQ(bad->rings[2].size(), 3u);  // -3 and 99 skipped
  // Cell 0 straddles 180: its ring is continuous around 180 and one copy follows.
  EXPECT_GT(bad->rings.size(), 3u);
  for (auto [la, lo] : bad->rings[0]) EXPECT_LE(std::fabs(lo - bad->cell_lon_deg[0]), 180.0);
  // The search skips the three cells' own rings, so finding 0 proves that a shifted copy of cell 0
  // exists.
  EXPECT_NE(std::find(bad->ring_cells.begin() + 3, bad->ring_cells.end(), 0u), bad->ring_cells.end());
  EXPECT_EQ(skr::describe_mesh(*bad), "0 m global hex mesh");
  auto nan = skr::read_mpas_mesh(dir + "/mesh_nan.nc");
  ASSERT_TRUE(nan) << nan.error();
  // The ring is empty but keeps its place, so ring and cell indexes still match.
  EXPECT_TRUE(nan->rings[0].empty());  // no usable centre longitude
  // rfind with position 0 tests for a prefix; the text after the variable name is left open.
  EXPECT_EQ(skr::read_mpas_mesh(dir + "/mesh_no_vertices.nc").error().rfind("verticesOnCell: ", 0), 0u);
  // "2/3" means two latitudes and three longitudes. Both must match the three cells.
  EXPECT_EQ(skr::read_mpas_mesh(dir + "/mesh_short.nc").error(),
            dir + "/mesh_short.nc: latCell/lonCell carry 2/3 values for 3 cells");
}
