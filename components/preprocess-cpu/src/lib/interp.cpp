// Indexed and regular horizontal interpolation of single-precision planes.
#include <bit>
#include <cmath>

#include "kernel_support.hpp"
#include "preprocess_cpu/fan_out.hpp"
#include "preprocess_cpu/kernels.hpp"
#include "preprocess_cpu/status.hpp"

namespace nimbra_preprocess {
namespace {

constexpr float kZeroSubstitute = std::bit_cast<float>(0x1E3CE508u);  // 1e-20
constexpr float kMinNormal = std::bit_cast<float>(0x00800000u);       // 2^-126
// How many planes ahead the per-point loops prefetch their source cells.
constexpr std::size_t kPrefetchPlanes = 4;

[[gnu::always_inline]] inline bool nonzero_product(float b, float c, ProductTest test) {
  const float prod = b * c;
  if (test == ProductTest::Strict) {
    return std::isnormal(b) && std::isnormal(c) && std::fabs(prod) >= kMinNormal;
  }
  return std::fabs(prod) >= kMinNormal;
}

[[gnu::always_inline]] inline float blend(float x, float a, float b, float c, float d, bool bc_nonzero) {
  const float start = x == 1.0f ? c : (x == 0.0f ? b : 0.0f);
  if (!bc_nonzero) return start;
  const float A = ((0.5f * (a + c) - b) * x + 0.5f * (c - a)) * x + b;
  const float y = 1.0f - x;
  const float D = ((0.5f * (b + d) - c) * y + 0.5f * (b - d)) * y + c;
  const bool a_zero = a == 0.0f;
  const bool d_zero = d == 0.0f;
  if (a_zero && d_zero) return (1.0f - x) * b + x * c;
  if (a_zero) return D;
  if (d_zero) return A;
  return (1.0f - x) * A + x * D;
}

// The clamped rows and columns of a sixteen-point stencil.
struct Stencil {
  std::size_t rows[4];
  std::size_t cols[4];
};

inline Stencil stencil(std::size_t n_slow, std::size_t n_fast, std::int64_t R, std::int64_t C) {
  Stencil s;
  for (int j = 0; j < 4; ++j) {
    s.rows[j] = detail::clamp_index(R - 1 + j, n_slow) * n_fast;
    s.cols[j] = detail::clamp_index(C - 1 + j, n_fast);
  }
  return s;
}

// Asks the memory system for a cache line that will be read shortly, so the
// random accesses of successive planes overlap. (GCC may drop
// __builtin_prefetch from these loops; the asm form is always kept.)
inline void prefetch(const float* p) { asm volatile("prefetcht0 %0" : : "m"(*p)); }

inline void prefetch_stencil(const float* plane, const Stencil& s) {
  for (int i = 0; i < 4; ++i) {
    prefetch(plane + s.rows[i] + s.cols[0]);
    prefetch(plane + s.rows[i] + s.cols[3]);
  }
}

// Sixteen-point sample of one plane on a stencil.
float sixteen_point(const float* plane, const Stencil& s, float fx, float fy, ProductTest test) {
  float h[4];
  for (int i = 0; i < 4; ++i) {
    const float* row = plane + s.rows[i];
    float v[4];
    for (int j = 0; j < 4; ++j) {
      v[j] = row[s.cols[j]];
      if (v[j] == 0.0f) v[j] = kZeroSubstitute;
    }
    h[i] = blend(fy, v[0], v[1], v[2], v[3], nonzero_product(v[1], v[2], test));
  }
  const float r = blend(fx, h[0], h[1], h[2], h[3], nonzero_product(h[1], h[2], test));
  return r == kZeroSubstitute ? 0.0f : r;
}

// Sixteen-point sample of one plane around base row R and base column C.
// Weighted bilinear blend of the cell (r, c) with fractions v (rows) and w
// (columns).
inline float bilinear(const float* plane, std::size_t n_fast, std::size_t r, std::size_t c, float v, float w) {
  const float* p0 = plane + r * n_fast;
  const float* p1 = p0 + n_fast;
  const float row0 = w * p0[c + 1] + (1.0f - w) * p0[c];
  const float row1 = (1.0f - w) * p1[c] + w * p1[c + 1];
  return v * row1 + (1.0f - v) * row0;
}

// Nearest integer with ties to the even one.
inline std::size_t round_half_even(float pos) {
  const float f = std::floor(pos);
  const float frac = pos - f;
  float r = f;
  if (frac > 0.5f) {
    r = f + 1.0f;
  } else if (frac == 0.5f) {
    r = std::fmod(f, 2.0f) == 0.0f ? f : f + 1.0f;
  }
  return static_cast<std::size_t>(r);
}

inline bool position_valid(float pos, float last) { return std::isfinite(pos) && !(pos < 0.0f) && !(pos > last); }

}  // namespace

bool counts_as_nonzero(float b, float c, ProductTest test) noexcept { return nonzero_product(b, c, test); }

float blend_four_point(float x, float a, float b, float c, float d, bool bc_nonzero) noexcept {
  return blend(x, a, b, c, d, bc_nonzero);
}

std::int32_t indexed_interp_f32(const float* src, const std::int32_t* row_index, const std::int32_t* col_index,
                                const float* row_weight, const float* col_weight, float* out,
                                std::size_t n_planes, std::size_t n_slow, std::size_t n_fast,
                                std::size_t n_points, std::int32_t mode, std::size_t n_threads) {
  if (!src || !row_index || !col_index || !row_weight || !col_weight || !out) return status::kNullPointer;
  if ((mode != 1 && mode != 2) || n_planes == 0 || n_slow < 2 || n_fast < 2 || n_points == 0 || n_threads == 0)
    return status::kInvalidArgument;
  if (!detail::mul3(n_planes, n_slow, n_fast) || !detail::mul(n_planes, n_points)) return status::kInvalidArgument;
  if (mode == 1) {
    for (std::size_t i = 0; i < n_points; ++i) {
      const std::int32_t r = row_index[i];
      const std::int32_t c = col_index[i];
      if (r < 0 || c < 0) return status::kInvalidArgument;
      if (static_cast<std::uint64_t>(r) + 1 >= n_slow || static_cast<std::uint64_t>(c) + 1 >= n_fast)
        return status::kInvalidArgument;
    }
  }
  const std::size_t plane_size = n_slow * n_fast;
  fan_out_rows(n_points, n_threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = 0; k < n_planes; ++k) {
      const float* plane = src + k * plane_size;
      float* dst = out + k * n_points;
      if (mode == 1) {
        for (std::size_t i = begin; i < end; ++i) {
          dst[i] = bilinear(plane, n_fast, static_cast<std::size_t>(row_index[i]),
                            static_cast<std::size_t>(col_index[i]), row_weight[i], col_weight[i]);
        }
      } else {
        for (std::size_t i = begin; i < end; ++i) {
          const Stencil st = stencil(n_slow, n_fast, row_index[i], col_index[i]);
          dst[i] = sixteen_point(plane, st, row_weight[i], col_weight[i], ProductTest::Product);
        }
      }
    }
  });
  return status::kOk;
}

std::int32_t regular_interp_f32(const float* src, const float* row_pos, const float* col_pos, float* out,
                                std::size_t n_planes, std::size_t n_slow, std::size_t n_fast,
                                std::size_t n_points, std::uint32_t method, std::size_t n_threads) {
  if (!src || !row_pos || !col_pos || !out) return status::kNullPointer;
  if (method > 2 || n_planes == 0 || n_slow < 2 || n_fast < 2 || n_points == 0 || n_threads == 0)
    return status::kInvalidArgument;
  const auto total_out = detail::mul(n_planes, n_points);
  if (!detail::mul3(n_planes, n_slow, n_fast) || !total_out) return status::kInvalidArgument;
  const std::size_t plane_size = n_slow * n_fast;
  const float last_row = static_cast<float>(n_slow - 1);
  const float last_col = static_cast<float>(n_fast - 1);
  StatusWord word;
  fan_out_rows(n_points, n_threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (word.load() != 0) return;
      const float rp = row_pos[i];
      const float cp = col_pos[i];
      for (std::size_t k = 0; k < n_planes; ++k) {
        if (!position_valid(rp, last_row) || !position_valid(cp, last_col)) {
          word.fail(status::kInvalidValue);
          return;
        }
        const float* plane = src + k * plane_size;
        float v;
        switch (method) {
          case 0: {
            const std::size_t r = std::min(round_half_even(rp), n_slow - 1);
            const std::size_t c = std::min(round_half_even(cp), n_fast - 1);
            v = plane[r * n_fast + c];
            break;
          }
          case 1: {
            const std::size_t r = std::min(static_cast<std::size_t>(std::floor(rp)), n_slow - 2);
            const std::size_t c = std::min(static_cast<std::size_t>(std::floor(cp)), n_fast - 2);
            if (k + kPrefetchPlanes < n_planes) {
              const float* ahead = plane + kPrefetchPlanes * plane_size + r * n_fast + c;
              prefetch(ahead);
              prefetch(ahead + n_fast);
            }
            v = bilinear(plane, n_fast, r, c, rp - static_cast<float>(r), cp - static_cast<float>(c));
            break;
          }
          default: {
            const float fr = std::floor(rp);
            const float fc = std::floor(cp);
            const Stencil st = stencil(n_slow, n_fast, detail::floor_to_int(fr), detail::floor_to_int(fc));
            if (k + kPrefetchPlanes < n_planes) prefetch_stencil(plane + kPrefetchPlanes * plane_size, st);
            v = sixteen_point(plane, st, rp - fr, cp - fc, ProductTest::Strict);
            break;
          }
        }
        out[k * n_points + i] = v;
      }
    }
  });
  if (const std::int32_t s = word.load(); s != 0) return s;
  if (!detail::all_finite(out, *total_out, n_threads)) return status::kInvalidValue;
  return status::kOk;
}

namespace detail {

bool all_finite(const float* values, std::size_t n, std::size_t n_threads) {
  std::atomic<bool> ok{true};
  fan_out_rows(n, n_threads, [&](std::size_t begin, std::size_t end) {
    constexpr std::size_t kChunk = 1 << 16;
    for (std::size_t b = begin; b < end; b += kChunk) {
      if (!ok.load(std::memory_order_relaxed)) return;
      const std::size_t e = std::min(end, b + kChunk);
      bool chunk_ok = true;
      for (std::size_t i = b; i < e; ++i) chunk_ok &= std::isfinite(values[i]);
      if (!chunk_ok) {
        ok.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return ok.load();
}

}  // namespace detail
}  // namespace nimbra_preprocess
