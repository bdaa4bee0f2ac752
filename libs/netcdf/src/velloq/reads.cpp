// Variable reads: size checks first, then the NetCDF view, then the HDF5
// dataset of the same name.
#include <algorithm>
#include <atomic>
#include <optional>
#include <fmt/format.h>

#include "layra/group.hpp"
#include "varlume/classic.hpp"
#include "varlume/nc4.hpp"
#include "varlume/nc4_build.hpp"
#include "velloq/velloq.hpp"

namespace velloq {
namespace {

DataArray to_data_array(base::NdArray<double> a) { return DataArray(std::move(a.shape), std::move(a.data)); }

layra::SliceInfo to_slice_info(const NcSliceInfo& s) {
  layra::SliceInfo out;
  for (const auto& e : s.selections) {
    if (e.kind == NcSliceInfoElem::Kind::Index)
      out.push_back(layra::SliceInfoElem::Index(e.index));
    else
      out.push_back(layra::SliceInfoElem::Slice(e.start, e.end, e.step));
  }
  return out;
}

// The text an HDF5-side failure is reported with.
std::string hdf5_text(const varlume::NcError& e) { return e.kind == varlume::NcErrorKind::Hdf5 ? e.text : e.message(); }

// The size check of a read against a shape: the element limit for a whole
// read, the selection's checks for a slice.
Result<std::uint64_t> size_check(std::string_view name, std::span<const std::uint64_t> shape,
                                 const NcSliceInfo* selection) {
  return selection ? validate_selection(name, shape, *selection) : check_array_limits(name, shape);
}

// Reads a dataset typed by its datatype and widened to f64.
std::expected<base::NdArray<double>, varlume::NcError> read_hdf5(const layra::Hdf5Dataset& d,
                                                                 const NcSliceInfo* selection) {
  if (!selection) return varlume::read_dataset_f64(d, nullptr);
  layra::SliceInfo s = to_slice_info(*selection);
  return varlume::read_dataset_f64(d, &s);
}

// The whole read (no selection) or the slice read of a name: the size
// checks, the NetCDF read, then the HDF5 dataset of the same name. Both
// the file's reads by name and a variable's own reads run it.
Result<DataArray> read_checked(const varlume::NcFile& nc, const Overrides& overrides, const layra::Hdf5File& hdf5,
                               std::string_view name, const NcSliceInfo* selection) {
  bool dataset_checked = false;
  // The variable's shape: a dataset holding fewer records than its unlimited
  // dimension reads the others as fill, so a selection is bounded by the
  // larger of the two on each axis.
  std::optional<std::vector<std::uint64_t>> variable_shape;
  if (auto v = varlume::nc_variable(nc, name)) {
    const varlume::NcVariable& var = **v;
    auto shape = resolved_variable_shape(var.dimensions, overrides);
    if (!shape) return std::unexpected(shape.error());
    variable_shape = *shape;
    if (auto ok = size_check(name, *shape, selection); !ok) return std::unexpected(ok.error());
    std::vector<std::string> names;
    for (const auto& d : var.dimensions) names.push_back(d.name);
    if (has_overridden_dimension(names, overrides)) {
      if (!hdf5)
        return std::unexpected(Error::hdf5(fmt::format("cannot validate overridden dimensions for dataset {}", name)));
      auto d = varlume::nc4_variable_dataset(hdf5, name);
      if (!d) {
        return std::unexpected(Error::hdf5(
            fmt::format("cannot validate overridden dimensions for dataset {}: {}", name, hdf5_text(d.error()))));
      }
      if (auto ok = size_check(name, d->shape, selection); !ok) return std::unexpected(ok.error());
      dataset_checked = true;
    }
  }
  if (!dataset_checked && hdf5 && nc.is_nc4()) {
    // The dataset is what a NetCDF-4 read allocates; hold it to the same
    // limits whatever the metadata says.
    if (auto d = varlume::nc4_variable_dataset(hdf5, name)) {
      std::vector<std::uint64_t> bound = d->shape;
      // A name the NetCDF view lists as no variable (a coordinate variable
      // is listed as a dimension only) reads with the shape of its own read,
      // whole and by selection: a coordinate variable as long as its
      // unlimited dimension.
      const bool unlisted = !variable_shape;
      if (unlisted) {
        if (auto s = varlume::nc4_read_shape(*nc.nc4(), name)) variable_shape = std::move(*s);
      }
      if ((selection || unlisted) && variable_shape && variable_shape->size() == bound.size()) {
        for (std::size_t i = 0; i < bound.size(); ++i) bound[i] = std::max(bound[i], (*variable_shape)[i]);
      }
      if (auto ok = size_check(name, bound, selection); !ok) return std::unexpected(ok.error());
    }
  }
  std::expected<base::NdArray<double>, varlume::NcError> r =
      nc.is_nc4() ? (selection ? varlume::nc4_read_variable_slice_f64(*nc.nc4(), name, *selection)
                               : varlume::nc4_read_variable_f64(*nc.nc4(), name))
                  : (selection ? varlume::classic_read_variable_slice_f64(nc, name, *selection)
                               : varlume::classic_read_variable_f64(nc, name));
  if (r) return to_data_array(std::move(*r));
  // The HDF5 dataset of the same name, when it passes the same checks.
  if (hdf5) {
    if (auto d = varlume::nc4_variable_dataset(hdf5, name)) {
      if (size_check(name, d->shape, selection)) {
        if (auto h = read_hdf5(*d, selection)) return to_data_array(std::move(*h));
      }
    }
  }
  return std::unexpected(Error::from_netcdf(std::move(r.error())));
}

}  // namespace

bool File::streamable(std::string_view name) const {
  if (!nc_->is_nc4()) return false;
  auto v = varlume::nc_variable(*nc_, name);
  if (!v) return false;
  // The checks of a whole read; overridden dimensions take the whole path.
  const varlume::NcVariable& var = **v;
  auto shape = resolved_variable_shape(var.dimensions, *overrides_);
  if (!shape || !check_array_limits(name, *shape)) return false;
  std::vector<std::string> names;
  for (const auto& d : var.dimensions) names.push_back(d.name);
  if (has_overridden_dimension(names, *overrides_)) return false;
  if (hdf5_) {
    if (auto d = varlume::nc4_variable_dataset(hdf5_, name); d && !check_array_limits(name, d->shape)) return false;
  }
  return true;
}

std::optional<std::vector<std::size_t>> File::try_read_array_f64_placed(std::string_view name,
                                                                        const layra::F64Target& target,
                                                                        const layra::F64RangeSink& sink) const {
  if (!streamable(name)) return std::nullopt;
  auto r = varlume::nc4_read_variable_f64_placed(*nc_->nc4(), name, target, sink);
  if (!r || !*r) return std::nullopt;
  return std::vector<std::size_t>((*r)->begin(), (*r)->end());
}

std::optional<std::vector<std::size_t>> File::try_read_array_f64_bands(std::string_view name,
                                                                       const layra::F64BandSink& sink) const {
  return try_read_array_f64_bands(name, {}, sink);
}

std::optional<std::vector<std::size_t>> File::try_read_array_f64_bands(std::string_view name,
                                                                       const layra::F64RangeSink& convert,
                                                                       const layra::F64BandSink& sink) const {
  if (!streamable(name)) return std::nullopt;
  bool complete = true;
  std::atomic<bool> converted{true};
  auto tracked = [&](std::span<double> values) { return complete = sink(values); };
  layra::F64RangeSink tracked_convert;
  if (convert) {
    tracked_convert = [&](std::uint64_t first, std::span<double> values) {
      const bool ok = convert(first, values);
      if (!ok) converted = false;
      return ok;
    };
  }
  auto r = varlume::nc4_read_variable_f64_bands(*nc_->nc4(), name, tracked, tracked_convert);
  if (!r || !complete || !converted) return std::nullopt;
  return std::vector<std::size_t>(r->begin(), r->end());
}

Result<DataArray> File::read_array_f64(std::string_view name) const {
  return read_checked(*nc_, *overrides_, hdf5_, name, nullptr);
}

Result<DataArray> Variable::read_array_f64() const { return read_checked(*nc_, *overrides_, hdf5_, path_, nullptr); }

Result<std::vector<double>> File::read_array_f64_values(std::string_view name) const {
  auto r = read_array_f64(name);
  if (!r) return std::unexpected(r.error());
  return std::move(*r).into_values();
}

Result<DataArray> File::read_array_f64_slice(std::string_view name, const NcSliceInfo& selection) const {
  return read_checked(*nc_, *overrides_, hdf5_, name, &selection);
}

Result<DataArray> Variable::read_array_f64_slice(const NcSliceInfo& selection) const {
  return read_checked(*nc_, *overrides_, hdf5_, path_, &selection);
}

Result<DataArray> File::read_array_f64_record_or_all(std::string_view name, std::uint64_t record) const {
  if (auto v = varlume::nc_variable(*nc_, name)) {
    const varlume::NcVariable& var = **v;
    if (var.dimensions.size() >= 3) {
      if (is_record_dimension_name(var.dimensions[0].name)) {
        return read_array_f64_slice(name, leading_record_selection(var.dimensions.size(), record));
      }
      auto shape = resolved_variable_shape(var.dimensions, *overrides_);
      if (!shape) return std::unexpected(shape.error());
      return std::unexpected(Error::unproven_record_axis(std::string(name), std::move(*shape)));
    }
    return read_array_f64(name);
  }
  if (!hdf5_) return std::unexpected(Error::variable_not_found(std::string(name)));
  auto d = varlume::nc4_variable_dataset(hdf5_, name);
  if (!d) return std::unexpected(Error::variable_not_found(std::string(name)));
  if (d->shape.size() >= 3) {
    Hdf5RootDataset view(d->name, d->shape, d->max_shape);
    if (view.has_leading_record_axis()) {
      NcSliceInfo sel = leading_record_selection(d->shape.size(), record);
      if (auto ok = validate_selection(name, d->shape, sel); !ok) return std::unexpected(ok.error());
      auto r = read_hdf5(*d, &sel);
      if (!r) return std::unexpected(Error::hdf5(hdf5_text(r.error())));
      return to_data_array(std::move(*r));
    }
    if (d->shape[0] != 1) return std::unexpected(Error::unproven_record_axis(std::string(name), d->shape));
    if (record != 0) {
      return std::unexpected(Error::invalid_selection(
          std::string(name), fmt::format("singleton leading axis has only record 0, cannot read record {}", record)));
    }
  }
  if (auto ok = check_array_limits(name, d->shape); !ok) return std::unexpected(ok.error());
  auto r = read_hdf5(*d, nullptr);
  if (!r) return std::unexpected(Error::hdf5(hdf5_text(r.error())));
  return to_data_array(std::move(*r));
}

Result<std::vector<std::string>> File::read_strings(std::string_view name) const {
  auto r = nc_->is_nc4() ? varlume::nc4_read_strings(*nc_->nc4(), name) : varlume::classic_read_strings(*nc_, name);
  if (!r) return std::unexpected(Error::from_netcdf(std::move(r.error())));
  return std::move(*r);
}

}  // namespace velloq
