// Times the inverse LAEA projection of OPERA grids on every cell centre of
// the published 3800 x 4400 grid, one thread. Prints the seconds taken and
// a checksum of the coordinates (so the loop is not optimised away).
#include <chrono>
#include <cstdio>

#include "sk_obs/opera/laea.hpp"

int main() {
  namespace op = sk_obs::opera;
  const auto p = op::laea_from_origin(55.0 * op::kDegToRad, 10.0 * op::kDegToRad, 1950000.0, -2100000.0);
  const auto t0 = std::chrono::steady_clock::now();
  double sum = 0;
  for (int j = 0; j < 4400; ++j) {
    for (int i = 0; i < 3800; ++i) {
      const auto c = op::laea_inverse(p, (i + 0.5) * 1000.0, -(j + 0.5) * 1000.0);
      sum += c.lat + c.lon;
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.6f %.6f\n", s, sum);
  return 0;
}
