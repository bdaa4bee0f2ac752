// The mandatory source coverage check and its receipt.
#include <filesystem>
#include <system_error>
#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "json/writer.hpp"
#include "landbase/sampler.hpp"

namespace landbase {

// Resolves symbolic links where it can; if that fails, for instance because the path does not
// exist, the path is shown as given.
std::string canonical_display_path(const std::filesystem::path& p) {
  std::error_code ec;
  const auto c = std::filesystem::canonical(p, ec);
  return base::fs::display_path(ec ? p : c);
}

// Ends either in a JSON receipt, when each cell of the window is present, or in an error that
// counts the gaps and names the first one. There is no partial pass.
Result<std::string> check_mandatory_coverage(const GeogDataset& ds, const SourceWindow& w, const std::string& key) {
  const std::size_t required = w.ny * w.nx;
  if (!w.present) {
    return invalid(fmt::format("DUV GEOG coverage metadata for mandatory field '{}' has shape None; expected ({}, {})",
                               key, w.ny, w.nx));
  }
  // The loops below index the mask up to required, so its length has to match before they run.
  if (w.present->size() != required) {
    return invalid(
        fmt::format("DUV GEOG coverage metadata for mandatory field '{}' has shape len {}; expected ({}, {})", key,
                    w.present->size(), w.ny, w.nx));
  }
  // Both ends are inclusive: x_start 5 with nx 10 ends at 14.
  const std::int64_t x_end = w.x_start + static_cast<std::int64_t>(w.nx) - 1;
  const std::int64_t y_end = w.y_start + static_cast<std::int64_t>(w.ny) - 1;
  std::size_t covered = 0;
  for (bool b : *w.present) covered += b ? 1 : 0;
  const auto inside = extent_mask(ds, w.x_start, x_end, w.y_start, y_end);
  std::size_t missing_cells = 0;
  std::size_t outside_cells = 0;
  for (std::size_t i = 0; i < required; ++i) {
    // Sorts each uncovered cell by cause: inside the dataset's extent a tile is missing, outside
    // it there was nothing to find. The extent mask is read with the same index as the presence
    // mask, so both must have the same cell order.
    if ((*w.present)[i]) continue;
    if (inside[i]) {
      ++missing_cells;
    } else {
      ++outside_cells;
    }
  }
  TESSOR_ASSIGN_OR_RETURN(auto expected, expected_tile_origins(ds, w.x_start, x_end, w.y_start, y_end));
  const std::string dataset = canonical_display_path(ds.folder);
  // With every cell present both gap counters are 0, which is why the receipt writes the zeros and
  // the fraction 1.0 as constants.
  if (covered == required) {
    json::Writer out(json::Layout::Compact, json::FloatForm::JsonPlus);
    out.begin_object();
    out.key("schema");
    out.string("nimbra-geog-source-coverage-v1");
    out.key("status");
    out.string("PASS");
    out.key("field");
    out.string(key);
    out.key("dataset");
    out.string(dataset);
    out.key("declared_sparse");
    out.boolean(ds.declared_sparse);
    out.key("source_geometry");
    out.begin_object();
    out.key("nx_global");
    out.i64(ds.nx_global);
    out.key("ny_global");
    out.i64(ds.ny_global);
    out.key("wraps_x");
    out.boolean(ds.wraps_x);
    out.key("extent_basis");
    out.string(ds.extent_basis);
    out.key("tile_inventory_bounds");
    out.begin_array();
    // The bounds go out as a bare array, so readers depend on this order: x start, x end, y start,
    // y end.
    for (std::int64_t v : {ds.tile_inventory_bounds.x_start, ds.tile_inventory_bounds.x_end,
                           ds.tile_inventory_bounds.y_start, ds.tile_inventory_bounds.y_end}) {
      out.i64(v);
    }
    out.end_array();
    out.end_object();
    out.key("source_window");
    out.begin_object();
    out.key("x_start");
    out.i64(w.x_start);
    out.key("x_end");
    out.i64(x_end);
    out.key("y_start");
    out.i64(w.y_start);
    out.key("y_end");
    out.i64(y_end);
    out.end_object();
    out.key("required_cells");
    out.u64(required);
    out.key("covered_cells");
    out.u64(covered);
    out.key("missing_tile_cells");
    out.u64(0);
    out.key("outside_extent_cells");
    out.u64(0);
    out.key("coverage_fraction");
    out.f64(1.0);
    out.key("required_tile_count");
    out.u64(expected.size());
    out.key("required_tiles");
    out.begin_array();
    for (const auto& [x, y] : expected) {
      // Cross-checks the presence mask against the folder's tile list. A disagreement drops the
      // receipt written so far and returns an error instead.
      auto it = ds.tile_inventory.find({x, y});
      if (it == ds.tile_inventory.end()) {
        return invalid(fmt::format("coverage passed but required GEOG tile ({}, {}) is absent", x, y));
      }
      std::error_code ec;
      // The size is read from disk at this point, not from the inventory, so a tile removed since
      // the folder was scanned makes the check fail here.
      const auto bytes = std::filesystem::file_size(it->second, ec);
      if (ec) return io_failure(base::fs::os_error_text(ec.value()));
      out.begin_object();
      out.key("origin");
      out.begin_array();
      out.i64(x);
      out.i64(y);
      out.end_array();
      out.key("relative_path");
      out.string(base::fs::display_path(it->second.filename()));
      out.key("bytes");
      out.u64(bytes);
      out.end_object();
    }
    out.end_array();
    out.end_object();
    return out.take();
  }
  TESSOR_ASSIGN_OR_RETURN(auto missing, missing_tile_origins(ds, w.x_start, x_end, w.y_start, y_end));
  // Reached only when some cell is uncovered, so the search stops at a real cell, and w.nx cannot
  // be 0 in the divisions below.
  std::size_t first = 0;
  while (first < required && (*w.present)[first]) ++first;
  // Cells run row by row: index 25 in a window 10 wide is column 5 of row 2, counted from the
  // window's start.
  std::int64_t fx = w.x_start + static_cast<std::int64_t>(first % w.nx);
  const std::int64_t fy = w.y_start + static_cast<std::int64_t>(first / w.nx);
  // Reports the column as the dataset numbers it, from 1 to nx_global: with 360 columns, 362 is
  // shown as 2. Only x wraps, so fy is left alone.
  if (ds.wraps_x) {
    std::int64_t m = (fx - 1) % ds.nx_global;
    if (m < 0) m += ds.nx_global;
    fx = m + 1;
  }
  std::string origins;
  // At most 16 origins are listed to keep the message short; the format arguments below add an
  // ellipsis when there are more.
  for (std::size_t i = 0; i < missing.size() && i < 16; ++i) {
    if (i > 0) origins += ", ";
    origins += fmt::format("[{}, {}]", missing[i].first, missing[i].second);
  }
  return source_data(fmt::format(
      "DUV GEOG mandatory source coverage failed for field '{}' in {}: covered {}/{} source cells; first uncovered "
      "source index=(x={}, y={}); missing_tile_cells={}; outside_extent_cells={}; missing_tile_origins=[{}]{}; "
      "source_window=x={}..{},y={}..{}; declared_sparse={}. A sparse staging declaration does not permit absent "
      "tiles required by a model domain.",
      key, dataset, covered, required, fx, fy, missing_cells, outside_cells, origins, missing.size() > 16 ? "..." : "",
      w.x_start, x_end, w.y_start, y_end, ds.declared_sparse ? "True" : "False"));
}

}  // namespace landbase
