// Fuzz target: the input read back as each of the store's files: an hour
// file (mapped and in memory; every variable read whole, as a volume, as a
// column and on the committed test grid), a grid file, a run manifest and
// the hour and grid metadata documents.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "sk_store/grid_file.hpp"
#include "sk_store/hour_meta.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/manifest.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

const sk_store::GridFile* fixture_grid() {
  static const auto grid = [] {
    auto g = sk_store::GridFile::open(std::filesystem::path(SK_STORE_FUZZ_FIXTURE) / "grid.skg");
    return g ? std::optional<sk_store::GridFile>(std::move(*g)) : std::nullopt;
  }();
  return grid ? &*grid : nullptr;
}

void read_hour(const std::filesystem::path& path, bool allow_map) {
  auto reader = sk_store::HourReader::open(path, sk_store::HourOpenOptions{allow_map});
  if (!reader) {
    (void)reader.error().message();
    return;
  }
  std::size_t n = 0;
  for (const auto& v : reader->meta().variables) {
    if (++n > 16) break;
    (void)reader->read_full_2d(v.name);
    (void)reader->read_full_3d(v.name);
    (void)reader->read_profile_3d(v.name, 0, 0);
    (void)reader->read_profile_3d(v.name, reader->meta().nx - 1, reader->meta().ny - 1);
    if (const auto* grid = fixture_grid()) {
      (void)reader->read_grid_2d(*grid, v.name);
      (void)reader->read_selected_2d(*grid, v.name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test_support::FuzzScratch scratch;
  if (!scratch.ok()) return 0;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);

  const auto hour = scratch.write("f006.sks", data, size);
  if (!hour.empty()) {
    read_hour(hour, true);
    read_hour(hour, false);
  }
  const auto grid = scratch.write("grid.skg", data, size);
  if (!grid.empty()) (void)sk_store::GridFile::open(grid);
  const auto run = scratch.write("run.json", data, size);
  if (!run.empty()) {
    if (auto m = sk_store::SksRunManifest::load_bounded(run)) (void)sk_store::validate_run_manifest(*m);
  }
  if (auto m = sk_store::parse_run_manifest(bytes)) {
    if (sk_store::validate_run_manifest(*m)) (void)sk_store::serialize_run_manifest(*m);
  }
  if (auto h = sk_store::parse_hour_meta(bytes)) {
    (void)sk_store::validate_hour_schema(*h);
    (void)sk_store::validate_hour_meta_rules(*h, 4);
    (void)sk_store::encode_hour_meta(*h);
  }
  if (auto g = sk_store::parse_grid_meta(bytes)) (void)sk_store::encode_grid_meta(*g);
  return 0;
}
