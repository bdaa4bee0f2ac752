/*
 * Recovers volumetric soil moisture for a WRF initial state whose land values exceed 1, using the
 * met_em source and a JSON authority that describes the source layers. run_recover_wrf_soil first
 * establishes that both files belong to the same cold start, time and grid, then builds the land
 * mask and target depths. resolve_source_depths turns a source variable into sorted, converted
 * layers, and the forward check must reproduce the stored SMOIS before a corrected field is
 * accepted. Liquid water is recovered, left alone or refused depending on the authority and the
 * target. Output is written after the last check, so a refused input leaves no files.
 */
#include <cerrno>
#include <cmath>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "sk_netcdf/files.hpp"
#include "sk_netcdf/text.hpp"
#include "sk_netcdf/water_layer.hpp"

namespace sk_netcdf {

namespace {

// The authority document is small; anything beyond this is refused.
constexpr std::uint64_t kAuthorityCap = 16u << 20;

// Gives nullopt both for an absent attribute and for one that does not convert to a number;
// callers treat the two alike.
std::optional<double> global_number(const velloq::File& file, std::string_view name) {
  auto a = file.attribute(name);
  if (!a) return std::nullopt;
  return a->as_f64();
}

// Each land value finite, not negative and at most total + 1e-7.
bool within_total_water(const std::vector<double>& field, const std::vector<double>& total,
                        std::span<const std::uint8_t> mask, std::size_t layers) {
  const std::size_t n = mask.size();
  for (std::size_t k = 0; k < layers; ++k) {
    for (std::size_t c = 0; c < n; ++c) {
      if (mask[c] != 1) continue;
      const double v = field[k * n + c];
      // The negated comparison also refuses a NaN total. With a total of 0.3, a liquid value of
      // 0.30000005 passes and 0.3000002 fails.
      if (!std::isfinite(v) || v < 0.0 || !(v <= total[k * n + c] + 1e-7)) return false;
    }
  }
  return true;
}

}  // namespace

// Reads a variable as doubles, replaces missing values by NaN and undoes CF packing. A stored 25
// with scale_factor 0.01 and add_offset 0 becomes 0.25. Shape and dimension names are kept so that
// callers can check the layout.
std::expected<RecoveryVariable, std::string> read_recovery_variable(const velloq::File& file, const std::string& name) {
  auto variable = file.variable(name);
  if (!variable) return std::unexpected("missing required variable " + name);
  auto read = file.read_array_f64(name);
  if (!read) return std::unexpected("cannot read " + name + ": " + read.error().message());
  RecoveryVariable out;
  for (auto e : read->shape()) out.shape.push_back(e);
  out.values = std::move(*read).into_values();
  // The fallback serves for an absent attribute as well as for one that is not numeric.
  auto number = [&](std::string_view key, double fallback) {
    const auto* a = variable->attribute(key);
    if (!a) return fallback;
    return a->as_f64().value_or(fallback);
  };
  const double scale = number("scale_factor", 1.0);
  const double offset = number("add_offset", 0.0);
  // A zero scale would collapse the whole field to the offset, so it is refused along with
  // non-finite packing values.
  if (!std::isfinite(scale) || scale == 0.0 || !std::isfinite(offset))
    return std::unexpected(name + ": invalid CF packing");
  std::optional<double> fill;
  std::optional<double> missing;
  if (const auto* a = variable->attribute("_FillValue")) fill = a->as_f64();
  if (const auto* a = variable->attribute("missing_value")) missing = a->as_f64();
  const double nan = std::nan("");
  for (double& v : out.values) {
    // Compared before unpacking, because the fill and missing markers are given in packed units;
    // scaling first would make them unrecognisable.
    if (!std::isfinite(v) || (fill && v == *fill) || (missing && v == *missing)) {
      v = nan;
    } else {
      v = v * scale + offset;
    }
  }
  for (const auto& d : variable->dimensions()) out.dimension_names.push_back(d.name());
  return out;
}

std::string variable_units_text(const velloq::File& file, const std::string& name) { return file.variable_units(name); }

// Returns layers, south_north and west_east without the Time axis: shape 1, 4, 100, 200 gives 4,
// 100, 200. Checking names as well as sizes keeps a field with transposed axes from being indexed
// as layer * cells + cell.
std::expected<std::array<std::uint64_t, 3>, std::string> require_soil_grid(const RecoveryVariable& v,
                                                                           const std::string& name) {
  if (v.shape.size() == 4 && v.dimension_names.size() == 4 && v.shape[0] == 1 && v.dimension_names[0] == "Time" &&
      v.dimension_names[2] == "south_north" && v.dimension_names[3] == "west_east")
    return std::array<std::uint64_t, 3>{v.shape[1], v.shape[2], v.shape[3]};
  return std::unexpected(name + ": expected [Time=1, soil layer, south_north, west_east]");
}

std::optional<std::string> global_text_attribute(const velloq::File& file, const std::string& name) {
  auto a = file.attribute(name);
  if (!a) return std::nullopt;
  auto s = a->as_string();
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::expected<std::string, std::string> read_wrf_time(const velloq::File& file) {
  auto times = file.variable("Times");
  if (!times) return std::unexpected(std::string("missing WRF Times"));
  const auto& dims = times->dimensions();
  // One record of 19 characters, the length of a WRF time in the form YYYY-MM-DD_hh:mm:ss.
  if (dims.size() != 2 || dims[0].len() != 1 || dims[1].len() != 19)
    return std::unexpected(std::string("soil recovery requires exactly one WRF time record"));
  auto bytes = read_fixed_width_chars(file, *times);
  if (!bytes) return std::unexpected(bytes.error());
  // The time is later written into the JSON manifest, which needs valid text.
  if (!base::utf8::is_valid(*bytes)) return std::unexpected(std::string("invalid utf-8 sequence in WRF Times"));
  return *bytes;
}

bool check_real_em_title(std::string_view title) { return title.find("OUTPUT FROM REAL_EM") != std::string_view::npos; }

// Loads one source quantity and its depth axis and passes them to build_source_layers. It is
// called once for total water and again for liquid water if the authority describes it, so both go
// through the same checks.
std::expected<SourceLayers, std::string> resolve_source_depths(const velloq::File& met_em, const Source& source,
                                                               std::uint64_t ny, std::uint64_t nx,
                                                               std::span<const std::uint8_t> mask) {
  if (auto fault = check_source_layout(source)) return std::unexpected(*fault);
  // build_source_layers classifies the quantity again; doing it here reports an unsupported one
  // before any array is read.
  if (auto q = classify_layer_water_quantity(source); !q) return std::unexpected(q.error());
  auto water = read_recovery_variable(met_em, source.source_variable);
  if (!water) return std::unexpected(water.error());
  auto grid = require_soil_grid(*water, source.source_variable);
  if (!grid) return std::unexpected(grid.error());
  const std::uint64_t layers = source.source_layer_bounds_m.size();
  // The layer count must equal the number of authority bounds, since both are later walked with
  // the same index.
  if ((*grid)[0] != layers || (*grid)[1] != ny || (*grid)[2] != nx)
    return std::unexpected(std::string("source moisture shape does not match the target domain or authority layers"));
  auto depth = read_recovery_variable(met_em, source.source_depth_variable);
  if (!depth) return std::unexpected(depth.error());
  // Trimming and lower-casing accept spellings such as " CM "; an empty units text counts as
  // centimetres.
  const std::string units = ascii_lower(trim_unicode(variable_units_text(met_em, source.source_depth_variable)));
  if (!(units.empty() || units == "cm" || units == "centimeters" || units == "centimetres"))
    return std::unexpected(
        std::string("WRF SOIL_LEVELS axis must carry centimetres (or its ordinary empty units attribute)"));
  SourceDepthAxis axis;
  const auto& shape = depth->shape;
  // Accepts the shapes [layers] and [1, layers]; the size test ensures that the second dimension
  // of the latter is the layer count.
  if (depth->values.size() == layers &&
      ((shape.size() == 1 && shape[0] == layers) || (shape.size() == 2 && shape[0] == 1))) {
    axis.layer_vector = true;
  } else if (shape == water->shape) {
    // Here the axis holds a depth for each layer and cell, laid out like the water field.
    axis.layer_vector = false;
  } else {
    return std::unexpected(std::string("source depth axis must be a layer vector or match the source moisture grid"));
  }
  axis.values = std::move(depth->values);
  return build_source_layers(source, water->values, axis, mask);
}

// Runs the whole recovery and returns nullopt on success or a message for the first check that
// fails. The order matters: the mask and grid size have to exist before any per-cell test, and
// total water has to be corrected before liquid water can be compared with it.
std::optional<std::string> run_recover_wrf_soil(const std::string& wrfinput_path, const std::string& met_em_path,
                                                const std::string& authority_path, const std::string& output_dir) {
  // The system's message alone when the file cannot be opened or read; the
  // texts of a file too large or not regular name the path.
  auto text = base::fs::read_bounded_text(authority_path, kAuthorityCap);
  if (!text) {
    const int code = text.error().code;
    if (code == EFBIG || code == EINVAL) return text.error().text;
    return base::fs::os_error_text(code);
  }
  auto document = json::parse_value(*text);
  if (!document) return document.error().message();
  auto authority = parse_soil_authority(*document);
  if (!authority) return "invalid source soil authority: " + authority.error();
  if (authority->schema != kAuthoritySchema) return std::string("unsupported soil authority schema");

  auto target_open = open_netcdf_metadata(wrfinput_path);
  if (!target_open) return target_open.error();
  auto source_open = open_netcdf_metadata(met_em_path);
  if (!source_open) return source_open.error();
  const velloq::File& target = target_open->file;
  const velloq::File& source = source_open->file;

  auto valid_time = read_wrf_time(target);
  if (!valid_time) return valid_time.error();
  {
    auto title = global_text_attribute(target, "TITLE");
    auto start = global_text_attribute(target, "START_DATE");
    auto sim_start = global_text_attribute(target, "SIMULATION_START_DATE");
    // A cold start has its start date, simulation start date and recorded time all equal, while a
    // restart keeps an earlier simulation start. The times are compared as text, so they must
    // agree character for character.
    if (!title || !check_real_em_title(*title) || !start || *start != *valid_time || !sim_start ||
        *sim_start != *valid_time)
      return std::string("source soil recovery applies only to a cold REAL_EM initial state, never a restart");
  }
  auto source_time = read_wrf_time(source);
  if (!source_time) return source_time.error();
  if (*source_time != *valid_time) return std::string("met_em and wrfinput valid times do not match");
  // An absent flag is refused just like one with a value other than 1.
  if (auto flag = global_number(source, "FLAG_SOIL_LEVELS"); !flag || *flag != 1.0)
    return std::string("source recovery requires WRF's explicit SOIL_LEVELS interpolation contract");
  auto physics = global_number(target, "SF_SURFACE_PHYSICS");
  if (!physics) return std::string("missing target land-surface physics identity");
  if (*physics != 2.0 && *physics != 4.0)
    return std::string("source soil recovery currently implements the witnessed Noah/Noah-MP REAL interpolation owner");
  // Selects the clamp in the reconstruction of total water: under Noah-MP, interpolated values at
  // or below zero become 0.005.
  const bool noah_mp = *physics == 4.0;

  auto smois = read_recovery_variable(target, "SMOIS");
  if (!smois) return smois.error();
  auto grid = require_soil_grid(*smois, "SMOIS");
  if (!grid) return grid.error();
  const auto [layers, ny, nx] = *grid;
  // The product is used as divisor and stride below, so a wrapped value would mix up cells.
  auto cells_checked = base::checked_mul<std::uint64_t>(ny, nx);
  if (!cells_checked) return std::string("soil domain shape overflow");
  const std::size_t cells = *cells_checked;

  auto landmask = read_recovery_variable(target, "LANDMASK");
  if (!landmask) return landmask.error();
  std::vector<std::uint8_t> mask;
  {
    // The mask needs the shape [1, ny, nx] so that its index c names the same cell as in a soil
    // layer.
    bool ok = landmask->shape == std::vector<std::uint64_t>{1, ny, nx};
    if (ok) {
      mask.reserve(cells);
      for (double v : landmask->values) {
        // Tested as a negation so that NaN, which missing values have become, is refused too. The
        // mask therefore holds nothing but 0 and 1, which the land count in the manifest relies
        // on.
        if (!(v == 0.0 || v == 1.0)) {
          ok = false;
          break;
        }
        mask.push_back(v > 0.5 ? 1 : 0);
      }
    }
    if (!ok) return std::string("target land mask is missing or does not match the soil domain");
  }

  {
    bool exceeds = false;
    // The remainder turns a flat index into its cell: with 100 cells, index 250 is layer 2, cell
    // 50. One land value above 1 is enough to go on; a NaN does not count here and is caught by
    // the reconstruction check.
    for (std::size_t i = 0; i < smois->values.size() && !exceeds; ++i)
      exceeds = mask[i % cells] == 1 && smois->values[i] > 1.0;
    if (!exceeds)
      return std::string(
          "land soil moisture does not exceed volume-fraction bounds; source recovery is unnecessary and would risk "
          "converting already-normalized DUV data twice");
  }

  for (auto [target_name, source_name] :
       {std::pair<const char*, const char*>{"XLAT", "XLAT_M"}, {"XLONG", "XLONG_M"}}) {
    auto t = read_recovery_variable(target, target_name);
    if (!t) return t.error();
    auto s = read_recovery_variable(source, source_name);
    if (!s) return s.error();
    bool ok = t->shape == std::vector<std::uint64_t>{1, ny, nx} && s->shape.size() == 3 && s->shape == t->shape;
    for (std::size_t i = 0; ok && i < t->values.size(); ++i) {
      const double a = t->values[i];
      const double b = s->values[i];
      // Coordinates must match bit for bit as floats, without a tolerance, because the columns are
      // paired by index and not by position. Casting back to float drops the widening done on
      // reading.
      ok = std::isfinite(a) && std::isfinite(b) &&
           std::bit_cast<std::uint32_t>(static_cast<float>(a)) == std::bit_cast<std::uint32_t>(static_cast<float>(b));
    }
    if (!ok) return "source and target horizontal coordinates differ: " + std::string(source_name) + "/" + target_name;
  }

  auto zs = read_recovery_variable(target, "ZS");
  if (!zs) return zs.error();
  {
    // ZS may be a plain vector or carry a leading time axis of length 1.
    bool ok = zs->values.size() == layers &&
              (zs->shape == std::vector<std::uint64_t>{layers} || zs->shape == std::vector<std::uint64_t>{1, layers});
    for (std::size_t i = 0; ok && i < zs->values.size(); ++i) {
      const double z = zs->values[i];
      // Target depths must be positive and strictly increasing.
      ok = std::isfinite(z) && z > 0.0 && (i == 0 || z > zs->values[i - 1]);
    }
    if (!ok) return std::string("target ZS must be a finite ordered soil-centre vector");
  }
  // Unlike the source axis, an empty or upper-case unit is not accepted here.
  if (trim_unicode(variable_units_text(target, "ZS")) != "m") return std::string("target ZS must declare metre depths");
  // Narrowed to float because interpolate_soil_column works in single precision.
  std::vector<float> target_depths;
  for (double z : zs->values) target_depths.push_back(static_cast<float>(z));

  auto total_layers = resolve_source_depths(source, authority->total_water, ny, nx, mask);
  if (!total_layers) return total_layers.error();
  // Fails unless interpolating the raw source layers gives back the stored SMOIS, which shows that
  // the file holds the unconverted quantity the authority describes.
  auto corrected = check_forward_reconstruction(*total_layers, smois->values, target_depths, mask, noah_mp);
  if (!corrected) return corrected.error();

  std::string liquid_action;
  std::optional<std::vector<double>> recovered_sh2o;
  if (authority->liquid) {
    auto sh2o = read_recovery_variable(target, "SH2O");
    if (!sh2o) return sh2o.error();
    if (sh2o->shape != smois->shape) return std::string("SH2O shape differs from SMOIS");
    auto liquid_layers = resolve_source_depths(source, *authority->liquid, ny, nx, mask);
    if (!liquid_layers) return liquid_layers.error();
    // The clamp is off for liquid water, so zero stays zero under Noah-MP as well.
    auto liquid = check_forward_reconstruction(*liquid_layers, sh2o->values, target_depths, mask, false);
    if (!liquid) return liquid.error();
    // The comparison uses the corrected total, since the original SMOIS is still in the
    // unconverted quantity.
    if (!within_total_water(liquid->values, corrected->values, mask, layers))
      return std::string("recovered liquid water exceeds corrected total water");
    liquid_action = "recovered_from_separate_source_authority";
    recovered_sh2o = std::move(liquid->values);
  } else if (!target.variable("SH2O")) {
    liquid_action = "no_target_liquid_field";
  } else {
    auto sh2o = read_recovery_variable(target, "SH2O");
    if (!sh2o) return sh2o.error();
    if (sh2o->shape != smois->shape) return std::string("SH2O shape differs from SMOIS");
    // Without a liquid authority the existing SH2O is kept, which is acceptable just when it
    // already fits under the corrected total on land.
    if (!within_total_water(sh2o->values, corrected->values, mask, layers))
      return std::string(
          "target liquid water is incompatible with corrected total water; a separate source liquid-water authority "
          "is required");
    bool nonzero = false;
    // Looks at land cells alone, so leftovers over water do not change the reported action. It
    // distinguishes real liquid values from a field that is zero throughout the land.
    for (std::size_t i = 0; i < sh2o->values.size() && !nonzero; ++i)
      nonzero = mask[i % cells] == 1 && !(sh2o->values[i] == 0.0);
    liquid_action = nonzero ? "preserved_existing_target_liquid" : "preserved_zero_cold_initialization_placeholder";
  }

  // The manifest records both paths as JSON text.
  for (const std::string* p : {&wrfinput_path, &met_em_path})
    if (!base::utf8::is_valid(*p))
      return "cannot record " + base::utf8::lossy(*p) + " in the recovery manifest: the path is not UTF-8 text";

  // The struct points into locals of this function, which live until the write below has returned.
  SoilRecoveryOutputs o;
  o.output_dir = output_dir;
  o.target_smois = &*smois;
  o.smois = &*corrected;
  // Set just when liquid water was recovered; null keeps the writer from producing an SH2O file.
  o.sh2o = recovered_sh2o ? &*recovered_sh2o : nullptr;
  o.source_layers = &*total_layers;
  o.target_layers = layers;
  o.land_mask = mask;
  o.liquid_action = liquid_action;
  o.valid_time = *valid_time;
  // The whole parsed document goes into the receipt, not just the fields that were interpreted.
  o.authority = &*document;
  o.wrfinput = wrfinput_path;
  o.met_em = met_em_path;
  return write_soil_recovery_outputs(o);
}

}  // namespace sk_netcdf
