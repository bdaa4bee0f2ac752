// The grid exports and the static field build export.
#include <cmath>
#include <fmt/format.h>

#include "base/num.hpp"
#include "capi/frame.hpp"
#include "json/writer.hpp"
#include "landbase/arrays.hpp"
#include "landbase/build.hpp"
#include "landbase/landbase.h"
#include "landbase/registry.hpp"

namespace landbase {
namespace {

// Handles start at 1, so a handle of 0 also ends in this message.
std::string unknown_grid(std::uint64_t h) { return "unknown grid handle " + std::to_string(h); }

// Registers a built grid, or reports why not.
std::int32_t register_grid(Result<ModelGrid> built, std::uint64_t* out_handle) {
  // The comma expression stores the error text first and then yields -1, the pattern used by the
  // exports below.
  if (!built) return capi::set_last_error_string(built.error()), -1;
  // Checked before the insert: a grid registered without a place to return its handle could never
  // be freed by the caller.
  if (out_handle == nullptr) return capi::set_last_error_message("out_handle is null"), -1;
  *out_handle = insert_grid_handle(std::move(*built));
  return 0;
}

// Writes one object with a [lat, lon] pair per probe, in the order the probe list gives them, for
// example {"a":[45.5,-100.25]}.
std::string identity_probes(const ModelGrid& g) {
  json::Writer w(json::Layout::Compact, json::FloatForm::JsonPlus);
  w.begin_object();
  for (const auto& [key, lat, lon] : grid_identity_probe_points(g)) {
    w.key(key);
    w.begin_array();
    w.f64(lat);
    w.f64(lon);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace
}  // namespace landbase

using landbase::capi::guarded;
using landbase::capi::set_last_error_message;
using landbase::capi::set_last_error_string;
using landbase::capi::text_in;

extern "C" {

// The last error is cleared on entry, so after a failure it describes this call and not an earlier
// one. Decoding, parsing, building and registering follow in turn, and the first step to fail sets
// the text and returns -1.
int32_t nimbra_static_grid_new(const uint8_t* spec, size_t spec_len, uint64_t* out_handle) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    // Length 0 passes here as the empty text and goes on to the JSON parser; a null pointer with a
    // length does not.
    const auto text = text_in(spec, spec_len);
    if (!text) return set_last_error_message("grid spec pointer/UTF-8 invalid"), -1;
    auto parsed = landbase::parse_grid_spec_json(*text);
    if (!parsed) return set_last_error_string("grid spec JSON: " + parsed.error().message()), -1;
    return landbase::register_grid(landbase::build_grid_from_spec(*parsed), out_handle);
  });
}

int32_t nimbra_static_grid_nest(uint64_t parent, int64_t i_parent_start, int64_t j_parent_start,
                                int64_t parent_grid_ratio, int64_t e_we, int64_t e_sn, double dx, double dy,
                                uint64_t* out_handle) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    // The lookup returns a shared reference, so the parent stays alive for this call even if
    // another thread frees its handle meanwhile.
    const auto g = landbase::lookup_grid_handle(parent);
    if (!g) return set_last_error_string(landbase::unknown_grid(parent)), -1;
    // NaN is how a C caller leaves a spacing out. Each is treated on its own, so dx may be given
    // while dy is NaN.
    const std::optional<double> ndx = std::isnan(dx) ? std::nullopt : std::optional<double>(dx);
    const std::optional<double> ndy = std::isnan(dy) ? std::nullopt : std::optional<double>(dy);
    return landbase::register_grid(
        landbase::nest_grid(*g, i_parent_start, j_parent_start, parent_grid_ratio, e_we, e_sn, ndx, ndy), out_handle);
  });
}

int32_t nimbra_static_grid_translated(uint64_t grid, int64_t di, int64_t dj, int64_t e_we, int64_t e_sn,
                                      uint64_t* out_handle) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto g = landbase::lookup_grid_handle(grid);
    if (!g) return set_last_error_string(landbase::unknown_grid(grid)), -1;
    // Zero or a negative size means "not given": e_we = 0 with e_sn = 120 passes on only the
    // second size.
    const std::optional<std::int64_t> we = e_we > 0 ? std::optional<std::int64_t>(e_we) : std::nullopt;
    const std::optional<std::int64_t> sn = e_sn > 0 ? std::optional<std::int64_t>(e_sn) : std::nullopt;
    return landbase::register_grid(landbase::translate_grid(*g, di, dj, we, sn), out_handle);
  });
}

// Does not clear the last error, so a text from an earlier failure can still be read after
// clean-up. Work already holding a reference to the grid keeps it until it finishes.
void nimbra_static_grid_free(uint64_t grid) {
  guarded(0, [&] {
    landbase::remove_grid_handle(grid);
    return 0;
  });
}

// Copies one grid array into the caller's buffer. Kinds 0 and 1, 3 and 4, and 5 and 6 are the
// first and second arrays of a pair; kind 2 stands alone. Nothing is written to the buffer until
// every check has passed.
int32_t nimbra_static_grid_array(uint64_t grid, uint32_t stagger, uint32_t kind, double* out, size_t count) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    if (kind > 6) return set_last_error_string(fmt::format("unknown array kind {}", kind)), -1;
    if (stagger > 3) return set_last_error_string(fmt::format("unknown stagger code {}", stagger)), -1;
    if (out == nullptr && count != 0) return set_last_error_message("output buffer is null"), -1;
    const auto g = landbase::lookup_grid_handle(grid);
    if (!g) return set_last_error_string(landbase::unknown_grid(grid)), -1;
    const auto shape = landbase::stagger_shape(g->spec, stagger);
    // Comes before the product below, so the point count is formed only from a shape that was
    // accepted.
    if (auto ok = landbase::check_grid_usable(g->spec, shape.nx, shape.ny); !ok)
      return set_last_error_string(ok.error()), -1;
    const auto need = static_cast<std::uint64_t>(shape.ny * shape.nx);
    // The count must match exactly; a larger buffer is refused too. A 100 x 200 shape needs 20000
    // slots, and 20001 is an error.
    if (count != need) {
      set_last_error_string(fmt::format("output buffer holds {} f64 slots, stagger {} needs {} * {} = {}", count,
                                        stagger, shape.ny, shape.nx, need));
      return -1;
    }
    std::vector<double> values;
    switch (kind) {
      case 0:
        values = landbase::grid_lat_lon_arrays(*g, stagger).first;
        break;
      case 1:
        values = landbase::grid_lat_lon_arrays(*g, stagger).second;
        break;
      case 2:
        values = landbase::map_scale_factor_array(*g, stagger);
        break;
      case 3:
        values = landbase::coriolis_arrays(*g, stagger).first;
        break;
      case 4:
        values = landbase::coriolis_arrays(*g, stagger).second;
        break;
      case 5:
        values = landbase::rotation_arrays(*g, stagger).first;
        break;
      // Only kind 6 arrives here, since larger codes were refused at the top.
      default:
        values = landbase::rotation_arrays(*g, stagger).second;
        break;
    }
    // Guards the copy below, which trusts the vector's length. The guard turns this fatal into the
    // panic text and a return of -1.
    if (values.size() != count) landbase::fatal("grid array length differs from its point count");
    std::copy(values.begin(), values.end(), out);
    return 0;
  });
}

// Converts the points in place: direction 0 goes from grid to latitude and longitude, 1 the other
// way. With n = 0 null buffers are accepted, but the handle must still be known.
int32_t nimbra_static_grid_transform(uint64_t grid, uint32_t direction, double* x, double* y, size_t n) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    if (direction > 1) return set_last_error_string(fmt::format("unknown transform direction {}", direction)), -1;
    if (n > 0 && (x == nullptr || y == nullptr)) return set_last_error_message("transform buffers are null"), -1;
    const auto g = landbase::lookup_grid_handle(grid);
    if (!g) return set_last_error_string(landbase::unknown_grid(grid)), -1;
    for (std::size_t i = 0; i < n; ++i) {
      // Both inputs are read before either result is stored, because the results overwrite the
      // same slots.
      const double a = x[i];
      const double b = y[i];
      const auto r = direction == 0 ? landbase::grid_to_lat_lon(*g, a, b) : landbase::lat_lon_to_grid(*g, a, b);
      x[i] = r.first;
      y[i] = r.second;
    }
    return 0;
  });
}

// Returns the full text length even when the buffer is too small, so a caller can ask with cap 0
// first and then call again. A 300-byte text with cap 100 copies 100 bytes and returns 300.
int64_t nimbra_static_grid_identity_probes(uint64_t grid, uint8_t* buf, size_t cap) {
  landbase::capi::last_error().clear();
  return guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    const auto g = landbase::lookup_grid_handle(grid);
    if (!g) return set_last_error_string(landbase::unknown_grid(grid)), -1;
    if (auto ok = landbase::check_grid_usable(g->spec, g->spec.e_we - 1, g->spec.e_sn - 1); !ok) {
      return set_last_error_string(ok.error()), -1;
    }
    return landbase::capi::text_out(landbase::identity_probes(*g), buf, cap);
  });
}

// Runs the whole field build on the calling thread's request and registers the result under a new
// field-set handle.
int32_t nimbra_static_build_fields(uint64_t grid, const uint8_t* paths, size_t paths_len, uint32_t halo,
                                   uint64_t* out_handle) {
  landbase::capi::last_error().clear();
  return guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto text = text_in(paths, paths_len);
    if (!text) return set_last_error_message("GEOG paths pointer/UTF-8 invalid"), -1;
    auto parsed = json::from_text<landbase::GeogPaths>(*text);
    if (!parsed) return set_last_error_string("GEOG paths JSON: " + parsed.error().message()), -1;
    // The largest 32-bit value asks for the default halo of 3. A halo of 0 is passed on as a real
    // 0, not as the default.
    const std::uint32_t h = halo == 0xFFFFFFFFu ? 3u : halo;
    const auto g = landbase::lookup_grid_handle(grid);
    if (!g) return set_last_error_string(landbase::unknown_grid(grid)), -1;
    auto set = landbase::build_fields(g, *parsed, h);
    if (!set) return set_last_error_string(set.error()), -1;
    // Tested before the insert, so no field set is registered without its handle reaching the
    // caller.
    if (out_handle == nullptr) return set_last_error_message("out_handle is null"), -1;
    *out_handle = landbase::insert_fieldset_handle(std::move(*set));
    return 0;
  });
}

}  // extern "C"
