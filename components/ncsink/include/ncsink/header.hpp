// The exact bytes of a classic header (big-endian, every field a multiple of
// four bytes), in definition order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ncsink/layout.hpp"
#include "ncsink/schema.hpp"

namespace ncsink {

using Bytes = std::vector<std::uint8_t>;

// The whole header; vsize and begin come from `slots` (indexed by variable id).
Bytes encode_classic_header(const ClassicSchema& schema, std::span<const VariableSlot> slots,
                            std::uint64_t record_count);

// Pieces of the same encoder.
void encode_name(Bytes& out, NcFormat format, std::string_view name);
void encode_attribute_list(Bytes& out, NcFormat format, std::span<const AttributeDef> attributes);
void encode_absent_list(Bytes& out, NcFormat format);

// vsize as the header stores it: in CDF-1 and CDF-2 a size above 4294967292
// becomes 4294967295.
std::uint64_t header_vsize(NcFormat format, std::uint64_t vsize) noexcept;

}  // namespace ncsink
