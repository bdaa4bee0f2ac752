// The NetCDF access layer behind a WRF file: the variables of a NetCDF-4 file
// whose storage forms, filters or element types the built-in HDF5 reader does
// not read are read through it, with the built-in reader's answers: one time
// record of every variable of two or more dimensions, raw values widened to
// f64. Global attributes keep the rules of the reader that read them at open.
#include <string>
#include <utility>

#include "base/result.hpp"
#include "morvent/file.hpp"
#include "morvent/netcdf_backend.hpp"
#include "velloq/velloq.hpp"

namespace morvent {
namespace {

WrfError from_access(const velloq::Error& e) {
  switch (e.kind) {
    case velloq::ErrorKind::VariableNotFound:
      return WrfError{WrfErrorKind::VarNotFound, e.name};
    case velloq::ErrorKind::Netcdf:
      return convert_netcdf_error(e.netcdf);
    default:
      return WrfError{WrfErrorKind::NetCdf, e.message()};
  }
}

template <class T>
WrfResult<T> access_lifted(velloq::Result<T> r) {
  if (!r) return std::unexpected(from_access(r.error()));
  return std::move(*r);
}

class AccessLayerBackend final : public BackendOps {
 public:
  AccessLayerBackend(velloq::File file, std::unique_ptr<const BackendOps> attributes)
      : file_(std::move(file)), attributes_(std::move(attributes)) {}

  bool has_var(std::string_view name) const override {
    return file_.variable(name).has_value() || file_.has_hdf5_values(name);
  }

  WrfResult<std::vector<std::uint64_t>> var_shape(std::string_view name) const override {
    if (auto v = file_.variable(name)) {
      std::vector<std::uint64_t> shape;
      for (const auto& d : v->dimensions()) shape.push_back(d.len());
      return shape;
    }
    // An HDF5 dataset of the root group that the NetCDF view does not list
    // (one without dimension scales) is read by its own shape; a coordinate
    // variable by its dimension's, as its read gives it.
    if (file_.has_hdf5_values(name)) {
      TESSOR_ASSIGN_OR_RETURN(const auto datasets, access_lifted(file_.hdf5_root_datasets()));
      for (const auto& d : datasets) {
        if (d.name() != name) continue;
        if (auto dims = file_.dimensions()) return file_.root_dataset_axes(d, *dims).shape;
        return d.shape();
      }
    }
    return wrf_error(WrfErrorKind::VarNotFound, std::string(name));
  }

  WrfResult<std::vector<double>> read_var(std::string_view name, std::uint64_t t) const override {
    TESSOR_ASSIGN_OR_RETURN(const auto shape, var_shape(name));
    if (shape.size() < 2) {
      TESSOR_ASSIGN_OR_RETURN(auto whole, access_lifted(file_.read_array_f64(name)));
      return std::move(whole).into_values();
    }
    if (t >= shape[0]) {
      return wrf_error(WrfErrorKind::NetCdf,
                       "time_index " + std::to_string(t) + " out of range for shape " + shape_text(shape));
    }
    TESSOR_ASSIGN_OR_RETURN(
        auto slab, access_lifted(file_.read_array_f64_slice(name, velloq::leading_record_selection(shape.size(), t))));
    return std::move(slab).into_values();
  }

  WrfResult<std::vector<std::uint8_t>> read_raw_bytes(std::string_view name) const override {
    TESSOR_ASSIGN_OR_RETURN(const auto v, variable(name));
    if (v.kind() == varlume::NcTypeKind::Char) {
      if (v.dimensions().empty()) {
        return wrf_error(WrfErrorKind::DimMismatch, "char variable `" + std::string(name) + "` has no shape");
      }
      TESSOR_ASSIGN_OR_RETURN(const auto rows, access_lifted(file_.read_strings(name)));
      return fixed_width_rows(rows, v.dimensions().back().len());
    }
    return wrf_error(WrfErrorKind::NetCdf, "variable `" + std::string(name) + "` is not a character array");
  }

  WrfResult<double> global_attr_f64(std::string_view name) const override {
    if (attributes_) return attributes_->global_attr_f64(name);
    return nc_global_attr_f64(file_.nc(), name);
  }
  WrfResult<std::int32_t> global_attr_i32(std::string_view name) const override {
    if (attributes_) return attributes_->global_attr_i32(name);
    return nc_global_attr_i32(file_.nc(), name);
  }
  WrfResult<std::string> global_attr_str(std::string_view name) const override {
    if (attributes_) return attributes_->global_attr_str(name);
    return nc_global_attr_str(file_.nc(), name);
  }
  std::string var_units(std::string_view name) const override { return file_.variable_units(name); }

 private:
  WrfResult<velloq::Variable> variable(std::string_view name) const {
    auto v = file_.variable(name);
    if (!v) return wrf_error(WrfErrorKind::VarNotFound, std::string(name));
    return std::move(*v);
  }

  velloq::File file_;
  std::unique_ptr<const BackendOps> attributes_;
};

}  // namespace

WrfResult<WrfBackend> open_access_layer_backend(const std::filesystem::path& path, std::string reason,
                                                std::unique_ptr<const BackendOps> attributes,
                                                std::span<const std::string> text_variables) {
  TESSOR_ASSIGN_OR_RETURN(auto file, access_lifted(velloq::open(path)));
  for (const auto& name : text_variables) {
    if (!file.variable(name)) return wrf_error(WrfErrorKind::VarNotFound, name);
  }
  return WrfBackend{WrfBackendKind::AccessLayer,
                    std::make_unique<AccessLayerBackend>(std::move(file), std::move(attributes)), std::move(reason)};
}

}  // namespace morvent
