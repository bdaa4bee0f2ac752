// Log-pressure interpolation of random columns against numpy's interp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "../support/publish_helpers.hpp"
#include "sk_reruraro/process/wrf_volumes.hpp"

namespace lnp_test {

// Writes the elements' bytes with no header, so the reader must already know type and count. T has
// to be trivially copyable.
template <class T>
void write_raw(const std::filesystem::path& p, const std::vector<T>& v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

}  // namespace lnp_test

TEST(wrf_volumes, LogPressureInterpolationMatchesNumpy) {
  if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with numpy is not available";
  // Monotone columns in either vertical order: random spacings from a
  // random surface pressure up to a random top, some values NaN.
  constexpr std::size_t nz = 30, cells = 4000;
  // The fixed seed repeats the same columns from run to run, so a failure can be reproduced.
  std::mt19937_64 rng(20240501);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> p(nz * cells), f(nz * cells);
  for (std::size_t c = 0; c < cells; ++c) {
    // Bottom lies in 900 to 1060 hPa and top in 60 to 460, so a column spans at least 440 hPa.
    const double bottom = 900.0 + 160.0 * unit(rng);
    const double top = 60.0 + 400.0 * unit(rng);
    std::vector<double> steps(nz - 1);
    double sum = 0.0;
    // Steps of at least 0.2 keep the pressure strictly monotone. Dividing by their sum makes the
    // last level land on top, up to rounding.
    for (auto& s : steps) sum += (s = 0.2 + unit(rng));
    std::vector<double> col(nz);
    col[0] = bottom;
    for (std::size_t k = 1; k < nz; ++k) col[k] = col[k - 1] - (bottom - top) * steps[k - 1] / sum;
    // Columns 2, 5, 8 and so on are stored top first; the others start at the ground.
    const bool upward = c % 3 != 2;
    double value = 300.0 * unit(rng) - 100.0;
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t at = upward ? k : nz - 1 - k;
      p[at * cells + c] = col[k];
      // The walk drifts by -5 to 3 per level and goes on beneath a NaN, which replaces the stored
      // sample but not the running value.
      value += 8.0 * unit(rng) - 5.0;
      f[at * cells + c] = unit(rng) < 0.05 ? NAN : value;
    }
  }
  const auto levels = sk_reruraro::standard_levels();
  auto planes = sk_reruraro::interpolate_field_at_levels(p, f, nz, cells, levels);
  ASSERT_TRUE(planes) << planes.error();
  ASSERT_EQ(planes->size(), levels.size());
  std::vector<float> out;
  for (const auto& [hpa, plane] : *planes) out.insert(out.end(), plane.begin(), plane.end());

  // The volume path gives the same planes bit for bit.
  auto volumes = sk_reruraro::try_interpolate_iso_volumes(p, f, f, f, f, f, nz, cells, {});
  ASSERT_TRUE(volumes) << volumes.error();
  const auto& temperature = volumes->volumes[0].levels;
  ASSERT_EQ(temperature.size(), planes->size());
  // Planes are paired by pressure, so the two results need not list their levels in the same
  // order.
  for (const auto& [hpa, plane] : temperature)
    for (const auto& [chpa, cplane] : *planes)
      if (hpa == chpa) {
        // Comparing bytes lets NaN cells match, which a float comparison would refuse, and tells
        // -0 from 0.
        EXPECT_EQ(std::memcmp(plane.data(), cplane.data(), plane.size() * sizeof(float)), 0) << hpa;
      }

  publish_test::ScratchDir dir;
  lnp_test::write_raw(dir.path() / "p.f64", p);
  lnp_test::write_raw(dir.path() / "f.f64", f);
  lnp_test::write_raw(dir.path() / "out.f32", out);
  // The levels are widened to double so that their file has the same element type as p and f.
  std::vector<double> lv(levels.begin(), levels.end());
  lnp_test::write_raw(dir.path() / "levels.f64", lv);
  // The raw files carry no shape, so the level and cell counts travel on the command line. The
  // script's exit status is the verdict.
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR +
                          "/components/sk-reruraro/tests/process/lnp_oracle.py '" + dir.path().string() + "' " +
                          std::to_string(nz) + " " + std::to_string(cells);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
