/*
 * Reads and writes the JSON metadata of an hour file and checks it against the rules of the
 * format. Parsing goes through nested record readers that settle JSON shape and integer ranges,
 * while the meaning of the values is left to the two validate functions. These derive from grid
 * size and variable list how many chunk records the file must hold, and compare that with the
 * count from the binary header. A caller therefore parses first and validates afterwards, passing
 * in the header's index_count.
 */
#include "sk_store/hour_meta.hpp"

#include <set>
#include <unordered_set>

#include "json_io.hpp"
#include "json/value.hpp"
#include "sk_store/hour_format.hpp"
#include "sk_store/stored_selector.hpp"
#include "base/result.hpp"

namespace sk_store {
namespace {

using jsonio::Result;
using skarvel::jsonrec::Field;
using skarvel::jsonrec::read_record;
using std::to_string;

Result<SksChunking> parse_chunking(json::Reader& r) {
  SksChunking c;
  // The callback receives the position in this table, so reordering the entries without changing
  // the index tests below would put values in the wrong members.
  static constexpr Field kFields[] = {{"tile_y"}, {"tile_x"}, {"col_y"}, {"col_x"}};
  TESSOR_TRY(read_record(r, "struct SksChunking", kFields, [&](std::size_t i, json::Reader& rr) -> Result<void> {
    return jsonio::assign_to(i == 0 ? c.tile_y : i == 1 ? c.tile_x : i == 2 ? c.col_y : c.col_x, jsonio::read_u64(rr));
  }));
  return c;
}

Result<std::vector<std::uint16_t>> parse_levels(json::Reader& r) {
  return jsonio::read_list<std::uint16_t>(r, [](json::Reader& rr) -> Result<std::uint16_t> {
    // The limit of 65535 is enforced while reading, so the cast below cannot lose bits.
    TESSOR_ASSIGN_OR_RETURN(auto v, rr.read_unsigned(65535, "u16"));
    return static_cast<std::uint16_t>(v);
  });
}

Result<SksVariableMeta> parse_variable(json::Reader& r) {
  SksVariableMeta v;
  static constexpr Field kFields[] = {{"id"}, {"name"}, {"units"}, {"kind"}, {"codec"}, {"levels_hpa"}, {"selector"}};
  TESSOR_TRY(read_record(r, "struct SksVariableMeta", kFields, [&](std::size_t i, json::Reader& rr) -> Result<void> {
    switch (i) {
      case 0: {
        TESSOR_ASSIGN_OR_RETURN(auto id, rr.read_unsigned(65535, "u16"));
        v.id = static_cast<std::uint16_t>(id);
        return {};
      }
      case 5:
        return jsonio::assign_to(v.levels_hpa, parse_levels(rr));
      case 6: {
        // The offset has to be taken before the value is read. Together with the offset afterwards
        // it cuts out the selector's raw text, which selector_repeated_key examines in place of
        // the parsed value.
        const std::size_t from = rr.offset();
        TESSOR_TRY(jsonio::assign_to(v.selector, json::read_value(rr)));
        v.selector_repeated_key = selector_repeated_key(rr.bytes().substr(from, rr.offset() - from));
        return {};
      }
      // Positions 1 to 4, the plain string fields, land here. A new table entry needs its own
      // case, or it would be read as a string into codec.
      default: {
        return jsonio::assign_to(i == 1 ? v.name : i == 2 ? v.units : i == 3 ? v.kind : v.codec, rr.read_string());
      }
    }
  }));
  return v;
}

Result<std::vector<SksVariableMeta>> parse_variables(json::Reader& r) {
  return jsonio::read_list<SksVariableMeta>(r, parse_variable);
}

Result<SksHourMeta> parse_meta_record(json::Reader& r) {
  SksHourMeta m;
  // The two entries marked false are the ones encode_hour_meta leaves out when they have no value.
  // Whether they belong together and fit the schema is decided later by validate_hour_schema.
  static constexpr Field kFields[] = {{"schema"},
                                      {"model"},
                                      {"run"},
                                      {"forecast_hour"},
                                      {"lead_seconds", false},
                                      {"valid_unix", false},
                                      {"nx"},
                                      {"ny"},
                                      {"grid_hash"},
                                      {"variables"},
                                      {"chunking"},
                                      {"writer"}};
  auto res = read_record(r, "struct SksHourMeta", kFields, [&](std::size_t i, json::Reader& rr) -> Result<void> {
    switch (i) {
      case 0:
      case 1:
      case 2:
      case 8: {
        return jsonio::assign_to(i == 0 ? m.schema : i == 1 ? m.model : i == 2 ? m.run : m.grid_hash, rr.read_string());
      }
      case 3: {
        TESSOR_ASSIGN_OR_RETURN(auto v, rr.read_unsigned(65535, "u16"));
        m.forecast_hour = static_cast<std::uint16_t>(v);
        return {};
      }
      case 4:
        return jsonio::assign_to(m.lead_seconds, jsonio::read_opt_u64(rr));
      case 5:
        return jsonio::assign_to(m.valid_unix, jsonio::read_opt_i64(rr));
      case 6:
      case 7:
        return jsonio::assign_to(i == 6 ? m.nx : m.ny, jsonio::read_u64(rr));
      case 9:
        return jsonio::assign_to(m.variables, parse_variables(rr));
      case 10:
        return jsonio::assign_to(m.chunking, parse_chunking(rr));
      // Only position 11, the writer record, is left for this branch.
      default:
        return jsonio::assign_to(m.writer, jsonio::parse_writer_info(rr));
    }
  });
  TESSOR_TRY(res);
  return m;
}

}  // namespace

// Emits compact JSON with keys in the order of the parser's field tables. Nothing is validated
// here, so metadata that breaks the rules is written out just as it stands.
std::string encode_hour_meta(const SksHourMeta& m) {
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  w.key("schema");
  w.string(m.schema);
  w.key("model");
  w.string(m.model);
  w.key("run");
  w.string(m.run);
  w.key("forecast_hour");
  w.u64(m.forecast_hour);
  // An absent value drops the key altogether instead of writing null.
  if (m.lead_seconds) {
    w.key("lead_seconds");
    w.u64(*m.lead_seconds);
  }
  if (m.valid_unix) {
    w.key("valid_unix");
    w.i64(*m.valid_unix);
  }
  w.key("nx");
  w.u64(m.nx);
  w.key("ny");
  w.u64(m.ny);
  w.key("grid_hash");
  w.string(m.grid_hash);
  w.key("variables");
  w.begin_array();
  for (const auto& v : m.variables) {
    w.begin_object();
    w.key("id");
    w.u64(v.id);
    w.key("name");
    w.string(v.name);
    w.key("units");
    w.string(v.units);
    w.key("kind");
    w.string(v.kind);
    w.key("codec");
    w.string(v.codec);
    w.key("levels_hpa");
    w.begin_array();
    for (auto l : v.levels_hpa) w.u64(l);
    w.end_array();
    w.key("selector");
    w.value(v.selector);
    w.end_object();
  }
  w.end_array();
  w.key("chunking");
  w.begin_object();
  w.key("tile_y");
  w.u64(m.chunking.tile_y);
  w.key("tile_x");
  w.u64(m.chunking.tile_x);
  w.key("col_y");
  w.u64(m.chunking.col_y);
  w.key("col_x");
  w.u64(m.chunking.col_x);
  w.end_object();
  w.key("writer");
  jsonio::write_writer_info(w, m.writer);
  w.end_object();
  return w.take();
}

// Views the bytes as text without copying them, so they must stay alive during the call. Success
// means only that the JSON has the right shape; the rules on schema, grid and variables still have
// to be checked.
std::expected<SksHourMeta, SkStoreError> parse_hour_meta(std::span<const std::byte> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto m = json::read_document(
      text, [](json::Reader& r) { return parse_meta_record(r); }, jsonio::reader_options());
  if (!m) return std::unexpected(SkStoreError::meta("hour meta JSON: " + m.error().message()));
  return std::move(*m);
}

// There are three outcomes: an error, an empty optional for valid v1 metadata, and a filled one
// for v2. Callers must not take the empty optional for a failure.
std::expected<std::optional<SksExactTime>, SkStoreError> validate_hour_schema(const SksHourMeta& m) {
  const bool lead = m.lead_seconds.has_value(), valid = m.valid_unix.has_value();
  if (lead != valid) {
    return std::unexpected(
        SkStoreError::meta("hour metadata must contain both lead_seconds and valid_unix or neither"));
  }
  if (m.schema == HOUR_SCHEMA_V1) {
    // Both flags are equal from here on, so testing lead alone covers valid_unix too.
    if (lead) return std::unexpected(SkStoreError::meta("v1 hour metadata must not contain exact-time metadata"));
    return std::optional<SksExactTime>{};
  }
  if (m.schema == HOUR_SCHEMA_V2) {
    if (!lead) return std::unexpected(SkStoreError::meta("v2 hour metadata requires lead_seconds and valid_unix"));
    // The pair is accepted only if valid_unix minus lead_seconds can be represented, so later code
    // can derive that origin from the returned pair.
    if (!exact_origin(*m.lead_seconds, *m.valid_unix)) {
      return std::unexpected(SkStoreError::meta("v2 hour metadata cannot represent valid_unix - lead_seconds"));
    }
    return std::optional<SksExactTime>{SksExactTime{*m.lead_seconds, *m.valid_unix}};
  }
  return std::unexpected(SkStoreError::meta("unexpected schema '" + m.schema + "' (expected '" +
                                            std::string(HOUR_SCHEMA_V1) + "' or '" + std::string(HOUR_SCHEMA_V2) +
                                            "')"));
}

// Returns the number of chunk records the metadata calls for, which on success equals index_count.
// Cheap checks on the grid come first because the later arithmetic depends on them.
std::expected<std::uint64_t, SkStoreError> validate_hour_meta_rules(const SksHourMeta& m, std::uint64_t index_count) {
  // Only the error matters here; the exact time it yields is dropped.
  TESSOR_TRY(validate_hour_schema(m));
  // Zero needs its own test, since a product of zero would pass the cell ceiling below.
  if (m.nx == 0 || m.ny == 0) {
    return std::unexpected(SkStoreError::meta("degenerate grid " + to_string(m.nx) + "x" + to_string(m.ny) +
                                              " (nx and ny must be nonzero)"));
  }
  std::uint64_t cells = 0;
  // On overflow cells holds a wrapped value, so the ceiling is compared only when the product
  // fitted.
  if (__builtin_mul_overflow(m.nx, m.ny, &cells) || cells > MAX_HOUR_GRID_CELLS) {
    return std::unexpected(SkStoreError::meta("grid " + to_string(m.nx) + "x" + to_string(m.ny) +
                                              " is invalid or exceeds the supported ceiling of " +
                                              to_string(MAX_HOUR_GRID_CELLS) + " cells"));
  }
  const SksChunking& c = m.chunking;
  // A default-constructed SksChunking stands for the one supported geometry. Past this point the
  // counts can use the edge constants instead of the values from the file.
  if (c != SksChunking{}) {
    return std::unexpected(SkStoreError::meta("unsupported chunk geometry tile=" + to_string(c.tile_y) + "x" +
                                              to_string(c.tile_x) + ", column=" + to_string(c.col_y) + "x" +
                                              to_string(c.col_x) + "; format v1 requires tile=256x256, column=16x16"));
  }
  if (m.variables.size() > 65536) {
    return std::unexpected(SkStoreError::meta(to_string(m.variables.size()) + " variables exceed the u16 id space"));
  }
  // Partial tiles at the edges count as whole ones. A grid with nx 600 and ny 300 has 2 x 3 = 6
  // tiles of 256 and 19 x 38 = 722 columns of 16.
  std::uint64_t tiles = 0, columns = 0;
  if (__builtin_mul_overflow(ceil_div(m.ny, TILE_EDGE), ceil_div(m.nx, TILE_EDGE), &tiles)) {
    return std::unexpected(SkStoreError::meta("surface chunk count overflows usize"));
  }
  if (__builtin_mul_overflow(ceil_div(m.ny, COLUMN_EDGE), ceil_div(m.nx, COLUMN_EDGE), &columns)) {
    return std::unexpected(SkStoreError::meta("column chunk count overflows usize"));
  }
  // One flag for each possible u16 id, so indexing with v.id stays in range.
  std::vector<bool> ids(65536, false);
  // The views point into the names held by m, which must not change while the set is in use.
  std::unordered_set<std::string_view> names;
  std::uint64_t expected = 0;
  for (const auto& v : m.variables) {
    if (ids[v.id]) return std::unexpected(SkStoreError::meta("duplicate variable id " + to_string(v.id)));
    ids[v.id] = true;
    if (!names.insert(v.name).second) {
      return std::unexpected(SkStoreError::meta("duplicate variable name '" + v.name + "'"));
    }
    std::uint64_t add = 0;
    if (v.kind == KIND_SURFACE) {
      if (v.codec != CODEC_F32 || !v.levels_hpa.empty()) {
        return std::unexpected(SkStoreError::meta("surface variable '" + v.name + "' must use codec '" +
                                                  std::string(CODEC_F32) + "' and have no pressure levels"));
      }
      // A surface variable contributes one record per tile; with the 600 by 300 grid that is 6.
      add = tiles;
    } else if (v.kind == KIND_PRESSURE) {
      if (v.codec != CODEC_AFFINE || v.levels_hpa.empty() || v.levels_hpa.size() > MAX_LEVELS) {
        return std::unexpected(SkStoreError::meta("pressure variable '" + v.name + "' must use codec '" +
                                                  std::string(CODEC_AFFINE) +
                                                  "' and contain 1..=" + to_string(MAX_LEVELS) + " levels"));
      }
      // Strict descent also rules out repeats: 1000, 850, 700 passes, while 850, 850 fails. The
      // emptiness test above guarantees a first level to start from.
      for (std::size_t i = 1; i < v.levels_hpa.size(); ++i) {
        if (v.levels_hpa[i] >= v.levels_hpa[i - 1]) {
          return std::unexpected(
              SkStoreError::meta("pressure variable '" + v.name + "' levels must be strictly descending, found " +
                                 to_string(v.levels_hpa[i - 1]) + " then " + to_string(v.levels_hpa[i])));
        }
      }
      // Both factors have been capped by now, the levels by MAX_LEVELS and the cells by the grid
      // ceiling.
      const std::uint64_t values = static_cast<std::uint64_t>(v.levels_hpa.size()) * cells;
      if (values > MAX_VOLUME_VALUES) {
        return std::unexpected(SkStoreError::meta("pressure variable '" + v.name + "' has " + to_string(values) +
                                                  " values; limit is " + to_string(MAX_VOLUME_VALUES)));
      }
      // The number of levels does not enter the count. One surface and one pressure variable on
      // the 600 by 300 grid need 6 + 722 = 728 records.
      add = columns;
    } else {
      return std::unexpected(SkStoreError::meta("variable '" + v.name + "' has unknown kind '" + v.kind + "'"));
    }
    if (__builtin_add_overflow(expected, add, &expected)) {
      return std::unexpected(SkStoreError::meta("expected index count overflows u64"));
    }
  }
  if (expected > MAX_INDEX_COUNT) {
    return std::unexpected(SkStoreError::meta("metadata requires " + to_string(expected) + " chunk records; limit is " +
                                              to_string(MAX_INDEX_COUNT)));
  }
  // Reported as a format error, unlike the metadata errors above, because here the header and the
  // metadata disagree. An empty variable list passes only with an index_count of zero.
  if (expected != index_count) {
    return std::unexpected(SkStoreError::format("chunk index count " + to_string(index_count) +
                                                " does not match metadata geometry (" + to_string(expected) + ")"));
  }
  return expected;
}

}  // namespace sk_store
