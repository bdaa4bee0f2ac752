// The GOES pack file: the 64-byte NMBRGOES header, the compact metadata
// and the payload of little-endian float32 planes; its writers and its read
// with every check that needs no knowledge of what the planes mean.
//
// Writing refuses a record holding a float that is not finite (it would be
// written as null and the pack could never be read back), naming the field,
// and publishes the file through a temporary sibling, fsync and rename
// ("i/o error: {os}" when that fails; an earlier pack stays as it was).
//
// Reading, first failure only:
//   the header refusals ("not a GOES pack: 63 bytes, the header alone is
//   64", "not a GOES pack: magic \"...\"", "GOES pack version 2, this build
//   reads 1", "truncated GOES pack: header declares N bytes, file has M");
//   "GOES pack metadata declares no schema: {json error}";
//   "GOES pack declares schema {quoted}; this build reads {v2} and {v1}";
//   the JSON reader's message of the full record (" at line L column C");
//   "GOES pack metadata disagrees with itself: schema {q} on the second
//   read, {q} on the first";
//   "GOES pack payload digest mismatch: metadata says {d}, bytes hash to {d}";
//   per array in key order: "pack array {k} spans bytes {o}..{end} of a
//   {P}-byte payload" (end saturating at 2^64 - 1), then "pack array {k}
//   declares shape [..] ({n} elements) but {b} bytes".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "sk_goes/pack/records.hpp"

namespace sk_goes {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string goes_sha256_hex(std::span<const std::byte> bytes);

// Writes the pack and returns its length, 64 + M + P.
std::expected<std::uint64_t, std::string> write_cwp_pack(const std::filesystem::path& path, const PackMeta& meta,
                                                         std::span<const std::byte> payload);
std::expected<std::uint64_t, std::string> write_cloudtop_pack(const std::filesystem::path& path,
                                                              const CloudTopMeta& meta,
                                                              std::span<const std::byte> payload);

// The metadata and payload of a whole pack file (both view `file`).
struct PackParts {
  std::string_view metadata;
  std::span<const std::byte> payload;
};
std::expected<PackParts, std::string> parse_goes_pack_header(std::span<const std::byte> file);

// The `schema` of the metadata, read alone.
std::expected<std::string, std::string> sniff_pack_schema(std::string_view metadata);

// A pack read back: its record, and the payload (a view of the caller's
// bytes).
template <class Meta>
struct GoesPack {
  Meta meta;
  std::span<const std::byte> payload;
};

// The CWP read (v2 and v1 ids) and the cloud-top read.
std::expected<GoesPack<PackMeta>, std::string> read_goes_pack(std::span<const std::byte> file);
std::expected<GoesPack<CloudTopMeta>, std::string> read_cloudtop_pack(std::span<const std::byte> file);

}  // namespace sk_goes
