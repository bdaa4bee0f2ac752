// Bit-exact fingerprints of the CAPE grids. Any change of the kernels that
// alters a single output bit (order of operations, constants, elementary
// functions) changes a digest here. Such a change is checked first with
// bench/parcel-compare against the previous revision: CAPE, CIN and ECAPE
// within max(0.01 J/kg, 1e-6 |value|) in at least 99.99 % of cells and never
// more than 1 J/kg apart, LCL, LFC and EL within 0.5 m except the counted
// cells where a level test falls the other way. Only then are the digests
// replaced, in the same commit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "calcora/composite.hpp"
#include "grids.hpp"
#include "par/pool.hpp"
#include "quorval/ecape_grids.hpp"

namespace {

void hash_doubles(base::sha256::Hasher& h, const std::vector<double>& v) {
  std::vector<std::byte> bytes;
  bytes.reserve(v.size() * 8);
  for (double x : v) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::byte>((u >> (8 * b)) & 0xff));
  }
  h.update(bytes);
}

std::string grid_digest(const thermo_test::Grid& g, const char* parcel, std::optional<double> top_m, par::Pool* pool) {
  auto r = calcora::grid_cape_cin(g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.psfc_pa, g.t2_k,
                                  g.q2_kgkg, g.nx, g.ny, g.nz, parcel, top_m, pool);
  EXPECT_TRUE(r);
  if (!r) return "";
  double most = 0;
  for (double x : r->cape_jkg) most = x > most ? x : most;
  EXPECT_GT(most, 0) << "the grid has positive area somewhere";
  base::sha256::Hasher h;
  hash_doubles(h, r->cape_jkg);
  hash_doubles(h, r->cin_jkg);
  hash_doubles(h, r->lcl_height_m);
  hash_doubles(h, r->lfc_height_m);
  return h.finish_hex();
}

struct DigestCase {
  std::size_t nx, ny;
  double dz, top;
  bool flip;
  const char* parcel;
  std::optional<double> top_m;
  const char* digest;
};

}  // namespace

TEST(CapeDigests, GridsKeepEveryBit) {
  const DigestCase cases[] = {
#include "data/cape_digests.inc"
  };
  par::Pool one(1), three(3);
  for (const auto& c : cases) {
    const auto g = thermo_test::digest_grid(c.nx, c.ny, c.dz, c.top, c.flip);
    const std::string label = std::string(c.parcel) + " " + std::to_string(c.nx) + "x" + std::to_string(c.ny) +
                              (c.flip ? " top-first" : "") + (c.top_m ? " capped" : "");
    EXPECT_EQ(grid_digest(g, c.parcel, c.top_m, &one), c.digest) << label;
    EXPECT_EQ(grid_digest(g, c.parcel, c.top_m, &three), c.digest) << label << " on three threads";
  }
}

// The three-parcel ECAPE grids (surface-based, mixed-layer, most-unstable):
// ECAPE, NCAPE, CAPE, CIN, LFC and EL of every parcel.
TEST(CapeDigests, EcapeGridsKeepEveryBit) {
  const auto g = thermo_test::digest_grid(3, 2, 500, 14000, false);
  auto r = quorval::parcel_ecape_grids_3d(g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.u_ms, g.v_ms,
                                          g.psfc_pa, g.t2_k, g.q2_kgkg, g.u10_ms, g.v10_ms, g.nx, g.ny, g.nz,
                                          "right_moving", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  base::sha256::Hasher h;
  for (const auto& parcel : *r) {
    for (const auto* f : {&parcel.ecape, &parcel.ncape, &parcel.cape, &parcel.cin, &parcel.lfc, &parcel.el})
      hash_doubles(h, *f);
  }
  EXPECT_EQ(h.finish_hex(), "33005413112c2d51174e08fb0043ac286b1de8c596ef1788192ff26fd78e5928");
}
