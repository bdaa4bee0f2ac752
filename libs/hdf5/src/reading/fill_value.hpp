// The fill value a `_FillValue` attribute gives a dataset.
#pragma once

#include <optional>

#include "layra/types.hpp"

namespace layra {

// The attribute's bytes when it is of the dataset's datatype, else its
// number converted by value to that datatype; none when it holds no number
// the datatype can hold.
std::optional<Bytes> fill_from_attribute(const AttributeMessage& a, const Datatype& dataset_type);

}  // namespace layra
