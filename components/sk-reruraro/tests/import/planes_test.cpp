/*
 * Checks how planes, winds, moisture, precipitation, pressure units and map projections are read
 * or derived, against stored tables and against numbers worked out in place. Tests on files often
 * open one path with both velloq and morvent and build a PlaneSource for one time step from the
 * pair; the planes read through it then feed the wind rotation and the canonical surface fields.
 * Results that must be exact are compared as bit patterns, the others within a tolerance. Many
 * readers return an optional inside an expected, so a test first asks whether the call failed and
 * then whether there was anything to return.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "morvent/file.hpp"
#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "../support/test_helpers.hpp"

namespace sk = sk_reruraro;
using sk_reruraro_test::bits;
using sk_reruraro_test::data_path;

namespace {

// Keeps both readers of one file alive together for as long as a test uses sources made from them.
struct Opened {
  velloq::File nc;
  std::unique_ptr<morvent::WrfFile> wrf;
};

Opened open_both(const std::filesystem::path& path) {
  auto nc = velloq::open(path);
  EXPECT_TRUE(nc) << path;
  auto wrf = morvent::WrfFile::open(path);
  EXPECT_TRUE(wrf) << path;
  return Opened{std::move(*nc), std::move(*wrf)};
}

sk::Plane2D plane(std::size_t nx, std::size_t ny, std::vector<float> v) { return sk::Plane2D{nx, ny, std::move(v)}; }

}  // namespace

// Each table row holds file, variable, step, nx, ny and the cells as hexadecimal float bits. The
// same plane is read with the WRF reader at hand and through velloq alone, and both must give the
// stored bits.
TEST(wrf_import_planes, BothPathsMatchNetcdf4Python) {
  const auto rows = sk_reruraro_test::read_tsv("planes_expected.txt");
  // Without a lower bound on the rows, an empty table would let the loop pass with nothing
  // checked.
  ASSERT_GE(rows.size(), 18u);
  for (const auto& row : rows) {
    // These rows hold 64-bit patterns for the destaggering test and do not name a variable of the
    // file.
    if (row[1].ends_with("_destaggered")) continue;
    const Opened f = open_both(data_path(row[0]));
    const std::size_t t = std::stoul(row[2]);
    auto fast = sk::read_first_2d(sk::PlaneSource::create(f.nc, f.wrf.get(), t), row[1]);
    auto slow = sk::read_first_2d(sk::PlaneSource::velloq_only(f.nc, t), row[1]);
    // The first test asks whether the read succeeded, the second whether it found a plane; both
    // must hold before the values are reached.
    ASSERT_TRUE(fast && *fast) << row[0] << " " << row[1];
    ASSERT_TRUE(slow && *slow) << row[0] << " " << row[1];
    ASSERT_EQ((*fast)->nx, std::stoul(row[3]));
    ASSERT_EQ((*fast)->ny, std::stoul(row[4]));
    const auto expected = sk_reruraro_test::split(row[5], ',');
    ASSERT_EQ((*fast)->values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // NaN never equals itself, so the cells are compared as bits, and a missing cell must be
      // this one quiet NaN pattern and no other.
      const std::uint32_t want =
          expected[i] == "nan" ? 0x7FC00000u : static_cast<std::uint32_t>(std::stoul(expected[i], nullptr, 16));
      EXPECT_EQ(bits((*fast)->values[i]), want) << row[0] << " " << row[1] << " t" << t << " cell " << i;
      EXPECT_EQ(bits((*slow)->values[i]), want) << row[0] << " " << row[1] << " t" << t << " cell " << i;
    }
  }
}

// Destaggering turns values on cell edges into values at cell centres. The sizes passed are 3
// levels, 5 rows and 7 columns of the centred grid, so U must be stored with 8 columns and V with
// 6 rows.
TEST(wrf_import_planes, DestaggerMatchesNetcdf4Python) {
  for (const auto& row : sk_reruraro_test::read_tsv("planes_expected.txt")) {
    if (!row[1].ends_with("_destaggered")) continue;
    auto nc = velloq::open(data_path(row[0]));
    ASSERT_TRUE(nc);
    const std::size_t t = std::stoul(row[2]);
    // The first letter of the row's name picks the direction: U is staggered along x and V along
    // y.
    auto out = row[1][0] == 'U' ? sk::destagger_x(*nc, "U", t, 3, 5, 7) : sk::destagger_y(*nc, "V", t, 3, 5, 7);
    ASSERT_TRUE(out) << out.error().message();
    const auto expected = sk_reruraro_test::split(row[5], ',');
    ASSERT_EQ(out->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>((*out)[i]), std::stoull(expected[i], nullptr, 16)) << i;
  }
  auto nc = velloq::open(data_path("planes_classic.nc"));
  // T has 7 columns where x destaggering needs 8, so it is refused for its shape; in the same way
  // U lacks the sixth row that the y direction needs.
  EXPECT_EQ(sk::destagger_x(*nc, "T", 0, 3, 5, 7).error().message(), "bad shape for variable T: [3, 5, 7]");
  EXPECT_EQ(sk::destagger_y(*nc, "U", 0, 3, 5, 7).error().message(), "bad shape for variable U: [3, 5, 8]");
  EXPECT_EQ(sk::destagger_x(*nc, "U", 5, 3, 5, 7).error().message(),
            "invalid or unrepresentable model time axis: variable U has 2 time records, cannot read record 5");
}

// Separates three outcomes: a name the file lacks gives success without a plane, a step past the
// records gives an error, and a list of names of which none is found gives an error that quotes
// them all.
TEST(wrf_import_planes, RecordShapesAndMissingNames) {
  const Opened f = open_both(data_path("planes_nc4.nc"));
  const auto src = sk::PlaneSource::create(f.nc, f.wrf.get(), 1);
  auto none = sk::read_first_2d(src, "NOT_THERE");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto static_plane = sk::read_first_2d(src, "HGT_STATIC");
  ASSERT_TRUE(static_plane && *static_plane);
  EXPECT_EQ((*static_plane)->nx, 7u);
  auto one_d = sk::read_first_2d(src, "Times");
  // A one-dimensional variable may end in an error or in no plane; the test accepts both and rules
  // out a plane.
  EXPECT_FALSE(one_d && *one_d);
  // Steps count from zero, so with two records step 2 is the first that cannot be read.
  EXPECT_EQ(sk::read_first_2d(sk::PlaneSource::create(f.nc, f.wrf.get(), 2), "T2").error().message(),
            "invalid or unrepresentable model time axis: variable T2 has 2 time records, cannot read record 2");
  auto any = sk::read_first_2d_any(src, {"XLAT", "XLAT_M", "lat", "latitude"});
  EXPECT_EQ(any.error().message(), "missing any required grid variable: [\"XLAT\", \"XLAT_M\", \"lat\", \"latitude\"]");
  auto hgt = sk::read_first_2d_any(src, {"HGT", "HGT_STATIC"});
  // The form that takes several names returns the plane itself, without an inner optional, since
  // finding none is already an error.
  ASSERT_TRUE(hgt);
  EXPECT_EQ(hgt->values, (*static_plane)->values);
  EXPECT_EQ(sk::variable_units(f.nc, "T2"), "K");
  EXPECT_FALSE(sk::variable_units(f.nc, "T").has_value());
}

// The 24 cells hold their own index, so the values show which part was taken: with shape 2 x 3 x 4
// the plane has 12 cells, and 0 to 11 is the first block.
TEST(wrf_import_planes, PlaneFromLastRecord) {
  std::vector<double> v(24);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  const std::size_t shape3[] = {2, 3, 4};
  auto p = sk::plane_from_last_record("X", shape3, v);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->nx, 4u);
  EXPECT_EQ((*p)->ny, 3u);
  // A leading level dimension yields its first level.
  EXPECT_EQ((*p)->values.front(), 0.0f);
  EXPECT_EQ((*p)->values.back(), 11.0f);
  const std::size_t shape2[] = {3, 4};
  // The shape 3 x 4 needs 12 values and the span gives 11, so it must be refused before a cell is
  // read past the end.
  EXPECT_EQ(sk::plane_from_last_record("X", shape2, std::span(v).first(11)).error().message(),
            "bad shape for variable X: [3, 4]");
  // A single dimension cannot form a plane, which is success with nothing inside and not an error.
  const std::size_t shape1[] = {24};
  EXPECT_FALSE(*sk::plane_from_last_record("X", shape1, v));
  // The product is 2^66, which wraps to 0 in a 64-bit size. An unchecked multiplication would take
  // it for an empty plane, so the overflow itself has to be refused as a bad shape.
  const std::size_t huge[] = {std::size_t{1} << 33, std::size_t{1} << 33};
  EXPECT_EQ(sk::plane_from_last_record("X", huge, v).error().kind, sk::ImportErrorKind::BadShape);
  const std::size_t row[] = {1, 6};
  // NaN, infinity, very large magnitudes of either sign and the declared missing value -999 must
  // all become NaN. 1e300 and 3.5e38 also lie beyond the range of float, which ends near 3.4e38.
  const double odd[] = {std::nan(""), INFINITY, 1e300, -1e36, 3.5e38, -999.0};
  auto q = sk::plane_from_last_record("X", row, odd, sk::MissingValues{-999.0, std::nullopt});
  ASSERT_TRUE(q && *q);
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(bits((*q)->values[i]), 0x7FC00000u) << i;
  }
  EXPECT_TRUE(std::isnan((*q)->values[4]));  // 3.5e38 >= 1e30: missing too
}

// The sines come first and the cosines second, and u' = u cos - v sin, v' = v cos + u sin. Cell 0
// has sine 1 and cosine 0, so (2, 3) turns into (-3, 2); cell 1 has sine 0 and cosine 1 and stays
// as it was.
TEST(wrf_import_winds, RotationTable) {
  const auto rot = sk::WrfWindRotation::angles({1.0f, 0.0f}, {0.0f, 1.0f});
  auto r = rot.rotate_f32_pair(plane(2, 1, {2, 4}), plane(2, 1, {3, 5}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, (std::vector<float>{-3, 4}));
  EXPECT_EQ(r->second, (std::vector<float>{2, 5}));
  // Two levels of two cells lie one after the other, and the angles start again at each level: the
  // third pair (6, 7) uses the angle of cell 0 and becomes (-7, 6).
  std::vector<double> u{2, 4, 6, 8}, v{3, 5, 7, 9};
  ASSERT_TRUE(rot.rotate_f64_levels_in_place(u, v, 2));
  EXPECT_EQ(u, (std::vector<double>{-3, 4, -7, 8}));
  EXPECT_EQ(v, (std::vector<double>{2, 5, 6, 9}));
  const auto three = sk::WrfWindRotation::angles({0, 0, 1}, {1, 1, 0});
  std::vector<double> u6(6, 1.0), v6(6, 2.0), u5(5, 1.0), v5(5, 2.0);
  EXPECT_TRUE(three.rotate_f64_levels_in_place(u6, v6, 3));
  EXPECT_EQ(u6[2], -2.0);
  EXPECT_EQ(u6[5], -2.0);
  // Five values do not divide into levels of three cells, and a level of zero cells makes no
  // sense; both calls report failure.
  EXPECT_FALSE(three.rotate_f64_levels_in_place(u5, v5, 3));
  EXPECT_FALSE(three.rotate_f64_levels_in_place(u6, v6, 0));
  std::vector<double> iu{1, 2}, iv{3, 4};
  EXPECT_TRUE(sk::WrfWindRotation::identity().rotate_f64_levels_in_place(iu, iv, 1));
  EXPECT_EQ(iu, (std::vector<double>{1, 2}));
  EXPECT_EQ(rot.rotate_f32_pair(plane(3, 1, {1, 2, 3}), plane(3, 1, {1, 2, 3})).error().message(),
            "WRF planes do not share the same grid shape");
  // Both planes have two cells, but one is 2 x 1 and the other 1 x 2. Comparing the cell count
  // alone would let them pass.
  EXPECT_FALSE(rot.rotate_f32_pair(plane(2, 1, {1, 2}), plane(1, 2, {1, 2})));
  // A NaN angle spoils its own cell and leaves the neighbour's wind as it was.
  const auto nan_rot = sk::WrfWindRotation::angles({NAN, 0.0f}, {NAN, 1.0f});
  auto n = nan_rot.rotate_f32_pair(plane(2, 1, {2, 4}), plane(2, 1, {3, 5}));
  EXPECT_TRUE(std::isnan(n->first[0]));
  EXPECT_EQ(n->first[1], 4.0f);
}

// Follows the sample through the whole surface path: projection, latitude and longitude, grid,
// then the canonical fields.
TEST(wrf_import_winds, SampleRotationAndSurfaceSuite) {
  const Opened f = open_both(sk_reruraro_test::sample_path());
  const auto projection = sk::wrf_projection(f.nc);
  ASSERT_TRUE(projection);
  const auto& lcc = std::get<skarvel::LambertConformal>(*projection);
  EXPECT_EQ(lcc.standard_parallel_1_deg, 30.0);
  EXPECT_EQ(lcc.standard_parallel_2_deg, 60.0);
  EXPECT_EQ(lcc.central_meridian_deg, -98.0);
  const auto src = sk::PlaneSource::create(f.nc, f.wrf.get(), 1);
  auto lat = sk::read_first_2d_any(src, {"XLAT", "XLAT_M", "lat", "latitude"});
  auto lon = sk::read_first_2d_any(src, {"XLONG", "XLONG_M", "lon", "longitude"});
  ASSERT_TRUE(lat && lon);
  auto shape = skarvel::GridShape::create(lat->nx, lat->ny);
  auto grid = skarvel::LatLonGrid::create(*shape, lat->values, lon->values);
  ASSERT_TRUE(grid);
  sk::CanonicalFields out;
  auto r = sk::push_canonical_surface_fields(out, src, *grid, projection);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> names;
  for (const auto& [n, field] : out) names.push_back(n);
  // The order matters as well as the names, since the checks below pick the fields by position: 0
  // is temperature, 3 and 4 are the wind components, 5 is the speed and 6 the dewpoint.
  EXPECT_EQ(names, (std::vector<std::string>{"temperature_2m", "surface_pressure", "orography", "u_10m", "v_10m",
                                             "wind_speed_10m", "dewpoint_2m", "relative_humidity_2m", "apcp"}));
  // Earth-relative winds keep the speed of the grid-relative ones.
  const auto& u = out[3].second.values;
  const auto& v = out[4].second.values;
  const auto& s = out[5].second.values;
  // A rotation keeps a vector's length, so hypot(u, v) must equal the separately stored speed. The
  // stride of 97 samples the grid without visiting each cell.
  for (std::size_t i = 0; i < s.size(); i += 97) EXPECT_NEAR(std::hypot(u[i], v[i]), s[i], 1e-4f);
  for (const auto& [n, field] : out) EXPECT_TRUE(field.projection.has_value()) << n;
  // The dewpoint never exceeds the temperature in the sample.
  for (std::size_t i = 0; i < s.size(); i += 31) EXPECT_LT(out[6].second.values[i], out[0].second.values[i]);
}

// The builder may return an identity rotation, one with angles, or nothing. Nothing means the
// rotation is not known, and a caller must not take it for identity.
TEST(wrf_import_winds, WindRotationBuilderRules) {
  const Opened f = open_both(data_path("planes_classic.nc"));
  const auto src = sk::PlaneSource::create(f.nc, f.wrf.get(), 0);
  // The third argument is the number of cells in a plane, here 5 x 7 = 35; it must agree with the
  // angle planes when they are read.
  auto geo = sk::read_wrf_wind_rotation(src, skarvel::GridProjection{skarvel::Geographic{}}, 35);
  ASSERT_TRUE(geo && *geo);
  EXPECT_EQ((*geo)->kind, sk::WrfWindRotation::Kind::Identity);
  auto lcc = sk::read_wrf_wind_rotation(src, skarvel::GridProjection{skarvel::LambertConformal{30, 60, -98}}, 35);
  ASSERT_TRUE(lcc);
  // For a Lambert grid this file yields no rotation, and that is reported as an empty value and
  // not as an error.
  EXPECT_FALSE(*lcc);
  // A Mercator grid runs along the meridians as a latitude-longitude one
  // does; a polar stereographic one does not.
  auto merc = sk::read_wrf_wind_rotation(src, skarvel::GridProjection{skarvel::Mercator{0, -89}}, 35);
  ASSERT_TRUE(merc && *merc);
  EXPECT_EQ((*merc)->kind, sk::WrfWindRotation::Kind::Identity);
  auto polar =
      sk::read_wrf_wind_rotation(src, skarvel::GridProjection{skarvel::PolarStereographic{60, -150, false}}, 35);
  ASSERT_TRUE(polar);
  EXPECT_FALSE(*polar);
  EXPECT_EQ(sk::wrf_projection(f.nc), std::optional<skarvel::GridProjection>(skarvel::Geographic{}));
  const Opened sample = open_both(sk_reruraro_test::sample_path());
  const auto ssrc = sk::PlaneSource::create(sample.nc, sample.wrf.get(), 0);
  // The angle planes of the sample have 48 x 40 = 1920 cells, so asking for 10 gives no rotation.
  auto wrong_cells = sk::read_wrf_wind_rotation(ssrc, std::nullopt, 10);
  ASSERT_TRUE(wrong_cells);
  EXPECT_FALSE(*wrong_cells);
  auto ok = sk::read_wrf_wind_rotation(ssrc, std::nullopt, 48 * 40);
  ASSERT_TRUE(ok && *ok);
  // Sine and cosine of one angle satisfy sin^2 + cos^2 = 1, which would expose planes that were
  // swapped for others or scaled.
  for (std::size_t i = 0; i < 48 * 40; i += 101) EXPECT_NEAR(std::hypot((*ok)->sin[i], (*ok)->cos[i]), 1.0f, 1e-6f);
}

TEST(wrf_import_surface, MoistureAndPrecipitation) {
  // Vapour pressure 611.2 Pa is 0 degC: w = 0.622 e / (p - e).
  const double p = 100000.0, e0 = 611.2, w0 = 0.622 * e0 / (p - e0);
  // Going back from the mixing ratio, e = w p / (0.622 + w) returns the 611.2 Pa put in above, and
  // that is 273.15 K.
  auto td0 = sk::dewpoint_k_from_q_p({w0}, {p});
  EXPECT_NEAR(td0[0], 273.15, 1e-6);
  // w(1000 hPa, Td 23 degC) = 0.017974 kg/kg.
  const double e23 = 611.2 * std::exp(17.67 * 23.0 / (23.0 + 243.5));
  const double w23 = 0.622 * e23 / (p - e23);
  EXPECT_NEAR(w23, 0.017974, 1e-6);
  EXPECT_NEAR(sk::dewpoint_k_from_q_p({w23}, {p})[0], 296.15, 1e-6);
  // A vapour pressure below 1 Pa is floored at 1 Pa: 208.29 K.
  EXPECT_NEAR(sk::dewpoint_k_from_q_p({1e-9}, {100.0})[0], 208.29, 5e-3);
  // A zero mixing ratio, a negative pressure, a NaN and an infinite pressure have no dewpoint, so
  // each gives NaN.
  const auto nan_cases = sk::dewpoint_k_from_q_p({0.0, 0.01, NAN, 0.01}, {1e5, -5.0, 1e5, INFINITY});
  for (double v : nan_cases) EXPECT_TRUE(std::isnan(v));
  // With inputs of unequal length the result is as long as the shorter one.
  EXPECT_EQ(sk::dewpoint_k_from_q_p({0.01, 0.01}, {1e5}).size(), 1u);

  // The four cells are an ordinary one, one without moisture, one at 0 K and one with a slightly
  // negative mixing ratio.
  const auto t2 = plane(4, 1, {300, 300, 0, 300});
  const auto q2 = plane(4, 1, {static_cast<float>(w23), 0.0f, 0.01f, -0.001f});
  const auto ps = plane(4, 1, {100000, 100000, 100000, 100000});
  auto td = sk::derive_dewpoint_k(t2, q2, ps);
  auto rh = sk::derive_relative_humidity_percent(t2, q2, ps);
  ASSERT_TRUE(td && rh);
  EXPECT_NEAR((*td)[0], 296.15f, 1e-3f);
  EXPECT_TRUE(std::isnan((*td)[1]));
  EXPECT_FALSE(std::isnan((*td)[2]));  // T2 = 0 K does not matter for the dewpoint
  EXPECT_TRUE(std::isnan((*td)[3]));
  // Dry air has no dewpoint but does have a relative humidity, which is 0; a negative mixing ratio
  // is treated the same way. The 0 K cell gives NaN here because this result depends on the
  // temperature.
  EXPECT_EQ((*rh)[1], 0.0f);
  EXPECT_TRUE(std::isnan((*rh)[2]));
  EXPECT_EQ((*rh)[3], 0.0f);
  auto floor = sk::derive_dewpoint_k(plane(1, 1, {280}), plane(1, 1, {1e-9f}), plane(1, 1, {100}));
  EXPECT_NEAR((*floor)[0], 208.29f, 5e-3f);
  // The moisture plane also has four cells, but as 2 x 2 against 4 x 1, so the shapes do not
  // agree.
  EXPECT_FALSE(sk::derive_dewpoint_k(t2, plane(2, 2, {1, 1, 1, 1}), ps));

  // The third plane is optional, and nullptr leaves it out: 1.5 + 2.0 = 3.5. A cell missing in one
  // plane makes the sum missing, not the remainder of the others.
  auto total = sk::combine_precip(plane(2, 1, {1.5f, 1.0f}), plane(2, 1, {2.0f, NAN}), nullptr);
  ASSERT_TRUE(total);
  EXPECT_EQ((*total)[0], 3.5f);
  EXPECT_TRUE(std::isnan((*total)[1]));
  const auto sh = plane(3, 1, {1, 1, 1});
  EXPECT_EQ(sk::combine_precip(plane(2, 1, {1, 1}), plane(2, 1, {1, 1}), &sh).error().message(),
            "WRF planes do not share the same grid shape");
  const auto sh_nan = plane(2, 1, {NAN, 0.5f});
  // Once given, the third plane counts fully: its NaN carries into cell 0, and cell 1 is 1 + 1 +
  // 0.5 = 2.5.
  auto with_sh = sk::combine_precip(plane(2, 1, {1, 1}), plane(2, 1, {1, 1}), &sh_nan);
  EXPECT_TRUE(std::isnan((*with_sh)[0]));
  EXPECT_EQ((*with_sh)[1], 2.5f);
}

TEST(wrf_import_surface, PressureUnits) {
  struct Case {
    std::optional<std::string_view> units;
    // This is the factor to use when the variable has no units at all. With "Pa" the result is 1
    // although 100 is passed, and a NaN here means there is no fallback.
    float missing;
    std::optional<float> factor;
  } cases[] = {{std::nullopt, 100.0f, 100.0f}, {std::nullopt, NAN, std::nullopt},
               {"Pa", 100.0f, 1.0f},           {" hecto_pascals ", 1.0f, 100.0f},
               {"kPa", 1.0f, 1000.0f},         {"m-b", 1.0f, 100.0f},
               {"psi", 1.0f, std::nullopt},    {"", 1.0f, std::nullopt}};
  // Letter case, outer blanks and separators do not matter, so " hecto_pascals " and "m-b" are
  // both known units with factor 100. An empty text is an unknown unit, not an absent one, and
  // gives no factor.
  for (const auto& c : cases) EXPECT_EQ(sk::pressure_scale_to_pa(c.units, c.missing), c.factor);
  EXPECT_EQ(sk::ImportError::unsupported_pressure_units("SLP", "psi").message(),
            "cannot map SLP to canonical pressure: unsupported units \"psi\"");
}

// Pins the exact wording, in which names are quoted inside brackets and shapes are listed as plain
// numbers.
TEST(wrf_import_errors, DisplayTexts) {
  EXPECT_EQ(sk::ImportError::missing_any({"XLAT", "lat"}).message(),
            "missing any required grid variable: [\"XLAT\", \"lat\"]");
  EXPECT_EQ(sk::ImportError::bad_shape("TK", {1, 1419, 1429}).message(), "bad shape for variable TK: [1, 1419, 1429]");
  EXPECT_EQ(sk::ImportError::unsupported_field_units("P", "psi", "Pa, hPa/mb, or kPa").message(),
            "cannot normalize post-processed P: unsupported units \"psi\"; expected Pa, hPa/mb, or kPa");
  EXPECT_EQ(sk::ImportError::unsupported_field_units("T", "<missing>", "K or degC").message(),
            "cannot normalize post-processed T: unsupported units \"<missing>\"; expected K or degC");
  EXPECT_EQ(sk::ImportError::incomplete_wrf2d("/d/x.nc", {"T2", "Q2"}).message(),
            "incomplete CONUS-II wrf2d dataset in /d/x.nc: missing required fields [\"T2\", \"Q2\"]; refusing a "
            "partial import");
  EXPECT_EQ(sk::ImportError::plane_mismatch().message(), "WRF planes do not share the same grid shape");
  EXPECT_EQ(sk::ImportError::grid_mismatch("/d/x.nc").message(), "XLAT/XLONG grid dimensions do not match in /d/x.nc");
  EXPECT_EQ(sk::ImportError::no_fields("/d/x.nc").message(), "no importable 2D WRF fields found in /d/x.nc");
  EXPECT_EQ(sk::ImportError::no_plausible_values("Q").message(),
            "post-processed variable Q has no finite physically plausible values");
  EXPECT_EQ(sk::ImportError::postprocessed_volume("x").message(),
            "post-processed WRF volume allocation is unsupported: x");
  EXPECT_EQ(sk::ImportError::from_core(skarvel::SkarvelError::invalid_grid_shape(0, 3)).message(),
            "invalid grid shape: nx=0, ny=3");
}

TEST(wrf_import_projection, ConventionsAndDigest) {
  EXPECT_TRUE(sk::wrf_polar_uses_south_pole(-60));
  EXPECT_FALSE(sk::wrf_polar_uses_south_pole(60));
  // A second standard parallel that is beyond the pole, NaN or absent is replaced by the first, so
  // 95 gives 30. A negative one such as -45 is valid and is kept.
  EXPECT_EQ(sk::normalize_lambert_truelat2(30, 95.0), 30.0);
  EXPECT_EQ(sk::normalize_lambert_truelat2(30, std::nan("")), 30.0);
  EXPECT_EQ(sk::normalize_lambert_truelat2(30, std::nullopt), 30.0);
  EXPECT_EQ(sk::normalize_lambert_truelat2(30, -45.0), -45.0);
  EXPECT_EQ(sk::wrf_mercator_central_longitude(std::nullopt), 0.0);
  // With both pole coordinates absent the grid counts as unrotated; with both present they must be
  // 90 and 0, where -0.0 equals 0. If just one is absent, the grid is not taken as unrotated.
  EXPECT_TRUE(sk::wrf_latlon_is_unrotated(std::nullopt, std::nullopt));
  EXPECT_TRUE(sk::wrf_latlon_is_unrotated(90.0, -0.0));
  EXPECT_FALSE(sk::wrf_latlon_is_unrotated(90.0, std::nullopt));
  EXPECT_FALSE(sk::wrf_latlon_is_unrotated(std::nullopt, 0.0));
  EXPECT_FALSE(sk::wrf_latlon_is_unrotated(45.0, 180.0));
  EXPECT_FALSE(sk::wrf_latlon_is_unrotated(std::nan(""), 0.0));
}

// Spherical Lambert conformal forward projection (Snyder 15-1..15-4).
namespace {
// Returns x and y in metres from the point at lat0 on the central meridian, on a sphere of radius
// 6370 km. The two parallels must differ, because equal ones make n = 0/0; for 30 and 60 degrees n
// is about 0.7156.
std::pair<double, double> lcc_forward(const skarvel::LambertConformal& p, double lat0, double lat, double lon) {
  constexpr double R = 6370000.0, D = M_PI / 180.0;
  const double f1 = p.standard_parallel_1_deg * D, f2 = p.standard_parallel_2_deg * D;
  const double n =
      std::log(std::cos(f1) / std::cos(f2)) / std::log(std::tan(M_PI / 4 + f2 / 2) / std::tan(M_PI / 4 + f1 / 2));
  const double F = std::cos(f1) * std::pow(std::tan(M_PI / 4 + f1 / 2), n) / n;
  const auto rho = [&](double phi) { return R * F / std::pow(std::tan(M_PI / 4 + phi * D / 2), n); };
  const double theta = n * (lon - p.central_meridian_deg) * D;
  return {rho(lat) * std::sin(theta), rho(lat0) - rho(lat) * std::cos(theta)};
}
}  // namespace

// Correct parameters place neighbouring grid points exactly one grid spacing apart on the
// projected plane, so the distances test the projection without needing the grid's own origin.
TEST(wrf_import_projection, SampleProjectionMatchesPyproj) {
  auto nc = velloq::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(nc);
  const auto proj = sk::wrf_projection(*nc);
  ASSERT_TRUE(proj);
  const auto& lcc = std::get<skarvel::LambertConformal>(*proj);
  // The file starts with the grid spacing, followed by rows of column offset, row offset, latitude
  // and longitude.
  std::ifstream in(data_path("lambert_points.txt"));
  double dx = 0;
  in >> dx;
  std::map<std::pair<int, int>, std::pair<double, double>> xy;
  int ox = 0, oy = 0;
  double lat = 0, lon = 0;
  while (in >> ox >> oy >> lat >> lon) xy[{ox, oy}] = lcc_forward(lcc, 38.5, lat, lon);
  // The checks below use eight distinct offsets. Looking up an absent one would insert a point at
  // (0, 0), so the count has to be right first.
  ASSERT_EQ(xy.size(), 8u);
  const auto spacing = [&](std::pair<int, int> a, std::pair<int, int> b) {
    // A difference of two points removes the shift that lat0 adds to y, so the value 38.5 does not
    // affect any distance.
    return std::hypot(xy[a].first - xy[b].first, xy[a].second - xy[b].second);
  };
  EXPECT_NEAR(spacing({0, 0}, {1, 0}), dx, 1e-3);
  EXPECT_NEAR(spacing({0, 0}, {0, 1}), dx, 1e-3);
  EXPECT_NEAR(spacing({-20, -15}, {-19, -15}), dx, 1e-3);
  EXPECT_NEAR(spacing({-20, -15}, {-20, -14}), dx, 1e-3);
  EXPECT_NEAR(spacing({23, 19}, {24, 19}), dx, 1e-3);
  // Between far points an error in the cone would add up: the distance must be hypot(23, 19),
  // about 29.8 spacings, to within a millimetre.
  EXPECT_NEAR(spacing({0, 0}, {23, 19}), dx * std::hypot(23.0, 19.0), 1e-3);
}

// The same attributes read through the NetCDF layer (defaults for what is
// missing) and through the WRF reader of raw files (no projection when a
// Lambert or polar file lacks its standard parallel or central meridian).
TEST(wrf_import_projection, AttributeTable) {
  using P = std::optional<skarvel::GridProjection>;
  // The two columns differ where a default was filled in: the first reader uses 30, 30, -97.5 for
  // proj_lcc_cenlon.nc, while the second gives no projection. An invalid second parallel is no
  // such case, and both readers then repeat the first, as in 40, 40.
  const struct {
    const char* file;
    P netcdf;
    P wrf;
  } cases[] = {
      {"proj_lcc_cenlon.nc", skarvel::LambertConformal{30, 30, -97.5}, std::nullopt},
      {"proj_lcc_t2_95.nc", skarvel::LambertConformal{40, 40, -90}, skarvel::LambertConformal{40, 40, -90}},
      {"proj_lcc_t2_nan.nc", skarvel::LambertConformal{40, 40, 0}, std::nullopt},
      {"proj_polar_south.nc", skarvel::PolarStereographic{-60, 10, true}, skarvel::PolarStereographic{-60, 10, true}},
      {"proj_polar_north.nc", skarvel::PolarStereographic{60, 20, false}, skarvel::PolarStereographic{60, 20, false}},
      {"proj_merc.nc", skarvel::Mercator{10, 0}, skarvel::Mercator{10, 0}},
      {"proj_latlon.nc", skarvel::Geographic{}, skarvel::Geographic{}},
      {"proj_latlon_poles.nc", skarvel::Geographic{}, skarvel::Geographic{}},
      {"proj_latlon_lat_only.nc", std::nullopt, std::nullopt},
      {"proj_latlon_lon_only.nc", std::nullopt, std::nullopt},
      {"proj_rotated.nc", std::nullopt, std::nullopt},
      {"proj_1_9.nc", skarvel::LambertConformal{33, 45, -100}, skarvel::LambertConformal{33, 45, -100}},
      {"proj_text.nc", std::nullopt, std::nullopt},
      {"proj_5.nc", std::nullopt, std::nullopt},
      {"proj_none.nc", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto nc = velloq::open(data_path(c.file));
    ASSERT_TRUE(nc) << c.file;
    EXPECT_EQ(sk::wrf_projection(*nc), c.netcdf) << c.file;
    // The WRF reader gets a file of its own for each row, with the same name behind the prefix
    // "wrf", as in wrfproj_merc.nc.
    const std::string raw = std::string("wrf") + c.file;
    auto wrf = morvent::WrfFile::open(data_path(raw));
    ASSERT_TRUE(wrf) << raw << ": " << wrf.error().message();
    EXPECT_EQ(sk::wrf_projection(**wrf), c.wrf) << raw;
  }
}
