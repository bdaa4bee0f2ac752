/*
 * Checks the small functions behind the WRF import: list and hour-key parsing, option predicates,
 * mesh reductions, one parcel column, store names and the building of fields. Tests share no
 * state, and each one sets up its own inputs, so they can run in any order. Most inputs are
 * literals small enough to work out by hand, while two tests open NetCDF files through the shared
 * path helpers. Parsers return the value or a message, and the exact wording of some messages is
 * part of what is pinned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/shared/list_ops.hpp"
#include "sk_reruraro/import/local_import.hpp"
#include "sk_reruraro/process/postproc_severe.hpp"
#include "sk_reruraro/process/wrf_volumes.hpp"
#include "sk_reruraro/shared/small_services.hpp"
#include "../support/test_helpers.hpp"

namespace sk = sk_reruraro;

// Blank entries are dropped from a list, but a lone blank piece is an error. The long literal lies
// just above 1 + 2^-24, the midpoint between 1 and the next float. Read as a double it would land
// on that midpoint and then round to even, giving 1.0, so only a direct conversion to float yields
// 1.00000012.
TEST(wrf_import_lists, NumberLists) {
  EXPECT_TRUE(sk::parse_isotherm_list("")->empty());
  EXPECT_TRUE(sk::parse_isotherm_list(" , ,\t,")->empty());
  EXPECT_EQ(*sk::parse_isotherm_list(" -10 , 0,5 "), (std::vector<float>{-10, 0, 5}));
  EXPECT_EQ(*sk::parse_isotherm_list("1e1,,"), (std::vector<float>{10}));
  // The message quotes the offending piece without its surrounding blanks. The isotherm parser
  // supplies its own option name, while the level parser puts the caller's context in front.
  EXPECT_EQ(sk::parse_isotherm_list("0, 5C").error(), "--isotherms: '5C' is not a temperature in C");
  EXPECT_EQ(sk::parse_section_levels("500, 700,abc", "sect:a-b").error(), "'sect:a-b': level 'abc' is not a number");
  // Special values are accepted in either case. 1e39 is beyond the largest float, about 3.4e38,
  // and becomes infinity instead of an error.
  auto special = sk::parse_section_levels("nan, INF, -infinity, 1., .5, 1e39", "x");
  ASSERT_TRUE(special);
  EXPECT_TRUE(std::isnan((*special)[0]));
  EXPECT_EQ((*special)[1], std::numeric_limits<float>::infinity());
  EXPECT_EQ((*special)[2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ((*special)[3], 1.0f);
  EXPECT_EQ((*special)[4], 0.5f);
  EXPECT_EQ((*special)[5], std::numeric_limits<float>::infinity());
  // The nearest float, not a double rounded twice.
  EXPECT_EQ(*sk::parse_f32_piece("1.00000005960464477539062500000001"), 1.00000012f);
  // The whole piece has to be a number: "1 0" and "0x10" begin with valid digits and are still
  // refused.
  for (auto bad : {"+", "-", "1 0", "0x10", "1,000", "e5", ".e5", ""}) EXPECT_FALSE(sk::parse_f32_piece(bad)) << bad;
  EXPECT_EQ(sk::count_list_entries(""), 0u);
  // The count follows the parser's rule for blanks, so the middle entry and a trailing comma add
  // nothing.
  EXPECT_EQ(sk::count_list_entries("a, ,b"), 2u);
  EXPECT_EQ(sk::count_list_entries("a,b,"), 2u);
}

TEST(wrf_import_lists, SectionOverlaysHandEveryPieceOn) {
  std::vector<std::string> seen;
  // The piece is recorded before it is judged, so `seen` also holds the one that ends the parse.
  auto spec = [&](std::string_view piece, std::string_view context) -> std::expected<std::string, std::string> {
    seen.emplace_back(piece);
    if (piece.find_first_not_of(' ') == std::string_view::npos)
      return std::unexpected("'" + std::string(context) + "': empty term (two '/' in a row?)");
    return std::string(piece);
  };
  EXPECT_EQ(sk::parse_section_overlays("a//b", "entry", spec).error(), "'entry': empty term (two '/' in a row?)");
  // "a//b" splits into "a", "" and "b". The error on the empty piece stops the walk, so "b" never
  // reaches the callback.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", ""}));
  seen.clear();
  // Pieces are handed over untrimmed; dealing with blanks is left to the callback.
  EXPECT_EQ(*sk::parse_section_overlays(" whole term ", "entry", spec), (std::vector<std::string>{" whole term "}));
}

TEST(wrf_import_lists, PredicatesOverLists) {
  auto o = sk::WrfProcessOptions::defaults();
  EXPECT_TRUE(sk::wants_postproc_severe(o));
  // Options pass through normalized() after each change to the selection, before the predicate
  // reads them.
  o.diagnostics = false;
  o.only = {"approx_sbcape"};
  EXPECT_FALSE(sk::wants_postproc_severe(sk::normalized(o)));
  o.diagnostics = true;
  // Switching diagnostics on is not enough: a selection without a severe product still turns the
  // step off, and "stp" turns it on again.
  o.only = {"temperature"};
  EXPECT_FALSE(sk::wants_postproc_severe(sk::normalized(o)));
  o.only = {"stp"};
  EXPECT_TRUE(sk::wants_postproc_severe(sk::normalized(o)));
  std::vector<sk_store::SksVariableMeta> vars(2);
  vars[0].kind = "surface2d";
  vars[1].kind = "surface2d";
  EXPECT_FALSE(sk::has_non_plane_variable(vars));
  // The kind is compared with case, so this spelling counts as something other than a plane.
  vars[1].kind = "Surface2D";
  EXPECT_TRUE(sk::has_non_plane_variable(vars));
  EXPECT_FALSE(sk::has_non_plane_variable({}));
}

TEST(wrf_import_services, MeshReductionsAndCoordinates) {
  // Values lie cell by cell, three levels each: cell 0 is 1, 2, 3, cell 1 is NaN, 3, 7 and cell 2
  // is all NaN. The braces in the calls are half-open cell ranges, so {1, 3} means cells 1 and 2
  // and {2, 2} means none.
  const std::vector<double> v{1, 2, 3, NAN, 3, 7, NAN, NAN, NAN};
  EXPECT_EQ(sk::mesh_level_values(v, 3, {0, 3}, 2).size(), 3u);
  EXPECT_EQ(sk::mesh_level_values(v, 3, {0, 2}, 3), (std::vector<double>{3, 7}));
  // NaN is skipped. A column with nothing else keeps the starting value of the reduction,
  // -infinity for the maximum and +infinity for the minimum, so callers must expect infinities
  // here.
  EXPECT_EQ(sk::mesh_column_max(v, 3, {1, 3}), (std::vector<double>{7, -INFINITY}));
  EXPECT_EQ(sk::mesh_column_min(v, 3, {1, 3}), (std::vector<double>{3, INFINITY}));
  EXPECT_TRUE(sk::mesh_column_max(v, 3, {2, 2}).empty());
  const std::vector<double> col{NAN, 3, 7, NAN};
  EXPECT_EQ(sk::mesh_column_max(col, 4, {0, 1})[0], 7.0);
  EXPECT_EQ(sk::mesh_column_min(col, 4, {0, 1})[0], 3.0);
  // 270 degrees wraps to -90 and -270 to 90, while 180 and -180 both stay as they are.
  const auto lon = sk::cell_longitudes_deg(std::vector<double>{3 * M_PI / 2, -3 * M_PI / 2, M_PI, -M_PI});
  EXPECT_EQ(lon, (std::vector<float>{-90, 90, 180, -180}));
  EXPECT_FLOAT_EQ(sk::cell_latitudes_deg(std::vector<double>{M_PI / 4})[0], 45.0f);
  // The second number of a point is the longitude. Shifting moves it by 360 degrees without
  // wrapping, 179 to -181, so results may leave the usual range.
  EXPECT_EQ(sk::shift_ring_west({{10, 179}, {11, 181}}), (sk::Ring{{10, -181}, {11, -179}}));
  EXPECT_EQ(sk::shift_ring_east({{10, -179}}), (sk::Ring{{10, 181}}));
  const std::uint16_t levels[] = {850, 1000, 500};
  // Entries are indices into `levels`: 1, 0, 2 picks 1000, 850, 500.
  const std::size_t order[] = {1, 0, 2};
  EXPECT_EQ(sk::heavy_pressure_levels(levels, order), (std::vector<double>{1000, 850, 500}));
}

TEST(wrf_import_services, HourKeys) {
  // A JSON object walks its keys in ascending text order.
  const std::map<std::string, int> keys{{"006", 0}, {"12", 0}, {"+3", 0}, {"abc", 0}, {"70000", 0}};
  std::vector<std::string> names;
  for (const auto& [k, v] : keys) names.push_back(k);
  // next_hour_key moves this iterator forward itself; the loop below relies on that to reach the
  // end.
  auto it = names.begin();
  std::vector<std::uint16_t> got;
  while (auto h = sk::next_hour_key(it, names.end())) got.push_back(*h);
  // '+' sorts before the digits, so "+3" comes first. "70000" does not fit 16 bits and "abc" is no
  // number, so neither yields an hour.
  EXPECT_EQ(got, (std::vector<std::uint16_t>{3, 6, 12}));
  EXPECT_FALSE(sk::parse_hour_key("+"));
  EXPECT_FALSE(sk::parse_hour_key("65536"));
  // Leading zeros do not count towards the limit, however long the key.
  EXPECT_EQ(sk::parse_hour_key("0000000000000065535"), 65535);
}

TEST(wrf_import_services, EquilibriumLevelColumn) {
  // A conditionally unstable column: warm moist surface, 6.5 K/km aloft.
  std::vector<double> z_agl, temp_c, p_hpa, q;
  for (std::size_t k = 0; k < 30; ++k) {
    const double z = 250.0 + 500.0 * static_cast<double>(k);
    const double t = 30.0 - 0.0065 * z;
    const double p = 1000.0 * std::pow(1.0 - 2.25577e-5 * z, 5.25588);
    z_agl.push_back(z);
    // The lapse rate reaches -56.5 C near 13.3 km; above that the column is isothermal, which
    // stops a rising parcel inside the model levels.
    temp_c.push_back(std::max(t, -56.5));
    p_hpa.push_back(p);
    // The four lowest levels, 250 to 1750 m, are moist and the rest nearly dry.
    q.push_back(k < 4 ? 0.016 : 0.001);
  }
  std::vector<double> psfc = {101000.0}, t2 = {305.0}, q2 = {0.018};
  sk::SevereInputs in;
  in.nx = in.ny = 1;
  in.nz = 30;
  in.cells = 1;
  in.height_agl_m = z_agl;
  in.temperature_c = temp_c;
  in.pressure_hpa = p_hpa;
  in.qvapor = q;
  // The inputs borrow these vectors, which must outlive `in`. The new value given to psfc further
  // down is seen through this member without setting it again.
  in.psfc_pa = psfc;
  in.t2_k = t2;
  in.q2_kgkg = q2;
  sk::ElScratch s;
  s.reserve(in.nz);
  const double el = sk::column_el_height(s, in, 0);
  EXPECT_GT(el, 8000.0);
  EXPECT_LT(el, 15000.0);
  // A surface below every model level's pressure leaves one parcel point:
  // no equilibrium level, so no height (missing, not the ground).
  psfc = {10000.0};
  // 10000 Pa is 100 hPa, less than the roughly 119 hPa of the top level at 14750 m.
  EXPECT_TRUE(std::isnan(sk::column_el_height(s, in, 0)));
}

TEST(wrf_import_services, PlaneSelectionAndNames) {
  auto nc = velloq::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(nc);
  auto vars = nc->variables();
  ASSERT_TRUE(vars);
  const auto names = sk::postproc_2d_plane_names(*vars, 40, 48);
  for (auto n : {"HGT", "PSFC", "T2", "Q2", "RAINC", "LANDMASK", "MU"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  // Coordinates, map factors, staggered planes, volumes and time variables must stay out of the
  // plane list.
  for (auto n : {"XLAT", "XLONG", "MAPFAC_M", "SINALPHA", "XLAT_U", "U", "T", "Times", "XTIME"})
    EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_FALSE(sk::raw_wrf_variable_allowed("xlat_m"));
  EXPECT_TRUE(sk::raw_wrf_variable_allowed(""));
  EXPECT_TRUE(sk::is_coordinate_axis_name("Latitude"));
  EXPECT_EQ(sk::sanitize_store_var_name("REFL_10CM"), "refl_10cm");
  // Runs of underscores shrink to one, bytes outside ASCII count as separators and trailing
  // underscores go, but a leading one stays. A name made only of underscores therefore ends up
  // empty.
  EXPECT_EQ(sk::sanitize_store_var_name("_a__b\xc3\xa9__"), "_a_b");
  EXPECT_EQ(sk::sanitize_store_var_name("__"), "");
  EXPECT_EQ(sk::pascals_to_hpa({101325.0, NAN}).front(), 1013.25);
  const std::vector<std::pair<std::uint16_t, std::vector<float>>> volume{{1000, {}}, {925, {}}};
  EXPECT_EQ(sk::plane_levels(volume), (std::vector<std::uint16_t>{1000, 925}));
}

TEST(wrf_import_services, PressureVolumeInputsBorrowEachVolumeInOrder) {
  const std::vector<sk::IsoVolume> volumes = {
      {"temperature_iso", "K", {{850, {280.0f, 281.0f}}, {500, {250.0f, 251.0f}}}},
      {"u_iso", "m/s", {{300, {12.0f, 13.0f}}}},
  };
  const auto views = sk::pressure_volume_inputs(volumes);
  ASSERT_EQ(views.size(), 2u);
  for (std::size_t i = 0; i < views.size(); ++i) {
    const auto one = volumes[i].as_input();
    EXPECT_EQ(views[i].name, volumes[i].name);
    EXPECT_EQ(views[i].units, volumes[i].units);
    EXPECT_EQ(views[i].selector_template, one.selector_template);
    ASSERT_EQ(views[i].levels.size(), volumes[i].levels.size());
    for (std::size_t k = 0; k < views[i].levels.size(); ++k) {
      EXPECT_EQ(views[i].levels[k].first, volumes[i].levels[k].first);
      // Equal data pointers show that the views copy no values, so `volumes` has to stay alive and
      // unchanged while they are used.
      EXPECT_EQ(views[i].levels[k].second.data(), volumes[i].levels[k].second.data());
    }
  }
  EXPECT_TRUE(sk::pressure_volume_inputs(std::vector<sk::IsoVolume>{}).empty());
}

TEST(wrf_import_services, PushDirectAndComputed) {
  auto nc = velloq::open(sk_reruraro_test::data_path("planes_classic.nc"));
  ASSERT_TRUE(nc);
  const auto src = sk::PlaneSource::velloq_only(*nc, 0);
  auto shape = skarvel::GridShape::create(7, 5);
  auto grid = skarvel::LatLonGrid::create(*shape, std::vector<float>(35, 1.0f), std::vector<float>(35, 2.0f));
  ASSERT_TRUE(grid);
  sk::CanonicalFields out;
  const auto sel = skarvel::FieldSelector::height_agl(skarvel::CanonicalField::Temperature, 2);
  // A variable absent from the file is a success that appends nothing, so the caller has to look
  // at `out` to know whether a field arrived.
  EXPECT_TRUE(sk::push_direct(out, src, *grid, std::nullopt, "MISSING", "x", sel, std::nullopt));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(sk::push_direct(out, src, *grid, std::nullopt, "T2", "a", sel, std::nullopt));
  // A unit passed by the caller wins over the one found otherwise.
  ASSERT_TRUE(sk::push_direct(out, src, *grid, skarvel::GridProjection{skarvel::Geographic{}}, "T2", "b", sel, "degK"));
  ASSERT_TRUE(sk::push_direct(out, src, *grid, std::nullopt, "T", "c", sel, std::nullopt));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].second.units, "K");
  EXPECT_EQ(out[1].second.units, "degK");
  EXPECT_TRUE(out[1].second.projection.has_value());
  EXPECT_EQ(out[2].second.units, "K");  // the selector's native unit
  // The 7 by 5 grid needs 35 values. The length is checked before anything is appended, so the
  // list still has three fields afterwards.
  auto bad = sk::push_computed(out, *grid, std::nullopt, "d", sel, "K", std::vector<float>(3));
  EXPECT_EQ(bad.error().message(), "invalid field data length: expected 35, got 3");
  EXPECT_EQ(out.size(), 3u);
}

TEST(wrf_import_services, SevereSuiteThreadName) { EXPECT_EQ(sk::severe_suite_thread_name(12), "postproc-severe-12"); }
