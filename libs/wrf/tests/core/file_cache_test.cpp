#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "../support/memory_backend.hpp"
#include "morvent/cache.hpp"
#include "morvent/grid.hpp"

using namespace morvent;
using morvent::testing::MemoryBackend;
using morvent::testing::MemVar;

namespace {

// A grid of nt times, nz levels, ny rows, nx columns with the fields the
// getters read.
std::unique_ptr<MemoryBackend> grid_backend(std::uint64_t nt, std::uint64_t nz, std::uint64_t ny, std::uint64_t nx) {
  auto b = std::make_unique<MemoryBackend>();
  auto vol = [&](std::uint64_t z, std::uint64_t y, std::uint64_t x, double base) {
    MemVar v{{nt, z, y, x}, std::vector<double>(nt * z * y * x)};
    std::iota(v.values.begin(), v.values.end(), base);
    return v;
  };
  b->vars["T"] = vol(nz, ny, nx, 0.0);
  b->vars["P"] = vol(nz, ny, nx, 100.0);
  b->vars["PB"] = vol(nz, ny, nx, 90000.0);
  b->vars["PH"] = vol(nz + 1, ny, nx, 0.0);
  b->vars["PHB"] = vol(nz + 1, ny, nx, 1000.0);
  b->vars["U"] = vol(nz, ny, nx + 1, 0.0);
  MemVar hgt{{nt, ny, nx}, std::vector<double>(nt * ny * nx, 0.0)};
  for (std::size_t i = 0; i < hgt.values.size(); ++i) hgt.values[i] = 10.0 * double(i % (ny * nx));
  b->vars["HGT"] = hgt;
  b->attrs["DX"] = 3000.0;
  b->attrs["DY"] = 3000.0;
  return b;
}

std::unique_ptr<WrfFile> open_mem(std::unique_ptr<MemoryBackend> b) {
  auto f = WrfFile::open_with_backend("mem", WrfBackend{WrfBackendKind::NetCdf, std::move(b)});
  EXPECT_TRUE(f) << (f ? "" : f.error().message());
  return std::move(*f);
}

const MemoryBackend& backend_of(const WrfFile& f) { return static_cast<const MemoryBackend&>(*f.backend.ops); }

// Variables taken away from a file, and the one whose failure is reported.
struct FailedRead {
  const char* what;
  std::vector<const char*> removed;
  const char* named;
};

}  // namespace

TEST(WrfFile, GridDiscoveryAndFallbacks) {
  auto b = grid_backend(2, 3, 4, 5);
  b->vars.erase("U");
  b->attrs.clear();
  auto f = open_mem(std::move(b));
  EXPECT_EQ(f->nt, 2u);
  EXPECT_EQ(f->nz, 3u);
  EXPECT_EQ(f->ny, 4u);
  EXPECT_EQ(f->nx, 5u);
  EXPECT_EQ(f->nx_stag, 6u) << "without U the staggered size falls back to nx + 1";
  EXPECT_EQ(f->nz_stag, 4u);
  EXPECT_EQ(f->dx, 1000.0);

  auto no_t = std::make_unique<MemoryBackend>();
  auto r = WrfFile::open_with_backend("mem", WrfBackend{WrfBackendKind::NetCdf, std::move(no_t)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "variable not found in WRF file: Cannot determine grid dimensions: variable 'T' not found");
  auto flat = std::make_unique<MemoryBackend>();
  flat->vars["T"] = MemVar{{2, 3, 4}, std::vector<double>(24)};
  r = WrfFile::open_with_backend("mem", WrfBackend{WrfBackendKind::NetCdf, std::move(flat)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "T has 3-D shape, expected 4-D [Time, nz, ny, nx]");
}

TEST(WrfFile, UnsupportedFormatsAreRefused) {
  const auto dir = std::filesystem::temp_directory_path() / ("morvent-fmt-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (std::string content : {std::string(), std::string("CDF"), std::string("hello world")}) {
    std::ofstream(dir / "f", std::ios::binary) << content;
    auto r = WrfFile::open(dir / "f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "NetCDF error: unsupported WRF file format for pure-C++ reader");
  }
  auto missing = WrfFile::open(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, WrfErrorKind::NetCdf);
  std::filesystem::remove_all(dir);
}

TEST(WrfFile, ShapesAndTimes) {
  auto b = grid_backend(2, 3, 4, 5);
  b->vars["XTIME"] = MemVar{{2}, {0, 60}};
  b->vars["STATIC"] = MemVar{{2, 7}, std::vector<double>(14)};
  b->vars["Times"] = MemVar{{3, 4}, {}};
  b->times_bytes = {'a', 'b', 0, 0, 'c', ' ', 0, 0, 'd', 'e'};  // the third label runs short
  auto f = open_mem(std::move(b));
  EXPECT_EQ(*var_shape_no_time(*f, "T"), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(*var_shape_no_time(*f, "XTIME"), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(*var_shape_no_time(*f, "STATIC"), (std::vector<std::uint64_t>{7}));
  auto labels = times(*f);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"ab", "c "}));
  EXPECT_FALSE(has_var(*f, "NOPE"));
}

TEST(WrfCache, GettersComputeOnceAndShareTheArray) {
  auto f = open_mem(grid_backend(2, 3, 2, 2));
  prepare_cache_for_time(*f, 1);
  auto a = wrf_get_temp(*f, 1);
  auto b = wrf_get_temp(*f, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get()) << "the second call returns the very same storage";
  EXPECT_EQ(backend_of(*f).reads.at("T"), 1);
  EXPECT_EQ(backend_of(*f).reads.at("P"), 1);
  EXPECT_TRUE(cache_get(*f, "pressure_1") && cache_get(*f, "temp_1"));
  EXPECT_TRUE(cache_get(*f, "theta_1")) << "the cache holds theta, pressure and temperature of the time";
  // Temperature from theta and pressure, element by element.
  const double theta = 12.0 + 300.0, p = 112.0 + 90012.0;
  EXPECT_DOUBLE_EQ((**a)[0], theta * std::pow(p / 100000.0, 0.2857142857));

  prepare_cache_for_time(*f, 1);
  EXPECT_TRUE(cache_get(*f, "temp_1"));
  prepare_cache_for_time(*f, 0);
  EXPECT_FALSE(cache_get(*f, "temp_1"));
  clear_cache(*f);
  EXPECT_EQ((**a)[0], (**b)[0]) << "arrays held by callers outlive the cache";

  auto first = cache_insert(*f, "stack", {1.0});
  auto second = cache_insert(*f, "stack", {2.0});
  EXPECT_EQ(first.get(), second.get()) << "the first insertion wins";
}

TEST(WrfCache, HeightsAndShorterInputs) {
  auto b = grid_backend(1, 2, 2, 2);
  b->vars["PB"].values.resize(5);  // pressure is computed over the shorter input
  b->vars["PB"].shape = {1, 5};
  auto f = open_mem(std::move(b));
  auto p = wrf_get_pressure(*f, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->size(), 5u);
  auto agl = wrf_get_height_agl(*f, 0);
  auto msl = wrf_get_height_msl(*f, 0);
  ASSERT_TRUE(agl && msl);
  ASSERT_EQ((*agl)->size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ((**agl)[i], (**msl)[i] - 10.0 * double(i % 4));
  auto missing = wrf_get_qvapor(*f, 0);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(cache_get(*f, "qvapor_0"));
}

TEST(WrfLake, MaskThresholdAndFill) {
  // 6 x 6 grid with 3 km cells (9 km2): a threshold of 100 km2 is 11 cells.
  const std::size_t n = 6;
  auto b = grid_backend(1, 1, n, n);
  MemVar lu{{1, n, n}, std::vector<double>(n * n, 5.0)};
  // A 10-cell body (rows 0-1, columns 0-4) and a diagonal pair touching at a corner.
  for (std::size_t i = 0; i < 5; ++i) lu.values[i] = lu.values[n + i] = 16.9;
  lu.values[4 * n + 4] = 21.0;
  lu.values[5 * n + 5] = 17.0;
  lu.values[3 * n + 0] = 15.99;
  b->vars["LU_INDEX"] = lu;
  auto f = open_mem(std::move(b));
  auto mask = wrf_get_lake_mask(*f, 0, 100.0);
  ASSERT_TRUE(mask);
  EXPECT_EQ((*mask)[0], 1);
  EXPECT_EQ((*mask)[n + 4], 1);
  EXPECT_EQ((*mask)[4 * n + 4], 1);
  EXPECT_EQ((*mask)[5 * n + 5], 1);
  EXPECT_EQ((*mask)[3 * n + 0], 0) << "15.99 truncates to 15, not water";
  EXPECT_TRUE(cache_get(*f, "lake_mask_0_100"));
  auto small = wrf_get_lake_mask(*f, 0, 90.0);  // 10 cells: the 10-cell body is not a lake
  EXPECT_EQ((*small)[0], 0);
  EXPECT_EQ((*small)[4 * n + 4], 1);

  // One lake cell in the middle of land: the distance-1 ring weighted 1 and 1/sqrt(2).
  std::vector<double> v(9);
  std::iota(v.begin(), v.end(), 1.0);
  std::vector<std::uint8_t> m(9, 0);
  m[4] = 1;
  auto filled = fill_lake_cells(v, m, 3, 3);
  const double w = 1.0 / std::sqrt(2.0);
  const double expect = (w * 1 + 2 + w * 3 + 4 + 6 + w * 7 + 8 + w * 9) / (4 + 4 * w);
  EXPECT_DOUBLE_EQ(filled[4], expect);
  std::vector<std::uint8_t> all(9, 1);
  EXPECT_EQ(fill_lake_cells(v, all, 3, 3), v) << "an all-lake grid stays as it is";
}

TEST(WrfCache, IntermediatesAreHeldUntilTheCallerReleasesThem) {
  auto b = grid_backend(1, 2, 2, 2);
  b->vars["W"] = MemVar{{1, 3, 2, 2}, std::vector<double>(12, 1.0)};
  auto f = open_mem(std::move(b));
  ASSERT_TRUE(wrf_get_height_msl(*f, 0) && wrf_get_temp(*f, 0) && wrf_get_w_destag(*f, 0));
  for (const char* key : {"height_msl_0", "temp_0", "geopt_0", "theta_0", "w_destag_0"})
    EXPECT_TRUE(cache_get(*f, key)) << key;
  // Asked for again they come from the cache: the same storage, no new read.
  auto g1 = wrf_get_geopt(*f, 0), g2 = wrf_get_geopt(*f, 0);
  auto t1 = wrf_get_theta(*f, 0), w1 = wrf_get_w_destag(*f, 0), w2 = wrf_get_w_destag(*f, 0);
  ASSERT_TRUE(g1 && g2 && t1 && w1 && w2);
  EXPECT_EQ(g1->get(), g2->get());
  EXPECT_EQ(w1->get(), w2->get());
  for (const char* var : {"PH", "PHB", "T", "W"}) EXPECT_EQ(backend_of(*f).reads.at(var), 1) << var;
  EXPECT_EQ((**t1)[1], 1.0 + 300.0) << "theta is T + 300";
  // The batch tool lets go of them between products; the fields they lead
  // to stay, and a later request reads them afresh with the same values.
  release_one_step_fields(*f);
  for (const char* key : {"geopt_0", "theta_0", "w_destag_0"}) EXPECT_FALSE(cache_get(*f, key)) << key;
  EXPECT_TRUE(cache_get(*f, "height_msl_0") && cache_get(*f, "temp_0"));
  auto g3 = wrf_get_geopt(*f, 0);
  ASSERT_TRUE(g3);
  EXPECT_NE(g3->get(), g1->get());
  EXPECT_EQ(**g3, **g1);
  EXPECT_EQ(backend_of(*f).reads.at("PH"), 2);
}

// getvar_shared gives what getvar gives; the fields the cache holds come
// back as the cached array itself, never as a copy.
TEST(WrfGetvarShared, SameResultAsGetvarAndNoCopyOfHeldFields) {
  auto f = open_mem(grid_backend(2, 3, 2, 2));
  struct Case {
    const char* name;
    std::optional<std::uint64_t> time;
    std::optional<std::string> units;
    const char* held_key;  // the cache entry handed out, or null when computed afresh
  };
  const Case cases[] = {
      {"pressure", 1, std::nullopt, "pressure_hpa_1"},
      {"pres", 1, std::nullopt, "pressure_1"},
      {"temp", 1, std::nullopt, "temp_1"},
      {"TC", 1, std::nullopt, "temp_c_1"},
      {"height", 1, std::nullopt, "height_msl_1"},
      {"height_agl", 1, std::nullopt, "height_agl_1"},
      {"ua", 1, std::nullopt, "u_destag_1"},
      {"pressure", 1, std::string("Pa"), nullptr},  // a conversion is a new array
      {"theta", 1, std::nullopt, nullptr},
      {"T", 1, std::nullopt, nullptr},
      {"va", 1, std::nullopt, nullptr},        // V is missing: the same error
      {"pressure", 2, std::nullopt, nullptr},  // time out of range
      {"nope", 0, std::nullopt, nullptr},
      {"temp", 1, std::string("furlong"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.units ? " in " + *c.units : std::string()));
    ComputeOpts opts;
    opts.units = c.units;
    auto copy = getvar(*f, c.name, c.time, opts);
    auto shared = getvar_shared(*f, c.name, c.time, opts);
    ASSERT_EQ(copy.has_value(), shared.has_value());
    if (!copy) {
      EXPECT_EQ(copy.error().message(), shared.error().message());
      continue;
    }
    EXPECT_EQ(copy->data, *shared->data);
    EXPECT_EQ(copy->shape, shared->shape);
    EXPECT_EQ(copy->units, shared->units);
    EXPECT_EQ(copy->description, shared->description);
    if (c.held_key) {
      EXPECT_EQ(shared->data.get(), cache_get(*f, c.held_key).get());
    } else {
      EXPECT_EQ(shared->data.use_count(), 1);
    }
  }
  // Kept past clear_cache, a held field stays valid and is the only copy.
  auto kept = getvar_shared(*f, "temp", 1, {});
  ASSERT_TRUE(kept);
  clear_cache(*f);
  EXPECT_EQ(kept->data.use_count(), 1);
  EXPECT_EQ(kept->data->size(), 12u);
}

TEST(WrfCache, ReleaseExceptKeepsOnlyWhatTheNamedReadsReuse) {
  auto f = open_mem(grid_backend(1, 2, 2, 2));
  auto fill = [&] {
    ASSERT_TRUE(wrf_get_temp(*f, 0) && wrf_get_height_agl(*f, 0) && wrf_get_pressure_hpa(*f, 0));
    cache_insert(*f, "stack", {1.0});
  };
  struct Case {
    std::vector<std::string_view> names;
    std::vector<std::string> kept;
  };
  const std::vector<std::string> all = {"pressure_0",   "pressure_hpa_0", "temp_0", "height_msl_0",
                                        "height_agl_0", "terrain_0",      "stack"};
  const Case cases[] = {
      {{"tk", "height"}, {"temp_0", "height_msl_0"}},  // an alias names its variable
      {{"pressure", "pres"}, {"pressure_hpa_0", "pressure_0"}},
      {{}, {}},
      {{"temp", "slp"}, all},  // slp's inputs are not listed: nothing is released
  };
  for (const auto& c : cases) {
    fill();
    release_cache_except(*f, 0, c.names);
    for (const auto& key : all) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end();
      EXPECT_EQ(static_cast<bool>(cache_get(*f, key)), kept) << key << " after " << c.names.size() << " names";
    }
  }
  // Entries of another time than the one named are released.
  fill();
  const std::string_view temp[] = {"temp"};
  release_cache_except(*f, 1, temp);
  EXPECT_FALSE(cache_get(*f, "temp_0"));
}

// Between computations only base fields stay: pressure in hPa, temperature in
// degC and height above ground go, whatever time they belong to; the fields
// they come from and entries that only share a prefix stay.
TEST(WrfCache, OneStepFieldsAreReleasedAndTheirBasesKept) {
  auto f = open_mem(grid_backend(1, 2, 2, 2));
  ASSERT_TRUE(wrf_get_temp_c(*f, 0) && wrf_get_height_agl(*f, 0) && wrf_get_pressure_hpa(*f, 0));
  cache_insert(*f, "temp_c_stack", {1.0});
  cache_insert(*f, "pressure_hpa_", {1.0});
  cache_insert(*f, "height_agl_7", {1.0});
  release_one_step_fields(*f);
  struct Case {
    const char* key;
    bool kept;
  };
  const Case cases[] = {
      {"pressure_0", true},      {"temp_0", true},        {"height_msl_0", true},  {"terrain_0", true},
      {"pressure_hpa_0", false}, {"temp_c_0", false},     {"height_agl_0", false}, {"height_agl_7", false},
      {"temp_c_stack", true},    {"pressure_hpa_", true},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(cache_get(*f, c.key)), c.kept) << c.key;
  // Asked for again, a released field is recomputed from its held base
  // without reading the file.
  const int t_reads = backend_of(*f).reads.at("T");
  auto tc = wrf_get_temp_c(*f, 0);
  ASSERT_TRUE(tc);
  EXPECT_EQ(backend_of(*f).reads.at("T"), t_reads);
}

// A read of a one-step field keeps that field when it is held, and its bases
// when it is not (the read then computes it from them).
TEST(WrfCache, ReleaseExceptKeepsTheBasesOfOneStepFieldsNotHeld) {
  auto f = open_mem(grid_backend(1, 2, 2, 2));
  struct Case {
    bool hpa_held;
    std::vector<std::string_view> names;
    std::vector<std::string> kept;
  };
  const std::vector<std::string> all = {"pressure_0",   "pressure_hpa_0", "temp_0",   "temp_c_0",
                                        "height_msl_0", "height_agl_0",   "terrain_0"};
  const Case cases[] = {
      {true, {"td"}, {"pressure_hpa_0"}},          {false, {"td"}, {"pressure_0"}},
      {false, {"rh"}, {"pressure_0", "temp_c_0"}}, {false, {"height_agl"}, {"height_agl_0"}},
      {true, {"pressure"}, {"pressure_hpa_0"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(wrf_get_pressure_hpa(*f, 0) && wrf_get_temp_c(*f, 0) && wrf_get_height_agl(*f, 0));
    if (!c.hpa_held) {
      release_one_step_fields(*f);
      ASSERT_TRUE(wrf_get_temp_c(*f, 0) && wrf_get_height_agl(*f, 0));
    }
    release_cache_except(*f, 0, c.names);
    for (const auto& key : all) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end();
      EXPECT_EQ(static_cast<bool>(cache_get(*f, key)), kept) << key << " after " << c.names[0];
    }
  }
  // Neither of the two pieces of a height above ground held: both bases stay.
  ASSERT_TRUE(wrf_get_height_agl(*f, 0));
  release_one_step_fields(*f);
  const std::string_view agl[] = {"height_agl"};
  release_cache_except(*f, 0, agl);
  EXPECT_TRUE(cache_get(*f, "height_msl_0") && cache_get(*f, "terrain_0"));
  EXPECT_FALSE(cache_get(*f, "height_agl_0"));
}

// The views give exactly the values of the converted fields, whether the
// converted field is held or only its base.
TEST(WrfCache, OneStepViewsMatchTheConvertedFields) {
  auto f = open_mem(grid_backend(1, 3, 2, 2));
  auto hpa = wrf_get_pressure_hpa(*f, 0);
  auto tc = wrf_get_temp_c(*f, 0);
  ASSERT_TRUE(hpa && tc);
  for (const bool held : {true, false}) {
    if (!held) release_one_step_fields(*f);
    auto p_view = wrf_view_pressure_hpa(*f, 0);
    auto t_view = wrf_view_temp_c(*f, 0);
    ASSERT_TRUE(p_view && t_view);
    EXPECT_EQ(p_view->step == OneStepView::Step::None, held);
    EXPECT_EQ(t_view->step == OneStepView::Step::None, held);
    ASSERT_EQ(p_view->size(), (*hpa)->size());
    ASSERT_EQ(t_view->size(), (*tc)->size());
    for (std::size_t i = 0; i < p_view->size(); ++i) EXPECT_EQ((*p_view)[i], (**hpa)[i]) << i;
    for (std::size_t i = 0; i < t_view->size(); ++i) EXPECT_EQ((*t_view)[i], (**tc)[i]) << i;
  }
  EXPECT_FALSE(cache_get(*f, "pressure_hpa_0") || cache_get(*f, "temp_c_0")) << "a view holds nothing new";
}

// A column gathered from a view gives the bits of the same view read by
// flat index, for every step, whether the row length is the plane's or not.
TEST(WrfCache, OneStepViewColumnIsTheFlatRead) {
  std::vector<double> base(24), plane(6);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = std::sin(0.71 * double(i)) * 1000.0 + 0.1 * double(i);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = std::cos(0.3 * double(i)) * 250.0;
  const SharedField data = std::make_shared<const std::vector<double>>(base);
  const SharedField ground = std::make_shared<const std::vector<double>>(plane);
  using Step = OneStepView::Step;
  struct Case {
    OneStepView view;
    std::size_t ncols;
  };
  const Case cases[] = {{{data, Step::None}, 6},
                        {{data, Step::HundredthOf}, 6},
                        {{data, Step::MinusFreezing}, 4},
                        {{data, Step::MinusPlane, ground, 6}, 6},
                        {{data, Step::MinusPlane, ground, 6}, 4},
                        {{data, Step::MinusPlane, ground, 6}, 8}};
  for (const auto& [view, ncols] : cases) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(view.step)) + ", " + std::to_string(ncols) + " columns");
    const std::size_t levels = base.size() / ncols;
    for (std::size_t cell = 0; cell < ncols; ++cell) {
      std::vector<double> column(levels);
      view.gather_column(cell, ncols, levels, column.data());
      for (std::size_t level = 0; level < levels; ++level)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(column[level]), std::bit_cast<std::uint64_t>(view[level * ncols + cell]))
            << level << " " << cell;
    }
  }
}

// The winds, vertical wind and heights destaggered inside the arrays read for
// them equal the grid destaggering of those reads, on every axis; a read
// shorter than the grid gives the same empty field. The grids' planes and
// rows are longer than one span of the inner axis, which is destaggered span
// by span on the pool, and shorter.
TEST(WrfCache, DestaggeringInPlaceMatchesTheGridFunctions) {
  struct Dims {
    std::uint64_t nz, ny, nx;
  };
  for (const Dims d : {Dims{3, 4, 5}, Dims{3, 20, 40}, Dims{2, 3, 700}}) {
    const std::uint64_t nz = d.nz, ny = d.ny, nx = d.nx;
    SCOPED_TRACE(std::to_string(nz) + "x" + std::to_string(ny) + "x" + std::to_string(nx));
    auto filled = [](std::vector<std::uint64_t> shape) {
      MemVar v{shape, std::vector<double>(shape[0] * shape[1] * shape[2] * shape[3])};
      for (std::size_t i = 0; i < v.values.size(); ++i) v.values[i] = std::sin(0.37 * double(i)) * 10.0 + double(i % 7);
      return v;
    };
    for (const bool short_reads : {false, true}) {
      SCOPED_TRACE(short_reads ? "short reads" : "full reads");
      auto b = grid_backend(1, nz, ny, nx);
      b->vars["U"] = filled({1, nz, ny, nx + 1});
      b->vars["V"] = filled({1, nz, ny + 1, nx});
      b->vars["W"] = filled({1, nz + 1, ny, nx});
      b->vars["PH"] = filled({1, nz + 1, ny, nx});
      const std::vector<double> u = b->vars["U"].values, v = b->vars["V"].values, w = b->vars["W"].values;
      std::vector<double> geopt(b->vars["PH"].values.size());
      for (std::size_t i = 0; i < geopt.size(); ++i) geopt[i] = b->vars["PH"].values[i] + b->vars["PHB"].values[i];
      if (short_reads) {
        for (const char* name : {"U", "V", "W", "PH"}) b->vars[name].values.pop_back();
      }
      auto f = open_mem(std::move(b));
      struct Case {
        const char* what;
        WrfResult<SharedField> got;
        std::vector<double> expected;
      };
      const auto all_or_none = [&](std::vector<double> full) { return short_reads ? std::vector<double>{} : full; };
      std::vector<double> height = destagger_vertical(geopt, nz + 1, ny, nx);
      for (double& x : height) x /= 9.80665;
      const Case cases[] = {
          {"u", wrf_get_u_destag(*f, 0), all_or_none(destagger_west_east(u, nz, ny, nx + 1))},
          {"v", wrf_get_v_destag(*f, 0), all_or_none(destagger_south_north(v, nz, ny + 1, nx))},
          {"w", wrf_get_w_destag(*f, 0), all_or_none(destagger_vertical(w, nz + 1, ny, nx))},
          {"height", wrf_get_height_msl(*f, 0), all_or_none(height)},
      };
      for (const auto& c : cases) {
        ASSERT_TRUE(c.got) << c.what;
        EXPECT_EQ(**c.got, c.expected) << c.what;
      }
    }
  }
}

TEST(WrfCache, WindsReadTogetherAreTheGettersOwnArrays) {
  constexpr std::uint64_t nz = 2, ny = 3, nx = 4;
  auto with_v = [&] {
    auto b = grid_backend(1, nz, ny, nx);
    MemVar v{{1, nz, ny + 1, nx}, std::vector<double>(nz * (ny + 1) * nx)};
    std::iota(v.values.begin(), v.values.end(), 5.0);
    b->vars["V"] = v;
    return b;
  };
  {
    auto f = open_mem(with_v());
    auto both = wrf_get_winds_destag(*f, 0);
    ASSERT_TRUE(both) << both.error().message();
    auto u = wrf_get_u_destag(*f, 0);
    auto v = wrf_get_v_destag(*f, 0);
    ASSERT_TRUE(u && v);
    EXPECT_EQ(both->u.get(), u->get()) << "the pair is the held u array";
    EXPECT_EQ(both->v.get(), v->get()) << "the pair is the held v array";
    EXPECT_EQ(backend_of(*f).reads.at("U"), 1);
    EXPECT_EQ(backend_of(*f).reads.at("V"), 1);
  }
  // A failure of u is reported before one of v, as when they are read one
  // after the other.
  const FailedRead cases[] = {{"no u", {"U"}, "U"}, {"no v", {"V"}, "V"}, {"neither", {"U", "V"}, "U"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = with_v();
    for (const char* name : c.removed) b->vars.erase(name);
    auto f = open_mem(std::move(b));
    auto both = wrf_get_winds_destag(*f, 0);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind, WrfErrorKind::VarNotFound);
    EXPECT_NE(both.error().message().find(c.named), std::string::npos) << both.error().message();
  }
}

TEST(WrfCache, PoolSizedValuesAreZeros) {
  // Below and above the size from which the pool touches the pages.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(n);
    const std::vector<double> v = pool_sized_values(n);
    ASSERT_EQ(v.size(), n);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0 && !std::signbit(x); }));
  }
}

TEST(WrfCache, TemperatureReadsThetaAndPressureTogether) {
  constexpr std::uint64_t nz = 2, ny = 3, nx = 4;
  {
    auto f = open_mem(grid_backend(1, nz, ny, nx));
    auto tk = wrf_get_temp(*f, 0);
    ASSERT_TRUE(tk) << tk.error().message();
    const auto& b = backend_of(*f);
    const auto& th = b.vars.at("T").values;
    const auto& p = b.vars.at("P").values;
    const auto& pb = b.vars.at("PB").values;
    ASSERT_EQ((*tk)->size(), th.size());
    for (std::size_t i = 0; i < th.size(); ++i) {
      const double expected = (th[i] + 300.0) * std::pow((p[i] + pb[i]) / 100000.0, 0.2857142857);
      EXPECT_EQ(std::bit_cast<std::uint64_t>((**tk)[i]), std::bit_cast<std::uint64_t>(expected)) << i;
    }
    for (const char* name : {"T", "P", "PB"}) EXPECT_EQ(b.reads.at(name), 1) << name;
    auto again = wrf_get_temp(*f, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), tk->get());
  }
  // A failure of the potential temperature is reported before one of the
  // pressure, as when they are read one after the other. The variables go
  // after the file is opened (the grid is taken from T).
  const FailedRead cases[] = {{"no T", {"T"}, "T"}, {"no PB", {"PB"}, "PB"}, {"neither T nor P", {"P", "T"}, "T"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = grid_backend(1, nz, ny, nx);
    MemoryBackend* const raw = b.get();
    auto f = open_mem(std::move(b));
    for (const char* name : c.removed) raw->vars.erase(name);
    auto tk = wrf_get_temp(*f, 0);
    ASSERT_FALSE(tk);
    EXPECT_EQ(tk.error().kind, WrfErrorKind::VarNotFound);
    const std::string message = tk.error().message();
    EXPECT_TRUE(message.ends_with(std::string(": ") + c.named) || message.ends_with(std::string(" ") + c.named))
        << message;
  }
}

TEST(WrfCache, PrefetchedFieldsAreTheGettersOwnArrays) {
  constexpr std::uint64_t nz = 2, ny = 3, nx = 4;
  auto with_vapour = [&] {
    auto b = grid_backend(1, nz, ny, nx);
    MemVar q{{1, nz, ny, nx}, std::vector<double>(nz * ny * nx)};
    std::iota(q.values.begin(), q.values.end(), 0.001);
    b->vars["QVAPOR"] = q;
    return b;
  };
  {
    auto f = open_mem(with_vapour());
    prefetch_fields(*f, 0, {wrf_get_temp, wrf_get_qvapor, wrf_get_height_msl});
    const auto& b = backend_of(*f);
    for (const char* name : {"T", "P", "PB", "QVAPOR", "PH", "PHB"}) EXPECT_EQ(b.reads.at(name), 1) << name;
    // The getters now find the held arrays, equal to those of a file whose
    // getters run one after the other.
    auto alone = open_mem(with_vapour());
    for (const FieldGetter get : {wrf_get_temp, wrf_get_qvapor, wrf_get_height_msl, wrf_get_pressure}) {
      auto held = get(*f, 0);
      auto fresh = get(*alone, 0);
      ASSERT_TRUE(held && fresh);
      EXPECT_EQ(**held, **fresh);
    }
    for (const char* name : {"T", "P", "PB", "QVAPOR", "PH", "PHB"}) EXPECT_EQ(b.reads.at(name), 1) << name;
  }
  {
    // A failed getter keeps nothing: the caller's own call reports it, and
    // the others are held.
    auto f = open_mem(grid_backend(1, nz, ny, nx));
    prefetch_fields(*f, 0, {wrf_get_temp, wrf_get_qvapor, wrf_get_height_msl});
    auto q = wrf_get_qvapor(*f, 0);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().kind, WrfErrorKind::VarNotFound);
    ASSERT_TRUE(wrf_get_temp(*f, 0));
    ASSERT_TRUE(wrf_get_height_msl(*f, 0));
    for (const char* name : {"T", "P", "PB", "PH", "PHB"}) EXPECT_EQ(backend_of(*f).reads.at(name), 1) << name;
  }
}
