/*
 * Runs write_hour and its wrappers on scratch directories and reads the outcome back through
 * run.json, grid.skg and the hour files. Fixture supplies a 40x30 grid and a request with fixed
 * time and build, leaving slot, inputs, exact time and grid to the test. The first write to a run
 * sets its schema and grid, and later writes have to agree with both. Several tests also compare
 * file bytes or directory listings after a refusal, to show that a failed write leaves the run as
 * it was.
 */
#include "sk_store/write_hour.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "json/writer.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/manifest.hpp"
#include "skarvel/selector_json.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

using skarvel::CanonicalField;
using skarvel::FieldSelector;

// Lists names only, hidden ones included, in a set so that directory order does not matter. A
// temporary file left behind by a write would show up as an extra name. The directory must exist,
// or the iterator throws.
std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

struct Fixture {
  testing::TempDir dir;
  std::size_t nx = 40, ny = 30;
  // Built from nx and ny, so it has to be declared after them.
  skarvel::LatLonGrid grid = testing::make_grid(nx, ny);
  std::filesystem::path run_dir() const { return dir.path() / "gfs" / "r1"; }

  // Passing g swaps the coordinates only. The plane stays nx by ny, so g has to have that shape;
  // fields of another size are built by hand in the tests.
  skarvel::SelectedField2D field(FieldSelector sel, float k, const skarvel::LatLonGrid* g = nullptr) const {
    return skarvel::SelectedField2D::create(sel, "K", g ? *g : grid, testing::make_plane(nx, ny, k)).value();
  }

  // Everything not passed in is fixed, including the projection, which the read tests expect to
  // get back. The spans refer to the caller's arrays, so these must live until the call returns.
  std::expected<WrittenHour, SkStoreError> write(std::uint16_t slot, std::span<const NamedField2D> fields,
                                                 std::span<const DerivedFieldInput> derived = {},
                                                 std::optional<SksExactTime> exact = std::nullopt,
                                                 std::span<const PressureVolumeInput> volumes = {},
                                                 const skarvel::LatLonGrid* g = nullptr) const {
    HourWriteRequest rq;
    rq.store_root = dir.path();
    rq.model = "gfs";
    rq.run = "r1";
    rq.slot = slot;
    rq.exact_time = exact;
    rq.grid = g ? g : &grid;
    rq.projection = skarvel::LambertConformal{30, 60, -98};
    rq.fields = fields;
    rq.derived = derived;
    rq.volumes = volumes;
    rq.writer_build = "test";
    rq.written_unix = 1700000000;
    return write_hour(rq);
  }
};

TEST(WriteHour, DerivedOnlyHour) {
  Fixture fx;
  const auto plane = testing::make_plane(fx.nx, fx.ny, 2.0f);
  const DerivedFieldInput d[] = {{"approx_sbcape", "J/kg", plane}};
  auto w = fx.write(7, {}, d);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->path, fx.run_dir() / "f007.sks");
  EXPECT_EQ(w->vars, (std::vector<std::string>{"approx_sbcape"}));
  EXPECT_EQ(w->bytes, std::filesystem::file_size(w->path));
  // The lock file stays in the directory after the lock is released, so it belongs to the normal
  // contents of a run.
  EXPECT_EQ(entries(fx.run_dir()), (std::set<std::string>{".sk-lock", "f007.sks", "grid.skg", "run.json"}));
  auto m = SksRunManifest::load_for_run(fx.run_dir() / "run.json", "gfs", "r1").value();
  EXPECT_EQ(m.schema, "sk-store.run.v1");
  EXPECT_EQ(m.writer, (SksWriterInfo{"sk-store", "0.1.0", "test"}));
  EXPECT_EQ(m.hours.at(7).variables, w->vars);
  // The encoding time is measured, so it can be compared with the returned value but not with a
  // constant.
  EXPECT_EQ(m.hours.at(7).encode_ms, w->encode_ms);
  auto grid = GridFile::open(fx.run_dir() / "grid.skg").value();
  EXPECT_TRUE(validate_grid(m, grid.hash, fx.nx, fx.ny));
  auto r = HourReader::open(w->path).value();
  EXPECT_TRUE(validate_hour_meta(m, 7, r.meta()));
  // A derived plane has no field selector; its name is stored under "derived" instead. This is why
  // read_selected_2d fails below, and why its message points to read_grid_2d.
  EXPECT_EQ(json::to_text(r.meta().variables[0].selector), R"({"derived":"approx_sbcape"})");
  auto sel = r.read_selected_2d(grid, "approx_sbcape");
  ASSERT_FALSE(sel);
  EXPECT_EQ(
      sel.error().message(),
      "invalid store metadata: variable 'approx_sbcape': selector JSON: missing field `field` ('approx_sbcape' is "
      "a derived variable; use read_grid_2d)");
  auto plane2 = r.read_grid_2d(grid, "approx_sbcape").value();
  // Compared without a tolerance: the store must give back the same values.
  EXPECT_EQ(plane2.values, plane);
  EXPECT_EQ(plane2.units, "J/kg");
  EXPECT_EQ(plane2.projection, skarvel::GridProjection(skarvel::LambertConformal{30, 60, -98}));
  EXPECT_EQ(plane2.grid.lat_deg, fx.grid.lat_deg);
}

// A stored selector whose text holds a key twice where the selector is read
// is refused; the JSON value it is kept as would hold only the last.
TEST(WriteHour, SelectorKeysWrittenTwiceAreRefused) {
  Fixture fx;
  // The layer and the probability product make this selector's text long, which leaves room for
  // the test texts that are patched over it.
  const FieldSelector stored{CanonicalField::Temperature, skarvel::VerticalSelector::layer_agl(0, 1000),
                             skarvel::ProductSelector::of_probability({})};
  const auto t = fx.field(stored, 1.0f);
  const NamedField2D f[] = {{"t", &t}};
  auto w = fx.write(3, f);
  ASSERT_TRUE(w) << w.error().message();
  const std::string text = json::to_text(skarvel::selector_to_json(stored));
  const std::string original = test_support::read_text(w->path);
  // Relies on the hour file holding the selector as plain JSON, in the same bytes that to_text
  // gives.
  const std::size_t at = original.find(text);
  ASSERT_NE(at, std::string::npos);
  auto grid = GridFile::open(fx.run_dir() / "grid.skg").value();
  // A repeated member is refused even when it is unknown, like note. A vertical with two keys gets
  // a different error, because that object must have a single key. The last case repeats a key
  // inside the value of note, which the selector does not use, so it still reads.
  const struct {
    std::string selector;
    std::string refusal;  // empty: the selector reads
  } cases[] = {
      {R"({"field":"GeopotentialHeight","field":"Temperature","vertical":{"IsobaricHpa":200}})",
       "duplicate field `field`"},
      {R"({"field":"Temperature","vertical":"Surface","vertical":{"IsobaricHpa":200}})", "duplicate field `vertical`"},
      {R"({"field":"Temperature","note":1,"note":2,"vertical":"Surface"})", "duplicate field `note`"},
      {R"({"field":"Temperature","vertical":{"IsobaricHpa":500,"IsobaricHpa":200}})",
       "invalid value: map, expected map with a single key"},
      {R"({"field":"Temperature","vertical":{"HeightAboveGroundLayerMeters":{"bottom_m":0,"top_m":9,"top_m":1}}})",
       "duplicate field `top_m`"},
      {R"({"field":"Temperature","product":{"probability":{"probability_type":1,"probability_type":2}},)"
       R"("vertical":"Surface"})",
       "duplicate field `probability_type`"},
      {R"(["Temperature",{"IsobaricHpa":500,"IsobaricHpa":200}])",
       "invalid value: map, expected map with a single key"},
      {R"({"field":"Temperature","note":{"a":1,"a":2},"vertical":{"IsobaricHpa":200}})", ""},
  };
  for (const auto& c : cases) {
    // Guards the subtraction below: if the text were longer, the unsigned padding count would wrap
    // to a huge number.
    ASSERT_LE(c.selector.size(), text.size()) << c.selector;
    std::string patched = original;
    // Padding with spaces keeps the length of the JSON and the place of everything after it, so
    // nothing else in the file has to be adjusted.
    patched.replace(at, text.size(), c.selector + std::string(text.size() - c.selector.size(), ' '));
    test_support::write_text(w->path, patched);
    auto r = HourReader::open(w->path);
    // Opening succeeds even with a bad selector, since the selector text is first checked when a
    // selected read asks for it.
    ASSERT_TRUE(r) << r.error().message();
    auto sel = r->read_selected_2d(grid, "t");
    if (c.refusal.empty()) {
      ASSERT_TRUE(sel) << sel.error().message();
      EXPECT_EQ(sel->selector, FieldSelector::isobaric(CanonicalField::Temperature, 200));
      continue;
    }
    ASSERT_FALSE(sel) << c.selector;
    EXPECT_EQ(sel.error().message(), "invalid store metadata: variable 't': selector JSON: " + c.refusal) << c.selector;
  }
}

TEST(WriteHour, FieldsVolumesAndSelectedReads) {
  Fixture fx;
  const auto t2 = fx.field(FieldSelector::height_agl(CanonicalField::Temperature, 2), 1.0f);
  const auto z500 = fx.field(FieldSelector::isobaric(CanonicalField::GeopotentialHeight, 500), 2.0f);
  const NamedField2D f[] = {{"temperature_2m", &t2}, {"z500", &z500}};
  const auto d1 = testing::make_plane(fx.nx, fx.ny, 3.0f);
  const DerivedFieldInput d[] = {{"approx_sbcape", "J/kg", d1}};
  std::vector<std::vector<float>> lv{testing::make_plane(fx.nx, fx.ny, 4), testing::make_plane(fx.nx, fx.ny, 5)};
  PressureVolumeInput vol;
  vol.name = "temperature_iso";
  vol.units = "K";
  vol.selector_template =
      json::parse_value(R"({"vertical":"isobaric","field":"temperature_iso","source":"wrf"})").value();
  // Given from low to high pressure; the metadata check below expects 850 before 500, so the
  // writer puts the highest pressure first.
  vol.levels = {{500, lv[0]}, {850, lv[1]}};
  auto w = fx.write(1234, f, d, std::nullopt, std::span(&vol, 1));
  ASSERT_TRUE(w) << w.error().message();
  // A slot above 999 uses all its digits, while smaller ones are padded to three, as slot 7 is in
  // f007.sks.
  EXPECT_EQ(w->path.filename(), "f1234.sks");
  // Fields come first, then derived planes, then volumes, whatever their names. The volume is
  // therefore variable 3 below.
  EXPECT_EQ(w->vars, (std::vector<std::string>{"temperature_2m", "z500", "approx_sbcape", "temperature_iso"}));
  auto grid = GridFile::open(fx.run_dir() / "grid.skg").value();
  auto r = HourReader::open(w->path).value();
  // The template was given as vertical, field, source and comes back with its keys in alphabetical
  // order.
  EXPECT_EQ(json::to_text(r.meta().variables[3].selector),
            R"({"field":"temperature_iso","source":"wrf","vertical":"isobaric"})");
  EXPECT_EQ(r.meta().variables[3].levels_hpa, (std::vector<std::uint16_t>{850, 500}));
  auto sel = r.read_selected_2d(grid, "temperature_2m");
  ASSERT_TRUE(sel) << sel.error().message();
  EXPECT_EQ(sel->selector, t2.selector);
  EXPECT_EQ(sel->values, t2.values);
  EXPECT_EQ(sel->units, "K");
  EXPECT_EQ(sel->projection, skarvel::GridProjection(skarvel::LambertConformal{30, 60, -98}));
  // The kind is checked before the selector: this template would not do as a field selector
  // either, but the error speaks of the kind.
  auto vsel = r.read_selected_2d(grid, "temperature_iso");
  ASSERT_FALSE(vsel);
  EXPECT_EQ(vsel.error().message(),
            "malformed store file: variable 'temperature_iso' has kind 'pressure3d', expected 'surface2d'");
  // The grid file of another run does not fit.
  Fixture other;
  // Moving a single latitude gives another grid hash while the sides stay 40x30.
  other.grid.lat_deg[0] += 1.0f;
  ASSERT_TRUE(other.write(0, {}, d, std::nullopt, {}, &other.grid));
  auto other_grid = GridFile::open(other.run_dir() / "grid.skg").value();
  auto mismatch = r.read_grid_2d(other_grid, "z500");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "grid mismatch: hour file was written against grid " + grid.hash +
                                            " but the supplied grid file is " + other_grid.hash);
}

TEST(WriteHour, RewritesAndSlotGuards) {
  Fixture fx;
  const auto p1 = testing::make_plane(fx.nx, fx.ny, 1), p2 = testing::make_plane(fx.nx, fx.ny, 2);
  const DerivedFieldInput a[] = {{"a", "", p1}}, b[] = {{"b", "", p2}};
  ASSERT_TRUE(fx.write(3, {}, a));
  ASSERT_TRUE(fx.write(3, {}, b));
  auto m = SksRunManifest::load_bounded(fx.run_dir() / "run.json").value();
  // A second write to a slot replaces its entry and does not merge the variables, so "a" is gone.
  EXPECT_EQ(m.hours.at(3).variables, (std::vector<std::string>{"b"}));
  EXPECT_EQ(HourReader::open(fx.run_dir() / "f003.sks").value().read_full_2d("b").value(), p2);
  // A plain run refuses an exact-time hour.
  auto exact = fx.write(4, {}, a, SksExactTime{3600, 1700003600});
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().message(),
            "invalid store metadata: existing manifest schema 'sk-store.run.v1' cannot be opened by writer for "
            "'sk-store.run.v2'");

  Fixture ex;
  ASSERT_TRUE(ex.write(3, {}, a, SksExactTime{3600, 1700003600}));
  // Rewriting a slot is allowed as long as its exact time stays the same.
  ASSERT_TRUE(ex.write(3, {}, b, SksExactTime{3600, 1700003600}));
  const auto before_hour = testing::read_bytes(ex.run_dir() / "f003.sks");
  const auto before_run = testing::read_bytes(ex.run_dir() / "run.json");
  // Both times have origin 1700000000 (1700003600 - 3600 and 1700007200 - 7200), so the
  // shared-origin rule would not catch this. The slot's own time must not change.
  auto remap = ex.write(3, {}, a, SksExactTime{7200, 1700007200});
  ASSERT_FALSE(remap);
  EXPECT_EQ(remap.error().message(),
            "invalid store metadata: refusing to remap exact-time storage slot 3 from lead_seconds=3600 "
            "valid_unix=1700003600 to lead_seconds=7200 valid_unix=1700007200; write a new run instead");
  EXPECT_EQ(testing::read_bytes(ex.run_dir() / "f003.sks"), before_hour);
  EXPECT_EQ(testing::read_bytes(ex.run_dir() / "run.json"), before_run);
  // The reverse of the v1 case above: a v2 run takes no hour without an exact time.
  auto plain = ex.write(5, {}, a);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text,
            "existing manifest schema 'sk-store.run.v2' cannot be opened by writer for 'sk-store.run.v1'");
  // The origin agrees again, but slot 2 comes before slot 3 and would be later than it, 7200
  // against 3600.
  auto order = ex.write(2, {}, a, SksExactTime{7200, 1700007200});
  ASSERT_FALSE(order);
  EXPECT_TRUE(order.error().text.starts_with("v2 manifest exact times must increase strictly by storage slot"));
  auto man = SksRunManifest::load_for_run(ex.run_dir() / "run.json", "gfs", "r1").value();
  EXPECT_EQ(man.schema, "sk-store.run.v2");
  EXPECT_EQ(man.exact_times(), (std::vector<std::pair<std::uint16_t, SksExactTime>>{{3, {3600, 1700003600}}}));
  // Neither f002.sks nor f005.sks may remain from the refused writes.
  EXPECT_EQ(entries(ex.run_dir()), (std::set<std::string>{".sk-lock", "f003.sks", "grid.skg", "run.json"}));
}

TEST(WriteHour, GridChecks) {
  Fixture fx;
  const auto p1 = testing::make_plane(fx.nx, fx.ny, 1);
  const DerivedFieldInput a[] = {{"a", "", p1}};
  ASSERT_TRUE(fx.write(0, {}, a));
  // Read from the stored file, because the message quotes the hash of the existing grid and not
  // that of the input.
  const auto hash = GridFile::open(fx.run_dir() / "grid.skg").value().hash;
  auto shifted = fx.grid;
  std::uint32_t bits;
  // Flipping the lowest bit moves one latitude by the smallest step a float has, so the comparison
  // has to be exact. memcpy reaches the bits without breaking aliasing rules.
  std::memcpy(&bits, &shifted.lat_deg[10], 4);
  bits ^= 1;
  std::memcpy(&shifted.lat_deg[10], &bits, 4);
  auto r = fx.write(1, {}, a, std::nullopt, {}, &shifted);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid store metadata: existing grid.skg (" + hash +
                                     ") and the input grid have the same 40x30 dims but different coordinates");
  auto smaller = testing::make_grid(20, 30);
  // This plane fits the smaller grid, so the input is consistent in itself and only the stored
  // grid disagrees.
  const auto p2 = testing::make_plane(20, 30, 1);
  const DerivedFieldInput s[] = {{"a", "", p2}};
  auto r2 = fx.write(1, {}, s, std::nullopt, {}, &smaller);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text, "existing grid.skg holds a 40x30 grid, but the input fields are on 20x30");
}

TEST(WriteHour, InputRefusalsChangeNothing) {
  Fixture fx;
  const auto t2 = fx.field(FieldSelector::height_agl(CanonicalField::Temperature, 2), 1.0f);
  auto moved_grid = fx.grid;
  moved_grid.lon_deg[3] += 0.5f;
  const auto moved = fx.field(FieldSelector::surface(CanonicalField::Pressure), 2.0f, &moved_grid);
  auto small_grid = testing::make_grid(10, 30);
  const auto small = skarvel::SelectedField2D::create(FieldSelector::surface(CanonicalField::Pressure), "Pa",
                                                      small_grid, testing::make_plane(10, 30, 1))
                         .value();
  // One row short: 40 x 29 is 1160 values where 1200 are expected.
  const auto short_plane = testing::make_plane(fx.nx, fx.ny - 1, 1);
  const NamedField2D dup[] = {{"t", &t2}, {"t", &t2}};
  const NamedField2D diff[] = {{"first", &t2}, {"second", &moved}};
  const NamedField2D sized[] = {{"first", &t2}, {"small", &small}};
  const DerivedFieldInput shortd[] = {{"d", "", short_plane}};
  auto bad_lat = fx.grid;
  bad_lat.lat_deg.pop_back();
  auto zero = fx.grid;
  // The coordinate arrays keep their 1200 values, which do not fit this shape either. The expected
  // message shows that the shape is checked before the array lengths.
  zero.shape.nx = 0;
  struct Case {
    std::function<std::expected<WrittenHour, SkStoreError>()> run;
    std::string message;
  };
  // Some cases hold two faults and so fix the order of the checks. The zero and bad_lat cases also
  // pass the short plane, but the grid is reported first.
  const std::vector<Case> cases = {
      {[&] { return fx.write(0, {}); },
       "malformed store file: write_hour requires at least one 2-D field, derived plane, or pressure volume"},
      {[&] { return fx.write(0, {}, shortd, std::nullopt, {}, &zero); },
       "malformed store file: invalid grid shape: nx=0, ny=30"},
      {[&] { return fx.write(0, {}, shortd, std::nullopt, {}, &bad_lat); },
       "malformed store file: hour grid coordinate arrays must hold 1200 values (30 x 40), got lat 1199 / lon 1200"},
      {[&] { return fx.write(0, sized); },
       "malformed store file: 2D field 'small': grid 10x30 does not match the hour grid 40x30"},
      {[&] { return fx.write(0, diff); },
       "malformed store file: 2D field 'second': same 40x30 dims as the first field 'first' but different coordinates"},
      {[&] { return fx.write(0, {}, shortd); },
       "malformed store file: derived 2D field 'd': plane holds 1160 values, expected 1200 (30 x 40)"},
      {[&] {
         // INT64_MIN - 1 cannot be represented, yet the short plane is reported: plane sizes are
         // checked before the exact time.
         return fx.write(0, {}, shortd, SksExactTime{1, INT64_MIN});
       },
       "malformed store file: derived 2D field 'd': plane holds 1160 values, expected 1200 (30 x 40)"},
      {[&] {
         // With planes of the right size the impossible time is reported, ahead of the duplicate
         // name that the next case reaches.
         return fx.write(0, dup, {}, SksExactTime{1, INT64_MIN});
       },
       "invalid store metadata: exact hour cannot represent valid_unix - lead_seconds"},
      {[&] { return fx.write(0, dup); }, "malformed store file: duplicate variable name 't'"},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The directory may exist, depending on how far a refused write got. If it does, the lock file
  // is all it may hold.
  if (std::filesystem::exists(fx.run_dir())) {
    EXPECT_EQ(entries(fx.run_dir()), (std::set<std::string>{".sk-lock"}));
  }
  // This wrapper takes the hour grid from the first field, so derived planes alone are not enough
  // for it, though write_hour itself accepts them with a grid.
  auto none = write_hour_from_fields_with_derived(fx.dir.path(), "gfs", "r1", 0, {}, shortd, {}, "b", 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "write_hour_from_fields requires at least one 2-D field to take the hour grid from");
  // The span covers only the first entry of diff, so the coordinate mismatch with the second stays
  // out of play. The run name with the colon is what gets refused.
  auto bad_model =
      write_hour_from_fields_with_derived(fx.dir.path(), "gfs", "a:b", 0, std::span(diff, 1), {}, {}, "b", 0);
  ASSERT_FALSE(bad_model);
  EXPECT_EQ(bad_model.error().text, "manifest run 'a:b' must be exactly one normal path component");
  EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "gfs" / "a:b" / "grid.skg"));
}

TEST(WriteHour, FromFieldsUsesTheFirstFieldsGrid) {
  Fixture fx;
  auto t2 = fx.field(FieldSelector::height_agl(CanonicalField::Temperature, 2), 1.0f);
  // The fixture's fields are built without naming a projection, so the Mercator found in grid.skg
  // below can come only from this call.
  t2 = std::move(t2).with_projection(skarvel::Mercator{10, -90});
  const NamedField2D f[] = {{"t2m", &t2}};
  auto w = write_hour_from_fields_with_derived_exact(fx.dir.path(), "gfs", "r1", 0, SksExactTime{0, 1700000000}, f, {},
                                                     {}, "b", 5);
  ASSERT_TRUE(w) << w.error().message();
  auto grid = GridFile::open(fx.run_dir() / "grid.skg").value();
  EXPECT_EQ(grid.projection, skarvel::GridProjection(skarvel::Mercator{10, -90}));
  auto r = HourReader::open(w->path).value();
  EXPECT_EQ(r.meta().exact_time(), (SksExactTime{0, 1700000000}));
  // Here grid and projection are arguments of their own. The nullopt is kept as it is and not
  // filled in from the field, so the file ends up without a projection.
  auto g = write_hour_from_grid_with_derived(fx.dir.path(), "gfs", "r2", 0, fx.grid, std::nullopt, f, {}, {}, "b", 5);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_FALSE(GridFile::open(fx.dir.path() / "gfs" / "r2" / "grid.skg").value().projection);
}

TEST(WriteHour, LateFailureKeepsThePreviousHour) {
  // Hours whose variable names fill run.json beyond its 16 MiB limit: the
  // refused write must leave the slot's previous hour file in place.
  testing::TempDir dir;
  // A single grid point keeps the planes tiny, so the names make up nearly all of run.json.
  const auto grid = testing::make_grid(1, 1);
  const std::vector<float> one{1.0f};
  auto write = [&](std::uint16_t slot, int count, char c) {
    std::vector<std::string> names;
    // Each name is a little over 1 MiB: 1 << 20 letters and then the index, which keeps the names
    // distinct.
    for (int i = 0; i < count; ++i) names.push_back(std::string(1 << 20, c) + std::to_string(i));
    std::vector<DerivedFieldInput> d;
    for (const auto& n : names) d.push_back({n, "", one});
    return write_hour_from_grid_with_derived(dir.path(), "m", "r", slot, grid, std::nullopt, {}, d, {}, "b", 0);
  };
  ASSERT_TRUE(write(1, 1, 'a'));
  // Slots 1 and 0 now hold about 1 and 9 MiB of names, together below the limit.
  ASSERT_TRUE(write(0, 9, 'b'));
  const auto run_dir = dir.path() / "m" / "r";
  const auto before = testing::read_bytes(run_dir / "f001.sks");
  const auto before_run = testing::read_bytes(run_dir / "run.json");
  // Slot 1 would grow from 1 to 9 MiB, which with slot 0 makes about 18 MiB. The size is known
  // only once the manifest is serialized, late in the write.
  auto big = write(1, 9, 'c');
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().message().starts_with("invalid store metadata: serialized run manifest is "))
      << big.error().message();
  // The old hour file has to match the old run.json, so both must be unchanged after the refusal.
  EXPECT_EQ(testing::read_bytes(run_dir / "f001.sks"), before);
  EXPECT_EQ(testing::read_bytes(run_dir / "run.json"), before_run);
  EXPECT_EQ(entries(run_dir), (std::set<std::string>{".sk-lock", "f000.sks", "f001.sks", "grid.skg", "run.json"}));
}

TEST(WriteHour, LockTimeoutAndSixtySecondText) {
  Fixture fx;
  const auto p1 = testing::make_plane(fx.nx, fx.ny, 1);
  const DerivedFieldInput a[] = {{"a", "", p1}};
  std::filesystem::create_directories(fx.run_dir());
  // A free lock is obtained even with a zero wait. This variable keeps it until the test ends, and
  // write_hour must be refused although it runs in the same process.
  auto held = RunLock::acquire(fx.run_dir(), std::chrono::seconds(0)).value();
  HourWriteRequest rq;
  rq.store_root = fx.dir.path();
  rq.model = "gfs";
  rq.run = "r1";
  rq.grid = &fx.grid;
  rq.derived = a;
  rq.lock_timeout = std::chrono::milliseconds(150);
  auto r = write_hour(rq);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SkStoreErrorKind::Locked);
  // Only the text of the default timeout is checked, without waiting it out. Whole seconds keep
  // their decimal.
  EXPECT_EQ(format_lock_wait(RUN_LOCK_TIMEOUT), "60.0");
  EXPECT_EQ(format_lock_wait(std::chrono::milliseconds(1000)), "1.0");
  // A writer that never got the lock must leave no grid, hour or manifest.
  EXPECT_EQ(entries(fx.run_dir()), (std::set<std::string>{".sk-lock"}));
}

}  // namespace
}  // namespace sk_store
