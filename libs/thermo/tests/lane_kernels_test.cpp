// The two builds of the lane kernels: the AVX2 build gives every value the
// bits of the baseline build (and of the formulas on one double), for
// lengths that fill packs, pairs of packs and short rests, on ordinary and
// on special inputs; and nothing but pack code is compiled for AVX2. A NaN
// result is a NaN in both: which NaN an operation on two NaNs passes on
// depends on the order the compiler gives its operands, so the sign and
// payload of a NaN are not part of a result.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calcora/lane_kernels.hpp"
#include "calcora/saturated_lift.hpp"
#include "calcora/thermo.hpp"
#include "calcora/vector_math.hpp"

extern "C" const char tessor_binary_dir[];

namespace lane_kernels_test {

namespace clift = calcora::lift;
namespace cvm = calcora::vm;

// The bits of every value, one NaN for all NaNs.
std::vector<std::uint64_t> bits_of(const std::vector<double>& v) {
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (double x : v) out.push_back(std::isnan(x) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(x));
  return out;
}

// Values drawn from a range, with a few special ones mixed in.
std::vector<double> draw(std::mt19937_64& g, std::size_t n, double lo, double hi, bool specials) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(n);
  for (auto& x : v) x = d(g);
  if (specials && n > 0) {
    const double s[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        0.0,
                        -0.0,
                        1e-310,
                        -1.0,
                        1000.0,
                        1100.0};
    std::uniform_int_distribution<std::size_t> at(0, n - 1);
    for (double x : s)
      if (g() % 3 == 0) v[at(g)] = x;
  }
  return v;
}

// The lengths tried: empty, short rests, one and two packs and more.
const std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 23, 24, 25, 40, 61, 97};

struct Inputs {
  std::vector<double> p, pi, t, td, tm;
};

Inputs make_inputs(std::mt19937_64& g, std::size_t n, bool specials) {
  Inputs in;
  in.p = draw(g, n, 40.0, 1060.0, specials);
  in.pi.resize(n);
  for (std::size_t i = 0; i < n; ++i) in.pi[i] = cvm::pow(in.p[i] / 1000.0, 0.2857142857142857);
  in.t = draw(g, n, -85.0, 45.0, specials);
  in.td = draw(g, n, -95.0, 30.0, specials);
  return in;
}

// Every kernel of one table on the inputs, each output as bits.
std::vector<std::vector<std::uint64_t>> run(const clift::LaneKernels& k, const Inputs& in, double tm) {
  const std::size_t n = in.p.size();
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<double> v(n);
  k.exner_factors(in.p.data(), n, 0.2857142857142857, v.data());
  out.push_back(bits_of(v));
  k.logarithms(in.p.data(), n, v.data());
  out.push_back(bits_of(v));
  k.saturated_temperatures(in.p.data(), in.pi.data(), n, tm, clift::wobus(tm), v.data());
  out.push_back(bits_of(v));
  k.virtual_temperatures(in.p.data(), in.t.data(), in.td.data(), n, v.data());
  out.push_back(bits_of(v));
  return out;
}

TEST(LaneKernels, WideBuildGivesTheBaselineBits) {
  const clift::LaneKernels* wide = clift::wide_lane_kernels();
  if (wide == nullptr) GTEST_SKIP() << "this processor has no AVX2";
  const clift::LaneKernels& base = clift::baseline_lane_kernels();
  EXPECT_EQ(&clift::lane_kernels(), wide);
  std::mt19937_64 g(20261228);
  for (const bool specials : {false, true}) {
    for (const std::size_t n : kLengths) {
      for (const double tm : {-30.0, 0.0, 12.5, 19.9, 20.0, 27.3, 34.0}) {
        const Inputs in = make_inputs(g, n, specials);
        const auto a = run(base, in, tm), b = run(*wide, in, tm);
        for (std::size_t k = 0; k < a.size(); ++k)
          EXPECT_EQ(a[k], b[k]) << "kernel " << k << " n " << n << " tm " << tm;
      }
    }
  }
}

TEST(LaneKernels, BaselineBuildGivesTheBitsOfOneDouble) {
  const clift::LaneKernels& base = clift::baseline_lane_kernels();
  std::mt19937_64 g(7);
  for (const std::size_t n : kLengths) {
    const Inputs in = make_inputs(g, n, true);
    const double tm = 23.0;
    const auto got = run(base, in, tm);
    std::vector<double> exner(n), logs(n), sat(n), tv(n);
    for (std::size_t i = 0; i < n; ++i) {
      exner[i] = cvm::pow(in.p[i] / 1000.0, 0.2857142857142857);
      logs[i] = cvm::log(in.p[i]);
      sat[i] = in.p[i] >= 1000.0 ? tm : clift::saturated_temperature(in.pi[i], tm, clift::wobus(tm));
      tv[i] = calcora::virtual_temperature_c(in.p[i], in.t[i], in.td[i]);
    }
    EXPECT_EQ(got[0], bits_of(exner)) << n;
    EXPECT_EQ(got[1], bits_of(logs)) << n;
    EXPECT_EQ(got[2], bits_of(sat)) << n;
    EXPECT_EQ(got[3], bits_of(tv)) << n;
  }
}

// One bit pattern for all NaNs.
std::uint64_t bits_of(double x) { return std::isnan(x) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(x); }

TEST(LaneKernels, MoistStepsAgreeLaneByLane) {
  const clift::LaneKernels& base = clift::baseline_lane_kernels();
  const clift::LaneKernels* wide = clift::wide_lane_kernels();
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> p(150.0, 1000.0), h(-12.0, 0.0), t(-60.0, 30.0);
  // Temperatures off the usual path of the lapse rate's exponential (0 K,
  // below it, absurdly hot, not a number), put in one lane of every fifth
  // round beside ordinary ones.
  const double odd_t[] = {
      -273.15,         -300.0, 1e6, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
      -273.15 + 1e-300};
  for (int round = 0; round < 500; ++round) {
    double p0[cvm::kLanes], h0[cvm::kLanes], t0[cvm::kLanes];
    for (std::size_t l = 0; l < cvm::kLanes; ++l) {
      p0[l] = p(g);
      h0[l] = round % 7 == 0 && l == 3 ? 0.0 : h(g);
      t0[l] = t(g);
    }
    if (round % 5 == 0) t0[static_cast<std::size_t>(round / 5) % cvm::kLanes] = odd_t[(round / 5) % std::size(odd_t)];
    double pa[cvm::kLanes], ta[cvm::kLanes];
    std::copy(p0, p0 + cvm::kLanes, pa);
    std::copy(t0, t0 + cvm::kLanes, ta);
    base.moist_steps(pa, h0, ta);
    // Each lane on its own: the lane holding it, the others idle.
    for (std::size_t l = 0; l < cvm::kLanes; ++l) {
      double ps[cvm::kLanes], hs[cvm::kLanes], ts[cvm::kLanes];
      for (std::size_t m = 0; m < cvm::kLanes; ++m) {
        ps[m] = m == l ? p0[l] : 500.0;
        hs[m] = m == l ? h0[l] : 0.0;
        ts[m] = m == l ? t0[l] : 0.0;
      }
      base.moist_steps(ps, hs, ts);
      EXPECT_EQ(bits_of(ts[l]), bits_of(ta[l])) << t0[l];
      EXPECT_EQ(bits_of(ps[l]), bits_of(pa[l]));
    }
    if (wide != nullptr) {
      double pw[cvm::kLanes], tw[cvm::kLanes];
      std::copy(p0, p0 + cvm::kLanes, pw);
      std::copy(t0, t0 + cvm::kLanes, tw);
      wide->moist_steps(pw, h0, tw);
      for (std::size_t l = 0; l < cvm::kLanes; ++l) {
        EXPECT_EQ(bits_of(tw[l]), bits_of(ta[l])) << t0[l];
        EXPECT_EQ(bits_of(pw[l]), bits_of(pa[l]));
      }
    }
  }
}

// The defined code symbols of an object file (nm), one a line.
std::vector<std::string> code_symbols(const std::filesystem::path& object) {
  std::vector<std::string> out;
  const std::string cmd = "nm -C --defined-only '" + object.string() + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // "ADDRESS TYPE NAME": code is t/T, and weak W/V and unique u symbols
    // may be picked by the linker from any unit.
    const auto sp = s.find(' ');
    if (sp == std::string::npos || sp + 2 >= s.size()) continue;
    const char type = s[sp + 1];
    if (type == 'T' || type == 'W' || type == 'V' || type == 'i') out.push_back(s.substr(sp + 3));
  }
  pclose(f);
  return out;
}

// Every AVX2 object of the tree defines only its table function and
// instantiations over the AVX2 pack: an inline function of plain doubles
// compiled there could be the copy the linker keeps for baseline callers.
TEST(LaneKernels, Avx2ObjectsHoldOnlyPackCode) {
  const std::filesystem::path root(tessor_binary_dir);
  std::vector<std::filesystem::path> objects;
  std::error_code ec;
  for (const char* dir : {"libs/thermo", "libs/wrf"}) {
    for (auto it = std::filesystem::recursive_directory_iterator(root / dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find("_avx2.cpp.o") != std::string::npos) objects.push_back(it->path());
    }
  }
  if (objects.empty()) GTEST_SKIP() << "no AVX2 objects under " << root;
  if (std::system("nm --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
  for (const auto& o : objects) {
    const auto symbols = code_symbols(o);
    EXPECT_FALSE(symbols.empty()) << o;
    for (const auto& s : symbols) {
      const bool pack_code = s.find("double __vector(4)") != std::string::npos;
      const bool table = s.find("avx2_") != std::string::npos && s.find("kernels()") != std::string::npos;
      EXPECT_TRUE(pack_code || table) << o.filename() << ": " << s;
    }
  }
}

}  // namespace lane_kernels_test
