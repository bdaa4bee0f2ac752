/*
 * Holds one constant record per model and builds and prints the errors shared by catalogue and
 * recipe code. Each record points to constant arrays of cycle hours and sources, several of which
 * are shared between models, and a lookup is a plain array index by the numeric value of ModelId.
 * Errors are made through the named factories, which set the kind together with the members that
 * kind uses. Both text forms then switch on the kind and read only those members.
 */
#include "skarvel/models/model_catalog.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text/debug_quote.hpp"

namespace skarvel::models {
namespace {

// The catalogue stores spans over these arrays, not copies, so they need static storage. An edit
// reaches every model that names the array; this one serves HRRR, RAP, NBM and others.
constexpr std::uint8_t kHourly[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr std::uint8_t kFourDaily[] = {0, 6, 12, 18};
constexpr std::uint8_t kTwiceDaily[] = {0, 12};
constexpr std::uint8_t kSrefCycles[] = {3, 9, 15, 21};
constexpr std::uint8_t kEveryThird[] = {0, 3, 6, 9, 12, 15, 18, 21};

constexpr std::string_view kNomadsGrib2 = "Operational NOMADS GRIB2 feed";
constexpr std::string_view kNoaaS3 = "NOAA public S3 open-data archive";

// Fills ModelSource by position, so the arguments must follow its member order. An empty retention
// means that no limit in hours is recorded for the source.
constexpr ModelSource src(SourceId s, std::string_view d, std::optional<std::uint32_t> ret, bool idx, std::uint8_t p) {
  return ModelSource{s, d, ret, idx, p};
}

// Priorities are typed by hand and run 1, 2, 3, 4 in step with the array position. Inserting a
// source in the middle means renumbering the ones after it.
constexpr ModelSource kHrrrSources[] = {
    src(SourceId::Nomads, "Operational NOMADS feed", 48, true, 1),
    src(SourceId::Aws, "AWS open data archive", std::nullopt, true, 2),
    src(SourceId::Google, "Google mirror", std::nullopt, true, 3),
    src(SourceId::Azure, "Azure mirror without .idx coverage", std::nullopt, false, 4),
};
constexpr ModelSource kGfsSources[] = {
    src(SourceId::Nomads, "Operational NOMADS feed", 48, true, 1),
    src(SourceId::Aws, "AWS open data archive", std::nullopt, true, 2),
    src(SourceId::Google, "Google mirror", std::nullopt, true, 3),
    src(SourceId::Ncei, "Historical NCEI archive", std::nullopt, false, 4),
};
// Shared by GDAS, AIGEFS, RAP, NAM and NBM, so a model that needs a different retention or order
// needs its own array.
constexpr ModelSource kNomadsAndS3[] = {
    src(SourceId::Nomads, kNomadsGrib2, 72, true, 1),
    src(SourceId::Aws, kNoaaS3, std::nullopt, true, 2),
};
// Shared by seven models, among them HREF, SREF and RTMA.
constexpr ModelSource kNomadsOnly[] = {src(SourceId::Nomads, kNomadsGrib2, 72, true, 1)};
constexpr ModelSource kGefsSources[] = {
    src(SourceId::Nomads, "Operational NOAA GEFS feed", 48, true, 1),
    src(SourceId::Aws, "NOAA GEFS AWS open-data archive", std::nullopt, true, 2),
};
constexpr ModelSource kEcmwfSources[] = {src(SourceId::Ecmwf, "ECMWF open data", std::nullopt, false, 1)};
// None of the three has an index. The first entry matters most: plot_recipe_fetch_plan treats AIFS
// as a model without index files, in line with has_idx false here.
constexpr ModelSource kAifsSources[] = {
    src(SourceId::Ecmwf, "ECMWF AIFS Single v2 open-data GRIB2 feed", std::nullopt, false, 1),
    src(SourceId::AifsInference, "Local NetCDF archive disseminated by an active AIFS-v2 inference harness",
        std::nullopt, false, 2),
    src(SourceId::Earth2Archive, "Legacy local NetCDF archive name for Earth2Studio or older inference harnesses",
        std::nullopt, false, 3),
};
// The AWS archive comes before NOMADS here, the reverse of kNomadsAndS3, so the source without a
// retention limit is tried first.
constexpr ModelSource kRrfsSources[] = {
    src(SourceId::Aws, "NOAA operational RRFS archive (noaa-rrfs-pds)", std::nullopt, true, 1),
    src(SourceId::Nomads, "NCEP operational RRFS prslev and 2dfld products", 48, true, 2),
};
constexpr ModelSource kRrfsASources[] = {src(SourceId::Aws, "NOAA RRFS AWS bucket", std::nullopt, true, 1)};
constexpr ModelSource kRrfsPublicSources[] = {
    src(SourceId::Aws, "NOAA RRFS public prototype AWS bucket", std::nullopt, true, 1)};
constexpr ModelSource kRefsSources[] = {
    src(SourceId::Aws, "NOAA REFS ensemble post-processing AWS bucket", std::nullopt, true, 1)};
constexpr ModelSource kFireWxSources[] = {
    src(SourceId::Aws, "NOAA RRFS public fire-weather nest AWS bucket", std::nullopt, true, 1)};
constexpr ModelSource kWrfSources[] = {src(SourceId::Gdex, "UCAR GDEX THREDDS fileServer", std::nullopt, false, 1)};

// The kind comes last so that it can default to 0 for the GRIB2 models; only the WRF row passes 2.
// The body puts it back before ensemble, where ModelDescriptor declares it.
constexpr ModelDescriptor desc(std::string_view d, std::string_view product, std::span<const std::uint8_t> cycles,
                               std::span<const ModelSource> sources, std::uint16_t max_hour, ModelId m, bool ensemble,
                               std::uint8_t kind = 0) {
  return ModelDescriptor{d, product, cycles, sources, max_hour, m, kind, ensemble};
}

// Rows must stand in the numeric order of ModelId, because model_descriptor indexes by that value
// and does not compare the model member. A swapped pair would compile and return the wrong model's
// record. A row too many fails to compile, but a missing one would leave an empty record at the
// end, just where the WRF fallback is read. The product is only the model's default: for HRRR it
// is "sfc", while a plan with a native field chooses "nat". A maximum hour of 0, as for RTMA and
// URMA, leaves hour 0 alone.
constexpr std::array<ModelDescriptor, kModelIdCount> kCatalog{{
    desc("HRRR 3 km CONUS rapid-refresh forecast", "sfc", kHourly, kHrrrSources, 48, ModelId::Hrrr, false),
    desc("HRRR Alaska rapid-refresh forecast", "sfc", kHourly, kHrrrSources, 48, ModelId::HrrrAk, false),
    desc("GFS global 0.25 degree atmospheric grid", "pgrb2.0p25", kFourDaily, kGfsSources, 384, ModelId::Gfs, false),
    desc("GDAS global data-assimilation analysis/forecast grids", "pgrb2.0p25", kFourDaily, kNomadsAndS3, 9,
         ModelId::Gdas, false),
    desc("GEFS global 0.5 degree ensemble forecast", "pgrb2ap5/gec00", kFourDaily, kGefsSources, 384, ModelId::Gefs,
         true),
    desc("NOAA AI-GFS global data-driven forecast", "sfc", kFourDaily, kNomadsOnly, 384, ModelId::Aigfs, false),
    desc("NOAA AI-GEFS individual-member global data-driven forecast and published statistics", "sfc/mem000",
         kFourDaily, kNomadsAndS3, 384, ModelId::Aigefs, true),
    desc("NOAA HGEFS hybrid AI/GEFS ensemble-stat global forecast", "sfc/avg", kFourDaily, kNomadsOnly, 240,
         ModelId::Hgefs, true),
    desc("ECMWF IFS Cycle 50r1 open-data 0.25 degree feed", "oper", kFourDaily, kEcmwfSources, 360,
         ModelId::EcmwfOpenData, false),
    desc("ECMWF AIFS Single v2 open-data 0.25 degree forecast", "oper", kFourDaily, kAifsSources, 360, ModelId::Aifs,
         false),
    desc("RAP hourly North America forecast grids", "awp130pgrb", kHourly, kNomadsAndS3, 51, ModelId::Rap, false),
    desc("NAM CONUS/North America/nest regional forecast grids", "awip12", kFourDaily, kNomadsAndS3, 84, ModelId::Nam,
         false),
    desc("HIRESW high-resolution regional ARW/FV3 forecast grids", "arw_2p5km/conus", kTwiceDaily, kNomadsOnly, 48,
         ModelId::Hiresw, true),
    desc("HREF CONUS ensemble products", "ensprod/conus/sprd", kFourDaily, kNomadsOnly, 48, ModelId::Href, true),
    desc("SREF regional ensemble member/statistic forecast grids", "ensprod/pgrb212/mean_3hrly", kSrefCycles,
         kNomadsOnly, 87, ModelId::Sref, true),
    desc("RTMA 2.5 km hourly surface analysis", "2dvaranl_ndfd", kHourly, kNomadsOnly, 0, ModelId::Rtma, false),
    desc("URMA 2.5 km hourly surface analysis", "2dvaranl_ndfd", kHourly, kNomadsOnly, 0, ModelId::Urma, false),
    desc("National Blend of Models gridded core forecast", "core/co", kHourly, kNomadsAndS3, 264, ModelId::Nbm, false),
    desc("Operational RRFS 3 km CONUS deterministic forecast", "prs-conus", kFourDaily, kRrfsSources, 84, ModelId::Rrfs,
         false),
    desc("RRFS-A AWS open data feed with CONUS/NA/HI/PR variants", "prs-conus", kHourly, kRrfsASources, 60,
         ModelId::RrfsA, false),
    desc("RRFS public prototype 3 km CONUS deterministic forecast", "prs-conus", kEveryThird, kRrfsPublicSources, 60,
         ModelId::RrfsPublic, false),
    desc("REFS RRFS ensemble post-processed mean/spread/probability products", "mean-conus", kFourDaily, kRefsSources,
         60, ModelId::Refs, true),
    desc("RRFS public 1.5 km fire-weather nest deterministic forecast", "2dfld-firewx", kFourDaily, kFireWxSources, 36,
         ModelId::RrfsFireWx, false),
    desc("WRF NetCDF/wrfout datasets; UCAR GDEX is one supported source", "d612005-hist2d", kHourly, kWrfSources, 0,
         ModelId::WrfGdex, false, 2),
}};

}  // namespace

// Cannot read past the table: with 24 rows, 22 gives the fire-weather nest, while 23, 24 and 255
// all give the last row, WRF. An unknown number is therefore not reported, and a caller that must
// tell the difference has to check it beforehand.
const ModelDescriptor& model_descriptor(std::uint8_t index) noexcept {
  if (index >= kModelIdCount - 1) return kCatalog[kModelIdCount - 1];
  return kCatalog[index];
}

// Goes through the index overload, so an out-of-range enum value gets the same fallback.
const ModelDescriptor& model_descriptor(ModelId model) noexcept {
  return model_descriptor(static_cast<std::uint8_t>(model));
}

std::string_view model_display_name(ModelId model) noexcept { return model_id_text(model); }

// The factories start from a default ModelError and set only what their kind uses. The rest keeps
// its defaults, so model reads Hrrr here although no model is involved; check the kind before
// reading a member.
ModelError ModelError::from_core(SkarvelError e) {
  ModelError r;
  r.kind = ModelErrorKind::Core;
  r.core = std::move(e);
  return r;
}
ModelError ModelError::unsupported_product(ModelId model, std::string product) {
  ModelError r;
  r.kind = ModelErrorKind::UnsupportedProduct;
  r.model = model;
  r.product = std::move(product);
  return r;
}
ModelError ModelError::unsupported_forecast_hour(ModelId model, std::uint16_t forecast_hour, std::uint8_t cycle_hour,
                                                 std::string reason) {
  ModelError r;
  r.kind = ModelErrorKind::UnsupportedForecastHour;
  r.model = model;
  r.forecast_hour = forecast_hour;
  r.cycle_hour = cycle_hour;
  r.reason = std::move(reason);
  return r;
}
// Takes an owned string because the slug comes from the caller's request and matched no table row
// that could be viewed instead.
ModelError ModelError::unknown_plot_recipe(std::string slug) {
  ModelError r;
  r.kind = ModelErrorKind::UnknownPlotRecipe;
  r.slug = std::move(slug);
  return r;
}
// The recipe is kept as a view, unlike the reason, so it must outlive the error.
// plot_recipe_fetch_plan passes the slug of the table row, which lives for the whole program, and
// not the text the caller typed, which may be an alias.
ModelError ModelError::unsupported_plot_recipe(ModelId model, std::string_view recipe, std::string reason) {
  ModelError r;
  r.kind = ModelErrorKind::UnsupportedPlotRecipe;
  r.model = model;
  r.recipe = recipe;
  r.reason = std::move(reason);
  return r;
}
ModelError ModelError::no_available_run(ModelId model) {
  ModelError r;
  r.kind = ModelErrorKind::NoAvailableRun;
  r.model = model;
  return r;
}

std::string fmt_model_error(const ModelError& e) {
  // Looked up for every kind, even those without a model; the default Hrrr keeps the call valid
  // and the name then goes unused.
  const std::string_view m = model_display_name(e.model);
  switch (e.kind) {
    case ModelErrorKind::Core:
      // The wrapped error's own text is passed on with no prefix. A Core error built by hand
      // without a core gives an empty string.
      return e.core ? e.core->message() : std::string{};
    case ModelErrorKind::UnsupportedProduct:
      return fmt::format("unsupported product '{}' for model '{}'", e.product, m);
    case ModelErrorKind::UnsupportedForecastHour:
      // The cycle is padded to two digits: hour 60, model hrrr and cycle 6 start the text
      // "unsupported forecast hour '60' for model 'hrrr' cycle '06z'".
      return fmt::format("unsupported forecast hour '{}' for model '{}' cycle '{:02}z': {}", e.forecast_hour, m,
                         e.cycle_hour, e.reason);
    case ModelErrorKind::UnknownPlotRecipe:
      return fmt::format("unknown plot recipe '{}'", e.slug);
    case ModelErrorKind::UnsupportedPlotRecipe:
      return fmt::format("plot recipe '{}' is not supported for model '{}': {}", e.recipe, m, e.reason);
    case ModelErrorKind::NoAvailableRun:
      return fmt::format("no working source found for model '{}' while probing latest availability", m);
  }
  // Reached only when kind holds a value outside the enum, since each case returns.
  return {};
}

std::string ModelError::message() const { return fmt_model_error(*this); }

// Follows the same switch as fmt_model_error, so a new kind has to be added to both. Free text
// goes through debug_quote, while model names and numbers are printed bare, and the cycle hour is
// not padded here.
std::string ModelError::debug() const {
  const std::string_view m = model_display_name(model);
  switch (kind) {
    case ModelErrorKind::Core:
      return "Core(" + (core ? core->debug() : std::string{}) + ")";
    case ModelErrorKind::UnsupportedProduct:
      // Doubled braces are fmt's escape for a literal brace; single ones would be parsed as a
      // replacement field.
      return fmt::format("UnsupportedProduct {{ model: {}, product: {} }}", m, base::debug_quote(product));
    case ModelErrorKind::UnsupportedForecastHour:
      return fmt::format("UnsupportedForecastHour {{ model: {}, forecast_hour: {}, cycle_hour: {}, reason: {} }}", m,
                         forecast_hour, cycle_hour, base::debug_quote(reason));
    case ModelErrorKind::UnknownPlotRecipe:
      return fmt::format("UnknownPlotRecipe {{ slug: {} }}", base::debug_quote(slug));
    case ModelErrorKind::UnsupportedPlotRecipe:
      return fmt::format("UnsupportedPlotRecipe {{ model: {}, recipe: {}, reason: {} }}", m, base::debug_quote(recipe),
                         base::debug_quote(reason));
    case ModelErrorKind::NoAvailableRun:
      return fmt::format("NoAvailableRun {{ model: {} }}", m);
  }
  return {};
}

}  // namespace skarvel::models
