// The radar sweep pack file ("NMBRRDR1"): the 64-byte header, the compact
// PackMeta metadata and the payload of planes, exactly 64 + M + P bytes.
// The writer publishes it atomically; the reader proves the header, the
// schema against the censor planes, the payload digest and the per-radial
// Nyquist arrays before anything uses the pack. The NEXRAD decoder and the
// ODIM tool share this writer and reader.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "sk_nexrad/common/error.hpp"
#include "sk_nexrad/pack/payload.hpp"
#include "sk_nexrad/pack/records.hpp"

namespace sk_nexrad {

inline constexpr std::string_view kRadarPackMagic = "NMBRRDR1";

// A pack that passed every check of the reader. `payload` views `storage`.
struct LoadedRadarPack {
  PackMeta meta;
  std::vector<std::byte> storage;
  std::span<const std::byte> payload;

  LoadedRadarPack() = default;
  LoadedRadarPack(LoadedRadarPack&&) noexcept = default;
  LoadedRadarPack& operator=(LoadedRadarPack&&) noexcept = default;
  LoadedRadarPack(const LoadedRadarPack&) = delete;
  LoadedRadarPack& operator=(const LoadedRadarPack&) = delete;
};

// The whole file's bytes. The caller has set `payload_bytes` and
// `content_sha256`; nothing here computes or checks them. Fails when the
// metadata does not fit the header's 32-bit length, and when a member the
// reader takes as a plain number (the site's position, a sweep's elevation
// angle, a moment's gate geometry) is not finite: "radar sweep pack {member}
// is {value}; the pack reader refuses a value that is not finite there, so
// the pack is not written". The writers below refuse the same way before
// anything is written.
std::expected<std::vector<std::byte>, NexradError> encode_radar_sweep_pack(const PackMeta& meta,
                                                                           std::span<const std::byte> payload);

// Encodes the pack and publishes it at `path` atomically (temporary sibling,
// fsync, rename, directory fsync; missing parent directories are created):
// the bytes encode_radar_sweep_pack makes, written as header, metadata and
// payload without joining them. Returns the bytes stored, 64 + M + P. A
// storage failure is of the I/O kind with the text "i/o error: " and the
// system's words; the destination then keeps what it held.
std::expected<std::uint64_t, NexradError> write_radar_sweep_pack(const std::filesystem::path& path,
                                                                 const PackMeta& meta,
                                                                 std::span<const std::byte> payload);

// The same writer for a payload given as pieces in order (planes and rows of
// planes that live elsewhere): they are written where they lie, small ones a
// batch at a time, so nothing of the payload's size is held in memory. The
// file is byte for byte the one the form above makes of the concatenated
// pieces; as there, `payload_bytes` and `content_sha256` are written as the
// caller set them.
std::expected<std::uint64_t, NexradError> write_radar_sweep_pack(const std::filesystem::path& path,
                                                                 const PackMeta& meta,
                                                                 std::span<const std::span<const std::byte>> pieces);

// The same writer while the payload's SHA-256 is still being taken
// (start_radar_payload_sha256 of these pieces): the metadata goes out with a
// stand-in of 64 zeros for `content_sha256`, the pieces follow, and once the
// digest is ready it is set in `meta` and the metadata is written again over
// the stand-in. The file is byte for byte the one the form above makes with
// the digest set beforehand.
std::expected<std::uint64_t, NexradError> write_radar_sweep_pack(const std::filesystem::path& path, PackMeta& meta,
                                                                 std::span<const std::span<const std::byte>> pieces,
                                                                 const PendingRadarDigest& digest);

// Reads and proves a whole pack file. Refusals, in the order checked:
//   "not a radar sweep pack: {n} bytes, the header alone is 64"
//   "not a radar sweep pack: magic {magic}"
//   "radar sweep pack version {v}, this build reads 1"
//   "truncated radar sweep pack: header declares {total} bytes, file has {n}"
//   the JSON reader's error for metadata that is not a PackMeta
//   "radar sweep pack declares schema {schema}, expected {v1}, {v2} or {v3}"
//   "radar sweep pack declares schema {schema} but sweep {i} moment {product}
//    carries|is missing a censor plane; the schema string and the arrays must agree"
//   "radar sweep pack declares schema {schema} but params.censor_flags is {flag}"
//   "radar sweep pack payload digest mismatch: metadata says {d}, bytes hash to {e}"
//   the per-radial Nyquist refusals of check_radial_nyquist_arrays.
// The span form copies the payload; the vector form keeps the file's bytes.
std::expected<LoadedRadarPack, NexradError> read_radar_sweep_pack(std::span<const std::byte> file);
std::expected<LoadedRadarPack, NexradError> read_radar_sweep_pack(std::vector<std::byte>&& file);

// The same checks on bytes the caller keeps: the payload views `file`.
struct RadarPackView {
  PackMeta meta;
  std::span<const std::byte> payload;
};
std::expected<RadarPackView, NexradError> prove_radar_sweep_pack(std::span<const std::byte> file);

// Reads the next span.size() bytes of a pack file, all of them, or fails.
using PackSource = std::function<std::expected<void, NexradError>(std::span<std::byte>)>;

// The same reader, in the same order and words, on a file of `file_bytes`
// bytes read front to back through `read`: the header and the metadata are
// held, the payload only streams through SHA-256 (and the per-radial Nyquist
// arrays through their minimum).
struct StreamedRadarPack {
  PackMeta meta;
  std::uint64_t payload_bytes = 0;  // P of the header
};
std::expected<StreamedRadarPack, NexradError> read_radar_sweep_pack(std::uint64_t file_bytes, const PackSource& read);
// The same reading of a pack this process has just written from `pieces`
// (the pieces form of write_radar_sweep_pack), whose SHA-256 is `digest`
// (taken of the pieces when the payload was laid out): while the payload read back equals the pieces byte for byte
// and the metadata names `digest`, the bytes are compared instead of hashed
// a second time, since they hash to `digest`. Where they differ, the bytes
// read are hashed and the outcome, refusal texts included, is the streamed
// reading's.
std::expected<StreamedRadarPack, NexradError> read_radar_sweep_pack(std::uint64_t file_bytes, const PackSource& read,
                                                                    std::span<const std::span<const std::byte>> pieces,
                                                                    std::string_view digest);

// Each sweep's per-radial Nyquist array must be a "<f4" [radial_count] array
// inside the payload holding at least one usable (finite, positive) value,
// whose smallest is the sweep's nyquist_velocity_ms within 0.001 m/s.
std::expected<void, NexradError> check_radial_nyquist_arrays(const PackMeta& meta, std::span<const std::byte> payload);

// One array entry against a payload of `payload_bytes`:
//   "pack array {name} spans bytes {offset}..{end} of a {P}-byte payload"
//     (end = offset + bytes, 18446744073709551615 when that overflows)
//   "pack array {name} declares dtype {dtype}, which this build does not write"
//   "pack array {name} declares shape {shape}, whose element count overflows 64 bits"
//   "pack array {name} declares shape {shape} ({count} elements) but {bytes} bytes"
// "<f4" elements are 4 bytes, "|u1" elements 1; an empty shape is one element.
std::expected<void, NexradError> check_radar_array(std::string_view name, const ArrayEntry& entry,
                                                   std::uint64_t payload_bytes);

// The bytes of a named array, after check_radar_array; an unknown name is
// "pack array {name} is not in the array index".
std::expected<std::span<const std::byte>, NexradError> radar_array_bytes(const LoadedRadarPack& pack,
                                                                         std::string_view name);

}  // namespace sk_nexrad
