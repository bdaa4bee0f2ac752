/*
 * Resizes, sharpens and crops RGBA images held as tightly packed rows of four bytes per pixel, and
 * counts pixels with non-zero alpha along a row or column. The resize works out fixed-point filter
 * weights for each axis once, then runs the same weighted-sum pass twice, first along rows and
 * then along columns, through an intermediate 8-bit buffer. The public functions only read their
 * input and share no mutable state, so they can be called in any order. Sizes too small to process
 * are answered early, before any pixel is read.
 */
#include "skarvel_render/canvas/map_area.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace skarvel::render {
namespace {

constexpr double kSupport = 3.0;
// Fixed-point weights: 22 fraction bits leave room for 8-bit samples and
// the sum of a few hundred taps.
constexpr int kPrecisionBits = 22;

double sinc(double t) {
  // The limit at zero, taken apart because the formula below would give 0/0.
  if (t == 0.0) return 1.0;
  const double a = t * std::numbers::pi;
  return std::sin(a) / a;
}

double lanczos3(double x) { return std::fabs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0; }

// The contributing source indexes and fixed-point weights of one output
// sample along an axis of `in` samples scaled to `out`.
struct Taps {
  std::size_t first = 0;
  std::vector<std::int32_t> weights;
};

std::vector<Taps> taps_for(std::uint32_t in, std::uint32_t out) {
  std::vector<Taps> all(out);
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  // Enlarging keeps the filter at its natural width; shrinking widens it so that the skipped-over
  // source samples still contribute. From 100 to 50 samples the scale is 2 and the support 6, so
  // output 10, centred at 21, takes sources 15 to 26.
  const double filter_scale = scale < 1.0 ? 1.0 : scale;
  const double support = kSupport * filter_scale;
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (static_cast<double>(o) + 0.5) * scale;
    // The range is half-open, lo to hi - 1, and cut to the source. Near an edge fewer taps remain,
    // and dividing by their sum below makes up for the lost ones.
    const auto lo = std::max<std::int64_t>(static_cast<std::int64_t>(centre - support + 0.5), 0);
    const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(centre + support + 0.5), in);
    std::vector<double> w;
    double sum = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) {
      const double k = lanczos3((static_cast<double>(i) - centre + 0.5) / filter_scale);
      w.push_back(k);
      sum += k;
    }
    Taps t;
    t.first = static_cast<std::size_t>(lo);
    for (double k : w) {
      const double n = (sum != 0.0 ? k / sum : k) * static_cast<double>(1 << kPrecisionBits);
      // The cast truncates towards zero, so the half is added away from zero to round negative
      // weights as evenly as positive ones.
      t.weights.push_back(static_cast<std::int32_t>(n < 0 ? n - 0.5 : n + 0.5));
    }
    all[o] = std::move(t);
  }
  return all;
}

// The filter has negative lobes, so a sum next to a sharp edge can fall below 0 or pass 255;
// without the limits the narrowing cast would wrap it.
std::uint8_t clip8(std::int64_t v) {
  if (v <= 0) return 0;
  if (v >= (std::int64_t{255} << kPrecisionBits)) return 255;
  return static_cast<std::uint8_t>(v >> kPrecisionBits);
}

// One pass along an axis, for `lines` lines: each output sample is the
// weighted sum of its taps, inputs `src_step` bytes apart.
void resample_pass(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t lines, std::size_t src_line,
                   std::size_t dst_line, std::size_t src_step, std::size_t dst_step, const std::vector<Taps>& taps) {
  for (std::uint32_t l = 0; l < lines; ++l) {
    const std::uint8_t* in = src + l * src_line;
    std::uint8_t* out = dst + l * dst_line;
    for (std::size_t o = 0; o < taps.size(); ++o) {
      const Taps& t = taps[o];
      for (std::size_t c = 0; c < 4; ++c) {
        // Starting at one half makes the final shift round to nearest: a sum worth 100.6 becomes
        // 101.1 and is stored as 101.
        std::int64_t acc = std::int64_t{1} << (kPrecisionBits - 1);
        for (std::size_t k = 0; k < t.weights.size(); ++k)
          acc += std::int64_t{in[(t.first + k) * src_step + c]} * t.weights[k];
        out[o * dst_step + c] = clip8(acc);
      }
    }
  }
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(std::size_t{width} * height * 4, 0);
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return out;
  // Horizontal pass into 8-bit rows of the target width, then vertical.
  std::vector<std::uint8_t> mid(std::size_t{width} * src.height * 4);
  resample_pass(src.pixels.data(), mid.data(), src.height, std::size_t{src.width} * 4, std::size_t{width} * 4, 4, 4,
                taps_for(src.width, width));
  // Here a line is a column: lines start 4 bytes apart, and successive samples lie a whole row of
  // the target width apart.
  resample_pass(mid.data(), out.pixels.data(), width, 4, 4, std::size_t{width} * 4, std::size_t{width} * 4,
                taps_for(src.height, height));
  return out;
}

RgbaImage sharpen_3x3(const RgbaImage& src) {
  // The weights add up to 1, so evenly coloured areas keep their level while differences from the
  // four direct neighbours grow.
  static constexpr float kKernel[9] = {0.0f, -0.22f, 0.0f, -0.22f, 1.88f, -0.22f, 0.0f, -0.22f, 0.0f};
  RgbaImage out;
  out.width = src.width;
  out.height = src.height;
  out.pixels.assign(src.pixels.size(), 0);
  if (src.width < 3 || src.height < 3) return out;
  const std::size_t stride = std::size_t{src.width} * 4;
  // The outermost pixels lack a full neighbourhood and keep the zeros assigned above, alpha
  // included.
  for (std::uint32_t y = 1; y + 1 < src.height; ++y) {
    for (std::uint32_t x = 1; x + 1 < src.width; ++x) {
      for (std::size_t c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (std::uint32_t ky = 0; ky < 3; ++ky) {
          for (std::uint32_t kx = 0; kx < 3; ++kx) {
            const std::size_t at = (std::size_t{y + ky - 1} * stride) + std::size_t{x + kx - 1} * 4 + c;
            sum += static_cast<float>(src.pixels[at]) * kKernel[ky * 3 + kx];
          }
        }
        out.pixels[std::size_t{y} * stride + std::size_t{x} * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(sum, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

// Finds the box around the pixels that differ from bg, widens it by pad and cuts it to the image.
// The returned x and y place the crop within the source; an image with nothing to cut comes back
// whole at 0, 0.
ContentCrop crop_to_content(const RgbaImage& image, Rgba bg, std::uint32_t pad) {
  const std::uint32_t w = image.width, h = image.height;
  if (w < 3 || h < 3) return {image, 0, 0};
  std::uint32_t xmin = w, xmax = 0, ymin = h, ymax = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = image.pixels.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * 4;
      // Nearly transparent pixels count as background whatever their colour.
      if (p[3] < 7) continue;
      const int d = std::abs(p[0] - bg.r) + std::abs(p[1] - bg.g) + std::abs(p[2] - bg.b) + std::abs(p[3] - bg.a);
      if (d <= 6) continue;
      any = true;
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
      ymin = std::min(ymin, y);
      ymax = std::max(ymax, y);
    }
  }
  if (!any) return {image, 0, 0};
  // Comparing first keeps the unsigned subtraction from wrapping. With xmin 10, xmax 20, pad 4 and
  // a width of 100, the crop runs from 6 to 24, 19 columns.
  const std::uint32_t x0 = xmin > pad ? xmin - pad : 0;
  const std::uint32_t y0 = ymin > pad ? ymin - pad : 0;
  // Added in 64 bits so that a huge pad cannot wrap round before the cut to the last column.
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{xmax} + pad, w - 1);
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{ymax} + pad, h - 1);
  const auto cw = static_cast<std::uint32_t>(x1 - x0 + 1);
  const auto ch = static_cast<std::uint32_t>(y1 - y0 + 1);
  if (x0 == 0 && y0 == 0 && cw == w && ch == h) return {image, 0, 0};
  ContentCrop out;
  out.image.width = cw;
  out.image.height = ch;
  out.image.pixels.resize(std::size_t{cw} * ch * 4);
  for (std::uint32_t y = 0; y < ch; ++y) {
    const std::uint8_t* from = image.pixels.data() + (std::size_t{y0 + y} * w + x0) * 4;
    std::copy(from, from + std::size_t{cw} * 4, out.image.pixels.data() + std::size_t{y} * cw * 4);
  }
  out.x = static_cast<std::int32_t>(x0);
  out.y = static_cast<std::int32_t>(y0);
  return out;
}

// Both ends are inclusive, and any non-zero alpha counts. Nothing is checked against the image
// size, so the caller must keep y and last inside it.
std::uint32_t count_opaque_in_row(const RgbaImage& image, std::uint32_t y, std::uint32_t first, std::uint32_t last) {
  if (last < first) return 0;
  std::uint32_t n = 0;
  const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.width * 4;
  for (std::uint32_t x = first; x <= last; ++x) n += row[std::size_t{x} * 4 + 3] != 0 ? 1 : 0;
  return n;
}

std::uint32_t count_opaque_in_column(const RgbaImage& image, std::uint32_t x, std::uint32_t first, std::uint32_t last) {
  if (last < first) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t y = first; y <= last; ++y)
    n += image.pixels[(std::size_t{y} * image.width + x) * 4 + 3] != 0 ? 1 : 0;
  return n;
}

}  // namespace skarvel::render
