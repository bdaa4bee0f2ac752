// Attribute gathering that keeps a dense-storage failure aside.
#pragma once

#include <optional>
#include <vector>

#include "layra/attribute.hpp"

namespace layra {

struct GatheredAttributes {
  std::vector<AttributeMessage> messages;
  // A dense index or record that could not be read.
  std::optional<Hdf5Error> error;
};

// Fails only when the dense storage's heap header cannot be read. The
// dense records decode at most `decode_limit` bytes of a filtered heap in
// all (the file's read limit).
Result<GatheredAttributes> gather_attribute_messages(const ObjectHeader& header, const StorageBackend& storage,
                                                     std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                     std::uint64_t decode_limit);

}  // namespace layra
