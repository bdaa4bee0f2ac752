// Decoding one granule under its product flag (the product proof, the file
// digest, the primary and DQF planes, the DQF gate), the proof that a set of
// decoded granules is one scan on one grid, and the source rows of a pack.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sk_goes/pack/records.hpp"
#include "sk_sat/abi/granule.hpp"
#include "sk_sat/gates/cwp.hpp"
#include "sk_sat/goes/identities.hpp"

namespace sk_goes {

using sk_sat::CloudProduct;
using sk_sat::PixelWindow;

// What the tool knows of each cloud product.
struct ProductInfo {
  std::string_view family;    // "COD"
  std::string_view flag;      // "cod": the option --cod and the DQF plane cod_dqf
  std::string_view variable;  // the primary variable, "COD"
  bool bitfield = false;      // the DQF rule: bitfield (COD, CPS) or enumerated
};
const ProductInfo& product_info(CloudProduct p);
// "cod_dqf", "acha_dqf", ...
std::string dqf_plane_name(CloudProduct p);

struct DecodedGranule {
  std::filesystem::path path;  // as passed
  std::string file_name;       // its last component as text
  std::string sha256;          // of the whole file
  std::uint64_t bytes = 0;
  CloudProduct product = CloudProduct::Cod;
  sk_sat::AbiGranule granule;  // windowed when a window was given
  std::optional<std::string> units;
  sk_sat::DqfRow dqf_row;
  // The primary plane (gated) and the DQF plane as published (ungated):
  // in the caller's targets when the read placed them there, else here.
  std::vector<float> values_store;
  std::vector<float> dqf_store;
  std::span<float> placed_values;
  std::span<float> placed_dqf;

  [[nodiscard]] std::span<float> values() { return placed_values.data() ? placed_values : std::span(values_store); }
  [[nodiscard]] std::span<float> dqf() { return placed_dqf.data() ? placed_dqf : std::span(dqf_store); }
  [[nodiscard]] std::span<const float> values() const {
    return placed_values.data() ? placed_values : std::span<const float>(values_store);
  }
  [[nodiscard]] std::span<const float> dqf() const {
    return placed_dqf.data() ? placed_dqf : std::span<const float>(dqf_store);
  }
};

// Decodes one granule passed as `product`. Refusals, in order: the file-name
// grammar; "{file} is a {product id} granule, but it was passed as --{flag};
// the pack's product rows are taken from the flag, so a swapped file would
// mislabel a plane"; "cannot read the {FAMILY} granule {path}: {os}"; the
// reader's messages; the DQF length refusals.
// `target` may place the primary plane (plane 0) and the DQF plane (plane 1)
// in the caller's storage.
std::expected<DecodedGranule, std::string> decode_goes_granule(const std::filesystem::path& path, CloudProduct product,
                                                               const std::optional<PixelWindow>& window,
                                                               const sk_sat::PlaneTarget& target = {});

// Holds every granule against the first: one scan start, one satellite, one
// sector, bit-identical fixed grids (the refusal ends with `hint`), one
// navigation. "no granules were decoded" for an empty list.
std::expected<void, std::string> check_one_scan(std::span<const DecodedGranule* const> granules, std::string_view hint);

// The pack's source row of a decoded granule.
SourceEntry source_entry_of(const DecodedGranule& g);
DqfRow dqf_row_of(const sk_sat::DqfRow& r);

}  // namespace sk_goes
