// The pointwise high-resolution exports: longitude/latitude arrays to a
// named raster CRS in place, and USDA texture classes.
#include <span>
#include <string>

#include "capi/frame.hpp"
#include "json/record.hpp"
#include "landbase/crs.hpp"
#include "landbase/landbase.h"
#include "landbase/soil.hpp"

namespace landbase {
namespace {

// The target CRS by name, as parse_raster_crs reads it.
struct TransformRequest {
  std::string to;
};
const json::Record<TransformRequest>& json_record(json::Tag<TransformRequest>) {
  static const json::Record<TransformRequest> r{"TransformRequest", {json::field("to", &TransformRequest::to)}};
  return r;
}

}  // namespace
}  // namespace landbase

// Overwrites x and y with coordinates in the requested CRS. Both arrays must hold n values.
int32_t nimbra_static_highres_transform_points(const uint8_t* request, size_t request_len, double* x, double* y,
                                               size_t n) {
  using landbase::capi::set_last_error_message;
  using landbase::capi::set_last_error_string;
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto text = landbase::capi::text_in(request, request_len);
    if (!text) return set_last_error_message("highres request pointer/UTF-8 invalid"), -1;
    auto parsed = json::from_text<landbase::TransformRequest>(*text);
    if (!parsed) return set_last_error_string("highres transform JSON: " + parsed.error().message()), -1;
    // Null buffers are accepted when n is 0, since the spans below are then empty.
    if (n > 0 && (x == nullptr || y == nullptr)) return set_last_error_message("transform_points buffers are null"), -1;
    auto to = landbase::parse_raster_crs(parsed->to);
    if (!to) return set_last_error_string(to.error()), -1;
    // The source side is fixed as geographic, so x must hold longitudes and y latitudes on entry.
    const landbase::RasterCrs geographic{landbase::RasterCrsKind::Geographic, {}, {}};
    auto done = landbase::transform_points(geographic, *to, std::span<double>(x, n), std::span<double>(y, n));
    if (!done) return set_last_error_string(done.error()), -1;
    return 0;
  });
}

// Classifies n points from three parallel arrays, where entry i of sand, silt and clay describes
// the same point and gives entry i of out.
int32_t nimbra_static_highres_usda(const double* sand, const double* silt, const double* clay, size_t n,
                                   uint16_t* out) {
  using landbase::capi::set_last_error_message;
  using landbase::capi::set_last_error_string;
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    if (n > 0 && (sand == nullptr || silt == nullptr || clay == nullptr || out == nullptr))
      return set_last_error_message("usda buffers are null"), -1;
    // The inputs are copied into vectors for the classifier, so the caller's arrays are only read.
    // With n equal to 0 the vectors are empty, even for null pointers.
    const std::vector<double> a(sand, sand + n), b(silt, silt + n), c(clay, clay + n);
    auto classes = landbase::classify_usda_texture(a, b, c);
    if (!classes) return set_last_error_string(classes.error()), -1;
    // The classes are copied out only after the whole classification has succeeded, so an error
    // from it leaves the caller's buffer unchanged.
    std::copy(classes->begin(), classes->end(), out);
    return 0;
  });
}
