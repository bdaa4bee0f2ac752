// The message of a selector_unmatched refusal when no GRIB message matches
// the mapping: what was read and, when the mapping pins a producer
// identity that no message carries, that identity as the cause.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mapped_engine/grib/grib.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

Outcome<std::string> check_producer_identity(const MappingDocument& mapping,
                                             std::span<const GribRecordIdentity> records,
                                             std::span<const std::string> input_paths, std::uint64_t messages_read);

}  // namespace mapped_engine
