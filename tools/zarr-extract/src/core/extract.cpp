// The extract driver: every check that can refuse a request runs before the
// output file is created; then one record per requested time.
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "base/result.hpp"
#include "json/writer.hpp"
#include "zarr_extract/commands.hpp"
#include "zarr_extract/derived.hpp"
#include "zarr_extract/forcing_file.hpp"
#include "zarr_extract/selection.hpp"
#include "zarr_extract/source.hpp"

namespace zarr_extract {

namespace {

// A field that passed its checks, ready for the record loop. The pointer refers into req.fields,
// so the request must stay alive and its field list unchanged while these are in use.
struct PreparedField {
  const Field* field;
  SourceArray array;
  VariablePair pair;
};

// Progress goes to standard error, because standard output carries the JSON summary line.
void progress(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Builds the one-line JSON result. Times are repeated as the request wrote them, and fields,
// derived ones included, come in the table's order.
std::string summary_text(const Request& req, const GridWindow& w, std::uint64_t records, const OutputTable& table,
                         const std::vector<std::string>& provisional, const json::Ordered& root_attrs) {
  json::Writer out(json::Layout::Compact, json::FloatForm::JsonPlus);
  out.begin_object();
  out.key("schema");
  out.string(kForcingSchema);
  out.key("times");
  out.begin_array();
  for (const auto& t : req.times) out.string(t);
  out.end_array();
  out.key("levels_hpa");
  out.begin_array();
  for (double l : w.level_values) out.f64(l);
  out.end_array();
  out.key("latitude_bounds");
  out.begin_array();
  // Latitudes may run north to south, so the bounds are searched for: 50, 49.75, 49.5 gives 49.5
  // and 50. Longitudes below are taken as first and last. Both need a window that is not empty.
  const auto [lo, hi] = std::minmax_element(w.latitudes.begin(), w.latitudes.end());
  out.f64(*lo);
  out.f64(*hi);
  out.end_array();
  out.key("longitude_bounds");
  out.begin_array();
  out.f64(w.longitudes.front());
  out.f64(w.longitudes.back());
  out.end_array();
  out.key("shape");
  out.begin_array();
  for (auto v : {records, w.level_count, w.row_count, w.column_count}) out.u64(v);
  out.end_array();
  out.key("fields");
  out.begin_array();
  for (const auto& [name, pair] : table) out.string(name);
  out.end_array();
  out.key("provisional_times");
  out.begin_array();
  for (const auto& p : provisional) out.string(p);
  out.end_array();
  out.key("source_metadata");
  out.value(root_attrs);
  out.end_object();
  return out.take();
}

}  // namespace

// Runs in three stages: check the request against the store, declare the whole output schema, then
// write record by record. The order matters, since the schema needs the window's sizes and cannot
// grow once the writer owns it.
std::expected<std::string, ToolError> run_extract(Request req, const std::string& output_path) {
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link counts as existing output. This
  // early test spares opening the store; NoReplace below covers a file that appears in the
  // meantime.
  if (::lstat(output_path.c_str(), &st) == 0) {
    return std::unexpected(tool_error_from_text("output already exists: " + output_path));
  }
  if (req.times.empty() || req.fields.empty())
    return std::unexpected(tool_error_from_text("request needs times and fields"));
  TESSOR_ASSIGN_OR_RETURN(auto times, read_requested_times(req.times));
  TESSOR_ASSIGN_OR_RETURN(auto source, open_source_store(req.store));
  TESSOR_ASSIGN_OR_RETURN(auto authority, check_valid_time_authority(source.root_attributes));
  const auto provisional = provisional_times(authority, times);
  // The note is printed before the coverage check, so it appears even if that check then refuses
  // the request.
  if (!provisional.empty()) progress(provisional_note(authority, provisional.size()));
  TESSOR_TRY(check_coverage(authority, times));

  TESSOR_ASSIGN_OR_RETURN(auto time, read_coordinate(source.store, "time"));
  TESSOR_ASSIGN_OR_RETURN(auto units, parse_cf_time_units(time.array.meta.attributes));
  TESSOR_ASSIGN_OR_RETURN(auto indices, resolve_time_indices(times, time.values, units));

  TESSOR_ASSIGN_OR_RETURN(auto lat, read_coordinate(source.store, "latitude"));
  TESSOR_ASSIGN_OR_RETURN(auto lon, read_coordinate(source.store, "longitude"));
  TESSOR_ASSIGN_OR_RETURN(auto level, read_coordinate(source.store, "level"));
  for (const auto& [coord, declared, name] :
       {std::tuple{&lat, "degrees_north", "latitude"}, {&lon, "degrees_east", "longitude"}, {&level, "hPa", "level"}}) {
    TESSOR_TRY(check_declared_units(coord->array, declared, name));
  }
  TESSOR_ASSIGN_OR_RETURN(auto lat_step, check_regular_coordinate(lat.values, "latitude"));
  TESSOR_ASSIGN_OR_RETURN(auto lon_step, check_regular_coordinate(lon.values, "longitude"));
  TESSOR_TRY(check_cyclic_longitude(lon_step, lon.values.size()));
  GridWindow window;
  // Both calls fill the same window, whose counts then size the output dimensions.
  TESSOR_TRY(order_levels(level.values, req.expected_levels_hpa, window));
  TESSOR_TRY(select_grid_window(req.area, lat.values, lat_step, lon.values, lon_step, window));

  TESSOR_ASSIGN_OR_RETURN(auto schema, define_forcing_schema(req, authority, provisional, window.level_count,
                                                             window.row_count, window.column_count));
  // These are the lengths of the source's full axes, not of the window, because check_field_array
  // looks at the stored array.
  const CoordinateLengths lengths{time.values.size(), level.values.size(), lat.values.size(), lon.values.size()};
  OutputTable table;
  std::vector<PreparedField> prepared;
  for (const auto& f : req.fields) {
    TESSOR_ASSIGN_OR_RETURN(auto array, read_source_array(source.store, f.source));
    TESSOR_TRY(check_declared_units(array, f.units, f.source));
    TESSOR_TRY(check_field_array(f, array, lengths));
    const auto& d = schema.dims;
    // A surface field leaves out the level dimension, d[1].
    std::vector<std::uint64_t> dims =
        f.pressure ? std::vector<std::uint64_t>{d[0], d[1], d[2], d[3]} : std::vector<std::uint64_t>{d[0], d[2], d[3]};
    TESSOR_ASSIGN_OR_RETURN(auto pair, define_output_field(schema.schema, f.output, f.units, f.source, dims));
    table.emplace(f.output, pair);
    prepared.push_back(PreparedField{&f, std::move(array), pair});
  }
  TESSOR_TRY(declare_derived_outputs(req.derived, schema, table));
  const auto inputs = derivation_inputs(req.derived);

  const auto ids = schema;  // the ids outlive the schema handed to the writer
  auto writer = ncsink::ClassicWriter::create(output_path, std::move(schema.schema), ncsink::Publish::NoReplace);
  if (!writer) return std::unexpected(from_writer(writer.error()));
  TESSOR_TRY(write_forcing_coordinates(*writer, ids, window.level_values, window.latitudes, window.longitudes));
  const std::size_t n = times.size();
  // k numbers the output record and indices[k] the source time, so records follow the order of the
  // requested times, not that of the archive.
  for (std::size_t k = 0; k < n; ++k) {
    const double tv = forcing_time_value(times[k]);
    auto r = writer->write_record(k, ids.vars[0], ncsink::Payload::of(std::span<const double>(&tv, 1)));
    if (!r) return std::unexpected(from_writer(r.error()));
    // A fresh step for each record keeps one time's inputs from reaching the next time's
    // derivations.
    StepValues step;
    for (const auto& p : prepared) {
      progress("Zarr: " + display_form(times[k]) + " " + std::to_string(k + 1) + "/" + std::to_string(n) + " " +
               p.field->source);
      const auto box = field_read_box(p.array.meta.shape.size(), p.field->pressure, indices[k], window);
      TESSOR_ASSIGN_OR_RETURN(auto values, decode_source_packing(p.array, box));
      auto record = compose_field_record(values, p.field->pressure, window);
      // Gives up the decoded box before the write, so that it and the composed record are not both
      // held longer than needed.
      values.clear();
      values.shrink_to_fit();
      TESSOR_TRY(write_field_record(*writer, k, p.pair, record));
      // Moving is possible because the record has already been written. Derivation inputs are
      // matched by output name, not by source name.
      if (inputs.count(p.field->output)) step[p.field->output] = std::move(record);
    }
    // Runs after the field loop because a derivation may need fields that come anywhere in the
    // request's list.
    TESSOR_TRY(write_derived_step(req.derived, k, step, window.level_values, window.cells, table, *writer));
  }
  // The summary is returned only after finish succeeds, so a result line is not printed for a file
  // that could not be completed.
  if (auto f = std::move(*writer).finish(); !f) return std::unexpected(from_writer(f.error()));
  return summary_text(req, window, n, table, provisional, source.root_attributes);
}

}  // namespace zarr_extract
