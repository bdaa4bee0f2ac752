// Sequence interpolation over one source plane: the methods of a sequence
// are tried in turn and the first number wins.
#pragma once

#include <cstdint>
#include <vector>

#include "landbase/error.hpp"

namespace landbase {

enum class InterpMethod : std::uint8_t {
  Bilinear = 0,
  Average4 = 1,
  Average16 = 2,
  SixteenPoint = 3,
  NearestSearch = 4
};

struct InterpPlane {
  const double* values = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  double x0 = 0;
  double y0 = 0;
};

double interp_method(InterpMethod m, const InterpPlane& p, double u, double v);
Result<std::vector<double>> interp_seq(const std::vector<InterpMethod>& seq, const InterpPlane& plane,
                                       const std::vector<double>& xi, const std::vector<double>& yi);

}  // namespace landbase
