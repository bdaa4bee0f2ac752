// The framing check that runs before any decoding: a gzip wrapper is
// expanded (within its ceiling, its trailer checked), then the bytes must be
// one whole Archive II volume: the 24-byte header, then LDM blocks or
// uncompressed messages that tile the rest exactly. Only block lengths and
// message headers are read; nothing is decompressed or decoded here.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "sk_nexrad/common/error.hpp"
#include "sk_nexrad/pack/records.hpp"

namespace sk_nexrad {

// Move-only: `bytes` may view `expanded`.
struct FramedVolume {
  std::vector<std::byte> expanded;   // owned bytes when the file was gzip-wrapped
  std::span<const std::byte> bytes;  // the volume: `expanded`, or the caller's input
  Framing framing;

  FramedVolume() = default;
  FramedVolume(FramedVolume&&) noexcept = default;
  FramedVolume& operator=(FramedVolume&&) noexcept = default;
  FramedVolume(const FramedVolume&) = delete;
  FramedVolume& operator=(const FramedVolume&) = delete;
};

// The caller keeps `file` alive for as long as it uses `bytes` of a volume
// that was not gzip-wrapped.
std::expected<FramedVolume, NexradError> check_level2_framing(std::span<const std::byte> file);

// The checks after the gzip layer: `volume` is what to decode, `gzip_wrapped`
// says whether it was expanded and `source_bytes` is the file's length.
std::expected<Framing, NexradError> check_volume_framing(std::span<const std::byte> volume, bool gzip_wrapped,
                                                         std::uint64_t source_bytes);

}  // namespace sk_nexrad
