// Validation of a staged run before it is published.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "sk_reruraro/publish/recovery.hpp"
#include "sk_reruraro/publish/staging.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/manifest.hpp"

namespace sk_reruraro {

namespace fs = std::filesystem;

PublishResult RunStagingPublisher::validate_staged_run() {
  TESSOR_ASSIGN_OR_RETURN(auto run_dir, checked_real_directory(transaction_root_, staged_run_dir_, "staged run"));
  TESSOR_ASSIGN_OR_RETURN(auto manifest_path,
                          checked_existing_descendant(run_dir, run_dir / "run.json", "staged run manifest"));
  auto loaded = sk_store::SksRunManifest::load_bounded(manifest_path);
  if (!loaded) return std::unexpected(fmt::format("load staged manifest: {}", loaded.error().message()));
  loaded->model = model_;
  loaded->run = run_;
  if (auto s = sk_store::save(*loaded, manifest_path); !s) {
    return std::unexpected(fmt::format("finalize staged manifest identity: {}", s.error().message()));
  }
  auto manifest = sk_store::SksRunManifest::load_for_run(manifest_path, model_, run_);
  if (!manifest) return std::unexpected(fmt::format("validate staged manifest: {}", manifest.error().message()));
  if (manifest->hours.empty()) return std::unexpected(std::string("staged run contains no timesteps"));
  TESSOR_ASSIGN_OR_RETURN(auto grid_path, checked_existing_descendant(run_dir, run_dir / "grid.skg", "staged grid"));
  auto grid = sk_store::GridFile::open(grid_path);
  if (!grid) return std::unexpected(fmt::format("open staged grid {}: {}", shown(grid_path), grid.error().message()));
  if (auto g = sk_store::validate_grid(*manifest, grid->hash, grid->nx, grid->ny); !g) {
    return std::unexpected(fmt::format("staged grid does not match manifest: {}", g.error().message()));
  }
  for (const auto& [slot, entry] : manifest->hours) {
    const std::string label = fmt::format("staged hour {}", padded_slot(slot));
    TESSOR_ASSIGN_OR_RETURN(auto hour_path, checked_existing_descendant(run_dir, run_dir / entry.file, label));
    auto reader = sk_store::HourReader::open(hour_path);
    if (!reader) {
      return std::unexpected(
          fmt::format("open staged hour {} {}: {}", padded_slot(slot), shown(hour_path), reader.error().message()));
    }
    if (auto v = sk_store::validate_hour_meta(*manifest, slot, reader->meta()); !v) {
      return std::unexpected(fmt::format("staged storage slot {} metadata mismatch: {}", slot, v.error().message()));
    }
  }
  const fs::path lock = run_dir / std::string(sk_store::LOCK_FILE_NAME);
  struct stat st {};
  if (::stat(lock.c_str(), &st) == 0) {
    if (::lstat(lock.c_str(), &st) != 0) {
      return std::unexpected(
          fmt::format("inspect staged advisory lock {}: {}", shown(lock), base::fs::os_error_text(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(fmt::format("staged advisory lock {} is not a regular file", shown(lock)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto checked, checked_existing_descendant(run_dir, lock, "staged advisory lock"));
    if (::unlink(checked.c_str()) != 0) {
      return std::unexpected(
          fmt::format("remove staged advisory lock {}: {}", shown(lock), base::fs::os_error_text(errno)));
    }
  }
  return {};
}

}  // namespace sk_reruraro
