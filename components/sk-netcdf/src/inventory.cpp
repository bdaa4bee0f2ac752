#include <set>

#include "sk_netcdf/files.hpp"
#include "varlume/file.hpp"

namespace sk_netcdf {

namespace {

constexpr std::string_view kDimensionScalePlaceholder = "This is a netCDF dimension but not a netCDF variable.";

std::vector<std::string> dataset_dimensions(const velloq::Hdf5RootDataset& ds,
                                            const std::vector<velloq::Dimension>& dims) {
  std::vector<std::string> names;
  const auto& shape = ds.shape();
  for (auto extent : shape) {
    if (shape.size() == 1 && !dims.empty()) {
      bool found = false;
      for (const auto& d : dims) {
        if (d.name() == ds.name() && d.len() == extent) {
          names.push_back(d.name());
          found = true;
          break;
        }
      }
      if (found) continue;
    }
    const velloq::Dimension* match = nullptr;
    std::size_t count = 0;
    for (const auto& d : dims) {
      if (d.len() == extent) {
        ++count;
        match = &d;
      }
    }
    if (count != 1) return {};
    names.push_back(match->name());
  }
  return names;
}

}  // namespace

std::optional<std::string> run_netcdf_inventory(const std::string& file, std::string& out) {
  auto opened = open_netcdf_metadata(file);
  if (!opened) return opened.error();
  const velloq::File& f = opened->file;

  InventoryDocument doc;
  auto dims = f.dimensions();
  if (!dims) return "cannot read dimensions of " + file + ": " + dims.error().message();
  for (const auto& d : *dims) doc.dimensions.push_back({d.name(), d.len(), d.is_unlimited()});

  auto root = varlume::nc_root_group(f.nc());
  if (!root) return "cannot read global attributes: " + velloq::Error::from_netcdf(root.error()).message();
  doc.global_attributes = attributes_to_json((*root)->attributes);

  auto vars = f.variables();
  if (!vars) return "cannot read variables of " + file + ": " + vars.error().message();
  std::set<std::string, std::less<>> names;
  for (const auto& v : *vars) {
    InventoryVariable iv;
    iv.name = v.name();
    for (const auto& d : v.dimensions()) iv.dimensions.push_back(d.name());
    for (auto e : v.shape()) iv.shape.push_back(e);
    iv.dtype = element_type_name(v.kind());
    iv.attributes = attributes_object(v.attributes());
    names.insert(v.name());
    doc.variables.push_back(std::move(iv));
  }

  if (auto datasets = f.hdf5_root_datasets()) {
    for (const auto& ds : *datasets) {
      if (names.contains(ds.name())) continue;
      if (auto name_attr = f.hdf5_dataset_attribute_string(ds.name(), "NAME");
          name_attr && name_attr->starts_with(kDimensionScalePlaceholder))
        continue;
      InventoryVariable iv;
      iv.name = ds.name();
      iv.dimensions = dataset_dimensions(ds, *dims);
      iv.shape = ds.shape();
      iv.dtype = "Promoted";
      json::Value::Object attrs;
      for (const char* key : {"units", "standard_name", "long_name", "calendar", "axis"}) {
        if (auto text = f.hdf5_dataset_attribute_string(ds.name(), key)) attrs.insert_or_assign(key, *text);
      }
      iv.attributes = json::Value(std::move(attrs));
      iv.recovered_dimension_scale = true;
      doc.variables.push_back(std::move(iv));
    }
  }

  doc.format = varlume::nc_format_name(f.nc().format());
  doc.metadata = metadata_mode_record(*opened);
  out += write_inventory(doc);
  out += '\n';
  return std::nullopt;
}

}  // namespace sk_netcdf
