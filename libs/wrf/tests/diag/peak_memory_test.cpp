// Peak heap use of the wind diagnostics, counted by replacing the global
// allocation functions of this test program: the earth-relative winds are
// built in their one output array, and helicity holds no volume of profiles.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "../support/memory_backend.hpp"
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
// rise 500 m apart and pressure falls with height. With clouds, cloud water
// and cloud ice amounts come from the given functions of the point index.
std::unique_ptr<morvent::WrfFile> small_wind_file(double (*qcloud)(std::uint64_t) = nullptr,
                                                  double (*qice)(std::uint64_t) = nullptr) {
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
  for (const auto& [name, amount] : {std::pair{"QCLOUD", qcloud}, std::pair{"QICE", qice}}) {
    if (amount)
      b->vars[name] =
          field(kWindNz, kWindNy, kWindNx, [&](auto k, auto c) { return amount(k * kWindNy * kWindNx + c); });
  }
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

// Helicity about the Bunkers right mover has the same bits whether the
// Bunkers stack of the time is held when it is computed or not.
TEST(WindRows, HelicityWithTheBunkersStackHeldKeepsItsBits) {
  using morvent::StormMotionMethod;
  for (const auto method : {std::optional<StormMotionMethod>{}, std::optional{StormMotionMethod::NonPressureWeighted}})
    for (const double depth : {1000.0, 3000.0}) {
      SCOPED_TRACE(std::string(method ? "unweighted" : "pressure-weighted") + " motion, depth " +
                   std::to_string(depth));
      auto fresh = small_wind_file();
      auto alone = morvent::diag::compute_srh_for_depth(*fresh, 0, depth, std::nullopt, method);
      auto f = small_wind_file();
      ASSERT_TRUE(morvent::diag::bunkers_stack(*f, 0, method));
      auto held = morvent::diag::compute_srh_for_depth(*f, 0, depth, std::nullopt, method);
      ASSERT_TRUE(alone && held);
      ASSERT_EQ(alone->size(), held->size());
      for (std::size_t c = 0; c < alone->size(); ++c)
        ASSERT_EQ(std::bit_cast<std::uint64_t>((*alone)[c]), std::bit_cast<std::uint64_t>((*held)[c])) << c;
    }
}

namespace {

// Cloud water as WRF stores it (32-bit values) in a band of levels, and
// cloud ice higher up, with negative and NaN amounts among them.
double stored_water(std::uint64_t i) {
  const std::uint64_t k = i / (kWindNy * kWindNx), c = i % (kWindNy * kWindNx);
  if (c % 17 == 0) return std::nan("");
  if (k >= 2 && k <= 4) return static_cast<double>(static_cast<float>(c % 3 == 0 ? 2e-6 : (c % 3 == 1 ? -1e-3 : 4e-7)));
  return 0.0;
}
double stored_ice(std::uint64_t i) {
  const std::uint64_t k = i / (kWindNy * kWindNx), c = i % (kWindNy * kWindNx);
  return k >= 6 && c % 5 == 0 ? static_cast<double>(static_cast<float>(7e-7)) : 0.0;
}
// Amounts that no 32-bit value holds: just above the cloud threshold, or
// summing across it with the ice.
double wide_water(std::uint64_t i) {
  const std::uint64_t c = i % (kWindNy * kWindNx);
  return c % 2 == 0 ? 1.0000000000000002e-6 : 6.000000000000001e-7;
}
double wide_ice(std::uint64_t i) { return i % 3 == 0 ? 4.0000000000000003e-7 : 0.0; }

// Cloud-top temperature and the three cloud flags straight from the amounts:
// the sum of the non-negative parts (NaN as none) above 1e-6.
void expect_cloud_rows(const morvent::WrfFile& f, double (*water)(std::uint64_t), double (*ice)(std::uint64_t)) {
  const std::size_t ncols = kWindNy * kWindNx;
  auto tc = morvent::getvar(f, "tc", 0, {});
  auto p = morvent::getvar(f, "pressure", 0, {});
  auto ctt = morvent::getvar(f, "ctt", 0, {});
  auto cf = morvent::getvar(f, "cloudfrac", 0, {});
  ASSERT_TRUE(tc && p && ctt && cf);
  auto part = [](double q) { return std::isnan(q) ? 0.0 : std::max(q, 0.0); };
  auto cloudy = [&](std::size_t i) { return part(water(i)) + part(ice ? ice(i) : 0.0) > 1e-6; };
  const double bounds[3][2] = {{800.0, 1100.0}, {450.0, 800.0}, {0.0, 450.0}};
  for (std::size_t c = 0; c < ncols; ++c) {
    double top = std::nan("");  // a clear column has no cloud top
    for (std::size_t k = kWindNz; k-- > 0;) {
      if (cloudy(k * ncols + c)) {
        top = tc->data[k * ncols + c];
        break;
      }
    }
    if (std::isnan(top)) {
      EXPECT_TRUE(std::isnan(ctt->data[c])) << "column " << c;
    } else {
      EXPECT_EQ(ctt->data[c], top) << "column " << c;
    }
    for (std::size_t layer = 0; layer < 3; ++layer) {
      bool any = false;
      for (std::size_t k = 0; k < kWindNz; ++k) {
        const double pk = p->data[k * ncols + c];
        any = any || (bounds[layer][0] <= pk && pk <= bounds[layer][1] && cloudy(k * ncols + c));
      }
      EXPECT_EQ(cf->data[layer * ncols + c], any ? 100.0 : 0.0) << "layer " << layer << " column " << c;
    }
  }
}

}  // namespace

TEST(CloudRows, FlagsFollowTheAmountsAtFullPrecision) {
  struct Case {
    const char* what;
    double (*water)(std::uint64_t);
    double (*ice)(std::uint64_t);
  };
  const Case cases[] = {
      {"stored 32-bit amounts", stored_water, stored_ice},
      {"amounts wider than 32 bits", wide_water, wide_ice},
      {"no ice in the file", stored_water, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = small_wind_file(c.water, c.ice);
    expect_cloud_rows(*f, c.water, c.ice);
  }
}

// Cloud-top temperature and the cloud flags read the cloud water and ice
// once between them, in either order, and each row keeps the bits it has
// when computed alone.
TEST(CloudRows, BothRowsReadTheCloudAmountsOnce) {
  auto alone = [](const char* name) {
    auto f = small_wind_file(stored_water, stored_ice);
    auto out = morvent::getvar(*f, name, 0, {});
    EXPECT_TRUE(out) << name;
    return out ? out->data : std::vector<double>{};
  };
  const std::vector<double> ctt = alone("ctt"), cf = alone("cloudfrac");
  auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
             return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
           });
  };
  for (const bool ctt_first : {true, false}) {
    SCOPED_TRACE(ctt_first ? "ctt first" : "cloudfrac first");
    auto f = small_wind_file(stored_water, stored_ice);
    const char* order[2] = {"ctt", "cloudfrac"};
    if (!ctt_first) std::swap(order[0], order[1]);
    for (const char* name : order) {
      auto out = morvent::getvar(*f, name, 0, {});
      ASSERT_TRUE(out) << name;
      EXPECT_TRUE(same_bits(out->data, std::string_view(name) == "ctt" ? ctt : cf)) << name;
    }
    const auto& reads = static_cast<const MemoryBackend&>(*f->backend.ops).reads;
    for (const char* species : {"QCLOUD", "QICE"}) EXPECT_EQ(reads.at(species), 1) << species;
  }
}

TEST(CloudRows, HoldOneSpeciesAtFullWidth) {
  auto f = small_wind_file(stored_water, stored_ice);
  ASSERT_TRUE(morvent::wrf_get_temp(*f, 0) && morvent::wrf_get_pressure(*f, 0));
  const long long component = static_cast<long long>(kWindNz * kWindNy * kWindNx * sizeof(double));
  const long long plane = static_cast<long long>(kWindNy * kWindNx * sizeof(double));
  for (const char* name : {"ctt", "cloudfrac"}) {
    std::optional<morvent::WrfResult<morvent::VarOutput>> out;
    const long long extra = peak_extra_bytes([&] { out.emplace(morvent::getvar(*f, name, 0, {})); });
    ASSERT_TRUE(*out) << name;
    // One species read at full width beside the other at 32 bits, and one
    // flag byte per point; the converted temperature or pressure is read
    // through the held field. Two full-width species and a converted copy
    // would take three components.
    EXPECT_LE(extra, component + component / 2 + component / 8 + 3 * plane + 16384)
        << name << ": component bytes " << component;
  }
}
