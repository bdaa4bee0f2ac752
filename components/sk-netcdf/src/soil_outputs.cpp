/*
 * Writes the recovered soil fields as raw value files together with a JSON manifest that describes
 * them. write_soil_recovery_outputs drives the sequence: it creates the directory, has
 * write_recovered_field store SMOIS and, if present, SH2O, and collects the JSON entry returned
 * for each. soil_recovery_manifest then joins those entries with a receipt of the run, and the
 * result is written last as metadata.json. The inputs are borrowed through pointers in
 * SoilRecoveryOutputs, which must stay valid for the whole call.
 */
#include "sk_netcdf/soil_outputs.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/fs.hpp"
#include "json/writer.hpp"
#include "sk_netcdf/cf.hpp"
#include "sk_netcdf/text.hpp"

// GCC 12 reports the string alternative of json::Value's variant as
// maybe-uninitialized when the value moves through std::expected; the
// storage is always initialised by the active alternative.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace sk_netcdf {

namespace {

// Borrows the characters without copying, so the string behind the view has to outlive the write
// that uses the span.
std::span<const std::byte> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

}  // namespace

// Stores the values as little-endian doubles and returns the manifest entry that tells a reader
// how to load them. Dimensions and shape come from target, not from values, so the caller must
// pass a field with the same number of elements as target.
std::expected<json::Value, std::string> write_recovered_field(const std::filesystem::path& dir, std::string_view name,
                                                              std::span<const double> values,
                                                              const RecoveryVariable& target) {
  const std::string filename = std::string(name) + ".f64";
  const std::string bytes = f64_le_bytes(values);
  if (auto w = base::fs::atomic_create_bytes(dir / filename, as_bytes(bytes), base::fs::Parents::Create); !w)
    return std::unexpected(system_message(w.error()));
  json::Value::Array dims;
  for (const auto& d : target.dimension_names) dims.emplace_back(d);
  json::Value::Array shape;
  for (auto e : target.shape) shape.emplace_back(e);
  json::Value::Object entry;
  entry.emplace("dimensions", std::move(dims));
  // Array type notation for a little-endian 8-byte float, matching the bytes written above.
  entry.emplace("dtype", "<f8");
  entry.emplace("filename", filename);
  entry.emplace("name", std::string(name));
  entry.emplace("shape", std::move(shape));
  entry.emplace("units", "m3 m-3");
  return json::Value(std::move(entry));
}

std::string soil_recovery_manifest(const SoilRecoveryOutputs& o, json::Value::Array variables) {
  std::uint64_t land = 0;
  std::uint64_t water = 0;
  for (auto b : o.land_mask) {
    // Adding the mask bytes counts land just because they are 0 or 1: a mask of 1, 0, 1 gives 2
    // land and 1 water columns.
    land += b;
    if (b == 0) ++water;
  }
  json::Value::Array depths;
  // Widening keeps the exact single-precision depth used in the interpolation, so 7 cm appears as
  // about 0.0700000003 and not as 0.07.
  for (float z : o.source_layers->depths_m) depths.emplace_back(static_cast<double>(z));
  json::Value::Object receipt;
  receipt.emplace("authority", *o.authority);
  receipt.emplace("cold_initialization", true);
  receipt.emplace("land_columns", land);
  receipt.emplace("liquid_action", o.liquid_action);
  receipt.emplace("operation", "source_quantity_conversion_before_wrf_real_soil_interpolation");
  receipt.emplace("original_files_modified", false);
  receipt.emplace("raw_forward_reconstruction_max_abs_error", o.smois->max_abs_error);
  receipt.emplace("source_interpolation_depths_m", std::move(depths));
  receipt.emplace("source_layers", static_cast<std::uint64_t>(o.source_layers->layer_count));
  receipt.emplace("source_met_em", o.met_em);
  receipt.emplace("source_wrfinput", o.wrfinput);
  receipt.emplace("target_layers", o.target_layers);
  receipt.emplace("valid_time", o.valid_time);
  receipt.emplace("water_columns_preserved", water);
  json::Value::Object manifest;
  manifest.emplace("receipt", std::move(receipt));
  manifest.emplace("schema", std::string(kRecoverySchema));
  // Entries keep the order in which the fields were written.
  manifest.emplace("variables", std::move(variables));
  return json::to_text(json::Value(std::move(manifest)), json::Layout::Pretty, json::FloatForm::JsonRyu);
}

std::optional<std::string> write_soil_recovery_outputs(const SoilRecoveryOutputs& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.output_dir, ec);
  if (ec) return base::fs::os_error_text(ec.value());
  // The value files this call created, which a signal that ends the
  // program before metadata.json is in place removes again.
  std::vector<base::SignalLeftover> unfinished;
  json::Value::Array variables;
  auto smois = write_recovered_field(o.output_dir, "SMOIS", o.smois->values, *o.target_smois);
  if (!smois) return smois.error();
  // Listed after the write has succeeded, so the list names files that this call wrote itself.
  unfinished.emplace_back(o.output_dir / "SMOIS.f64");
  variables.push_back(std::move(*smois));
  // A null sh2o means that liquid water was not recomputed; the manifest then has no SH2O entry
  // and liquid_action gives the reason.
  if (o.sh2o) {
    auto sh2o = write_recovered_field(o.output_dir, "SH2O", *o.sh2o, *o.target_smois);
    if (!sh2o) return sh2o.error();
    unfinished.emplace_back(o.output_dir / "SH2O.f64");
    variables.push_back(std::move(*sh2o));
  }
  const std::string text = soil_recovery_manifest(o, std::move(variables));
  // Written after the value files, so a metadata.json from this call refers to files that are
  // already in place.
  if (auto w = base::fs::atomic_create_bytes(o.output_dir / "metadata.json", as_bytes(text), base::fs::Parents::Create);
      !w)
    return system_message(w.error());
  return std::nullopt;
}

}  // namespace sk_netcdf
