// NetCDF-4 files over the HDF5 reader: the state an open file owns, its
// lazily built metadata and the data reads by variable path.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ndarray.hpp"
#include "layra/dataset.hpp"
#include "varlume/error.hpp"
#include "varlume/file.hpp"
#include "varlume/model.hpp"
#include "varlume/slice.hpp"

namespace varlume {

// How the NAME attribute of a dimension scale begins when the scale stands
// for a dimension alone and holds no coordinate values.
inline constexpr std::string_view NC4_DIMENSION_ONLY_NAME = "This is a netCDF dimension but not a netCDF variable";
// The prefix of the dataset name under which a variable is stored when it
// shares its name with a dimension it is not the coordinate of: the dataset
// "_nc4_non_coord_x" holds the variable x, while the dataset "x" stands for
// the dimension x alone.
inline constexpr std::string_view NC4_NON_COORD_PREFIX = "_nc4_non_coord_";

// Opens the NetCDF-4 form of a file that starts with the HDF5 signature.
std::expected<NcFile, NcError> open_nc4_file(const std::filesystem::path& path, const NcOpenOptions& options);

// The whole group tree, built once on first success.
std::expected<const NcGroup*, NcError> nc4_metadata_tree(const Nc4State& state);
// The root group without subgroups, built once on first success.
std::expected<const NcGroup*, NcError> nc4_root_metadata(const Nc4State& state);
bool nc4_has_nc3_strict(const Nc4State& state);
// layra::check_end_of_file of the file's HDF5 form, as an Hdf5 error.
std::expected<void, NcError> nc4_check_end_of_file(const Nc4State& state);

std::expected<base::NdArray<double>, NcError> nc4_read_variable_f64(const Nc4State& state, std::string_view name);
// The shape a whole read of the name gives: its dataset's, each axis along
// an unlimited dimension longer than the dataset as long as the dimension
// (the records never written read as fill), for a variable and for a
// coordinate variable alike; or the error of opening it.
std::expected<std::vector<std::uint64_t>, NcError> nc4_read_shape(const Nc4State& state, std::string_view name);
// A whole numeric variable widened to f64, handed to the sink in row-major
// bands (see layra::read_typed_dataset_bands), each first converted in place
// by `convert` (when given) on the decoding threads; the variable's shape,
// or the error nc4_read_variable_f64 reports. Stops early, without error,
// when the conversion or the sink returns false.
std::expected<std::vector<std::uint64_t>, NcError> nc4_read_variable_f64_bands(const Nc4State& state,
                                                                               std::string_view name,
                                                                               const layra::F64BandSink& sink,
                                                                               const layra::F64RangeSink& convert = {});
// The same values decoded straight into the target (see
// layra::read_typed_dataset_placed), each finished range handed to the sink,
// possibly on several threads at once; the variable's shape, nothing when
// the target declined or the sink stopped the read, or the error
// nc4_read_variable_f64 reports.
std::expected<std::optional<std::vector<std::uint64_t>>, NcError> nc4_read_variable_f64_placed(
    const Nc4State& state, std::string_view name, const layra::F64Target& target, const layra::F64RangeSink& sink);
std::expected<base::NdArray<double>, NcError> nc4_read_variable_slice_f64(const Nc4State& state, std::string_view name,
                                                                          const NcSliceInfo& selection);
// String variables: one text per element. Char variables (fixed strings of
// one byte): one text per row of the last axis, trailing NULs removed.
std::expected<std::vector<std::string>, NcError> nc4_read_strings(const Nc4State& state, std::string_view name);

}  // namespace varlume
