// Slab reads of NetCDF-4 variables through buffers the reading thread keeps,
// for callers that read many slabs one after another.
#pragma once

#include <string_view>

#include "layra/slice_reusing.hpp"
#include "velloq/velloq.hpp"

namespace velloq {

// What File::read_array_f64_slice gives (the same values, shape and
// errors), reading the stored elements of a plain chunked NetCDF-4 variable
// through `scratch` instead of fresh buffers and the chunk cache. Any other
// variable, and any failure, takes File::read_array_f64_slice itself.
Result<DataArray> read_array_f64_slice_reusing(const File& file, std::string_view name, const NcSliceInfo& selection,
                                               layra::SliceScratch& scratch);

}  // namespace velloq
