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

// Fails only when the dense storage's heap header cannot be read.
Result<GatheredAttributes> gather_attribute_messages(const ObjectHeader& header, const StorageBackend& storage,
                                                     std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

}  // namespace layra
