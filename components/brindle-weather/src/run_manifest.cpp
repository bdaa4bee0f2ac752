/*
 * Opens a run directory and its manifest, and answers questions about the run from it.
 * open_run_checked does the work: it validates the names, resolves the paths, checks that they
 * stay inside the store and loads run.json. The other functions wrap it and convert its two kinds
 * of failure into the error type their callers use. Nothing is cached, so every question reads the
 * manifest again.
 */
#include "brindle_weather/run_manifest.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/fs.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "run_open.hpp"
#include "sk_store/manifest.hpp"

namespace brindle_weather {

namespace fs = std::filesystem;

// The steps build on each other: names are validated before they join a path, the root is resolved
// before the run directory is compared with it, and the manifest is loaded only from a path found
// inside that directory. The failure kind records whether a name or manifest check failed, or a
// path.
std::expected<OpenedRunManifest, RunOpenFailure> open_run_checked(const fs::path& store_root, std::string_view model,
                                                                  std::string_view run) {
  auto fail_text = [](std::string t) {
    return std::unexpected(RunOpenFailure{RunOpenFailure::Kind::Path, std::nullopt, std::move(t)});
  };
  auto fail_store = [](sk_store::SkStoreError e) {
    return std::unexpected(RunOpenFailure{RunOpenFailure::Kind::Store, std::move(e), {}});
  };
  if (auto v = sk_store::validate_store_component("model", model); !v) return fail_store(std::move(v.error()));
  if (auto v = sk_store::validate_store_component("run", run); !v) return fail_store(std::move(v.error()));
  std::error_code ec;
  // canonical follows links and fails if the path does not exist. The run directory is resolved
  // the same way, so the comparison below is between real locations.
  const fs::path root = fs::canonical(store_root, ec);
  if (ec) {
    return fail_text(fmt::format("cannot resolve store root {}: {}", base::fs::display_path(store_root),
                                 base::fs::os_error_text(ec.value())));
  }
  const fs::path joined = root / fs::path(std::string(model)) / fs::path(std::string(run));
  fs::path run_dir = fs::canonical(joined, ec);
  if (ec) {
    return fail_text(fmt::format("cannot resolve run directory {}: {}", base::fs::display_path(joined),
                                 base::fs::os_error_text(ec.value())));
  }
  // Catches a link that leaves the store: with root /data/store, a run entry linking to /other/run
  // resolves to /other/run and is refused.
  if (!path_starts_with(run_dir, root)) {
    return fail_text(fmt::format("run directory {} resolves outside store root {}", base::fs::display_path(joined),
                                 base::fs::display_path(root)));
  }
  // run.json gets its own containment test, since the file may itself be a link out of the run
  // directory.
  auto manifest_path = resolve_run_member(run_dir, run_dir / "run.json", "run manifest");
  if (!manifest_path) return fail_text(std::move(manifest_path.error()));
  auto manifest = sk_store::SksRunManifest::load_for_run(*manifest_path, model, run);
  if (!manifest) return fail_store(std::move(manifest.error()));
  return OpenedRunManifest{std::move(run_dir), std::move(*manifest)};
}

// The same resolution as resolve_run_member, with its text wrapped as a store meta error for
// callers that work in store errors.
std::expected<fs::path, sk_store::SkStoreError> resolve_run_member_store(const fs::path& run_dir,
                                                                         const fs::path& member,
                                                                         std::string_view label) {
  auto r = resolve_run_member(run_dir, member, label);
  if (!r) return std::unexpected(sk_store::SkStoreError::meta(std::move(r.error())));
  return std::move(*r);
}

std::expected<OpenedRunManifest, sk_store::SkStoreError> open_run_manifest(const fs::path& store_root,
                                                                           std::string_view model,
                                                                           std::string_view run) {
  auto r = open_run_checked(store_root, model, run);
  if (!r) {
    // store is filled only for component and manifest failures, which pass through unchanged. A
    // path failure has just its text and becomes a meta error.
    if (r.error().store) return std::unexpected(std::move(*r.error().store));
    return std::unexpected(sk_store::SkStoreError::meta(std::move(r.error().path_text)));
  }
  return std::move(*r);
}

std::expected<std::vector<std::uint16_t>, BrindleError> stored_run_slots(const fs::path& store_root,
                                                                         std::string_view model, std::string_view run) {
  auto opened = open_run_manifest(store_root, model, run);
  if (!opened) return std::unexpected(BrindleError::from_store(std::move(opened.error())));
  std::vector<std::uint16_t> slots;
  slots.reserve(opened->manifest.hours.size());
  for (const auto& [slot, entry] : opened->manifest.hours) slots.push_back(slot);  // map keys: ascending, unique
  return slots;
}

// Needs at least two stored hours and a schema other than RUN_SCHEMA_V2. One hour gives false, and
// so do five hours under that schema. A failed open is an error, not false.
std::expected<bool, BrindleError> run_allows_windowed_products(const fs::path& store_root, std::string_view model,
                                                               std::string_view run) {
  auto opened = open_run_manifest(store_root, model, run);
  if (!opened) return std::unexpected(BrindleError::from_store(std::move(opened.error())));
  return opened->manifest.hours.size() >= 2 && opened->manifest.schema != sk_store::RUN_SCHEMA_V2;
}

}  // namespace brindle_weather
