// The approximate severe suite on replicated sounding columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morvent/met/composite.hpp"
#include "sk_reruraro/process/postproc_severe.hpp"
#include "sk_reruraro/shared/list_ops.hpp"
#include "sk_reruraro/shared/small_services.hpp"
#include "par/pool.hpp"
#include "test_support/affinity.hpp"
#include "test_support/pool_slots.hpp"
#include "test_support/threadless_child.hpp"

namespace {

namespace sk = sk_reruraro;

// One level: pressure hPa, height m above ground, temperature C, dewpoint C,
// u and v m/s.
struct Level {
  // The first level of a column also supplies the surface pressure, temperature and moisture.
  double p, z, t, td, u, v;
};

// Vapour pressure from the dewpoint, then kg of vapour per kg of dry air. Both pressures are in
// hPa and e must stay below p. A dewpoint of 23 C at 1000 hPa gives e of about 28.1 hPa and a
// ratio of about 0.018.
double mixing_ratio(double td_c, double p_hpa) {
  const double e = 6.112 * std::exp(17.67 * td_c / (243.5 + td_c));
  return 0.622 * e / (p_hpa - e);
}

// The column replicated over nx * ny cells, owning the buffers the views
// point into.
struct Column {
  std::vector<double> p_pa, p_hpa, t_c, q, z, u, v, psfc, t2, q2;
  // These views point into the vectors above. Writing to an element of a vector shows through
  // them, but a copied Column would still view the buffers of the one it was copied from.
  sk::SevereInputs in;

  Column(const std::vector<Level>& levels, std::size_t nx, std::size_t ny) {
    const std::size_t cells = nx * ny;
    for (const auto& l : levels) {
      // Cells vary fastest: level k of cell c sits at k * cells + c.
      for (std::size_t c = 0; c < cells; ++c) {
        p_pa.push_back(l.p * 100.0);
        p_hpa.push_back(l.p);
        t_c.push_back(l.t);
        q.push_back(mixing_ratio(l.td, l.p));
        z.push_back(l.z);
        u.push_back(l.u);
        v.push_back(l.v);
      }
    }
    // The surface values repeat the lowest level, so 1000 hPa and 30 C become 100000 Pa and 303.15
    // K.
    psfc.assign(cells, levels[0].p * 100.0);
    t2.assign(cells, levels[0].t + 273.15);
    q2.assign(cells, mixing_ratio(levels[0].td, levels[0].p));
    in.nx = nx;
    in.ny = ny;
    in.nz = levels.size();
    in.cells = cells;
    // The views are taken once the vectors are full, since a later push_back could move the
    // buffers.
    in.pressure_pa = p_pa;
    in.pressure_hpa = p_hpa;
    in.temperature_c = t_c;
    in.qvapor = q;
    in.height_agl_m = z;
    in.u_ms = u;
    in.v_ms = v;
    in.psfc_pa = psfc;
    in.t2_k = t2;
    in.q2_kgkg = q2;
  }
};

// Temperature rises from 5 C to 7 C between 1000 and 850 hPa, with dewpoints 30 degrees or more
// lower. This inversion over dry air leaves a lifted parcel no buoyancy.
const std::vector<Level> kStable = {{1000, 0, 5, -25, 1, 1},     {925, 700, 6, -26, 1, 1},
                                    {850, 1400, 7, -28, 2, 1},   {700, 3100, 4, -32, 2, 2},
                                    {500, 5800, -10, -40, 3, 2}, {300, 9600, -40, -60, 4, 2}};

// The wind turns clockwise with height from southeast through south to west, which gives positive
// helicity. Between the ground and 6 km it changes by about 29 m/s, well above the 15 m/s the
// shear test asks for.
const std::vector<Level> kUnstable = {
    {1000, 0, 30, 23, -2, 2},       {925, 700, 24, 20, 0, 8},      {850, 1400, 20, 17, 4, 14},
    {700, 3100, 9, 4, 12, 18},      {500, 5800, -8, -18, 24, 14},  {400, 7500, -20, -32, 30, 8},
    {300, 9600, -38, -50, 34, 2},   {250, 10800, -48, -62, 36, 0}, {200, 12300, -55, -70, 34, -4},
    {150, 14100, -58, -78, 30, -6}, {100, 16500, -58, -82, 26, -8}};

std::vector<std::string> names_of(const std::vector<sk::SevereField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.name);
  return out;
}

// The reference points into the caller's vector, which must outlive it. A missing name marks the
// test as failed but does not stop it, so a static empty field stands in to keep the reference
// valid.
const sk::SevereField& field(const std::vector<sk::SevereField>& fields, const std::string& name) {
  for (const auto& f : fields)
    if (f.name == name) return f;
  static const sk::SevereField none;
  ADD_FAILURE() << "no field " << name;
  return none;
}

// The sixteen names are nine thermodynamic ones followed by seven for helicity, shear and
// composites. Leaving the kinematics out must therefore give exactly the first nine, in the same
// order.
TEST(PostprocSevere, NamesAreTheApproximateSlugsInOrder) {
  Column col(kUnstable, 3, 3);
  const auto all = sk::postproc_severe::compute(col.in, true, {});
  ASSERT_EQ(all.size(), 16u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, sk::APPROX_SEVERE_SLUGS[i]);
    EXPECT_TRUE(all[i].name.starts_with("approx_"));
    EXPECT_EQ(all[i].values.size(), 9u);
  }
  const auto thermo = sk::postproc_severe::compute(col.in, false, {});
  const auto names = names_of(thermo);
  EXPECT_EQ(names, std::vector<std::string>(sk::APPROX_SEVERE_SLUGS.begin(), sk::APPROX_SEVERE_SLUGS.begin() + 9));
}

// The second argument is the expected cell count, 6 for a 3 by 2 grid. One missing element in a 3D
// or a surface view is enough for a refusal.
TEST(PostprocSevere, ShapesOkWantsEveryViewAtItsLength) {
  Column col(kUnstable, 3, 2);
  EXPECT_TRUE(sk::postproc_severe::shapes_ok(col.in, 6));
  EXPECT_FALSE(sk::postproc_severe::shapes_ok(col.in, 5));
  auto short_3d = col.in;
  short_3d.u_ms = std::span<const double>(col.u).first(col.u.size() - 1);
  EXPECT_FALSE(sk::postproc_severe::shapes_ok(short_3d, 6));
  auto short_2d = col.in;
  short_2d.q2_kgkg = std::span<const double>(col.q2).first(5);
  EXPECT_FALSE(sk::postproc_severe::shapes_ok(short_2d, 6));
  auto huge = col.in;
  // This level count times 6 does not fit in size_t, and the check must refuse it instead of
  // comparing a wrapped product.
  huge.nz = std::numeric_limits<std::size_t>::max();
  EXPECT_FALSE(sk::postproc_severe::shapes_ok(huge, 6));
  // A view of the wrong length leaves the suite empty.
  EXPECT_TRUE(sk::postproc_severe::compute(short_2d, true, {}).empty());
}

// The thresholds are loose physical bounds and orderings, such as an equilibrium level above the
// LCL and more helicity through 3 km than through 1 km. They hold for any reasonable integration.
TEST(PostprocSevere, UnstableShearedColumnGivesSevereValues) {
  Column col(kUnstable, 3, 3);
  std::vector<std::string> lines;
  const auto f = sk::postproc_severe::compute(col.in, true, [&](std::string s) { lines.push_back(std::move(s)); });
  ASSERT_EQ(f.size(), 16u);
  for (std::size_t c = 0; c < 9; ++c) {
    EXPECT_GT(field(f, "approx_sbcape").values[c], 500.0f);
    EXPECT_GT(field(f, "approx_mucape").values[c], 500.0f);
    EXPECT_LE(field(f, "approx_sbcin").values[c], 0.0f);
    EXPECT_LE(field(f, "approx_mlcin").values[c], 0.0f);
    const float lcl = field(f, "approx_lcl").values[c];
    EXPECT_GT(lcl, 100.0f);
    EXPECT_LT(lcl, 4000.0f);
    EXPECT_GT(field(f, "approx_el").values[c], lcl);
    const float srh1 = field(f, "approx_srh_0_1km").values[c];
    EXPECT_GT(srh1, 0.0f);
    EXPECT_GT(field(f, "approx_srh_0_3km").values[c], srh1);
    const float sh1 = field(f, "approx_bulk_shear_0_1km").values[c];
    const float sh6 = field(f, "approx_bulk_shear_0_6km").values[c];
    EXPECT_GT(sh1, 0.0f);
    EXPECT_GT(sh6, 15.0f);
    EXPECT_GT(sh6, sh1);
    for (auto n : {"approx_stp", "approx_scp", "approx_ehi_0_1km"}) EXPECT_GT(field(f, n).values[c], 0.0f) << n;
  }
  // EHI is SB CAPE times 0-1 km helicity over 160000 of the stored planes.
  const double ehi = static_cast<double>(field(f, "approx_sbcape").values[4]) *
                     static_cast<double>(field(f, "approx_srh_0_1km").values[4]) / 160000.0;
  // The product is formed from planes already rounded to 32 bits, so it is compared with a
  // tolerance: 1e-4 absolute up to an EHI of 1, relative above that.
  EXPECT_NEAR(field(f, "approx_ehi_0_1km").values[4], ehi, 1e-4 * std::max(1.0, ehi));
  // One line per stage, each stamped with its elapsed time.
  const std::vector<std::string> stages = {"surface-based CAPE/CIN/LCL/LFC",
                                           "mixed-layer CAPE/CIN",
                                           "most-unstable CAPE/CIN",
                                           "equilibrium level",
                                           "storm-relative helicity 0-1 km / 0-3 km",
                                           "bulk shear 0-1 km / 0-6 km",
                                           "composites STP/SCP/EHI",
                                           "done"};
  // The count is asserted before the loop, which indexes both lists together.
  ASSERT_EQ(lines.size(), stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    // The elapsed time between the brackets changes from run to run, so the fixed start and end of
    // the line are compared.
    EXPECT_TRUE(lines[i].starts_with("severe suite [")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with("]: " + stages[i])) << lines[i];
  }
}

// The values must be exactly 0. A NaN would fail the comparison, so a column without buoyancy
// counts as a result and not as missing data.
TEST(PostprocSevere, StableDryColumnHasNoCapeOrComposites) {
  Column col(kStable, 2, 2);
  const auto f = sk::postproc_severe::compute(col.in, true, {});
  ASSERT_EQ(f.size(), 16u);
  for (auto n : {"approx_sbcape", "approx_mlcape", "approx_mucape", "approx_stp", "approx_scp", "approx_ehi_0_1km"})
    for (float v : field(f, n).values) EXPECT_EQ(v, 0.0f) << n;
}

TEST(PostprocSevere, WithoutKinematicsOnlyThermodynamicFields) {
  std::vector<Level> six;
  // The levels are picked by exact equality, which works because both sides are the same
  // whole-number literals.
  for (double p : {1000.0, 925.0, 850.0, 700.0, 500.0, 300.0})
    six.push_back(*std::find_if(kUnstable.begin(), kUnstable.end(), [&](const Level& l) { return l.p == p; }));
  Column col(six, 2, 2);
  // The thinned column still yields the full suite with kinematics, so the drop to nine fields
  // below comes from the flag and not from having six levels.
  EXPECT_EQ(sk::postproc_severe::compute(col.in, true, {}).size(), 16u);
  std::vector<std::string> lines;
  const auto f = sk::postproc_severe::compute(col.in, false, [&](std::string s) { lines.push_back(std::move(s)); });
  ASSERT_EQ(f.size(), 9u);
  for (const auto& x : f) {
    EXPECT_EQ(x.name.find("srh"), std::string::npos);
    EXPECT_EQ(x.name.find("shear"), std::string::npos);
  }
  ASSERT_FALSE(lines.empty());
  // Without winds the progress ends with this notice in the place where a full run says "done".
  EXPECT_TRUE(lines.back().ends_with("]: wind rotation unavailable; omitting kinematic/composite products"));
}

// Each case damages a fresh, valid column through its views. The suite must come back empty before
// it reports a first stage.
TEST(PostprocSevere, DegenerateInputsGiveNothingAndNoProgress) {
  struct Case {
    const char* what;
    std::function<void(Column&)> damage;
  };
  // The views keep their lengths where a count is changed, so those cases test the counts
  // themselves. In the last one 2^33 by 2^33 is 2^66 cells, which wraps to 0 in a 64-bit size_t.
  const Case cases[] = {
      {"two levels", [](Column& c) { c.in.nz = 2; }},
      {"zero columns", [](Column& c) { c.in.nx = 0; }},
      {"short temperature view", [](Column& c) { c.in.temperature_c = c.in.temperature_c.first(3); }},
      {"short surface view", [](Column& c) { c.in.q2_kgkg = c.in.q2_kgkg.first(1); }},
      {"overflowing grid", [](Column& c) { c.in.nx = c.in.ny = std::size_t{1} << 33; }},
  };
  for (const auto& k : cases) {
    Column col(kUnstable, 2, 2);
    // The damage is done in place, so the views that remain still point into this column's live
    // buffers.
    k.damage(col);
    int lines = 0;
    EXPECT_TRUE(sk::postproc_severe::compute(col.in, true, [&](std::string) { ++lines; }).empty()) << k.what;
    EXPECT_EQ(lines, 0) << k.what;
  }
}

TEST(PostprocSevere, BuoyantToTheTopHasNoEquilibriumLevel) {
  // Warm and moist through the column with a lapse rate steeper than the
  // moist adiabat at every level: the parcel never turns negative.
  std::vector<Level> levels;
  for (int k = 0; k < 8; ++k) {
    // Each step cools by 9 K over 450 m, a lapse rate of 20 K/km, steeper even than the dry
    // adiabat. The column ends at 650 hPa and 3150 m.
    const double p = 1000.0 - 50.0 * k;
    levels.push_back({p, 450.0 * k, 30.0 - 9.0 * k, 23.0 - 9.0 * k, 0, 0});
  }
  Column col(levels, 1, 1);
  const auto el = sk::postproc_severe::compute_el_grid(col.in, 1, nullptr);
  ASSERT_EQ(el.size(), 1u);
  // Missing, as the suite stores it: an EL of 0 m would read as one at the ground.
  EXPECT_TRUE(std::isnan(el[0]));
  // The same column goes through the whole suite, to show that the missing value survives the
  // conversion to the stored 32-bit plane.
  const auto suite = sk::postproc_severe::compute(col.in, false, {});
  ASSERT_FALSE(suite.empty());
  EXPECT_TRUE(std::isnan(field(suite, "approx_el").values[0]));
}

// The suite's equilibrium level is the column operation's, and its
// most-unstable fields those of the library's pass, also where the
// most-unstable parcel is not the surface parcel.
TEST(PostprocSevere, SharedLiftsGiveTheSeparateValues) {
  // The surface change below is made in the column's own vector after construction, and reaches
  // both the suite and the separate calls through the views.
  Column col(kUnstable, 3, 2);
  // Cell 4 has a cool surface, so its most-unstable parcel lies aloft.
  col.t2[4] -= 8.0;
  const auto f = sk::postproc_severe::compute(col.in, false, {});
  ASSERT_EQ(f.size(), 9u);
  const auto el = sk::postproc_severe::compute_el_grid(col.in, 6, nullptr);
  auto mu = morvent::met::composite::compute_cape_cin(col.in.pressure_pa, col.in.temperature_c, col.in.qvapor,
                                                      col.in.height_agl_m, col.in.psfc_pa, col.in.t2_k, col.in.q2_kgkg,
                                                      3, 2, col.in.nz, "mu");
  ASSERT_TRUE(mu);
  for (std::size_t c = 0; c < 6; ++c) {
    // Exact equality is intended: the separate results are doubles, and casting them to float
    // repeats the suite's own rounding.
    EXPECT_EQ(field(f, "approx_el").values[c], static_cast<float>(el[c])) << c;
    EXPECT_EQ(field(f, "approx_mucape").values[c], static_cast<float>(mu->cape[c])) << c;
    EXPECT_EQ(field(f, "approx_mucin").values[c], static_cast<float>(mu->cin[c])) << c;
  }
  // Confirms that cell 4 really covers the differing case. Were both parcels the same there, the
  // comparisons above would say nothing about a parcel aloft.
  EXPECT_NE(field(f, "approx_mucape").values[4], field(f, "approx_sbcape").values[4]);
}

// The suite's private pool has one thread per processor of the affinity
// mask, named "postproc-severe-" and their index from 0, that run every pass
// while the calling thread waits: on all processors (first, so that the
// scheduler starts with the whole mask), on one and on three.
TEST(PostprocSevere, PoolThreadsCarryTheirIndexFromZero) {
  // Zero stands for leaving the affinity mask alone; the other counts ask for a mask of that many
  // processors.
  for (std::size_t cpus : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    // Declared inside the loop, so one mask's scope ends before the next count is tried.
    std::optional<test_support::ScopedAffinity> held;
    if (cpus != 0) {
      held.emplace(cpus);
      if (!held->held()) continue;  // fewer processors here
    }
    // Read after the mask is set, because the expected pool width has to reflect it.
    const std::size_t width = par::available_parallelism();
    SCOPED_TRACE("width " + std::to_string(width));
    if (cpus != 0) {
      ASSERT_EQ(width, cpus);
    }
    const auto pool = sk::postproc_severe::severe_suite_pool();
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->width(), width);
    const auto seen = test_support::pool_slot_names(*pool, width);
    EXPECT_EQ(seen.names, test_support::slot_names("postproc-severe-", width));
    EXPECT_FALSE(seen.caller_ran);
  }
}

TEST(PostprocSevere, ElapsedTimeText) {
  // The unit is the largest one in which the time is at least 1, rounded to a whole number: 0.85 s
  // becomes 850ms and 0.0015 s rounds up to 2ms. The escaped bytes are the micro sign in UTF-8.
  const std::pair<double, const char*> rows[] = {
      {41.2, "41s"},           {1.0, "1s"},    {0.85, "850ms"}, {0.0015, "2ms"},
      {2.4e-5, "24\xC2\xB5s"}, {3e-8, "30ns"}, {0.0, "0ns"}};
  for (const auto& [s, text] : rows) EXPECT_EQ(sk::postproc_severe::severe_elapsed_text(s), text) << s;
}

// Where the pool's threads cannot all start (two may, beside the caller), the
// private pool is not built and the suite runs on the default pool: every
// field, the values of a run with threads.
TEST(PostprocSevere, ThreadsThatCannotStartLeaveTheSuiteOnTheDefaultPool) {
  // In an ordinary run this test skips itself. Its body runs in the child process that the next
  // test starts.
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  // A null pool is the signal that the threads could not start, and compute must still deliver its
  // fields after it.
  EXPECT_EQ(sk::postproc_severe::severe_suite_pool(), nullptr);
  Column col(kUnstable, 3, 3);
  for (const bool kinematics : {true, false}) {
    const auto f = sk::postproc_severe::compute(col.in, kinematics, {});
    ASSERT_EQ(f.size(), kinematics ? 16u : 9u);
    for (std::size_t c = 0; c < 9; ++c) EXPECT_GT(field(f, "approx_sbcape").values[c], 500.0f);
  }
}

// Runs the test above by its full name in the limited child, with 2 as the number of threads that
// may start. The string has to follow any renaming of that test.
TEST(PostprocSevere, ThreadsThatCannotStartInAChild) {
  EXPECT_TRUE(
      test_support::threadless_run_passed("PostprocSevere.ThreadsThatCannotStartLeaveTheSuiteOnTheDefaultPool", 2));
}

}  // namespace
