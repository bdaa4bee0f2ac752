// The verify command: re-reads a GOES pack of either family (told by its own
// schema, v1 and v2 alike), re-proves it with the full pack read, its plane
// table against the declared grid and the per-pixel DQF planes its version
// requires, and returns the receipt (status "PASS"). Any failure is one
// message and no receipt.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "sk_goes/main/options.hpp"
#include "sk_goes/pack/records.hpp"

namespace sk_goes {

// Refusals: "pack declares plane {q} in plane_order but no array key for
// it", "pack plane {q} names array {q}, which the pack does not hold", "pack
// plane {q} holds {n} values but the declared grid is {nx}x{ny} ({g})",
// "pack states a {nx}x{ny} grid but carries {x}/{y} scan-angle values".
std::expected<void, std::string> check_pack_planes(std::uint64_t nx, std::uint64_t ny, std::uint64_t x_count,
                                                   std::uint64_t y_count, const std::vector<std::string>& plane_order,
                                                   const std::map<std::string, std::string>& planes,
                                                   const std::map<std::string, ArrayEntry>& arrays);

// Refusals: "pack source {product} names no DQF plane; this schema requires
// per-pixel flags for every source" (v2 only), "pack source {product} names
// DQF plane {q}, which the pack does not hold (it has: {names})".
std::expected<void, std::string> check_pack_dqf_planes(const std::vector<SourceEntry>& sources,
                                                       const std::map<std::string, std::string>& planes,
                                                       bool per_pixel_dqf);

// --pack, else --out: "verify needs the pack path in --pack (or --out)".
std::expected<std::string, std::string> run_goes_verify(const GoesToolOptions& o);

}  // namespace sk_goes
