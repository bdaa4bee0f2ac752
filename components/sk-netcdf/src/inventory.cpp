/*
 * Gathers the metadata of one NetCDF file into a single document and appends it to the caller's
 * string as one line of JSON. A returned string is an error message and nullopt means success. The
 * output is touched only after the last step that can return an error, so a refused file leaves it
 * as it was.
 */
#include <set>

#include "sk_netcdf/files.hpp"
#include "varlume/file.hpp"

namespace sk_netcdf {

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
  // Collects the names already listed, which the search for unlisted root datasets below takes as
  // input.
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

  // A result without a value adds nothing and does not fail the inventory.
  if (auto unlisted = f.unlisted_root_datasets(names, *dims)) {
    for (auto& ds : *unlisted) {
      InventoryVariable iv;
      iv.name = std::move(ds.name);
      iv.dimensions = std::move(ds.axes.dimensions);
      iv.shape = std::move(ds.axes.shape);
      // These entries carry a fixed label where listed variables carry their element type.
      iv.dtype = "Promoted";
      json::Value::Object attrs;
      // If a key repeats, the last text wins.
      for (auto& [key, text] : ds.texts) attrs.insert_or_assign(key, std::move(text));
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
