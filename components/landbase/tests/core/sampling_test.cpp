// Sequence interpolation, mesh rounding rules, category sampling and the
// coverage check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "../support/geog_fixture.hpp"
#include "landbase/interp.hpp"
#include "landbase/projection32.hpp"
#include "landbase/registry.hpp"
#include "landbase/sampler.hpp"

namespace landbase {

namespace {

// Stands for a missing source value in the planes below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The plane origin is (0, 0), so x is a 0-based column and y a 0-based row of the row-major
// values.
double run(InterpMethod m, const std::vector<double>& v, std::size_t rows, std::size_t cols, double x, double y) {
  const InterpPlane p{v.data(), rows, cols, 0.0, 0.0};
  return interp_method(m, p, x, y);
}

// The value depends on the column only: 3, 4, 7, 12, 19, 28 for six columns. An expected result
// therefore shows directly which columns a method used.
std::vector<double> ramp(std::size_t rows, std::size_t cols) {
  std::vector<double> v(rows * cols);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) v[r * cols + c] = static_cast<double>(c * c) + 3.0;
  }
  return v;
}

}  // namespace

TEST(Interp, MethodsAtEdges) {
  const auto v = ramp(6, 6);
  // Column 2 holds 2 * 2 + 3 = 7. Directly on a grid point these methods return that value
  // unblended.
  EXPECT_EQ(run(InterpMethod::Bilinear, v, 6, 6, 2, 3), 7.0);
  EXPECT_EQ(run(InterpMethod::Average4, v, 6, 6, 2, 3), 7.0);
  EXPECT_EQ(run(InterpMethod::NearestSearch, v, 6, 6, 2, 3), 7.0);
  EXPECT_EQ(run(InterpMethod::SixteenPoint, v, 6, 6, 2, 3), 7.0);
  // The block covers columns 1 to 4, one before the point and two after it. All rows are equal, so
  // the mean of sixteen values reduces to the mean of four.
  EXPECT_EQ(run(InterpMethod::Average16, v, 6, 6, 2, 3), (4 + 7 + 12 + 19) / 4.0);
  // The last column still counts as inside for the bilinear method, while the smallest step past
  // it, or any position before column 0, gives NaN.
  EXPECT_EQ(run(InterpMethod::Bilinear, v, 6, 6, 5, 1), 28.0);
  EXPECT_TRUE(std::isnan(run(InterpMethod::Bilinear, v, 6, 6, 5 + 1e-9, 1)));
  EXPECT_TRUE(std::isnan(run(InterpMethod::Bilinear, v, 6, 6, -0.3, 1)));
  // The four point average accepts positions less than half a cell outside and averages the
  // neighbours that exist. At exactly -0.5 it gives up, whereas the nearest search still finds
  // column 0.
  EXPECT_EQ(run(InterpMethod::Average4, v, 6, 6, -0.3, 1), 3.0);
  EXPECT_TRUE(std::isnan(run(InterpMethod::Average4, v, 6, 6, -0.5, 1)));
  EXPECT_EQ(run(InterpMethod::NearestSearch, v, 6, 6, -0.5, 1), 3.0);
  // SixteenPoint reproduces a quadratic in the column.
  EXPECT_NEAR(run(InterpMethod::SixteenPoint, v, 6, 6, 2.25, 1.5), 2.25 * 2.25 + 3, 1e-12);
  // Three columns can't hold a block four columns wide, so both sixteen point methods return NaN
  // even for a point well inside.
  const auto narrow = ramp(6, 3);
  EXPECT_TRUE(std::isnan(run(InterpMethod::Average16, narrow, 6, 3, 1, 1)));
  EXPECT_TRUE(std::isnan(run(InterpMethod::SixteenPoint, narrow, 6, 3, 1, 1)));
}

TEST(Interp, MissingValues) {
  // Row 0 is 1, 2 and row 1 is missing, 6. At the centre the bilinear method needs all four values
  // and fails, while the average uses the three present ones: (1 + 2 + 6) / 3 = 3.
  std::vector<double> v{1, 2, kNaN, 6};
  EXPECT_TRUE(std::isnan(run(InterpMethod::Bilinear, v, 2, 2, 0.5, 0.5)));
  EXPECT_EQ(run(InterpMethod::Average4, v, 2, 2, 0.5, 0.5), 3.0);
  // Shows the fallback working point by point: (0.5, 0.5) fails the first method and takes 3 from
  // the average, while (1, 0) gets its 2 from the bilinear method.
  auto seq =
      interp_seq({InterpMethod::Bilinear, InterpMethod::Average4}, {v.data(), 2, 2, 0, 0}, {0.5, 1.0}, {0.5, 0.0});
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, (std::vector<double>{3.0, 2.0}));
  // With no value present every method fails, and the result stays NaN.
  std::vector<double> all(4, kNaN);
  EXPECT_TRUE(std::isnan(
      (*interp_seq({InterpMethod::Bilinear, InterpMethod::Average4}, {all.data(), 2, 2, 0, 0}, {0.5}, {0.5}))[0]));
  // Coordinate lists of unequal length are an error even when the method list is empty.
  EXPECT_EQ(interp_seq({}, {v.data(), 2, 2, 0, 0}, {1, 2, 3}, {1, 2}).error().text,
            "interp_seq length mismatch: xi=3, yi=2");
}

TEST(Interp, NearestSearchDepthAndTies) {
  // Position 2.5 is equally far from columns 2 and 3; the expected 7 shows that the tie goes to
  // the higher column.
  std::vector<double> row{kNaN, kNaN, 5, 7};
  EXPECT_EQ(run(InterpMethod::NearestSearch, row, 1, 4, 2.5, 0), 7.0);
  // Pins the reach of the search from column 0: a value 1200 columns away is found, one 1201
  // columns away is not. All other columns are missing, so nothing nearer can answer.
  std::vector<double> far(1202, kNaN);
  far[1200] = 9;
  EXPECT_EQ(run(InterpMethod::NearestSearch, far, 1, 1202, 0, 0), 9.0);
  far[1200] = kNaN;
  far[1201] = 9;
  EXPECT_TRUE(std::isnan(run(InterpMethod::NearestSearch, far, 1, 1202, 0, 0)));
}

TEST(Mesh, RoundingRules) {
  EXPECT_EQ(rounding_offset(1.0), 0.0);
  const float one = 1.0f;
  const float up = std::nextafter(one, 2.0f);
  // Adds a quarter of the gap between 1 and the next float, a double that rounds back to 1.0f, so
  // the offset is exactly that quarter.
  EXPECT_DOUBLE_EQ(rounding_offset(1.0 + (static_cast<double>(up) - 1.0) / 4), 0.25);
  EXPECT_EQ(bit_distance(up, one), 1);
  // d = -3 stays, d = 0 moves four steps up, d = 3 eight.
  const double base = 10.0;
  // 10 is exactly representable as a float, so the rounding offset is 0 and only the bit distance
  // decides the steps.
  const auto f = static_cast<float>(base);
  std::vector<float> lon32{std::nextafter(std::nextafter(std::nextafter(f, 0.0f), 0.0f), 0.0f), f,
                           std::nextafter(std::nextafter(std::nextafter(f, 20.0f), 20.0f), 20.0f)};
  const auto out = fine_lambert_longitudes(lon32, {base, base, base});
  EXPECT_EQ(bit_distance(out[0], lon32[0]), 0);
  EXPECT_EQ(bit_distance(out[1], lon32[1]), 4);
  EXPECT_EQ(bit_distance(out[2], lon32[2]), 8);
}

namespace {

// Members are destroyed in reverse order, so the directory outlives the dataset opened from it. It
// has to, since windows are loaded from its files after the fixture is built.
struct Fixture {
  testing::TempDir dir;
  GeogDataset ds;
  GeographySampler sampler;
};

// The sampler of a Mercator grid of 4 x 3 cells of 1 degree at the equator,
// with a halo of 1.
Result<GeographySampler> equator_mercator_sampler() {
  GridSpec s;
  s.kind = GridKind::Mercator;
  s.dx = s.dy = 111177.4733520388;
  // The extents count one more than the cells, so 5 and 4 give 4 x 3 cells. The halo of 1 pads
  // that to 6 x 5.
  s.e_we = 5;
  s.e_sn = 4;
  s.known_x = 1;
  s.known_y = 1;
  return new_geography_sampler(std::make_shared<const ModelGrid>(*build_grid_from_spec(s)), 1);
}

// That grid over a 0.25 degree categorical dataset.
std::unique_ptr<Fixture> category_fixture(const std::string& extra, int planes_words = 1) {
  auto f = std::make_unique<Fixture>();
  (void)planes_words;
  const std::string index =
      "type=categorical\nwordsize=1\ndx=0.25\ndy=0.25\nknown_lat=-9.875\nknown_lon=-9.875\n"
      "tile_x=20\ntile_y=20\n" +
      extra;
  // Values come in blocks of 4 x 4 pixels, one degree on a side, and cycle through 1, 2 and 3.
  // Pixel (5, 9) gives (1 + 2) % 3 + 1 = 1.
  testing::byte_dataset(f->dir.path() / "cat", index, 20, 4, 4, [](int x, int y) { return (x / 4 + y / 4) % 3 + 1; });
  auto ds = open_geog_dataset(f->dir.path() / "cat");
  EXPECT_TRUE(ds) << ds.error().text;
  f->ds = std::move(*ds);
  auto sampler = equator_mercator_sampler();
  EXPECT_TRUE(sampler);
  f->sampler = std::move(*sampler);
  return f;
}

}  // namespace

TEST(Categories, CountsAndRangeChecks) {
  auto f = category_fixture("category_min=1\ncategory_max=3\n");
  auto w = domain_source_window(f->sampler, f->ds, 3);
  ASSERT_TRUE(w) << w.error().text;
  auto stack = sample_category_source(f->sampler, f->ds, *w, false);
  ASSERT_TRUE(stack) << stack.error().text;
  EXPECT_EQ(stack->planes, 3u);
  for (std::size_t i = 0; i < stack->ny * stack->nx; ++i) {
    const std::size_t m = stack->ny * stack->nx;
    // The planes hold the shares of categories 1 to 3, so they must add up to one in each cell.
    // Comparing as floats leaves room for rounding in the division.
    EXPECT_FLOAT_EQ(static_cast<float>(stack->values[i] + stack->values[m + i] + stack->values[2 * m + i]), 1.0f);
  }
  // The cached map serves the second call.
  auto again = map_grid_cells_to_source(f->sampler, f->ds, *w);
  auto third = map_grid_cells_to_source(f->sampler, f->ds, *w);
  // Compares addresses, not contents: the second call must return the very object the first one
  // did.
  EXPECT_EQ(again->get(), third->get());

  // A minimum above the maximum describes no planes at all and must be refused.
  auto bad = category_fixture("category_min=5\ncategory_max=4\n");
  auto bw = domain_source_window(bad->sampler, bad->ds, 3);
  EXPECT_EQ(sample_category_source(bad->sampler, bad->ds, *bw, false).error().text,
            "category source requires a valid category_min/category_max");
  // This range would need 4000000001 planes, so the count itself must produce an error rather than
  // an attempt to allocate them.
  auto absurd = category_fixture("category_min=0\ncategory_max=4000000000\n");
  auto aw = domain_source_window(absurd->sampler, absurd->ds, 3);
  EXPECT_NE(sample_category_source(absurd->sampler, absurd->ds, *aw, false).error().text.find("too many to sample"),
            std::string::npos);
}

TEST(Coverage, FailureListsSixteenOrigins) {
  testing::TempDir d;
  // One degree cells from -179.5 make 360 columns. Tiles are 2 x 2 cells and only the first
  // exists.
  const std::string index = "wordsize=1\ndx=1\ndy=1\nknown_lat=-89.5\nknown_lon=-179.5\ntile_x=2\ntile_y=2\nsparse=1\n";
  // Only the first tile exists; everything else in the window is missing.
  testing::byte_dataset(d.path() / "s", index, 2, 1, 1, [](int, int) { return 1; });
  auto ds = open_geog_dataset(d.path() / "s");
  ASSERT_TRUE(ds) << ds.error().text;
  EXPECT_EQ(ds->nx_global, 360);
  // The window has 40 x 2 = 80 cells. The one tile covers 4 of them, leaving 76 missing, with the
  // first gap at column 3.
  auto w = load_geog_window(*ds, 1, 40, 1, 2, 0, 1);
  ASSERT_TRUE(w) << w.error().text;
  auto r = check_mandatory_coverage(*ds, *w, "terrain");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::SourceData);
  const std::string& t = r.error().text;
  EXPECT_NE(t.find("covered 4/80 source cells; first uncovered source index=(x=3, y=1); missing_tile_cells=76; "
                   "outside_extent_cells=0; missing_tile_origins=[[3, 1], [5, 1]"),
            std::string::npos)
      << t;
  // Nineteen tiles are missing, at columns 3, 5 and so on up to 39. The list stops after sixteen,
  // at column 33, and the dots stand for the rest.
  EXPECT_NE(t.find("[33, 1]]...; source_window=x=1..40,y=1..2; declared_sparse=True. A sparse staging"),
            std::string::npos)
      << t;
  // Works on a copy, because only the presence map is to be absent. The expected shape in the
  // message is rows first, then columns.
  SourceWindow none = *w;
  none.present.reset();
  EXPECT_EQ(check_mandatory_coverage(*ds, none, "lai").error().text,
            "DUV GEOG coverage metadata for mandatory field 'lai' has shape None; expected (2, 40)");
  // A wrapping window whose first uncovered cell sits left of column 1.
  auto wrap = load_geog_window(*ds, 0, 2, 1, 2, 0, 1);
  ASSERT_TRUE(wrap);
  // Window column 0 lies west of column 1 and wraps to 360, and the message reports that wrapped
  // dataset column.
  EXPECT_NE(check_mandatory_coverage(*ds, *wrap, "terrain").error().text.find("index=(x=360, y=1)"), std::string::npos);
}

TEST(Mesh, SamplerVariants) {
  GridSpec s;
  s.kind = GridKind::Lambert;
  s.ref_lat = 45;
  s.ref_lon = 10;
  s.truelat1 = 30;
  s.truelat2 = 60;
  s.stand_lon = 10;
  // A spacing below 1000 on a Lambert grid selects the fine branch: refined projection, float
  // longitudes and lowered latitudes.
  s.dx = s.dy = 500;
  s.e_we = 6;
  s.e_sn = 5;
  s.known_x = 3;
  s.known_y = 2;
  auto g = std::make_shared<const ModelGrid>(*build_grid_from_spec(s));
  auto fine = new_geography_sampler(g, 3);
  ASSERT_TRUE(fine);
  // Five cells plus a halo of 3 on both sides make 11; four cells make 10.
  EXPECT_EQ(fine->pnx, 11u);
  EXPECT_EQ(fine->pny, 10u);
  EXPECT_TRUE(fine->mesh.lon_is_f32);
  // Repeats the steps the sampler takes, including refine, so the values below can be compared for
  // exact equality.
  Projection32 p = build_projection32(*g);
  p.refine(*g);
  // The first centre is (-2, -2); the first corner (-2.5, -2.5).
  const float lat32 = p.grid_to_lat_lon(-2.0f, -2.0f).first;
  // The stored centre is one float below the projected latitude; -1000 only gives the direction.
  // The corner latitude on the next line is not lowered.
  EXPECT_EQ(fine->mesh.lat[0], std::nextafter(lat32, -1000.0f));
  EXPECT_EQ(fine->mesh.lat_c[0], p.grid_to_lat_lon(-2.5f, -2.5f).first);
  EXPECT_EQ(fine->mesh.lon_c[0], grid_to_lat_lon(*g, -2.5, -2.5).second);

  s.kind = GridKind::Mercator;
  // At 3000 on a Mercator grid none of the fine adjustments apply. With no halo the first centre
  // is (1, 1), and its latitude is stored as projected.
  s.dx = s.dy = 3000;
  auto m = std::make_shared<const ModelGrid>(*build_grid_from_spec(s));
  auto coarse = new_geography_sampler(m, 0);
  ASSERT_TRUE(coarse);
  EXPECT_FALSE(coarse->mesh.lon_is_f32);
  EXPECT_EQ(coarse->mesh.lat[0], build_projection32(*m).grid_to_lat_lon(1.0f, 1.0f).first);
  for (std::size_t i = 0; i < coarse->mesh.lat.size(); ++i) {
    // Snap flags are computed for Lambert grids only, so here each one must keep its initial
    // false.
    EXPECT_FALSE(coarse->mesh.lon_snap[i]);
    EXPECT_FALSE(coarse->mesh.lat_snap[i]);
  }
  // An extent of 1 leaves zero cells on that axis, which is refused before any padding is
  // computed.
  s.e_we = 1;
  auto none = new_geography_sampler(std::make_shared<const ModelGrid>(*build_grid_from_spec(s)), 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "grid extents e_we=1, e_sn=5 give 0 x 4 points; every axis needs at least one");
  s.e_we = 6;
  // Twice this halo still fits in 64 bits, but the product of the two padded corner counts
  // doesn't. The checked multiplication catches it before anything is allocated.
  auto huge = new_geography_sampler(std::make_shared<const ModelGrid>(*build_grid_from_spec(s)), 0xFFFFFFFEu);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text, "a halo of 4294967294 cells makes a padded grid too large to sample");
  // Four cells are expected and all inputs are empty; the first array checked is the one named in
  // the error.
  EXPECT_EQ(build_corner_mesh(2, 2, {}, {}, {}, {}, {}, {}, false, 3000).error().text,
            "sampler mesh input lat32 has 0 points, expected 4");
}

// After construction one sampler serves several threads at once: planes
// sampled from four threads together, over two georeferences in turn, are
// those sampled one after another.
TEST(Sampler, ServesSeveralThreadsAtOnce) {
  testing::TempDir dir;
  // The remainder keeps values below 200, so each fits the one byte word size.
  const auto word = [](int x, int y) { return (x * 7 + y * 3) % 200; };
  testing::byte_dataset(dir.path() / "fine",
                        "type=continuous\nwordsize=1\ndx=0.25\ndy=0.25\nknown_lat=-9.875\nknown_lon=-9.875\n"
                        "tile_x=20\ntile_y=20\n",
                        20, 4, 4, word);
  testing::byte_dataset(dir.path() / "coarse",
                        "type=continuous\nwordsize=1\ndx=0.5\ndy=0.5\nknown_lat=-9.75\nknown_lon=-9.75\n"
                        "tile_x=10\ntile_y=10\n",
                        10, 4, 4, word);
  auto fine = open_geog_dataset(dir.path() / "fine");
  auto coarse = open_geog_dataset(dir.path() / "coarse");
  ASSERT_TRUE(fine && coarse);
  auto built = equator_mercator_sampler();
  ASSERT_TRUE(built) << built.error().text;
  // The threads share this one object through a const reference. Copies would leave simultaneous
  // use of a single sampler untested.
  const GeographySampler& sampler = *built;
  struct Run {
    const GeogDataset* ds;
    bool averaging;  // pixels binned into cells, else interpolated at the cell centres
  };
  // The first two runs share a dataset but differ in method, and the third changes the
  // georeference. Cycling through them makes the sampler switch between source grids.
  const Run runs[] = {{&*fine, true}, {&*fine, false}, {&*coarse, false}};
  std::vector<SourceWindow> windows;
  std::vector<std::vector<double>> want;
  for (const Run& r : runs) {
    auto w = domain_source_window(sampler, *r.ds, 3);
    ASSERT_TRUE(w) << w.error().text;
    // These serial results are the reference, all taken before the first thread starts.
    auto plane = sample_geog_source(sampler, *r.ds, *w, 0, {InterpMethod::Bilinear}, -1.0, r.averaging, nullptr);
    ASSERT_TRUE(plane) << plane.error().text;
    windows.push_back(std::move(*w));
    want.push_back(plane->values);
  }
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Compares bit patterns, so two NaN cells with the same bits match, which == would deny, and
      // +0 differs from -0.
      if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    }
    return true;
  };
  std::atomic<int> wrong = 0;
  {
    // The jthread destructor joins, so closing this block waits for all workers before the counter
    // is read.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while earlier threads are still
      // running.
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < 60; ++k) {
          // The thread number offsets the sequence: at k=0 the four threads take runs 0, 1, 2 and
          // 0, so different georeferences are in use together.
          const std::size_t i = (k + t) % std::size(runs);
          auto plane = sample_geog_source(sampler, *runs[i].ds, windows[i], 0, {InterpMethod::Bilinear}, -1.0,
                                          runs[i].averaging, nullptr);
          // A failed call counts as wrong as well, and testing it first avoids reading a plane
          // that doesn't exist.
          if (!plane || !same(plane->values, want[i])) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Registry, ResolveRequestGrid) {
  GridSpec s;
  s.kind = GridKind::Mercator;
  s.dx = s.dy = 1000;
  auto g = build_grid_from_spec(s);
  const auto h = insert_grid_handle(*g);
  EXPECT_EQ(resolve_request_grid(h, std::nullopt)->dx, 1000.0);
  // Handle 0 means that none was given, so the spec is used; with neither present the request is
  // an error.
  EXPECT_EQ(resolve_request_grid(0, s)->dx, 1000.0);
  EXPECT_EQ(resolve_request_grid(0, std::nullopt).error(), "highres request carries no grid_spec and no grid handle");
  // An unknown handle is an error even though a usable spec comes with it; there is no fallback to
  // the spec.
  EXPECT_EQ(resolve_request_grid(987654321, s).error(), "unknown grid handle 987654321");
  EXPECT_EQ(empty_json_object(), "{}");
  const auto f = insert_fieldset_handle({});
  record_fieldset_audit(f, "a");
  // The second record replaces the first, and the last one stays readable after the handle is
  // removed, although the field set itself can no longer be looked up.
  record_fieldset_audit(f, "b");
  remove_fieldset_handle(f);
  EXPECT_EQ(lookup_fieldset_audit(f), "b");
  EXPECT_FALSE(lookup_fieldset_handle(f));
}

}  // namespace landbase
