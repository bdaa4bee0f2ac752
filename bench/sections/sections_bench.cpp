// Prints "single_ms=<median of one render + PNG encode>" and
// "parallel16_ms=<16 renders on all cores>" "serial16_ms=<16 renders on one>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "skarvel_cross_section/render.hpp"
#include "skarvel_render/product/post_render.hpp"

namespace xs = skarvel::section;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a synthetic section of 400 distances by 201 pressure levels and times the same unit of
// work, `one`, in three ways. The single figure is the median of the times `one` returns, while
// the two batch figures are wall time around 16 calls. The section and options are made once and
// shared by const reference, also between the threads, and each call makes its own image.
xs::ScalarSection make_section() {
  std::vector<double> d, levels;
  for (int i = 0; i < 400; ++i) d.push_back(i * 1200.0 / 399.0);
  // Pressure falls from 1000 to 1000 - 200 * 4.5 = 100.
  for (int j = 0; j < 201; ++j) levels.push_back(1000.0 - j * 4.5);
  std::vector<float> v;
  v.reserve(d.size() * levels.size());
  // Levels are the outer loop, so the value at level j and distance i sits at j * 400 + i. At
  // distance 0 the wave term is zero, and values run from 25 at 1000 to -65 at 100.
  for (double p : levels)
    for (double x : d)
      v.push_back(
          static_cast<float>(25.0 - 90.0 * (1000.0 - p) / 900.0 + 6.0 * std::sin(x / 150.0) * std::cos(p / 120.0)));
  auto axis = *xs::new_vertical_axis(levels, xs::VerticalKind::Pressure, false, xs::HeightUnits::Unspecified);
  auto s = *xs::new_scalar_section(d, axis, v);
  s.metadata.field_key = "temperature";
  s.metadata.units = "C";
  return s;
}

// Returns milliseconds for one render and encode. Failure aborts, since a run cut short would give
// a misleading time.
double one(const xs::ScalarSection& s, const xs::SectionRenderOptions& o) {
  const auto t0 = Clock::now();
  auto r = xs::render_section(s, o);
  if (!r) std::abort();
  skarvel::render::RgbaImage img{r->width, r->height, std::move(r->pixels)};
  auto png = skarvel::render::encode_png_rgba(img, skarvel::render::PngCompression::Fast);
  if (!png) std::abort();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // At least one repeat is kept, so the median below has an element to read.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto s = make_section();
  const auto o = xs::default_section_render_options();
  one(s, o);  // fonts load once
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(one(s, o));
  std::sort(times.begin(), times.end());
  std::printf("single_ms=%.3f\n", times[times.size() / 2]);
  auto t0 = Clock::now();
  for (int i = 0; i < 16; ++i) one(s, o);
  std::printf("serial16_ms=%.3f\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  t0 = Clock::now();
  std::vector<std::thread> pool;
  // fetch_add returns the old value, so each of 0 to 15 goes to exactly one thread, and a thread
  // stops when it draws 16 or more.
  std::atomic<int> next{0};
  for (unsigned t = 0; t < cores; ++t)
    pool.emplace_back([&] {
      while (next.fetch_add(1) < 16) one(s, o);
    });
  for (auto& t : pool) t.join();
  std::printf("parallel16_ms=%.3f cores=%u\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
              cores);
  return 0;
}
