/*
 * Defines the layout of the regular-forcing NetCDF file and writes its coordinates and field
 * records. Calls fall into two phases: define_forcing_schema and then define_output_field build
 * the schema, and once a writer has been created from it, the write functions use the ids they
 * returned. Each output field is a pair of variables, the doubles and a byte mask, and
 * write_field_record writes both for the same record. Failures of ncsink are turned into ToolError
 * by lift.
 */
#include "zarr_extract/forcing_file.hpp"

#include <bit>

#include "base/result.hpp"
#include "json/writer.hpp"
#include "net/agent.hpp"

namespace zarr_extract {

using ncsink::AttributeValue;
using ncsink::ClassicType;

namespace {
// Lets ncsink results be used with the TESSOR macros in functions that return ToolError. The void
// case needs its own branch, as there is no value to move out.
template <class T>
std::expected<T, ToolError> lift(std::expected<T, ncsink::NcWriteError> r) {
  if (!r) return std::unexpected(from_writer(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}
}  // namespace

std::expected<ForcingSchema, ToolError> define_forcing_schema(const Request& request, const ValidTimeAuthority& a,
                                                              const std::vector<std::string>& provisional,
                                                              std::uint64_t levels, std::uint64_t rows,
                                                              std::uint64_t columns) {
  ForcingSchema f;
  auto& s = f.schema;
  // The provisional times are stored as the text of a JSON array, since the attribute holds a
  // single text; with no such times it is "[]".
  std::string prov = "[";
  for (std::size_t i = 0; i < provisional.size(); ++i) {
    if (i > 0) prov += ",";
    json::append_string(prov, provisional[i]);
  }
  prov += "]";
  const std::pair<const char*, std::string> globals[] = {
      {"Conventions", "CF-1.8"},
      {"tessor_regular_forcing_schema", kForcingSchema},
      {"specific_humidity_authority", request.specific_humidity_authority ? "direct" : "unspecified"},
      // An address may carry user information (a name, password or token
      // before "@"): the file keeps the address without it.
      {"source_store", request.store.starts_with("https://") ? net::redact_url(request.store) : request.store},
      {"source_valid_time_start", a.start_text},
      {"source_valid_time_stop", a.stop_text},
      {"source_valid_time_accepted_through", a.accepted_through_text},
      {"source_valid_time_accepted_attribute", a.accepted_attribute},
      {"source_provisional_times", prov},
  };
  for (const auto& [name, value] : globals) {
    TESSOR_TRY(lift(s.add_global_attribute(name, AttributeValue::text(value))));
  }
  // The order here fixes the indexes of f.dims and f.vars that other code relies on: 0 time, 1
  // level, 2 latitude, 3 longitude.
  const std::pair<const char*, std::uint64_t> dims[] = {
      {"time", 0}, {"level", levels}, {"latitude", rows}, {"longitude", columns}};
  for (std::size_t i = 0; i < 4; ++i) {
    // Time alone is passed as the record dimension; its length of 0 is a start, and it grows with
    // the records written.
    TESSOR_ASSIGN_OR_RETURN(auto d, lift(s.define_dimension(dims[i].first, dims[i].second, i == 0)));
    f.dims[i] = d;
  }
  const char* units[] = {"seconds since 1970-01-01 00:00:00", "hPa", "degrees_north", "degrees_east"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t dim = f.dims[i];
    // Each coordinate variable has the name of its one dimension, the CF convention by which
    // readers find the axis.
    TESSOR_ASSIGN_OR_RETURN(auto v, lift(s.define_variable(dims[i].first, ClassicType::Double, std::span(&dim, 1))));
    f.vars[i] = v;
    TESSOR_TRY(lift(s.add_variable_attribute(v, "units", AttributeValue::text(units[i]))));
  }
  return f;
}

// Declares the data variable and its mask over the same dimensions, so a mask cell has the same
// index as its value. An output "t2m" gets the mask "missing__t2m", and the data variable names it
// in an attribute.
std::expected<VariablePair, ToolError> define_output_field(ncsink::ClassicSchema& s, const std::string& name,
                                                           const std::string& units, const std::string& source,
                                                           std::span<const std::uint64_t> dims) {
  VariablePair p;
  TESSOR_ASSIGN_OR_RETURN(auto data, lift(s.define_variable(name, ClassicType::Double, dims)));
  p.data = data;
  for (const auto& [k, v] : {std::pair<const char*, const std::string&>{"units", units},
                             {"source_variable", source},
                             {"tessor_field", name}}) {
    TESSOR_TRY(lift(s.add_variable_attribute(p.data, k, AttributeValue::text(v))));
  }
  TESSOR_ASSIGN_OR_RETURN(auto mask, lift(s.define_variable("missing__" + name, ClassicType::Byte, dims)));
  p.mask = mask;
  TESSOR_TRY(lift(s.add_variable_attribute(p.mask, "units", AttributeValue::text("1"))));
  TESSOR_TRY(lift(s.add_variable_attribute(p.data, "tessor_missing_mask", AttributeValue::text("missing__" + name))));
  return p;
}

// Writes the three fixed axes once. Time is left out because it is a record variable and gets its
// value with each record.
std::expected<void, ToolError> write_forcing_coordinates(ncsink::ClassicWriter& w, const ForcingSchema& ids,
                                                         const std::vector<double>& levels,
                                                         const std::vector<double>& latitudes,
                                                         const std::vector<double>& longitudes) {
  const std::pair<std::uint64_t, const std::vector<double>*> parts[] = {
      {ids.vars[1], &levels}, {ids.vars[2], &latitudes}, {ids.vars[3], &longitudes}};
  for (const auto& [var, values] : parts) {
    TESSOR_TRY(lift(w.write_fixed_var_data(var, ncsink::Payload::of(std::span<const double>(*values)))));
  }
  return {};
}

// Marks NaN and both infinities with 1 and finite values with 0.
std::vector<std::int8_t> missing_mask(const std::vector<double>& values) {
  std::vector<std::int8_t> m(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Dropping the sign bit lets one integer comparison serve both signs. 0x7FEFFFFFFFFFFFFF is
    // the largest finite double, so anything above it is infinite or NaN: 1.0 is
    // 0x3FF0000000000000 and gives 0, a quiet NaN is 0x7FF8000000000000 and gives 1.
    const auto bits = std::bit_cast<std::uint64_t>(values[i]) & 0x7FFFFFFFFFFFFFFFull;
    m[i] = bits > 0x7FEFFFFFFFFFFFFFull ? 1 : 0;
  }
  return m;
}

// The mask is computed from the very values written, so the two variables agree. Missing cells
// stay NaN in the data.
std::expected<void, ToolError> write_field_record(ncsink::ClassicWriter& w, std::uint64_t record,
                                                  const VariablePair& pair, const std::vector<double>& values) {
  TESSOR_TRY(lift(w.write_record(record, pair.data, ncsink::Payload::of(std::span<const double>(values)))));
  const auto mask = missing_mask(values);
  return lift(w.write_record(record, pair.mask, ncsink::Payload::of(std::span<const std::int8_t>(mask))));
}

// Matches the time variable's units, seconds since 1970. Fractions of a second are not carried
// over; whole seconds are exact in a double up to 2^53.
double forcing_time_value(DateTime t) {
  // unix_s already counts whole seconds since 1970-01-01 00:00:00 UTC.
  return static_cast<double>(t.unix_s);
}

}  // namespace zarr_extract
