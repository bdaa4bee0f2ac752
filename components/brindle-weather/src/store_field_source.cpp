/*
 * Opens one stored hour of a run and indexes its surface planes for lookup. The open goes through
 * the shared run opening, finds the hour in the manifest, opens the hour and grid files after a
 * containment test each, and checks both against the manifest before it builds anything. The
 * planes are then sorted into derived names and a selector index, which resolve reads. The path
 * helpers are also used by the run manifest code.
 */
#include "brindle_weather/store_field_source.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/fs.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "run_open.hpp"
#include "sk_store/manifest.hpp"
#include "sk_store/stored_selector.hpp"
#include "skarvel/selector_json.hpp"

namespace brindle_weather {

namespace fs = std::filesystem;

// Pads to three digits: slot 6 gives "forecast hour f006", while 1000 prints in full as f1000.
std::string forecast_hour_label(std::uint16_t slot) { return fmt::format("forecast hour f{:03}", slot); }

// Compares whole path elements, so /a/bc is not inside /a/b although its text starts that way. It
// does not touch the file system or resolve "..", so containment checks must pass paths that are
// already canonical.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    // A trailing separator of the prefix is an empty last element.
    if (q->empty() && std::next(q) == prefix.end()) return true;
    // The end test must come first: a path shorter than the prefix would otherwise dereference the
    // end iterator.
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// run_dir must already be canonical, because only the member is resolved here. The member has to
// exist, and the returned path is the resolved one, which callers then open.
std::expected<fs::path, std::string> resolve_run_member(const fs::path& run_dir, const fs::path& member,
                                                        std::string_view label) {
  std::error_code ec;
  fs::path canonical = fs::canonical(member, ec);
  if (ec) {
    return std::unexpected(fmt::format("cannot resolve {} {}: {}", label, base::fs::display_path(member),
                                       base::fs::os_error_text(ec.value())));
  }
  if (!path_starts_with(canonical, run_dir)) {
    return std::unexpected(fmt::format("{} {} resolves outside run directory {}", label, base::fs::display_path(member),
                                       base::fs::display_path(run_dir)));
  }
  return canonical;
}

std::expected<StoreFieldSource, BrindleError> StoreFieldSource::open(const fs::path& store_root, std::string_view model,
                                                                     std::string_view run, std::uint16_t slot) {
  // Steps shared with the run manifest reader: components, root, run
  // directory containment, run.json containment and the manifest itself.
  auto opened = open_run_checked(store_root, model, run);
  if (!opened) {
    // Path failures of the open are plain texts; manifest and component
    // failures keep their store kind.
    if (opened.error().store) return std::unexpected(BrindleError::from_store(std::move(*opened.error().store)));
    return std::unexpected(BrindleError::plain(std::move(opened.error().path_text)));
  }
  const fs::path& run_dir = opened->run_dir;
  const sk_store::SksRunManifest& manifest = opened->manifest;

  auto entry = manifest.hours.find(slot);
  if (entry == manifest.hours.end()) {
    return std::unexpected(BrindleError::from_store(sk_store::SkStoreError::meta(
        fmt::format("forecast hour f{:03} is absent from {}/{}/run.json", slot, model, run))));
  }
  std::optional<sk_store::SksExactTime> exact;
  // The exact time needs both values; with only one of them stored it stays empty and the open
  // goes on.
  if (entry->second.lead_seconds && entry->second.valid_unix) {
    exact = sk_store::SksExactTime::create(*entry->second.lead_seconds, *entry->second.valid_unix);
  }

  // The file name comes from the manifest entry, so it is resolved and tested for containment like
  // any other member.
  auto hour_path = resolve_run_member(run_dir, run_dir / entry->second.file, forecast_hour_label(slot));
  if (!hour_path) return std::unexpected(BrindleError::plain(std::move(hour_path.error())));
  auto reader = sk_store::HourReader::open(*hour_path);
  if (!reader) {
    return std::unexpected(
        BrindleError::plain(fmt::format("open {}: {}", base::fs::display_path(*hour_path), reader.error().message())));
  }

  auto grid_path = resolve_run_member(run_dir, run_dir / "grid.skg", "grid file");
  if (!grid_path) return std::unexpected(BrindleError::plain(std::move(grid_path.error())));
  auto grid = sk_store::GridFile::open(*grid_path);
  if (!grid) {
    return std::unexpected(
        BrindleError::plain(fmt::format("open {}: {}", base::fs::display_path(*grid_path), grid.error().message())));
  }

  // Ties the grid file to this run by its hash and dimensions, so that planes are not paired with
  // a grid of another shape or content.
  if (auto v = sk_store::validate_grid(manifest, grid->hash, grid->nx, grid->ny); !v) {
    return std::unexpected(BrindleError::from_store(std::move(v.error())));
  }
  // Checks the hour file's own metadata against the manifest entry for this slot before any of its
  // variables are used.
  if (auto v = sk_store::validate_hour_meta(manifest, slot, reader->meta()); !v) {
    return std::unexpected(BrindleError::from_store(std::move(v.error())));
  }

  StoreFieldSource out{
      std::move(*reader), exact, std::move(*hour_path), std::move(*grid), {}, {}, {}, std::string(model),
      std::string(run),   slot};
  // Reads the metadata through out.reader, because the local reader was moved from just above.
  for (const sk_store::SksVariableMeta& v : out.reader.meta().variables) {
    if (v.kind != "surface2d") continue;
    out.surface_planes.push_back(v);
    // Derived planes are found by name, not by selector. The continue keeps them out of
    // selector_index, so resolve does not return them.
    if (auto derived = skarvel::variable_is_derived(v.selector)) {
      out.derived_planes.push_back(std::move(*derived));
      continue;
    }
    auto selector = sk_store::read_stored_selector(v);
    // A plane whose selector cannot be read stays in surface_planes and can still be offered by
    // its stored name.
    if (!selector) continue;
    // try_emplace keeps the first variable when two planes carry the same selector, so the stored
    // order decides which one resolve returns.
    out.selector_index.try_emplace(std::move(*selector), v.name);
  }
  return out;
}

// Returns a copy of the stored variable name, or nullopt when no indexed plane has an equal
// selector.
std::optional<std::string> StoreFieldSource::resolve(const skarvel::FieldSelector& selector) const {
  auto it = selector_index.find(selector);
  if (it == selector_index.end()) return std::nullopt;
  return it->second;
}

// The pointer refers into surface_planes: it is valid only while this object lives and that vector
// is unchanged. The result is null when no plane has the name.
const sk_store::SksVariableMeta* StoreFieldSource::surface_variable(std::string_view name) const {
  for (const auto& v : surface_planes)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace brindle_weather
