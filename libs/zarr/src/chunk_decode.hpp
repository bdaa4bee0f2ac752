// Decoding of one stored chunk through its codec chain.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zarr/array.hpp"

namespace zarr::detail {

// The chunk's elements in native byte order, row-major over chunk_shape.
// Failures are the reason text (the caller names the chunk).
std::expected<Bytes, std::string> decode_chunk(const CodecChain& chain, ElementType type,
                                               const std::vector<std::uint64_t>& chunk_shape, Bytes encoded);

// The numcodecs LZ4 framing: a little-endian u32 size, then one block.
std::expected<void, std::string> numcodecs_lz4_decode(std::span<const std::byte> in, std::span<std::byte> out);

// Reverses the byte order of every element in place.
void swap_elements(std::span<std::byte> data, std::size_t element_size) noexcept;

}  // namespace zarr::detail
