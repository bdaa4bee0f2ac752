// Messages ecCodes writes at test time (tests/eccodes_cases.py), read as
// ecCodes reads them: every value bit for bit, and the coordinates of every
// point. Skipped where python3-eccodes is not installed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packel/grib1.hpp"
#include "packel/grib2.hpp"
#include "packel/unpack.hpp"
#include "test_support/files.hpp"
#include "test_util.hpp"

namespace packel {
namespace {

struct EcCase {
  std::string name;
  std::vector<std::string> fields;
};

// The cases of one group, written into `dir`; none when ecCodes (or
// Python) is absent.
std::optional<std::vector<EcCase>> eccodes_cases(const std::string& group, const test_support::TempDir& dir) {
  const std::string cmd = "/usr/bin/python3 " + test_support::source_path("libs/grib/tests/eccodes_cases.py").string() +
                          " " + group + " " + dir.path().string() + " 2>/dev/null";
  const auto run = test_support::run_command(cmd);
  if (run.status == 77 || run.status == 127) return std::nullopt;
  EXPECT_EQ(run.status, 0) << cmd;
  std::vector<EcCase> out;
  std::ifstream in(dir / "cases.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    EcCase c;
    std::getline(s, c.name, '\t');
    for (std::string f; std::getline(s, f, '\t');) c.fields.push_back(f);
    out.push_back(std::move(c));
  }
  return out;
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The values ecCodes read: the file of them, or `count` copies of one value
// given in hexadecimal after the case's `fixed` fields.
std::vector<double> eccodes_values(const test_support::TempDir& dir, const EcCase& c, std::size_t fixed) {
  if (c.fields.size() == fixed + 2) {
    return std::vector<double>(std::stoull(c.fields[fixed]), std::strtod(c.fields[fixed + 1].c_str(), nullptr));
  }
  return test_support::read_f64(dir / (c.name + ".values.f64"));
}

// How many of the values differ from ecCodes' in any bit (or in number).
std::size_t differing(const std::vector<double>& got, const std::vector<double>& want) {
  if (got.size() != want.size()) return std::max(got.size(), want.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) bad += same_bits(got[i], want[i]) ? 0 : 1;
  return bad;
}

// The largest distance in degrees between our points and ecCodes'
// "latitudes" and "longitudes" (infinite when the counts differ).
double farthest(const std::vector<double>& lat, const std::vector<double>& lon, const std::vector<double>& expected) {
  const std::size_t n = expected.size() / 2;
  if (lat.size() != n || lon.size() != n) return INFINITY;
  double worst = 0;
  for (std::size_t k = 0; k < n; ++k) {
    worst = std::max(worst, std::fabs(lat[k] - expected[k]));
    worst = std::max(worst, std::fabs(std::remainder(lon[k] - expected[n + k], 360.0)));
  }
  return worst;
}

std::vector<Grib1Message> grib1_of(const test_support::TempDir& dir, const EcCase& c) {
  const auto bytes = test_support::read_u8(dir / (c.name + ".grib"));
  testing::internal::CaptureStderr();
  auto m = parse_grib1_message(bytes, bytes.size());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m && m->size() == 1) << (m ? "" : m.error().message());
  return m ? *m : std::vector<Grib1Message>{};
}

std::vector<Grib2Message> grib2_of(const test_support::TempDir& dir, const EcCase& c) {
  auto m = parse_grib2_messages(test_support::read_u8(dir / (c.name + ".grib")));
  EXPECT_TRUE(m && m->size() == 1) << (m ? "" : m.error().message());
  return m ? *m : std::vector<Grib2Message>{};
}

// ecCodes places the longitudes of a reduced row and the Gaussian latitudes
// by its own arithmetic: the points agree to well within this.
constexpr double kPlacement = 1e-9;

// ecCodes' quasi-regular samples (GRIB1 reduced Gaussian N32 to N640,
// gg_sfc, reduced_ll_sfc; GRIB2 reduced_ll_sfc and reduced Gaussian, also
// with a pl list of 1-octet entries), constant as shipped and packed: as
// many values as the pl list's points, each as ecCodes gives it, and the
// points where ecCodes places them.
TEST(EcCodesWritten, ReducedGrids) {
  test_support::TempDir dir("tessor-eccodes");
  const auto cases = eccodes_cases("reduced", dir);
  if (!cases) GTEST_SKIP() << "python3-eccodes is not installed";
  ASSERT_EQ(cases->size(), 41u);
  for (const auto& c : *cases) {
    SCOPED_TRACE(c.name);
    const auto want = eccodes_values(dir, c, 2);
    const bool coords = c.fields[1] == "1";
    if (c.fields[0] == "1") {
      const auto m = grib1_of(dir, c);
      if (m.empty()) continue;
      EXPECT_EQ(grib1_point_count(m.front()), want.size());
      const auto values = unpack_grib1_values(m.front());
      ASSERT_TRUE(values) << values.error().message();
      EXPECT_EQ(differing(*values, want), 0u);
      if (!coords) continue;
      const auto points = grib1_grid_coordinates(m.front());
      ASSERT_TRUE(points) << points.error().message();
      std::vector<double> lat, lon;
      for (const auto& [la, lo] : *points) {
        lat.push_back(la);
        lon.push_back(lo);
      }
      EXPECT_LT(farthest(lat, lon, test_support::read_f64(dir / (c.name + ".coords.f64"))), kPlacement);
    } else {
      const auto m = grib2_of(dir, c);
      if (m.empty()) continue;
      EXPECT_TRUE(m.front().grid.is_reduced);
      const auto values = unpack_grib2_values(m.front());
      ASSERT_TRUE(values) << values.error().message();
      EXPECT_EQ(differing(*values, want), 0u);
      if (!coords) continue;
      const auto points = grib2_grid_coordinates(m.front().grid);
      ASSERT_TRUE(points) << points.error().message();
      EXPECT_LT(farthest(points->latitudes, points->longitudes, test_support::read_f64(dir / (c.name + ".coords.f64"))),
                kPlacement);
    }
  }
}

// GRIB1 constant and packed fields: on the grids the decoder reads, as many
// values as ecCodes gives; on a rotated or Mercator grid, whose point count
// the decoder does not know, a refusal rather than an empty field.
TEST(EcCodesWritten, Grib1FieldsByGrid) {
  test_support::TempDir dir("tessor-eccodes");
  const auto cases = eccodes_cases("constant", dir);
  if (!cases) GTEST_SKIP() << "python3-eccodes is not installed";
  ASSERT_EQ(cases->size(), 11u);
  for (const auto& c : *cases) {
    SCOPED_TRACE(c.name);
    const auto m = grib1_of(dir, c);
    if (m.empty()) continue;
    const auto values = unpack_grib1_values(m.front());
    const std::string& grid = c.fields[1];
    if (grid == "rotated" || grid == "mercator") {
      const unsigned type = m.front().gds->data_representation_type;
      EXPECT_EQ(type, grid == "mercator" ? 1u : (c.name.starts_with("rotated_gg") ? 14u : 10u));
      ASSERT_FALSE(values) << values->size() << " values";
      EXPECT_EQ(values.error().message(), "Unpack error: GRIB1 grid description type " + std::to_string(type) +
                                              " is not one this decoder reads; the message's point count cannot be "
                                              "known");
      continue;
    }
    ASSERT_TRUE(values) << values.error().message();
    EXPECT_EQ(differing(*values, eccodes_values(dir, c, 2)), 0u);
  }
}

// GRIB1 second-order packing, which the value decoder refuses: the grid's
// coordinates come from its grid description alone, where ecCodes places
// them.
TEST(EcCodesWritten, Grib1CoordinatesOfSecondOrderFields) {
  test_support::TempDir dir("tessor-eccodes");
  const auto cases = eccodes_cases("second", dir);
  if (!cases) GTEST_SKIP() << "python3-eccodes is not installed";
  ASSERT_EQ(cases->size(), 3u);
  for (const auto& c : *cases) {
    SCOPED_TRACE(c.name);
    const auto m = grib1_of(dir, c);
    if (m.empty()) continue;
    const auto values = unpack_grib1_values(m.front());
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().message(), "Unpack error: Complex/second-order packing not supported");
    const auto points = grib1_grid_coordinates(m.front());
    ASSERT_TRUE(points) << points.error().message();
    std::vector<double> lat, lon;
    for (const auto& [la, lo] : *points) {
      lat.push_back(la);
      lon.push_back(lo);
    }
    EXPECT_LT(farthest(lat, lon, test_support::read_f64(dir / (c.name + ".coords.f64"))), kPlacement);
    if (c.name.starts_with("regular_ll")) {
      const auto axes = grib1_grid_axes(m.front());
      ASSERT_TRUE(axes) << axes.error().message();
      EXPECT_EQ(axes->latitudes.size() * axes->longitudes.size(), points->size());
    }
  }
}

// Template 5.42 for every options mask ecCodes writes (signed samples, the
// 3-byte form of 17- to 24-bit samples and the MSB bit in every
// combination) at widths from 2 to 32 bits: every value as ecCodes gives it.
TEST(EcCodesWritten, CcsdsEveryOptionsMask) {
  test_support::TempDir dir("tessor-eccodes");
  const auto cases = eccodes_cases("ccsds", dir);
  if (!cases) GTEST_SKIP() << "python3-eccodes is not installed";
  EXPECT_GT(cases->size(), 3000u);
  std::size_t wrong_cases = 0;
  for (const auto& c : *cases) {
    const auto m = grib2_of(dir, c);
    if (m.empty()) continue;
    ASSERT_EQ(m.front().data_representation.drt, 42) << c.name;
    ASSERT_EQ(m.front().data_representation.ccsds_flags, std::stoul(c.fields[1])) << c.name;
    const auto values = unpack_grib2_values(m.front());
    ASSERT_TRUE(values) << c.name << ": " << values.error().message();
    const std::size_t bad = differing(*values, eccodes_values(dir, c, 2));
    if (bad != 0 && ++wrong_cases <= 10) ADD_FAILURE() << c.name << ": " << bad << " values differ from ecCodes";
  }
  EXPECT_EQ(wrong_cases, 0u);
}

// Template 5.50 as ecCodes writes it from its spherical-harmonics samples:
// the (0,0) coefficient in Section 5, the other N5 - 1 packed in Section 7.
TEST(EcCodesWritten, SpectralSimplePacking) {
  test_support::TempDir dir("tessor-eccodes");
  const auto cases = eccodes_cases("spectral", dir);
  if (!cases) GTEST_SKIP() << "python3-eccodes is not installed";
  ASSERT_EQ(cases->size(), 12u);
  for (const auto& c : *cases) {
    SCOPED_TRACE(c.name);
    const auto m = grib2_of(dir, c);
    if (m.empty()) continue;
    ASSERT_EQ(m.front().data_representation.drt, 50);
    ASSERT_EQ(m.front().data_representation.number_of_values, 4160u);
    const auto values = unpack_grib2_values(m.front());
    ASSERT_TRUE(values) << values.error().message();
    EXPECT_EQ(differing(*values, eccodes_values(dir, c, 1)), 0u);
  }
}

}  // namespace
}  // namespace packel
