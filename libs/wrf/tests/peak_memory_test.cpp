// Peak heap use of the wind diagnostics, counted by replacing the global
// allocation functions of this test program: the earth-relative winds are
// built in their one output array, and helicity holds no volume of profiles.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "memory_backend.hpp"
#include "morvent/cache.hpp"
#include "morvent/diag/srh.hpp"
#include "morvent/variables.hpp"

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const long long now = live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

// Bytes allocated at the worst moment of fn beyond what was live before it.
template <class Fn>
long long peak_extra_bytes(Fn&& fn) {
  const long long before = live_bytes.load();
  peak_bytes.store(before);
  fn();
  return peak_bytes.load() - before;
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using morvent::testing::MemoryBackend;
using morvent::testing::MemVar;

constexpr std::uint64_t kWindNz = 10, kWindNy = 40, kWindNx = 50;

// One time of a small grid with every input of the wind diagnostics; levels
// rise 500 m apart and pressure falls with height.
std::unique_ptr<morvent::WrfFile> small_wind_file() {
  auto b = std::make_unique<MemoryBackend>();
  auto field = [](std::uint64_t nz, std::uint64_t ny, std::uint64_t nx, auto value) {
    MemVar v{{1, nz, ny, nx}, std::vector<double>(nz * ny * nx)};
    for (std::uint64_t k = 0; k < nz; ++k)
      for (std::uint64_t c = 0; c < ny * nx; ++c) v.values[k * ny * nx + c] = value(k, c);
    return v;
  };
  auto plane = [](double value) {
    return MemVar{{1, kWindNy, kWindNx}, std::vector<double>(kWindNy * kWindNx, value)};
  };
  b->vars["T"] = field(kWindNz, kWindNy, kWindNx, [](auto k, auto) { return 2.0 * double(k); });
  b->vars["P"] = field(kWindNz, kWindNy, kWindNx, [](auto, auto c) { return double(c % 7); });
  b->vars["PB"] = field(kWindNz, kWindNy, kWindNx, [](auto k, auto) { return 100000.0 - 5000.0 * double(k); });
  b->vars["PH"] = field(kWindNz + 1, kWindNy, kWindNx, [](auto, auto c) { return double(c % 5); });
  b->vars["PHB"] = field(kWindNz + 1, kWindNy, kWindNx, [](auto k, auto) { return 9.81 * 500.0 * double(k); });
  b->vars["U"] = field(kWindNz, kWindNy, kWindNx + 1, [](auto k, auto c) { return double(k) + 0.01 * double(c % 11); });
  b->vars["V"] =
      field(kWindNz, kWindNy + 1, kWindNx, [](auto k, auto c) { return 0.5 * double(k) - 0.02 * double(c % 13); });
  b->vars["HGT"] = plane(0.0);
  b->vars["SINALPHA"] = plane(0.1);
  b->vars["COSALPHA"] = plane(0.99498743710662);
  b->vars["PSFC"] = plane(100500.0);
  b->vars["U10"] = plane(1.0);
  b->vars["V10"] = plane(-1.0);
  b->attrs["DX"] = 3000.0;
  b->attrs["DY"] = 3000.0;
  auto f =
      morvent::WrfFile::open_with_backend("mem", morvent::WrfBackend{morvent::WrfBackendKind::NetCdf, std::move(b)});
  EXPECT_TRUE(f) << (f ? "" : f.error().message());
  return std::move(*f);
}

}  // namespace

TEST(WindPeakMemory, EarthRelativeWindsAreBuiltInTheirOneOutputArray) {
  auto f = small_wind_file();
  ASSERT_TRUE(morvent::getvar(*f, "ua", 0, {}) && morvent::getvar(*f, "va", 0, {}));
  ASSERT_TRUE(morvent::wrf_get_sinalpha(*f, 0) && morvent::wrf_get_cosalpha(*f, 0));
  const long long component = static_cast<long long>(kWindNz * kWindNy * kWindNx * sizeof(double));
  std::optional<morvent::WrfResult<morvent::VarOutput>> uv;
  const long long extra = peak_extra_bytes([&] { uv.emplace(morvent::getvar(*f, "uvmet", 0, {})); });
  ASSERT_TRUE(*uv);
  EXPECT_EQ((**uv).data.size(), 2 * kWindNz * kWindNy * kWindNx);
  // The two components and a little bookkeeping; joining two separate
  // component arrays would pass through four components at once.
  EXPECT_LE(extra, 2 * component + 16384) << "component bytes " << component;
}

TEST(WindPeakMemory, HelicityHoldsNoVolumeOfProfiles) {
  auto f = small_wind_file();
  ASSERT_TRUE(morvent::diag::read_wind_inputs(*f, 0, true));
  const long long plane = static_cast<long long>(kWindNy * kWindNx * sizeof(double));
  const long long profiles = 4 * static_cast<long long>((kWindNz + 1) * kWindNy * kWindNx * sizeof(double));
  std::optional<morvent::WrfResult<std::vector<double>>> srh;
  const long long extra = peak_extra_bytes(
      [&] { srh.emplace(morvent::diag::compute_srh_for_depth(*f, 0, 1000.0, std::nullopt, std::nullopt)); });
  ASSERT_TRUE(*srh);
  EXPECT_EQ((**srh).size(), kWindNy * kWindNx);
  // The output plane and each worker's column scratch; stacking the profiles
  // of every column would take four volumes of nz + 1 levels.
  EXPECT_LE(extra, 2 * plane + 65536) << "stacked profiles would take " << profiles;
}
