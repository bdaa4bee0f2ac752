// The pack file: a fixed 64-byte header, a JSON metadata document and a
// payload of little-endian arrays. One container serves the observation
// packs (NMBROBS1), the radar sweep packs (NMBRRDR1) and the GOES packs
// (NMBRGOES).
//
//   offset 0   8 bytes  magic (ASCII, no terminator)
//          8   u32 LE   version, 1
//         12   u32 LE   M, the metadata length
//         16   u64 LE   P, the payload length
//         24   40 bytes reserved: written as zeros, never inspected
//         64   M bytes  metadata (compact UTF-8 JSON)
//     64 + M   P bytes  payload
//
// The file is exactly 64 + M + P bytes long.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/num.hpp"

namespace pack {

using Bytes = std::vector<std::byte>;

inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::string_view kObsMagic = "NMBROBS1";
inline constexpr std::string_view kRadarMagic = "NMBRRDR1";
inline constexpr std::string_view kGoesMagic = "NMBRGOES";

struct PackHeader {
  std::array<std::byte, 8> magic{};
  std::uint32_t version = kVersion;
  std::uint32_t metadata_len = 0;
  std::uint64_t payload_len = 0;
};

enum class PackErrorKind : std::uint8_t {
  MetadataTooLarge,  // the metadata does not fit the header's 32-bit length
  Write,             // the file could not be published
};

struct PackError {
  PackErrorKind kind = PackErrorKind::Write;
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

// The whole file image in one allocation of exactly 64 + M + P bytes.
// Metadata of 2^32 bytes or more is refused ("pack metadata is {M} bytes;
// the header's 32-bit length field holds at most 4294967295"), never
// written with a wrapped length. `magic` must be 8 bytes.
std::expected<Bytes, PackError> encode_pack(std::string_view magic, std::span<const std::byte> metadata,
                                            std::span<const std::byte> payload);

// The 64-byte header of a pack of M metadata and P payload bytes, with the
// same refusal of metadata of 2^32 bytes or more, for a caller that writes
// the three parts without joining them.
std::expected<std::array<std::byte, kHeaderBytes>, PackError> encode_pack_header(std::string_view magic,
                                                                                 std::uint64_t metadata_len,
                                                                                 std::uint64_t payload_len);

// Publishes the complete bytes of a pack file at `target` through the
// temporary sibling base::fs::pid_temp_sibling(target): the missing parent
// folders created, the temporary written whole and fsynced, renamed over the
// target (an earlier file there is replaced in that one step) and the folder
// fsynced. On failure the temporary is removed and the target is untouched.
// Failures read "cannot create {parent}: {os}", "cannot write {temporary}:
// {os}" or "cannot publish {target}: {os}".
std::expected<void, PackError> write_pack_file_atomic(const std::filesystem::path& target,
                                                      std::span<const std::byte> file);

// Encodes the pack and publishes it at `target` with write_pack_file_atomic.
// Returns the file length 64 + M + P.
std::expected<std::uint64_t, PackError> write_pack_file(const std::filesystem::path& target, std::string_view magic,
                                                        std::span<const std::byte> metadata,
                                                        std::span<const std::byte> payload);

// Why a file's header does not describe a pack of the expected kind.
enum class HeaderFault : std::uint8_t {
  TooShort,        // fewer than 64 bytes
  BadMagic,        // the first 8 bytes are another magic
  BadVersion,      // the version is not 1
  LengthMismatch,  // 64 + M + P (computed without wrap-around) differs from the file length
};

struct HeaderError {
  HeaderFault fault = HeaderFault::TooShort;
  std::uint64_t file_bytes = 0;
  std::array<std::byte, 8> magic{};
  std::uint32_t version = 0;
  base::num::u128 declared = 0;  // 64 + M + P, exact

  // The 8 magic bytes decoded as UTF-8, each invalid sequence as U+FFFD.
  [[nodiscard]] std::string magic_text() const;
  // Whether 64 + M + P passes the unsigned 64-bit range.
  [[nodiscard]] bool declared_overflows_u64() const noexcept;
};

// A pack's parts, viewing the file's bytes.
struct PackView {
  PackHeader header;
  std::span<const std::byte> metadata;
  std::span<const std::byte> payload;
};

// The header checks of parse_pack for a reader that streams the file: `head`
// is the file's first 64 bytes (fewer when the file is shorter) and
// `file_bytes` the file's length.
std::expected<PackHeader, HeaderError> parse_pack_header(std::span<const std::byte> head, std::uint64_t file_bytes,
                                                         std::string_view magic);

// Checks the header of a whole file in memory: length, magic, version, and
// the declared total against the file length (a longer file is refused as
// well as a shorter one). The reserved bytes are not inspected.
std::expected<PackView, HeaderError> parse_pack(std::span<const std::byte> file, std::string_view magic);

// How a tool names its packs in the header refusals.
struct PackWords {
  std::string_view noun;    // "observation", "radar sweep", "GOES"
  std::string_view a_noun;  // with its article: "an observation", "a radar sweep", "a GOES"
  bool quote_magic;         // show the magic in its debug-quoted form (else the lossy text, control
                            // characters escaped as in that form)
  bool overflow_text;       // a total beyond 64 bits gets "{noun} pack payload length overflows"
};
inline constexpr PackWords kObsWords{"observation", "an observation", false, true};
inline constexpr PackWords kObsQuotedWords{"observation", "an observation", true, true};
inline constexpr PackWords kRadarWords{"radar sweep", "a radar sweep", true, false};
inline constexpr PackWords kGoesWords{"GOES", "a GOES", true, false};

// The refusal in the tool's words:
//   "not {a_noun} pack: {len} bytes, the header alone is 64"
//   "not {a_noun} pack: magic {magic}"
//   "{noun} pack version {v}, this build reads 1"
//   "{noun} pack payload length overflows"                 (overflow_text)
//   "truncated {noun} pack: header declares {d} bytes, file has {len}"
std::string header_error_text(const HeaderError& e, const PackWords& words);

}  // namespace pack
