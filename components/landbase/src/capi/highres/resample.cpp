// nimbra_static_highres_resample: one high-resolution source on a model
// grid (a continuous raster, a mapped category raster or SoilGrids texture
// classes) as a field set of one field, with its audit text.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "capi/frame.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "landbase/crs.hpp"
#include "landbase/highres.hpp"
#include "landbase/landbase.h"
#include "landbase/registry.hpp"
#include "landbase/soil.hpp"
#include "landbase/source.hpp"
#include "landbase/terrain.hpp"
#include "landbase/warp.hpp"

namespace landbase {
namespace {

// The three kinds share this shape: source serves continuous and mapped, method only continuous,
// mapping only mapped, and the soil fields only soil. Each function checks the inputs it cannot do
// without.
struct ResampleRequest {
  std::string kind;
  GridSpec grid_spec;
  std::optional<BoundRasterSpec> source;
  std::optional<std::string> method;
  // Pairs of source code and target category, turned into a table by mapped.
  std::vector<std::pair<std::int64_t, std::int64_t>> mapping;
  // Number of layers in the FRACTIONS stack; the continuous kind does not use it.
  std::uint64_t category_count = 16;
  std::map<std::string, BoundRasterSpec> soil_sources;
  // Layer names with their weights, kept as a list because soil relies on their order.
  std::vector<std::pair<std::string, double>> depth_weights;
};
const json::Record<ResampleRequest>& json_record(json::Tag<ResampleRequest>) {
  using R = ResampleRequest;
  static const json::Record<R> r{"ResampleRequest",
                                 {json::field("kind", &R::kind), json::field("grid_spec", &R::grid_spec),
                                  json::field("source", &R::source, json::Presence::Default),
                                  json::field("method", &R::method, json::Presence::Default),
                                  json::field("mapping", &R::mapping, json::Presence::Default),
                                  json::field("category_count", &R::category_count, std::uint64_t{16}),
                                  json::field("soil_sources", &R::soil_sources, json::Presence::Default),
                                  json::field("depth_weights", &R::depth_weights, json::Presence::Default)}};
  return r;
}

// What each kind hands back: a field set with one field, and the audit text to record beside it.
struct Resampled {
  Fieldset set;
  std::string audit;
};

// The grid sizes count one more than the cells, so e_sn = 101 gives 100 rows. A size of 1 or less
// gives 0, where a plain subtraction and cast could wrap to a huge count.
std::size_t rows_of(const GridSpec& g) { return g.e_sn > 1 ? static_cast<std::size_t>(g.e_sn - 1) : 0; }
std::size_t cols_of(const GridSpec& g) { return g.e_we > 1 ? static_cast<std::size_t>(g.e_we - 1) : 0; }

// Warps one raster onto the model grid as the single plane VALUES, averaging unless the request
// names another method. The method name is checked before the raster is loaded, so a wrong name
// fails without reading the source.
Result<Resampled> continuous(const ResampleRequest& q) {
  if (!q.source) return invalid("continuous resampling requires a source raster");
  ResampleMethod method = ResampleMethod::Average;
  if (q.method) {
    if (*q.method == "average")
      method = ResampleMethod::Average;
    else if (*q.method == "bilinear")
      method = ResampleMethod::Bilinear;
    else if (*q.method == "nearest")
      method = ResampleMethod::Nearest;
    else
      return invalid("unsupported continuous resampling method " + base::debug_quote(*q.method));
  }
  TESSOR_ASSIGN_OR_RETURN(auto raster, load_bound_raster(*q.source));
  const GridFrame frame = model_grid_as_raster(q.grid_spec);
  TESSOR_ASSIGN_OR_RETURN(auto plane,
                          warp_continuous(raster, frame.crs, frame.transform, frame.rows, frame.cols, method));
  Resampled out;
  out.set.fields.insert_or_assign("VALUES", StaticField::plane({std::move(plane), static_cast<std::size_t>(frame.rows),
                                                                static_cast<std::size_t>(frame.cols)}));
  // There is nothing to report, but an empty object is still recorded so that reading the audit of
  // this handle succeeds.
  out.audit = empty_json_object();
  return out;
}

// Maps source codes to categories and stores one layer per category in FRACTIONS. The raster is
// loaded unmasked, and both halves of the loaded pair are passed on to map_category_raster.
Result<Resampled> mapped(const ResampleRequest& q) {
  if (!q.source) return invalid("mapped-category resampling requires a source raster");
  TESSOR_ASSIGN_OR_RETURN(auto loaded, load_bound_raster_unmasked(*q.source));
  CodeTable table;
  // A code listed twice keeps its last category: the pairs (11, 1) and (11, 3) map 11 to 3.
  for (const auto& [code, category] : q.mapping) table.insert_or_assign(code, category);
  TESSOR_ASSIGN_OR_RETURN(auto stack, map_category_raster(loaded.first, q.source->path, q.grid_spec, table,
                                                          q.category_count, loaded.second));
  Resampled out;
  out.set.fields.insert_or_assign("FRACTIONS",
                                  StaticField::stack(std::move(stack), static_cast<std::size_t>(q.category_count),
                                                     rows_of(q.grid_spec), cols_of(q.grid_spec)));
  out.audit = empty_json_object();
  return out;
}

// Derives a texture class for each source pixel from the weighted layers, then warps the classes
// onto the model grid as category fractions. Classes are found at source resolution first, so the
// warp handles whole categories and not blended components.
Result<Resampled> soil(const ResampleRequest& q) {
  if (q.depth_weights.empty()) return invalid("soil-categories requires depth_weights");
  TESSOR_ASSIGN_OR_RETURN(auto sources, load_layer_sources({"", q.depth_weights}, q.soil_sources));
  const Raster& reference = sources.reference;
  std::vector<double> weights;
  // The weights are taken from the same list, in the same order, that load_layer_sources received,
  // so the list must not be reordered between the two steps.
  for (const auto& dw : q.depth_weights) weights.push_back(dw.second);
  // The product is checked so that an overflow becomes an error, not a wrapped and much too small
  // pixel count.
  const auto pixels = base::checked_mul(reference.height, reference.width);
  if (!pixels) return invalid("SoilGrids source rasters are not co-registered");
  TESSOR_ASSIGN_OR_RETURN(auto classes,
                          build_soil_texture_classes(sources.components, weights, static_cast<std::size_t>(*pixels)));
  // The component rasters are no longer needed once the classes exist, so they are released before
  // the warp allocates its stack. The reference raster stays, since the warp still takes the
  // source grid from it.
  sources.components.clear();
  const GridFrame frame = model_grid_as_raster(q.grid_spec);
  std::vector<std::int16_t> values(classes.classes.size());
  std::vector<std::uint8_t> valid(classes.classes.size());
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  std::uint64_t count = 0;
  for (std::size_t p = 0; p < values.size(); ++p) {
    values[p] = static_cast<std::int16_t>(classes.classes[p]);
    valid[p] = classes.valid[p] ? 1 : 0;
    // The class and flag are stored for every pixel, but only valid ones enter the count and the
    // range of raw totals. Valid totals of 98.5 and 101.2 would be reported as minimum 98.5 and
    // maximum 101.2.
    if (!classes.valid[p]) continue;
    ++count;
    lo = std::min(lo, classes.totals[p]);
    hi = std::max(hi, classes.totals[p]);
  }
  TESSOR_ASSIGN_OR_RETURN(auto stack, warp_categories(values, valid, reference, frame.crs, frame.transform, frame.rows,
                                                      frame.cols, q.category_count));
  Resampled out;
  out.set.fields.insert_or_assign(
      "FRACTIONS", StaticField::stack(std::move(stack), static_cast<std::size_t>(q.category_count),
                                      static_cast<std::size_t>(frame.rows), static_cast<std::size_t>(frame.cols)));
  json::Writer w;
  w.begin_object();
  w.key("raw_component_total_percent_max");
  // With no valid pixel the maximum is still minus infinity and the minimum plus infinity. JSON
  // has no infinity, so both are written as null, next to a count of 0.
  if (std::isinf(hi))
    w.null();
  else
    w.f64(hi);
  w.key("raw_component_total_percent_min");
  if (std::isinf(lo))
    w.null();
  else
    w.f64(lo);
  w.key("valid_source_pixels");
  w.u64(count);
  w.end_object();
  out.audit = w.take();
  return out;
}

}  // namespace
}  // namespace landbase

namespace landbase {

// Parses the request, runs the function for its kind and registers the field set and audit under
// one handle. The result is 0, or -1 with the last error set.
std::int32_t run_highres_resample(const uint8_t* request, size_t request_len, uint64_t* out_handle) {
  using capi::set_last_error_message;
  using capi::set_last_error_string;
  capi::last_error().clear();
  const auto text = capi::text_in(request, request_len);
  if (!text) return set_last_error_message("highres request pointer/UTF-8 invalid"), -1;
  auto parsed = json::from_text<ResampleRequest>(*text);
  if (!parsed) return set_last_error_string("highres resample JSON: " + parsed.error().message()), -1;
  Result<Resampled> done;
  if (parsed->kind == "continuous")
    done = continuous(*parsed);
  else if (parsed->kind == "mapped-categories")
    done = mapped(*parsed);
  else if (parsed->kind == "soil-categories")
    done = soil(*parsed);
  else
    return set_last_error_string("unknown resample kind " + base::debug_quote(parsed->kind) +
                                 " (continuous, mapped-categories, soil-categories)"),
           -1;
  if (!done) return set_last_error_string(done.error()), -1;
  // Tested after the work but before the insert, so a null pointer leaves nothing in the registry.
  if (out_handle == nullptr) return set_last_error_message("out_handle is null"), -1;
  const std::uint64_t handle = insert_fieldset_handle(std::move(done->set));
  record_fieldset_audit(handle, std::move(done->audit));
  *out_handle = handle;
  return 0;
}

}  // namespace landbase

int32_t nimbra_static_highres_resample(const uint8_t* request, size_t request_len, uint64_t* out_handle) {
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    return landbase::run_highres_resample(request, request_len, out_handle);
  });
}
