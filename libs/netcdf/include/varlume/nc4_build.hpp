// The pieces of the NetCDF-4 layer that work on HDF5 objects directly: the
// type mapping, the attribute conversion and the metadata build.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layra/attribute.hpp"
#include "layra/dataset.hpp"
#include "layra/file.hpp"
#include "layra/group.hpp"
#include "varlume/error.hpp"
#include "varlume/file.hpp"
#include "varlume/model.hpp"

namespace varlume {

// The HDF5 open that NetCDF users share: a 64 MiB chunk cache of 521 slots
// (or the given options' cache and filters).
layra::Result<layra::Hdf5File> open_hdf5_for_netcdf(const std::filesystem::path& path);
layra::Result<layra::Hdf5File> open_hdf5_for_netcdf(const std::filesystem::path& path, const NcOpenOptions& options);

// HDF5 datatype -> NetCDF type. Enumerations map as their base; a
// fixed-length string of one byte is Char; every other string is String.
std::expected<NcType, NcError> nc_type_from_datatype(const layra::Datatype& dt);

bool is_reserved_attribute(std::string_view name);
// `file` lets arrays of variable-length strings be read from its global
// heap; without it they count as unsupported.
std::expected<std::vector<NcAttribute>, NcError> convert_hdf5_attributes(
    const std::vector<layra::Hdf5Attribute>& attributes, bool lenient, const layra::Hdf5File* file = nullptr);
std::expected<std::vector<NcAttribute>, NcError> nc4_group_attributes(const layra::Hdf5Group& group, bool lenient);
std::expected<std::vector<NcAttribute>, NcError> nc4_dataset_attributes(const layra::Hdf5Dataset& dataset,
                                                                        bool lenient);

// The name of the variable a dataset holds: the dataset's name after its
// last '/', without the prefix of a variable stored beside a dimension of
// its name (NC4_NON_COORD_PREFIX).
std::string nc4_variable_name(std::string_view dataset_name);
// Whether a dataset is a dimension scale standing for a dimension alone:
// it holds no values and is no variable.
bool nc4_is_dimension_only(const layra::Hdf5Dataset& dataset);
// The name of the dimension a coordinate variable (a dimension scale that
// holds values) stands for: its NAME text, or the dataset's own name without
// one; nothing for any other dataset.
std::optional<std::string> nc4_coordinate_dimension_name(const layra::Hdf5Dataset& dataset);
// The dataset that holds the variable of a name (a path below the root
// group): the dataset of that path, or, where that dataset stands for a
// dimension alone, the dataset beside it that holds the variable of the
// dimension's name. A name of a dimension alone with no such variable is
// VariableNotFound (the name as given); other failures are Hdf5.
std::expected<layra::Hdf5Dataset, NcError> nc4_variable_dataset(const layra::Hdf5File& file, std::string_view name);

// Builds the group at `path` ("/" for the root), with every subgroup when
// `recursive`.
std::expected<NcGroup, NcError> build_nc4_metadata(const layra::Hdf5File& file, std::string_view path, bool lenient,
                                                   bool recursive);

// Reads a dataset (whole, or the selection when given) with the element
// type its datatype maps to, widened to f64. Char, String and the composite
// types are refused with TypeMismatch "numeric type"; a datatype without a
// NetCDF type with the mapping's InvalidData; read failures as Hdf5.
std::expected<base::NdArray<double>, NcError> read_dataset_f64(const layra::Hdf5Dataset& dataset,
                                                               const layra::SliceInfo* selection);

// The HDF5 file behind a NetCDF-4 state.
const layra::Hdf5File& nc4_hdf5(const Nc4State& state);

}  // namespace varlume
