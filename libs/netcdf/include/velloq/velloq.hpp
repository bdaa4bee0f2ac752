// One reading interface over NetCDF files (classic and NetCDF-4) and the
// HDF5 view of the same file, with fixed size limits on everything it hands
// out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layra/dataset.hpp"
#include "layra/file.hpp"
#include "varlume/error.hpp"
#include "varlume/file.hpp"
#include "varlume/model.hpp"
#include "varlume/slice.hpp"

namespace velloq {

inline constexpr std::uint64_t kDimensionLimit = 25'000'000;
inline constexpr std::uint64_t kElementLimit = 134'217'728;  // 2^27 values, 1 GiB of f64

using varlume::NcSliceInfo;
using varlume::NcSliceInfoElem;

enum class ErrorKind : std::uint8_t {
  Netcdf,
  Hdf5,
  VariableNotFound,
  DimensionTooLarge,
  DimensionLimit,
  UnresolvedDimension,
  ArrayShapeOverflow,
  ArrayTooLarge,
  InvalidSelection,
  UnprovenRecordAxis,
};

// One error. Fields by kind: Netcdf `netcdf`; Hdf5 `text`; the others
// `name` and, as listed, `size`, `max`, `elements`, `shape`, `reason`.
struct Error {
  ErrorKind kind = ErrorKind::Hdf5;
  varlume::NcError netcdf;
  std::string text;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t max = 0;
  std::uint64_t elements = 0;
  std::vector<std::uint64_t> shape;
  std::string reason;

  static Error from_netcdf(varlume::NcError e);
  static Error hdf5(std::string text);
  // An HDF5 reader error keeps only its display text.
  static Error from_hdf5(const layra::Hdf5Error& e);
  static Error variable_not_found(std::string name);
  static Error dimension_too_large(std::string name, std::uint64_t size);
  static Error dimension_limit(std::string name, std::uint64_t size, std::uint64_t max);
  static Error unresolved_dimension(std::string name);
  static Error array_shape_overflow(std::string name, std::vector<std::uint64_t> shape);
  static Error array_too_large(std::string name, std::uint64_t elements, std::uint64_t max);
  static Error invalid_selection(std::string name, std::string reason);
  static Error unproven_record_axis(std::string name, std::vector<std::uint64_t> shape);

  // The display text ("NetCDF read error: ...", "array T has ...").
  [[nodiscard]] std::string message() const;
};

// The display text of an error, as message() gives it.
std::string fmt_velloq_error(const Error& e);

// The structural form: "Netcdf(...)", "VariableNotFound(\"T\")".
std::string fmt_error_debug(const Error& e);

template <class T>
using Result = std::expected<T, Error>;

// Lengths of dimensions the file reports as 0, keyed by name. A value of 0
// records a dimension proven empty (a classic record count of 0, or NetCDF-4
// datasets that all hold no record): it is accepted as it is and overrides
// nothing.
using Overrides = std::map<std::string, std::uint64_t, std::less<>>;

class Dimension {
 public:
  Dimension(std::string name, std::uint64_t len, bool is_unlimited)
      : name_(std::move(name)), len_(len), is_unlimited_(is_unlimited) {}
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] std::uint64_t len() const noexcept { return len_; }
  [[nodiscard]] bool is_unlimited() const noexcept { return is_unlimited_; }

 private:
  std::string name_;
  std::uint64_t len_;
  bool is_unlimited_;
};

struct Attribute {
  std::string name;
  varlume::NcAttributeValue value;

  // The first value as f64 (none for texts and empty lists).
  [[nodiscard]] std::optional<double> as_f64() const;
  // Every value as f64, in order (none for texts and string lists).
  [[nodiscard]] std::optional<std::vector<double>> as_f64_values() const;
  // The text, or the single string of a one-string list.
  [[nodiscard]] std::optional<std::string_view> as_string() const;
};

class DataArray {
 public:
  DataArray() = default;
  DataArray(std::vector<std::size_t> shape, std::vector<double> values)
      : shape_(std::move(shape)), values_(std::move(values)) {}
  [[nodiscard]] const std::vector<std::size_t>& shape() const noexcept { return shape_; }
  [[nodiscard]] const std::vector<double>& values() const noexcept { return values_; }
  std::vector<double> into_values() && { return std::move(values_); }

 private:
  std::vector<std::size_t> shape_;
  std::vector<double> values_;
};

class Variable {
 public:
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const std::vector<Dimension>& dimensions() const noexcept { return dimensions_; }
  [[nodiscard]] const std::vector<Attribute>& attributes() const noexcept { return attributes_; }
  [[nodiscard]] std::vector<std::size_t> shape() const;
  // The first attribute of exactly this name.
  [[nodiscard]] const Attribute* attribute(std::string_view name) const;
  // The variant of the variable's type.
  [[nodiscard]] varlume::NcTypeKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool has_overridden_dimension() const noexcept { return has_overridden_dimension_; }
  // The whole variable, read from its file as File::read_array_f64 reads
  // the name the variable was looked up by.
  [[nodiscard]] Result<DataArray> read_array_f64() const;
  // A selection of the variable, read as File::read_array_f64_slice reads
  // that name.
  [[nodiscard]] Result<DataArray> read_array_f64_slice(const NcSliceInfo& selection) const;

 private:
  friend class File;
  std::string name_;
  // The name the variable was looked up by (a path below the root group
  // for a variable of a subgroup); its reads go by it.
  std::string path_;
  std::vector<Dimension> dimensions_;
  std::vector<Attribute> attributes_;
  std::shared_ptr<const varlume::NcFile> nc_;
  std::shared_ptr<const Overrides> overrides_;
  layra::Hdf5File hdf5_;
  bool has_overridden_dimension_ = false;
  varlume::NcTypeKind kind_ = varlume::NcTypeKind::Double;
};

class Hdf5RootDataset {
 public:
  Hdf5RootDataset(std::string name, std::vector<std::uint64_t> shape,
                  std::optional<std::vector<std::uint64_t>> max_dims)
      : name_(std::move(name)), shape_(std::move(shape)), max_dims_(std::move(max_dims)) {}
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const std::vector<std::uint64_t>& shape() const noexcept { return shape_; }
  [[nodiscard]] const std::optional<std::vector<std::uint64_t>>& max_dims() const noexcept { return max_dims_; }
  // At least 3 axes, the first (and only the first) unlimited.
  [[nodiscard]] bool has_leading_record_axis() const;

 private:
  std::string name_;
  std::vector<std::uint64_t> shape_;
  std::optional<std::vector<std::uint64_t>> max_dims_;
};

// The dimension names and the shape of a root dataset that the NetCDF view
// does not list (File::root_dataset_axes).
struct DatasetAxes {
  std::vector<std::string> dimensions;  // empty when an extent has no one dimension
  std::vector<std::uint64_t> shape;
};

// A root dataset that holds a variable the NetCDF view does not list
// (File::unlisted_root_datasets).
struct UnlistedDataset {
  std::string name;
  DatasetAxes axes;
  // Those of its attributes units, standard_name, long_name, calendar and
  // axis that read as text.
  std::map<std::string, std::string> texts;
};

class File {
 public:
  static Result<File> open(const std::filesystem::path& path);
  // As open, with the reader's options (for example the lenient NetCDF-4
  // metadata rules for files without dimension lists).
  static Result<File> open_with_options(const std::filesystem::path& path, const varlume::NcOpenOptions& options);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] const varlume::NcFile& nc() const noexcept { return *nc_; }
  [[nodiscard]] bool is_nc4() const noexcept { return nc_->is_nc4(); }
  [[nodiscard]] const Overrides& overrides() const noexcept { return *overrides_; }
  [[nodiscard]] bool has_hdf5() const noexcept { return hdf5_ != nullptr; }

  [[nodiscard]] Result<std::vector<Dimension>> dimensions() const;
  [[nodiscard]] std::optional<Dimension> dimension(std::string_view name) const;
  [[nodiscard]] Result<std::vector<Variable>> variables() const;
  [[nodiscard]] std::optional<Variable> variable(std::string_view name) const;
  [[nodiscard]] std::optional<Attribute> attribute(std::string_view name) const;
  // The named variable's first `units` attribute as stored, when it is a
  // text or a list of one string; empty when the variable or such an
  // attribute is absent.
  [[nodiscard]] std::string variable_units(std::string_view name) const;

  [[nodiscard]] Result<DataArray> read_array_f64(std::string_view name) const;
  [[nodiscard]] Result<std::vector<double>> read_array_f64_values(std::string_view name) const;
  [[nodiscard]] Result<DataArray> read_array_f64_slice(std::string_view name, const NcSliceInfo& selection) const;
  // One record along a leading time axis, or the whole variable for at most
  // two axes.
  [[nodiscard]] Result<DataArray> read_array_f64_record_or_all(std::string_view name, std::uint64_t record) const;
  [[nodiscard]] Result<std::vector<std::string>> read_strings(std::string_view name) const;
  // A whole NetCDF-4 variable as f64 in row-major bands, with bounded memory:
  // its shape when every band reached the sink. Nothing when the variable
  // cannot be streamed, its read fails or the sink stops; read_array_f64 then
  // gives the variable (or its error) as a whole.
  [[nodiscard]] std::optional<std::vector<std::size_t>> try_read_array_f64_bands(std::string_view name,
                                                                                 const layra::F64BandSink& sink) const;
  // The same read with each band first converted in place by `convert` on
  // the decoding threads (several bands at once, in any order; first is the
  // band's offset in the row-major order). Nothing also when a conversion
  // returns false.
  [[nodiscard]] std::optional<std::vector<std::size_t>> try_read_array_f64_bands(std::string_view name,
                                                                                 const layra::F64RangeSink& convert,
                                                                                 const layra::F64BandSink& sink) const;
  // The same read decoded straight into the target, which is asked for
  // once with the element count; each finished range goes to the sink,
  // possibly on several threads at once. Nothing when the variable cannot
  // be streamed, its read fails, the target declines or the sink stops.
  [[nodiscard]] std::optional<std::vector<std::size_t>> try_read_array_f64_placed(
      std::string_view name, const layra::F64Target& target, const layra::F64RangeSink& sink) const;

  [[nodiscard]] Result<std::vector<Hdf5RootDataset>> hdf5_root_datasets() const;
  [[nodiscard]] std::optional<std::string> hdf5_dataset_attribute_string(std::string_view path,
                                                                         std::string_view attribute) const;
  // The attribute of the dataset at that path, typed as the netCDF layer
  // reads a variable's attributes; nothing when the dataset or the
  // attribute is missing or its value cannot be read.
  [[nodiscard]] std::optional<Attribute> hdf5_dataset_attribute(std::string_view path,
                                                                std::string_view attribute) const;
  // That attribute's first value as f64 (Attribute::as_f64); nothing also
  // for a text.
  [[nodiscard]] std::optional<double> hdf5_dataset_number(std::string_view path, std::string_view attribute) const;
  [[nodiscard]] bool has_hdf5_dataset(std::string_view path) const;
  // Whether a dataset of that path holds values: it opens and is not a
  // dimension scale standing for a dimension alone (is_dimension_only_scale).
  [[nodiscard]] bool has_hdf5_values(std::string_view path) const;
  // Whether the dataset at that path is a dimension scale that NetCDF-4
  // wrote for a dimension alone: it holds no values and is no variable.
  [[nodiscard]] bool is_dimension_only_scale(std::string_view path) const;
  // Whether the dataset at that path is a coordinate variable: a dimension
  // scale that holds values. The NetCDF view lists it as a dimension only.
  [[nodiscard]] bool is_coordinate_variable(std::string_view path) const;
  // The axes of a root dataset that the NetCDF view does not list, named by
  // the file's dimensions `dims`. A coordinate variable of an unlimited
  // dimension longer than its dataset keeps that dimension, with its length
  // (the records it never wrote read as fill). Otherwise a dataset of one
  // axis takes the dimension of its own name when that is as long, and each
  // other extent the one dimension of its length; where an extent has no
  // such dimension, or several, the names are empty. The shape is the
  // dataset's own otherwise.
  [[nodiscard]] DatasetAxes root_dataset_axes(const Hdf5RootDataset& dataset, const std::vector<Dimension>& dims) const;
  // The root datasets, in their order, that hold a variable the NetCDF view
  // does not list: every one but the dataset of a variable in `listed` (by
  // the name nc4_variable_name gives it) and a dimension scale whose NAME
  // text begins with NC4_DIMENSION_ONLY_NAME and a full stop. Each comes
  // with its axes (root_dataset_axes, by `dims`) and its texts. The error is
  // hdf5_root_datasets'.
  [[nodiscard]] Result<std::vector<UnlistedDataset>> unlisted_root_datasets(
      const std::set<std::string, std::less<>>& listed, const std::vector<Dimension>& dims) const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const varlume::NcFile> nc_;
  std::shared_ptr<const Overrides> overrides_;
  layra::Hdf5File hdf5_;

  Result<Variable> build_variable(const varlume::NcVariable& v) const;
  // Whether a NetCDF-4 variable passes the checks of a whole read and may
  // take a streamed one.
  [[nodiscard]] bool streamable(std::string_view name) const;
};

inline Result<File> open(const std::filesystem::path& path) { return File::open(path); }

// The element count of a shape within both limits.
Result<std::uint64_t> check_array_limits(std::string_view name, std::span<const std::uint64_t> shape);
// The element count a selection picks from a shape, after its checks.
Result<std::uint64_t> validate_selection(std::string_view name, std::span<const std::uint64_t> shape,
                                         const NcSliceInfo& selection);
// Index r on axis 0, the rest of the axes whole.
NcSliceInfo leading_record_selection(std::size_t axes, std::uint64_t record);
bool is_record_dimension_name(std::string_view name);

Result<Dimension> build_dimension(const varlume::NcDimension& d, const Overrides& overrides);
Result<std::vector<std::uint64_t>> resolved_variable_shape(const std::vector<varlume::NcDimension>& dims,
                                                           const Overrides& overrides);
bool has_overridden_dimension(const std::vector<std::string>& names, const Overrides& overrides);

// Lengths for root dimensions reported as 0, proven from the HDF5 datasets
// of the variables that use them (0 when every one of them is empty).
Overrides resolve_dimension_overrides(const varlume::NcFile& file, const layra::Hdf5File& hdf5);
Overrides resolve_dimension_overrides_from(const std::vector<varlume::NcDimension>& dimensions,
                                           const std::vector<varlume::NcVariable>& variables,
                                           const layra::Hdf5File& hdf5);

}  // namespace velloq
