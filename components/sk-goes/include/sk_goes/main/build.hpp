// The pack-building commands: `cwp` (COD, CPS and ACTP, optionally ACHA and
// CTP on the same grid, into a cloud-water-path pack) and `cloud-top` (ACHA
// and/or CTP into a cloud-top pack, optionally pinned to the CWP pack of the
// same scan). Nothing is resampled: every plane lies on the grid of its
// granules.
//
// Planes in payload order:
//   cwp        cwp, phase, cod, cps, [cloud_top_height_m], [cloud_top_pressure_hpa],
//              lat, lon, cod_dqf, cps_dqf, actp_dqf, [acha_dqf], [ctp_dqf]
//   cloud-top  [cloud_top_height_m], [cloud_top_pressure_hpa], lat, lon,
//              [acha_dqf], [ctp_dqf]
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/anonymous_mapping.hpp"
#include "pack/container.hpp"
#include "sk_goes/main/options.hpp"
#include "sk_goes/pack/records.hpp"

namespace sk_goes {

// "CWP[g m^-2] = (2/3) * tau * r_e[um] * rho[g cm^-3]".
extern const std::string_view kCwpFormula;
// The cloud-top pack's `regrid` statement.
extern const std::string_view kRegridText;
// The hint the cwp command appends to a mixed-grid refusal.
extern const std::string_view kMixedGridHint;

// The most bytes of planes one pack may hold: 2 GiB (the full disk at 2 km,
// 5424 x 5424 pixels, in all 13 planes a CWP pack can have, takes 1.53 GB).
// It is checked when the first granule tells the grid, before any plane is
// read or anything is written: "the cwp pack of this scan would hold N
// planes of P pixels, B bytes, more than the 2147483648 bytes of planes a
// GOES pack may hold; --window packs a part of the grid".
inline constexpr std::uint64_t kGoesPackPlaneCeiling = std::uint64_t{2} << 30;

// The payload under construction: planes appended back to back as
// little-endian float32, array keys a00000, a00001, ... The storage may be
// reserved beforehand so that planes are decoded straight into the places
// they will take (`slot`); appending such a plane copies nothing.
struct GoesPlaneSet {
  // Anonymous memory for the planes (large, written once, asked to be
  // backed by huge pages where the system offers them).
  base::AnonymousMapping storage;
  std::uint64_t capacity = 0;  // floats
  std::uint64_t used = 0;      // floats
  std::map<std::string, ArrayEntry> arrays;
  std::uint64_t next_array = 0;
  std::map<std::string, std::string> planes;
  std::vector<std::string> plane_order;

  // The first value of the storage (null before any reserve).
  [[nodiscard]] float* values() const noexcept { return static_cast<float*>(static_cast<void*>(storage.data())); }
  [[nodiscard]] std::span<const std::byte> payload() const {
    return std::as_bytes(std::span<const float>(values(), static_cast<std::size_t>(used)));
  }
  // Room for `floats` values in all (the storage never moves afterwards
  // while appends stay within it). Throws std::bad_alloc when the memory
  // cannot be had.
  void reserve(std::uint64_t floats);
  // The place of the k-th plane of n values still to be appended.
  [[nodiscard]] std::span<float> slot(std::uint64_t k, std::uint64_t n) const {
    return {values() + used + k * n, static_cast<std::size_t>(n)};
  }
};

// Appends one plane of shape [ny, nx]: "plane {name} holds {n} values but
// the declared shape [ny, nx] needs {m}" when the count differs.
std::expected<void, std::string> push_goes_plane(GoesPlaneSet& set, std::string_view name,
                                                 std::span<const float> values, std::uint64_t ny, std::uint64_t nx);

// The sibling block of the CWP pack at `path` after its full read, once its
// satellite, sector and scan start equal this scan's texts.
std::expected<SiblingEntry, std::string> read_pairs_with_pack(const std::filesystem::path& path,
                                                              std::string_view satellite, std::string_view sector,
                                                              std::string_view scan_start);

// The commands: the build record text (one line feed at the end) or the
// message that ends the run.
std::expected<std::string, std::string> run_goes_cwp(const GoesToolOptions& o);
std::expected<std::string, std::string> run_goes_cloud_top(const GoesToolOptions& o);

}  // namespace sk_goes
