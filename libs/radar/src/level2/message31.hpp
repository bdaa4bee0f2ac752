// The Message 31 record parser of the message walk.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "beamly/level2.hpp"

namespace beamly::level2 {

struct ParsedRadial {
  WalkedRadial walked;
  VolSite site;
};

// Parses the type-31 record at offset o of the stream (its 12-byte prefix);
// the moments' values and flags go into `gates`. The walk continues at
// o + 12 + 2 × its message size, which the parser has proven to lie within
// the stream.
std::expected<ParsedRadial, Level2Error> parse_message31(std::span<const std::byte> stream, std::uint64_t o,
                                                         GateStore& gates);

}  // namespace beamly::level2
