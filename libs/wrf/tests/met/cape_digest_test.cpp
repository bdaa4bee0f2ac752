// Bit-exact fingerprints of the CAPE rows over the small wrfouts of the test
// data. A change of the parcel kernels that moves any output bit is checked
// with bench/parcel-compare against the previous revision (the tolerance is
// stated there and in the calcora grid digests) and replaces these digests in
// the same commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <cstdint>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "morvent/cache.hpp"
#include "morvent/diag/cape.hpp"
#include "morvent/file.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/met/thermo.hpp"
#include "morvent/variables.hpp"
#include "../../src/met/thermo_levels.hpp"

namespace {

struct RowDigest {
  const char* file;
  const char* row;
  const char* parcel;  // empty: the row's default
  const char* digest;
};

std::string row_digest(const morvent::WrfFile& w, const RowDigest& c) {
  morvent::ComputeOpts opts;
  if (*c.parcel != '\0') opts.parcel_type = std::string(c.parcel);
  auto r = morvent::getvar(w, c.row, 0, opts);
  EXPECT_TRUE(r) << c.row;
  if (!r) return "";
  std::vector<std::byte> bytes;
  bytes.reserve(r->data.size() * 8);
  for (double x : r->data) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::byte>((u >> (8 * b)) & 0xff));
  }
  return base::sha256::hex(bytes);
}

}  // namespace

TEST(CapeRowDigests, RowsKeepEveryBit) {
  const RowDigest cases[] = {
#include "../data/cape_row_digests.inc"
  };
  for (const auto& c : cases) {
    auto f = morvent::WrfFile::open(std::string(TESSOR_TEST_DATA_DIR) + "/" + c.file);
    ASSERT_TRUE(f) << c.file;
    EXPECT_EQ(row_digest(**f, c), c.digest) << c.file << " " << c.row << " " << c.parcel;
  }
}

// The shared per-level values give the bits of a plain lift, and levels that
// do not match the working profile (another column, another unit) are
// recomputed rather than read.
TEST(CapeRowDigests, SharedLevelsGiveThePlainLift) {
  const std::vector<double> p{1000, 950, 900, 850, 800, 700, 600, 500, 400, 300, 250, 200};
  const std::vector<double> t{30, 26, 22.5, 19, 15.5, 8, 0, -9, -20, -34, -43, -52};
  const std::vector<double> td{24, 21, 19, 15, 8, -2, -12, -22, -35, -45, -55, -65};
  std::vector<double> h;
  for (std::size_t k = 0; k < p.size(); ++k) h.push_back(500.0 * static_cast<double>(k));
  morvent::met::thermo::ColumnLevels same, other;
  morvent::met::thermo::column_levels(p, t, td, same);
  std::vector<double> warmer(t);
  for (double& x : warmer) x += 1.5;
  morvent::met::thermo::column_levels(p, warmer, td, other);
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  morvent::met::thermo::LiftScratch scratch;
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    const std::size_t len = p.size() - k;
    const std::span<const double> pp(p.data() + k, len), tt(t.data() + k, len), dd(td.data() + k, len),
        hh(h.data() + k, len);
    const auto plain = morvent::met::thermo::parcel_cape_cin(pp, tt, dd, hh, p[k], t[k], td[k], "sb", 100, 300, {});
    for (const auto* levels : {&same, &other}) {
      const auto got = morvent::met::thermo::parcel_cape_cin_from_level(pp, tt, dd, hh, p[k], t[k], td[k], "sb", 100,
                                                                        300, {}, *levels, k, scratch);
      EXPECT_EQ(bits(got.cape), bits(plain.cape)) << k;
      EXPECT_EQ(bits(got.cin), bits(plain.cin)) << k;
      EXPECT_EQ(bits(got.lcl_height), bits(plain.lcl_height)) << k;
      EXPECT_EQ(bits(got.lfc_height), bits(plain.lfc_height)) << k;
    }
  }
  // Kelvin input: the working levels are converted and never match.
  std::vector<double> tk(t), tdk(td);
  for (double& x : tk) x += 273.15;
  for (double& x : tdk) x += 273.15;
  const auto plain = morvent::met::thermo::parcel_cape_cin(p, tk, tdk, h, p[0], tk[0], tdk[0], "sb", 100, 300, {});
  const auto got = morvent::met::thermo::parcel_cape_cin_from_level(p, tk, tdk, h, p[0], tk[0], tdk[0], "sb", 100, 300,
                                                                    {}, same, 0, scratch);
  EXPECT_EQ(bits(got.cape), bits(plain.cape));
  EXPECT_GT(plain.cape, 0);
}

// The equilibrium level of a parcel read from the parcel temperatures of its
// effective-layer lift is el() of that parcel, bit for bit, at every level of
// a column (the sounding's levels, a level within 0.01 hPa of another, and a
// dewpoint above the temperature).
TEST(CapeRowDigests, ElAfterTheLayerLiftIsElOnItsOwn) {
  std::vector<double> p{1000, 950, 900, 850, 849.995, 800, 700, 600, 500, 400, 300, 250, 200};
  std::vector<double> t{30, 26, 22.5, 19, 19, 15.5, 8, 0, -9, -20, -34, -43, -52};
  std::vector<double> td{24, 21, 19, 15, 15, 8, -2, -12, -22, -35, -45, -55, -65};
  for (std::size_t k = 0; k < p.size(); ++k) td[k] = std::min(td[k], t[k]);
  std::vector<double> h;
  for (std::size_t k = 0; k < p.size(); ++k) h.push_back(450.0 * static_cast<double>(k));
  morvent::met::thermo::ColumnLevels levels;
  morvent::met::thermo::column_levels(p, t, td, levels);
  morvent::met::thermo::LiftScratch scratch;
  std::size_t found = 0;
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    const std::size_t len = p.size() - k;
    const std::span<const double> pp(p.data() + k, len), tt(t.data() + k, len), dd(td.data() + k, len),
        hh(h.data() + k, len);
    (void)morvent::met::thermo::effective_layer_lift(pp, tt, dd, hh, levels, k, scratch);
    const auto alone = morvent::met::thermo::el(pp, tt, dd);
    const auto shared = morvent::met::thermo::el_after_lift(pp, tt, dd, scratch.tp);
    ASSERT_EQ(alone.has_value(), shared.has_value()) << k;
    if (!alone) continue;
    ++found;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(alone->first), std::bit_cast<std::uint64_t>(shared->first)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(alone->second), std::bit_cast<std::uint64_t>(shared->second)) << k;
  }
  EXPECT_GE(found, 3u);
}

namespace {

std::vector<std::uint64_t> bits_of(const std::vector<double>& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

}  // namespace

// A row that reads what an earlier row of the same time lifted (el after the
// surface stack, the most-unstable stack after the surface one) gives the
// bits it gives on its own.
TEST(CapeRowDigests, SharedLiftsGiveTheSeparateBits) {
  for (const char* file : {"wrf_reference.nc", "wrf_cdf1.nc", "wrf_sounding.nc"}) {
    const std::string path = std::string(TESSOR_TEST_DATA_DIR) + "/" + file;
    auto alone = [&](const char* row, const char* parcel) {
      auto f = morvent::WrfFile::open(path);
      EXPECT_TRUE(f);
      morvent::ComputeOpts opts;
      if (*parcel != '\0') opts.parcel_type = std::string(parcel);
      auto r = morvent::getvar(**f, row, 0, opts);
      EXPECT_TRUE(r) << row;
      return r ? bits_of(r->data) : std::vector<std::uint64_t>{};
    };
    auto f = morvent::WrfFile::open(path);
    ASSERT_TRUE(f);
    for (const char* row : {"sbcape", "mucape", "mucin", "lcl", "el", "mlcape"}) {
      morvent::ComputeOpts opts;
      auto r = morvent::getvar(**f, row, 0, opts);
      ASSERT_TRUE(r) << row;
      EXPECT_EQ(bits_of(r->data), alone(row, "")) << file << " " << row;
    }
    morvent::ComputeOpts mu;
    mu.parcel_type = "mu";
    for (const char* row : {"lfc", "el"}) {
      auto r = morvent::getvar(**f, row, 0, mu);
      ASSERT_TRUE(r) << row;
      EXPECT_EQ(bits_of(r->data), alone(row, "mu")) << file << " " << row << " mu";
    }
  }
}

// The parcel stacks made in one pass give every row the bits it gives when
// each stack is made by the row that first reads it, and the rows read the
// pass's stacks (the stacks of each parcel taken alone too).
TEST(CapeRowDigests, ParcelPassGivesTheRowsTheirOwnBits) {
  const char* rows[] = {
      "sbcape",         "sbcin", "lcl",           "lfc", "el",           "mlcape",  "mlcin",
      "mucape",         "mucin", "tehi",          "tts", "ship",         "vtp_mod", "effective_inflow",
      "effective_cape", "ebwd",  "stp_effective", "scp", "effective_srh"};
  namespace d = morvent::diag;
  for (const char* file : {"wrf_reference.nc", "wrf_cdf1.nc", "wrf_sounding.nc"}) {
    const std::string path = std::string(TESSOR_TEST_DATA_DIR) + "/" + file;
    auto alone = morvent::WrfFile::open(path);
    ASSERT_TRUE(alone);
    std::vector<std::vector<std::uint64_t>> want;
    for (const char* row : rows) {
      auto r = morvent::getvar(**alone, row, 0, morvent::ComputeOpts{});
      want.push_back(r ? bits_of(r->data) : std::vector<std::uint64_t>{});
    }
    d::ParcelStacks all;
    all.surface = all.mixed_layer = all.most_unstable = all.mixed_layer_3km = all.effective_layer = true;
    d::ParcelStacks mu_only;
    mu_only.most_unstable = true;
    d::ParcelStacks effective_only;
    effective_only.effective_layer = true;
    for (const auto& which : {all, mu_only, effective_only}) {
      auto f = morvent::WrfFile::open(path);
      ASSERT_TRUE(f);
      morvent::prepare_cache_for_time(**f, 0);
      ASSERT_TRUE(d::prepare_parcel_stacks(**f, 0, which)) << file;
      if (which.surface) {
        for (const char* key :
             {"cape_stack_sb_full_none", "el_heights_sb", "cape_stack_ml_full_none", "cape_stack_mu_full_none",
              "cape_stack_ml_40a7700000000000_none", "effective_layer_stack_0_none"})
          EXPECT_TRUE(morvent::cache_get(**f, key)) << file << " " << key;
      }
      for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto r = morvent::getvar(**f, rows[i], 0, morvent::ComputeOpts{});
        EXPECT_EQ(r ? bits_of(r->data) : std::vector<std::uint64_t>{}, want[i]) << file << " " << rows[i];
      }
    }
  }
}

// Rows that read the helicity, shear and effective helicity another row left
// in the cache give the bits they give on their own, in either order.
TEST(CapeRowDigests, HeldWindRowsGiveTheirOwnBits) {
  const char* rows[] = {"srh1",          "srh3", "srh",           "shear_0_6km", "bulk_shear",
                        "stp_fixed",     "stp",  "ehi",           "tts",         "tehi",
                        "effective_srh", "scp",  "stp_effective", "vtp_mod",     "critical_angle"};
  const std::string path = std::string(TESSOR_TEST_DATA_DIR) + "/wrf_reference.nc";
  std::vector<std::vector<std::uint64_t>> alone;
  for (const char* row : rows) {
    auto f = morvent::WrfFile::open(path);
    ASSERT_TRUE(f);
    auto r = morvent::getvar(**f, row, 0, morvent::ComputeOpts{});
    ASSERT_TRUE(r) << row;
    alone.push_back(bits_of(r->data));
  }
  for (const bool reverse : {false, true}) {
    auto f = morvent::WrfFile::open(path);
    ASSERT_TRUE(f);
    for (std::size_t n = 0; n < std::size(rows); ++n) {
      const std::size_t i = reverse ? std::size(rows) - 1 - n : n;
      auto r = morvent::getvar(**f, rows[i], 0, morvent::ComputeOpts{});
      ASSERT_TRUE(r) << rows[i];
      EXPECT_EQ(bits_of(r->data), alone[i]) << rows[i];
    }
  }
}

TEST(CapeRowDigests, RowsNameTheParcelStacksTheyRead) {
  namespace d = morvent::diag;
  EXPECT_TRUE(d::parcel_stacks_of_row("sbcape").surface);
  EXPECT_FALSE(d::parcel_stacks_of_row("sbcape").effective_layer);
  EXPECT_TRUE(d::parcel_stacks_of_row("stp_effective").mixed_layer);
  EXPECT_TRUE(d::parcel_stacks_of_row("stp_effective").effective_layer);
  EXPECT_TRUE(d::parcel_stacks_of_row("tehi").mixed_layer_3km);
  EXPECT_TRUE(d::parcel_stacks_of_row("scp").most_unstable);
  EXPECT_FALSE(d::parcel_stacks_of_row("slp").any());
}

// The shared grid lift against the separate ones on columns made to differ:
// stored top first, dewpoints above the temperature (el takes them uncapped),
// a most-unstable parcel aloft, and a surface stack that is reused.
TEST(CapeRowDigests, SharedGridLiftMatchesSeparateLifts) {
  namespace composite = morvent::met::composite;
  const std::vector<double> p{1000, 950, 900, 850, 800, 700, 600, 500, 400, 300, 250, 200};
  const std::vector<double> t{30, 26, 22.5, 19, 15.5, 8, 0, -9, -20, -34, -43, -52};
  const std::vector<double> td{24, 21, 19, 15, 8, -2, -12, -22, -35, -45, -55, -65};
  const std::size_t nz = p.size(), nx = 4, ny = 2, n = nx * ny;
  std::vector<double> pa(nz * n), tc(nz * n), qv(nz * n), hh(nz * n), psfc(n), t2(n), q2(n);
  auto mixing_ratio = [](double dew_c, double p_hpa) {
    const double e = 6.112 * std::exp(17.67 * dew_c / (dew_c + 243.5));
    return 0.622 * e / (p_hpa - e);
  };
  for (std::size_t c = 0; c < n; ++c) {
    const bool top_first = c % 2 == 1;
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t kk = top_first ? nz - 1 - k : k;
      double temp = t[kk] + 0.4 * static_cast<double>(c);
      double dew = td[kk];
      if (c == 2 && kk == 2) dew = temp + 1.0;  // supersaturated
      if (c >= 4 && kk == 3) {                  // a most-unstable level aloft
        temp += 6.0;
        dew = temp - 0.5;
      }
      pa[k * n + c] = p[kk] * 100.0;
      tc[k * n + c] = temp;
      qv[k * n + c] = mixing_ratio(dew, p[kk]);
      hh[k * n + c] = 500.0 * static_cast<double>(kk) + 30.0;
    }
    psfc[c] = 101000.0;
    t2[c] = 273.15 + 31.0 + 0.4 * static_cast<double>(c);
    q2[c] = mixing_ratio(c == 6 ? 10.0 : 25.0, 1010.0);
  }
  auto sb = composite::compute_cape_cin(pa, tc, qv, hh, psfc, t2, q2, nx, ny, nz, "sb");
  ASSERT_TRUE(sb);
  for (const char* parcel : {"sb", "ml", "mu"}) {
    auto plain = composite::compute_cape_cin(pa, tc, qv, hh, psfc, t2, q2, nx, ny, nz, parcel);
    ASSERT_TRUE(plain);
    // The el diagnostic's own column work.
    std::vector<double> el_plain(n);
    for (std::size_t c = 0; c < n; ++c) {
      std::vector<double> cp, ct, cd, ch;
      for (std::size_t k = 0; k < nz; ++k) {
        cp.push_back(pa[k * n + c] / 100.0);
        ct.push_back(tc[k * n + c]);
        cd.push_back(composite::dewpoint_from_q(qv[k * n + c], pa[k * n + c] / 100.0));
        ch.push_back(hh[k * n + c]);
      }
      const double ps = psfc[c] / 100.0, ts = t2[c] - 273.15;
      double tds = composite::dewpoint_from_q(q2[c], ps);
      if (std::isnan(tds) || tds > ts) tds = ts;
      el_plain[c] = morvent::met::thermo::column_el_height(cp, ct, cd, ch, ps, ts, tds, parcel, nullptr);
    }
    std::vector<double> sb_el;
    composite::CapeShare first;
    first.el = &sb_el;
    ASSERT_TRUE(composite::compute_cape_cin_shared(pa, tc, qv, hh, psfc, t2, q2, nx, ny, nz, "sb", nullptr, first));
    std::vector<double> el;
    composite::CapeShare share;
    share.surface = &*sb;
    share.surface_el = &sb_el;
    share.el = &el;
    auto shared = composite::compute_cape_cin_shared(pa, tc, qv, hh, psfc, t2, q2, nx, ny, nz,
                                                     std::string(parcel) == "sb" ? "xx" : parcel, nullptr, share);
    ASSERT_TRUE(shared);
    EXPECT_EQ(bits_of(shared->cape), bits_of(plain->cape)) << parcel;
    EXPECT_EQ(bits_of(shared->cin), bits_of(plain->cin)) << parcel;
    EXPECT_EQ(bits_of(shared->lcl), bits_of(plain->lcl)) << parcel;
    EXPECT_EQ(bits_of(shared->lfc), bits_of(plain->lfc)) << parcel;
    EXPECT_EQ(bits_of(el), bits_of(el_plain)) << parcel;
    double most = 0;
    for (double x : el) most = std::max(most, x);
    EXPECT_GT(most, 0.0) << parcel;
  }
}
