// CRC-32C (Castagnoli), as the crc32c codec appends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarr {

std::uint32_t crc32c(std::span<const std::byte> data) noexcept;

}  // namespace zarr
