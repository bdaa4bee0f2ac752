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
  std::vector<float> values;   // the primary plane, gated
  std::optional<std::string> units;
  sk_sat::DqfRow dqf_row;
  std::vector<float> dqf;  // the DQF plane as published, ungated
};

// Decodes one granule passed as `product`. Refusals, in order: the file-name
// grammar; "{file} is a {product id} granule, but it was passed as --{flag};
// the pack's product rows are taken from the flag, so a swapped file would
// mislabel a plane"; "cannot read the {FAMILY} granule {path}: {os}"; the
// reader's messages; the DQF length refusals.
std::expected<DecodedGranule, std::string> decode_goes_granule(const std::filesystem::path& path, CloudProduct product,
                                                               const std::optional<PixelWindow>& window);

// Holds every granule against the first: one scan start, one satellite, one
// sector, bit-identical fixed grids (the refusal ends with `hint`), one
// navigation. "no granules were decoded" for an empty list.
std::expected<void, std::string> check_one_scan(std::span<const DecodedGranule* const> granules, std::string_view hint);

// The pack's source row of a decoded granule.
SourceEntry source_entry_of(const DecodedGranule& g);
DqfRow dqf_row_of(const sk_sat::DqfRow& r);

}  // namespace sk_goes
