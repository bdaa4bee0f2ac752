#include "morvent/grid.hpp"

#include "base/checked.hpp"

namespace morvent {
namespace {

// Output size, or 0 when the sizes overflow or the input is shorter than the
// sizes describe: such arguments never come from a well-formed file, and an
// empty result is safer than reading outside the input.
std::size_t checked_len(std::span<const double> in, std::size_t a, std::size_t b, std::size_t c, std::size_t out_a,
                        std::size_t out_b, std::size_t out_c) {
  const std::size_t dims_in[] = {a, b, c};
  const std::size_t dims_out[] = {out_a, out_b, out_c};
  auto n_in = base::checked_product<std::size_t>(dims_in);
  auto n_out = base::checked_product<std::size_t>(dims_out);
  if (!n_in || !n_out || *n_in > in.size()) return 0;
  return *n_out;
}

}  // namespace

std::vector<double> destagger_west_east(std::span<const double> in, std::size_t nz, std::size_t ny,
                                        std::size_t nx_stag) {
  if (nx_stag == 0) return {};
  const std::size_t nx = nx_stag - 1;
  std::vector<double> out(checked_len(in, nz, ny, nx_stag, nz, ny, nx));
  if (out.empty()) return out;
  std::size_t o = 0;
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t j = 0; j < ny; ++j) {
      const double* row = in.data() + (k * ny + j) * nx_stag;
      for (std::size_t i = 0; i < nx; ++i) out[o++] = (row[i] + row[i + 1]) * 0.5;
    }
  }
  return out;
}

std::vector<double> destagger_south_north(std::span<const double> in, std::size_t nz, std::size_t ny_stag,
                                          std::size_t nx) {
  if (ny_stag == 0) return {};
  const std::size_t ny = ny_stag - 1;
  std::vector<double> out(checked_len(in, nz, ny_stag, nx, nz, ny, nx));
  if (out.empty()) return out;
  std::size_t o = 0;
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t j = 0; j < ny; ++j) {
      const double* a = in.data() + (k * ny_stag + j) * nx;
      const double* b = a + nx;
      for (std::size_t i = 0; i < nx; ++i) out[o++] = (a[i] + b[i]) * 0.5;
    }
  }
  return out;
}

std::vector<double> destagger_vertical(std::span<const double> in, std::size_t nz_stag, std::size_t ny,
                                       std::size_t nx) {
  if (nz_stag == 0) return {};
  const std::size_t nz = nz_stag - 1;
  std::vector<double> out(checked_len(in, nz_stag, ny, nx, nz, ny, nx));
  if (out.empty()) return out;
  const std::size_t plane = ny * nx;
  std::size_t o = 0;
  for (std::size_t k = 0; k < nz; ++k) {
    const double* a = in.data() + k * plane;
    const double* b = a + plane;
    for (std::size_t p = 0; p < plane; ++p) out[o++] = (a[p] + b[p]) * 0.5;
  }
  return out;
}

}  // namespace morvent
