// Indexed and regular horizontal interpolation of single-precision planes.
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "kernel_support.hpp"
#include "preprocess_cpu/fan_out.hpp"
#include "preprocess_cpu/kernels.hpp"
#include "preprocess_cpu/status.hpp"

namespace nimbra_preprocess {
namespace {

// Stands in for source values equal to zero in sixteen_point(), which turns a result that is still
// exactly this value back into 0.
constexpr float kZeroSubstitute = std::bit_cast<float>(0x1E3CE508u);  // 1e-20
constexpr float kMinNormal = std::bit_cast<float>(0x00800000u);       // 2^-126

// Decides whether the two inner points of a blend count as nonzero. The product must reach the
// smallest normal float, so two substituted zeros fail: 1e-20 * 1e-20 is about 1e-40. Strict also
// demands that both factors be normal, which excludes infinities, whereas an infinite product
// passes the plain test.
[[gnu::always_inline]] inline bool nonzero_product(float b, float c, ProductTest test) {
  const float prod = b * c;
  if (test == ProductTest::Strict) {
    return std::isnormal(b) && std::isnormal(c) && std::fabs(prod) >= kMinNormal;
  }
  return std::fabs(prod) >= kMinNormal;
}

}  // namespace

// Interpolates between b and c at fraction x by mixing two parabolas, A through a, b, c and D
// through b, c, d. With 1, 2, 4, 8 and x = 0.5, A is 2.875, D is 2.75 and the result 2.8125.
float blend_four_point(float x, float a, float b, float c, float d, bool bc_nonzero) noexcept {
  // Result when b and c do not count as nonzero: the exact end value at x = 0 or 1, and 0 anywhere
  // between.
  const float start = x == 1.0f ? c : (x == 0.0f ? b : 0.0f);
  if (!bc_nonzero) return start;
  const float A = ((0.5f * (a + c) - b) * x + 0.5f * (c - a)) * x + b;
  const float y = 1.0f - x;
  const float D = ((0.5f * (b + d) - c) * y + 0.5f * (b - d)) * y + c;
  const bool a_zero = a == 0.0f;
  const bool d_zero = d == 0.0f;
  // An outer value of exactly 0 is treated as absent. With both absent the blend is linear; with
  // one absent the parabola that does not use it is taken alone.
  if (a_zero && d_zero) return (1.0f - x) * b + x * c;
  if (a_zero) return D;
  if (d_zero) return A;
  return (1.0f - x) * A + x * D;
}

namespace {

// The clamped rows and columns of a sixteen-point stencil.
struct Stencil {
  std::size_t rows[4];
  std::size_t cols[4];
};

// R and C name the second row and column of the four, so the stencil runs from one before to two
// after. At an edge the clamped index repeats: R = 0 gives rows 0, 0, 1, 2 when the plane has at
// least three.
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

// Touches the first and last column of each row. Four neighbouring floats span at most two cache
// lines, so these two requests cover a row.
inline void prefetch_stencil(const float* plane, const Stencil& s) {
  for (int i = 0; i < 4; ++i) {
    prefetch(plane + s.rows[i] + s.cols[0]);
    prefetch(plane + s.rows[i] + s.cols[3]);
  }
}

// Four lanes of single-precision floats; lane i holds stencil row i.
using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

inline f32x4 splat(float v) { return f32x4{v, v, v, v}; }

inline f32x4 abs4(f32x4 v) {
  const i32x4 bits = reinterpret_cast<i32x4>(v) & 0x7FFFFFFF;
  return reinterpret_cast<f32x4>(bits);
}

// Expects each mask lane to be all ones or all zeros, which is what vector comparisons produce.
inline f32x4 select(i32x4 mask, f32x4 yes, f32x4 no) {
  return reinterpret_cast<f32x4>((reinterpret_cast<i32x4>(yes) & mask) | (reinterpret_cast<i32x4>(no) & ~mask));
}

// blend_four_point() on four rows at once: the same operations in the same order in
// every lane, the branches turned into lane selections.
inline f32x4 blend4(float x, f32x4 a, f32x4 b, f32x4 c, f32x4 d, i32x4 bc_nonzero) {
  const f32x4 start = x == 1.0f ? c : (x == 0.0f ? b : splat(0.0f));
  const f32x4 X = splat(x);
  const f32x4 half = splat(0.5f);
  const f32x4 A = ((half * (a + c) - b) * X + half * (c - a)) * X + b;
  const f32x4 Y = splat(1.0f - x);
  const f32x4 D = ((half * (b + d) - c) * Y + half * (b - d)) * Y + c;
  const f32x4 OneMinusX = splat(1.0f - x);
  const f32x4 lin = OneMinusX * b + X * c;
  const f32x4 mix = OneMinusX * A + X * D;
  const i32x4 a_zero = a == splat(0.0f);
  const i32x4 d_zero = d == splat(0.0f);
  // Later selections override earlier ones. The case of both outer values being zero must
  // therefore follow the single cases, and the bc_nonzero choice must come last.
  f32x4 r = select(d_zero, A, mix);
  r = select(a_zero, D, r);
  r = select(a_zero & d_zero, lin, r);
  return select(bc_nonzero, r, start);
}

// Lane version of nonzero_product(). The bounds on both magnitudes replace isnormal(): subnormals
// fall below the lower one, infinities above the upper one, and NaN fails every comparison.
inline i32x4 nonzero_product4(f32x4 b, f32x4 c, ProductTest test) {
  const f32x4 min_normal = splat(kMinNormal);
  const i32x4 product_ok = abs4(b * c) >= min_normal;
  if (test == ProductTest::Product) return product_ok;
  const f32x4 max_finite = splat(std::numeric_limits<float>::max());
  const f32x4 ab = abs4(b);
  const f32x4 ac = abs4(c);
  return product_ok & (ab >= min_normal) & (ab <= max_finite) & (ac >= min_normal) & (ac <= max_finite);
}

// Sixteen-point sample of one plane on a stencil; everything it calls is
// inlined into it, the column blend included.
[[gnu::flatten]] float sixteen_point(const float* plane, const Stencil& s, float fx, float fy, ProductTest test) {
  const float* r0 = plane + s.rows[0];
  const float* r1 = plane + s.rows[1];
  const float* r2 = plane + s.rows[2];
  const float* r3 = plane + s.rows[3];
  f32x4 col[4];
  for (int j = 0; j < 4; ++j) {
    const std::size_t c = s.cols[j];
    const f32x4 v{r0[c], r1[c], r2[c], r3[c]};
    // After this no column value is exactly 0, so the absent-value branches do not trigger in the
    // column blend. They can still trigger in the row blend, where an outer row that came out as 0
    // is dropped.
    col[j] = select(v == splat(0.0f), splat(kZeroSubstitute), v);
  }
  const f32x4 h = blend4(fy, col[0], col[1], col[2], col[3], nonzero_product4(col[1], col[2], test));
  const float r = blend_four_point(fx, h[0], h[1], h[2], h[3], nonzero_product(h[1], h[2], test));
  return r == kZeroSubstitute ? 0.0f : r;
}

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

// Both ends are allowed, so a position exactly on the last row or column is valid.
inline bool position_valid(float pos, float last) { return std::isfinite(pos) && !(pos < 0.0f) && !(pos > last); }

struct BilinearCell {
  std::size_t at;  // offset of the cell's lower-left value within a plane
  float fx;
  float fy;
};

struct StencilCell {
  Stencil st;
  float fx;
  float fy;
};

// Same arithmetic as bilinear(), but starting from a pointer to the cell's first value, because
// the offset was computed once for all planes.
inline float bilinear_at(const float* p0, std::size_t n_fast, float v, float w) {
  const float* p1 = p0 + n_fast;
  const float row0 = w * p0[1] + (1.0f - w) * p0[0];
  const float row1 = (1.0f - w) * p1[0] + w * p1[1];
  return v * row1 + (1.0f - v) * row0;
}

// The per-point loop of the regular kernel. Points are taken in ascending
// order in blocks: the block's positions are checked and its cells located
// once (the checks give the same answer for every plane of a point), then
// every plane is sampled for the block's points. A block stops before its
// first invalid point, so on failure exactly the points before it hold all
// their planes, as with a point-by-point sweep; the shared status word is
// read before each block. Working one plane at a time keeps a plane's pages
// and cache lines hot across neighbouring points.
struct PointLoop {
  const float* src;
  const float* row_pos;
  const float* col_pos;
  float* out;
  std::size_t n_planes;
  std::size_t n_points;
  std::size_t plane_size;
  float last_row;
  float last_col;
  // Shared by the workers of one call: a failure recorded by one makes the others stop at their
  // next block.
  StatusWord* word;

  static constexpr std::size_t kBlock = 2048;
  static constexpr std::size_t kPrefetchPoints = 16;

  [[nodiscard]] bool valid(std::size_t i) const {
    return position_valid(row_pos[i], last_row) && position_valid(col_pos[i], last_col);
  }

  // locate turns a position into a cell, ahead prefetches that cell and sample reads it. The cell
  // type is whatever locate returns, from a plain offset to a full stencil.
  template <class Locate, class Prefetch, class Sample>
  void run(std::size_t begin, std::size_t end, Locate locate, Prefetch ahead, Sample sample) const {
    using Cell = decltype(locate(0.0f, 0.0f));
    // One buffer per worker, reused for each block and no larger than the worker's range.
    std::vector<Cell> cells(std::min(kBlock, end - begin));
    for (std::size_t b = begin; b < end; b += kBlock) {
      if (word->load() != 0) return;
      const std::size_t e = std::min(end, b + kBlock);
      std::size_t m = b;
      for (; m < e && valid(m); ++m) cells[m - b] = locate(row_pos[m], col_pos[m]);
      const std::size_t n = m - b;
      for (std::size_t k = 0; k < n_planes; ++k) {
        const float* plane = src + k * plane_size;
        float* dst = out + k * n_points + b;
        for (std::size_t i = 0; i < n; ++i) {
          // Prefetching looks sixteen points ahead and stops at the end of the located cells,
          // since entries past n are not filled for this block.
          if (i + kPrefetchPoints < n) ahead(plane, cells[i + kPrefetchPoints]);
          dst[i] = sample(plane, cells[i]);
        }
      }
      // m stops short of e only at an invalid position. The status is set after the points before
      // it have been sampled.
      if (m < e) {
        word->fail(status::kInvalidValue);
        return;
      }
    }
  }
};

}  // namespace

bool counts_as_nonzero(float b, float c, ProductTest test) noexcept { return nonzero_product(b, c, test); }

std::int32_t indexed_interp_f32(const float* src, const std::int32_t* row_index, const std::int32_t* col_index,
                                const float* row_weight, const float* col_weight, float* out, std::size_t n_planes,
                                std::size_t n_slow, std::size_t n_fast, std::size_t n_points, std::int32_t mode,
                                std::size_t n_threads) {
  if (!src || !row_index || !col_index || !row_weight || !col_weight || !out) return status::kNullPointer;
  if ((mode != 1 && mode != 2) || n_planes == 0 || n_slow < 2 || n_fast < 2 || n_points == 0 || n_threads == 0)
    return status::kInvalidArgument;
  // Rejects sizes whose products overflow, before they are used as offsets into src and out.
  if (!detail::mul3(n_planes, n_slow, n_fast) || !detail::mul(n_planes, n_points)) return status::kInvalidArgument;
  // Mode 1 reads the neighbour at index + 1 directly, so every index is checked before any output
  // is written. Mode 2 needs no such check because its stencil clamps the indices.
  if (mode == 1) {
    for (std::size_t i = 0; i < n_points; ++i) {
      const std::int32_t r = row_index[i];
      const std::int32_t c = col_index[i];
      if (r < 0 || c < 0) return status::kInvalidArgument;
      // Widening before the addition avoids signed overflow at the largest int32_t. With n_slow =
      // 5 the largest accepted row is 3.
      if (static_cast<std::uint64_t>(r) + 1 >= n_slow || static_cast<std::uint64_t>(c) + 1 >= n_fast)
        return status::kInvalidArgument;
    }
  }
  const std::size_t plane_size = n_slow * n_fast;
  fan_out_rows(n_points, n_threads, [&](std::size_t begin, std::size_t end) {
    // A worker writes its own point range in every plane, so the threads share no output element.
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
                                std::size_t n_planes, std::size_t n_slow, std::size_t n_fast, std::size_t n_points,
                                std::uint32_t method, std::size_t n_threads) {
  if (!src || !row_pos || !col_pos || !out) return status::kNullPointer;
  if (method > 2 || n_planes == 0 || n_slow < 2 || n_fast < 2 || n_points == 0 || n_threads == 0)
    return status::kInvalidArgument;
  const auto total_out = detail::mul(n_planes, n_points);
  if (!detail::mul3(n_planes, n_slow, n_fast) || !total_out) return status::kInvalidArgument;
  const std::size_t plane_size = n_slow * n_fast;
  // Beyond 2^24 this conversion can round up, so an accepted position may lie past the last index.
  // The std::min calls in the nearest and bilinear locators bring it back inside.
  const float last_row = static_cast<float>(n_slow - 1);
  const float last_col = static_cast<float>(n_fast - 1);
  StatusWord word;
  const PointLoop loop{src, row_pos, col_pos, out, n_planes, n_points, plane_size, last_row, last_col, &word};
  fan_out_rows(n_points, n_threads, [&](std::size_t begin, std::size_t end) {
    switch (method) {
      case 0:
        loop.run(
            begin, end,
            [&](float rp, float cp) {
              return std::min(round_half_even(rp), n_slow - 1) * n_fast + std::min(round_half_even(cp), n_fast - 1);
            },
            [](const float* plane, std::size_t at) { prefetch(plane + at); },
            [](const float* plane, std::size_t at) { return plane[at]; });
        break;
      case 1:
        loop.run(
            begin, end,
            [&](float rp, float cp) {
              // A position on the last row uses the cell before it with fraction 1: with five
              // rows, 4.0 becomes row 3 and fraction 1.0. The fraction is therefore taken from the
              // clamped r, not from the floor.
              const std::size_t r = std::min(static_cast<std::size_t>(std::floor(rp)), n_slow - 2);
              const std::size_t c = std::min(static_cast<std::size_t>(std::floor(cp)), n_fast - 2);
              return BilinearCell{r * n_fast + c, rp - static_cast<float>(r), cp - static_cast<float>(c)};
            },
            [&](const float* plane, const BilinearCell& cell) {
              prefetch(plane + cell.at);
              prefetch(plane + cell.at + 1);
              prefetch(plane + cell.at + n_fast);
              prefetch(plane + cell.at + n_fast + 1);
            },
            [&](const float* plane, const BilinearCell& cell) {
              return bilinear_at(plane + cell.at, n_fast, cell.fx, cell.fy);
            });
        break;
      // Method 2, larger values having been rejected above.
      default:
        loop.run(
            begin, end,
            [&](float rp, float cp) {
              const float fr = std::floor(rp);
              const float fc = std::floor(cp);
              // The base is not pulled back at the far edge here. The stencil repeats the last row
              // or column instead, and the fraction is 0 there.
              return StencilCell{stencil(n_slow, n_fast, detail::floor_to_int(fr), detail::floor_to_int(fc)), rp - fr,
                                 cp - fc};
            },
            [](const float* plane, const StencilCell& cell) { prefetch_stencil(plane, cell.st); },
            [](const float* plane, const StencilCell& cell) {
              // The regular kernel uses the strict test, the indexed one the product test, so the
              // two can differ on subnormal or infinite values.
              return sixteen_point(plane, cell.st, cell.fx, cell.fy, ProductTest::Strict);
            });
        break;
    }
  });
  // The status is checked before the scan because a failed run may leave parts of out unwritten.
  if (const std::int32_t s = word.load(); s != 0) return s;
  // Catches nonfinite results from valid positions, for instance a NaN in the source plane.
  if (!detail::all_finite(out, *total_out, n_threads)) return status::kInvalidValue;
  return status::kOk;
}

namespace detail {

bool all_finite(const float* values, std::size_t n, std::size_t n_threads) {
  constexpr std::size_t kChunk = 1 << 16;
  // One thread per 64 Ki values at most: the scan is cheap.
  const std::size_t threads = std::max<std::size_t>(1, std::min(n_threads, n / kChunk));
  std::atomic<bool> ok{true};
  fan_out_rows(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; b += kChunk) {
      // Relaxed order is enough: the flag only cuts work short, and the final load happens after
      // the threads are joined.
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
