// The "inventory" subcommand.
// GCC 12 reports json::Value's variant storage as maybe-uninitialized when
// values are moved into maps; the storage is always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <cstdio>

#include "mapped_engine/grib/grib.hpp"
#include "base/result.hpp"
#include "mapped_engine/grib/inventory.hpp"
#include "packel/names.hpp"

namespace mapped_engine {

// Lists the records of each GRIB2 input as one JSON report. run_inventory reads the input list,
// hashes all the files, then takes them one at a time through reading, optional inflation, the
// envelope walk and parsing, and hands each parsed message to inventory_record_entry. That
// function writes the values of a record as text, using the level names and small formatters here.
// The first failure ends the run with a refusal, so there is no partial report.
std::string_view level_type_name(std::uint8_t code) noexcept {
  switch (code) {
    case 1:
      return "Ground or Water Surface";
    case 2:
      return "Cloud Base Level";
    case 3:
      return "Cloud Top Level";
    case 4:
      // The literal is split because a hex escape takes in all the hex digits that follow: joined,
      // the C of "C Isotherm" would become part of the escape. The two bytes are the UTF-8 degree
      // sign.
      return "Level of 0\xC2\xB0"
             "C Isotherm";
    case 5:
      return "Level of Adiabatic Condensation Lifted from Surface";
    case 6:
      return "Maximum Wind Level";
    case 7:
      return "Tropopause";
    case 8:
      return "Nominal Top of Atmosphere";
    case 9:
      return "Sea Bottom";
    case 10:
      return "Entire Atmosphere";
    case 11:
      return "Cumulonimbus Base";
    case 12:
      return "Cumulonimbus Top";
    case 100:
      return "Isobaric Surface";
    case 101:
      return "Mean Sea Level";
    case 102:
      return "Specific Altitude Above Mean Sea Level";
    case 103:
      return "Specified Height Level Above Ground";
    case 104:
      return "Sigma Level";
    case 105:
      return "Hybrid Level";
    case 106:
      return "Depth Below Land Surface";
    case 107:
      return "Isentropic (Theta) Level";
    case 108:
      return "Level at Specified Pressure Difference from Ground to Level";
    case 109:
      return "Potential Vorticity Surface";
    case 111:
      return "Eta Level";
    case 117:
      return "Mixed Layer Depth (m)";
    case 160:
      return "Depth Below Sea Level";
    case 200:
      return "Entire Atmosphere (as single layer)";
    case 201:
      return "Entire Ocean (as single layer)";
    case 204:
      return "Highest Tropospheric Freezing Level";
    case 215:
      return "Cloud Ceiling";
    case 220:
      return "Planetary Boundary Layer";
    case 242:
      return "Convective Cloud Bottom Level";
    case 243:
      return "Convective Cloud Top Level";
    default:
      return "Unknown Level Type";
  }
}

namespace {

// Writes two lower-case hex digits, so 48 gives "0x30", the same form the grid fingerprint uses.
// The text needs five bytes with its terminator, which fits the buffer.
std::string flag_text(std::uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", v);
  return buf;
}

// A dash marks an absent value, which keeps it apart from a real zero, printed as "0".
std::string optional_text(const std::optional<std::uint8_t>& v) { return v ? std::to_string(*v) : "-"; }

// Fields are padded with zeros, so hour 6 prints as "06" and the texts of four-digit years sort in
// time order. The braces convert each field to the unsigned type that %u expects and refuse a
// narrowing conversion at compile time.
std::string date_time_text(const packel::DateTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month}, unsigned{t.day},
                unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return buf;
}

}  // namespace

// Every value, counts and flags included, goes out as a JSON string, so a reader must convert
// numbers itself. The index is supplied by the caller because the message does not know its own
// position.
json::Value inventory_record_entry(const packel::Grib2Message& m, std::uint64_t index) {
  const auto& g = m.grid;
  const auto& p = m.product;
  // The three helpers build on one another: num and dec format a number and pass it to text, which
  // wraps it. Doubles go through grib_double_text, as in the grid fingerprint, so both show a
  // given value alike.
  const auto text = [](std::string s) { return json::Value(std::move(s)); };
  const auto num = [&](double x) { return text(grib_double_text(x)); };
  const auto dec = [&](std::uint64_t x) { return text(std::to_string(x)); };
  // Counts and increments are listed as the message holds them, an all-ones
  // word (the points along a parallel of a reduced grid) included, so a
  // reader always finds a decimal count and a number.
  json::Value::Object e;
  // Says whether the message has a bitmap, not what the bitmap holds.
  e.emplace("bitmap", text(m.bitmap ? "true" : "false"));
  e.emplace("category", dec(p.parameter_category));
  e.emplace("center", dec(m.center));
  e.emplace("derived_forecast", text(optional_text(p.derived_forecast)));
  e.emplace("discipline", dec(m.discipline));
  e.emplace("drt", dec(m.data_representation.drt));
  e.emplace("dx", num(g.dx));
  e.emplace("dy", num(g.dy));
  e.emplace("ensemble_size", text(optional_text(p.ensemble_size)));
  e.emplace("ensemble_type", text(optional_text(p.ensemble_type)));
  e.emplace("forecast_generating_process_id", dec(p.forecast_generating_process_id));
  e.emplace("forecast_time", dec(p.forecast_time));
  e.emplace("forecast_unit", dec(p.time_unit));
  e.emplace("gdt", dec(g.gdt));
  e.emplace("generating_process", dec(p.generating_process));
  e.emplace("index", dec(index));
  e.emplace("lat1", num(g.lat1));
  e.emplace("latin1", num(g.latin1));
  e.emplace("latin2", num(g.latin2));
  // The name is a convenience next to the numeric level_type below, which still tells unknown
  // codes apart when they share the fallback name.
  e.emplace("level_name", text(std::string(level_type_name(p.level_type))));
  e.emplace("level_type", dec(p.level_type));
  e.emplace("level_value", num(p.level_value));
  e.emplace("local_table_version", dec(m.local_table_version));
  e.emplace("lon1", num(g.lon1));
  e.emplace("lov", num(g.lov));
  e.emplace("master_table_version", dec(m.master_table_version));
  e.emplace("member", text(optional_text(p.member)));
  // A parameter name depends on discipline, category and number together, so all three go into the
  // lookup.
  e.emplace("name",
            text(std::string(packel::grib2_parameter_name(m.discipline, p.parameter_category, p.parameter_number))));
  e.emplace("nx", dec(g.nx));
  e.emplace("ny", dec(g.ny));
  e.emplace("parameter", dec(p.parameter_number));
  e.emplace("pdt", dec(p.pdt));
  e.emplace("reference_time", text(date_time_text(m.reference_time)));
  e.emplace("resolution_flags", text(flag_text(g.resolution_flags)));
  e.emplace("scan_mode", text(flag_text(g.scan_mode)));
  // The second level is written without a presence test, so a record with no second surface still
  // has both keys. A type of 255 is the one the selector matching counts as no second level.
  e.emplace("second_level_type", dec(p.second_level_type));
  e.emplace("second_level_value", num(p.second_level_value));
  e.emplace("shape_of_earth", dec(g.shape_of_earth));
  e.emplace("subcenter", dec(m.subcenter));
  return json::Value(std::move(e));
}

// Files appear in the report in the order of the input list. Sizes and digests describe the files
// as listed, while envelopes and records describe the content after any bzip2 wrapping is removed.
Outcome<json::Value> run_inventory(const EngineRequest& request) {
  TESSOR_ASSIGN_OR_RETURN(auto paths, read_input_list(request.input_list));
  // All digests are made up front through the engine pool, so a file that cannot be hashed stops
  // the run before any parsing starts.
  TESSOR_ASSIGN_OR_RETURN(auto digests, digest_inputs_by_path(paths));
  json::Value::Array files;
  files.reserve(paths.size());
  for (const auto& path : paths) {
    TESSOR_ASSIGN_OR_RETURN(auto stored, read_input_bytes(path));
    // The size has to be taken here: the next step moves the buffer away, and for a bzip2 object
    // it returns a new one that holds the inflated bytes instead.
    const std::uint64_t stored_bytes = stored.size;
    TESSOR_ASSIGN_OR_RETURN(const auto object, read_acquisition_object(path, std::move(stored)));
    // This is a view into object, which therefore has to stay alive while the bytes are walked and
    // parsed.
    const std::span<const std::byte> bytes = object.bytes();
    // The framing walk runs before the parser, so a cut or padded file is refused with the
    // envelope number and byte offset. Its count can be lower than the number of records, because
    // one GRIB2 message may carry several fields.
    TESSOR_ASSIGN_OR_RETURN(auto envelopes, split_grib2_envelopes(bytes, path));
    // The listing reads identities only: the packed values are not kept.
    auto messages =
        packel::parse_grib2_messages(packel::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                     packel::Grib2ParseOptions{.keep_data = false});
    if (!messages) return std::unexpected(refuse_grib2_parse_failed(path, messages.error()));
    if (messages->empty())
      return std::unexpected(refuse(RefusalClass::DecodeFailed, "GRIB2 input " + path + " contains no parsed fields"));
    json::Value::Array records;
    records.reserve(messages->size());
    // The index starts again at zero for each file, so a record is identified by path and index
    // together.
    for (std::size_t i = 0; i < messages->size(); ++i) records.push_back(inventory_record_entry((*messages)[i], i));
    json::Value::Object file;
    file.emplace("bytes", json::Value(stored_bytes));
    file.emplace("envelopes", json::Value(static_cast<std::uint64_t>(envelopes)));
    file.emplace("path", json::Value(path));
    file.emplace("records", json::Value(std::move(records)));
    // at() finds its entry because digest_inputs_by_path either covers every path of the same list
    // or fails as a whole.
    file.emplace("sha256", json::Value(digests.at(path)));
    files.push_back(json::Value(std::move(file)));
  }
  json::Value::Object engine{{"name", json::Value(std::string(kEngineName))},
                             {"version", json::Value(std::string(kEngineVersion))}};
  json::Value::Object report{{"engine", json::Value(std::move(engine))},
                             {"files", json::Value(std::move(files))},
                             {"schema", json::Value("nimbra-mapped-record-inventory-v1")}};
  return json::Value(std::move(report));
}

}  // namespace mapped_engine
