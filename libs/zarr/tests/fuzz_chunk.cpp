// Fuzz target: chunk decoding. The input is the name of an array of the
// committed test stores, a line feed, and the bytes every chunk of that
// array reads as; the metadata comes from the test store. The whole array
// is read, through every codec chain the stores hold (v2 compressors and
// byte orders, v3 codecs, transposes, checksums and shards).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "fuzz_store.hpp"

namespace {

std::optional<zarr::Bytes> metadata(const std::filesystem::path& folder, const char* file) {
  auto b = base::fs::read_bounded(folder / file, zarr::kMetadataCap);
  if (!b) return std::nullopt;
  return zarr::Bytes(b->begin(), b->end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lf = text.find('\n');
  if (lf == std::string_view::npos) return 0;
  const std::string_view name = text.substr(0, lf);
  // Only plain names of the committed arrays.
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_/.") != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return 0;
  }
  // The metadata of each array is read from its folder once per process:
  // three file reads cost more than many inputs' decoding.
  using Documents = std::map<std::string, zarr::Bytes, std::less<>>;
  static std::map<std::string, Documents, std::less<>> read_before;
  auto known = read_before.find(name);
  if (known == read_before.end()) {
    const std::filesystem::path folder = std::filesystem::path(ZARR_FUZZ_STORES) / name;
    Documents documents;
    for (const char* file : {"zarr.json", ".zarray", ".zattrs"}) {
      if (auto m = metadata(folder, file)) documents.emplace(std::string("a/") + file, std::move(*m));
    }
    known = read_before.emplace(std::string(name), std::move(documents)).first;
  }
  if (known->second.empty()) return 0;
  Documents values = known->second;
  auto store =
      std::make_shared<zarr_fuzz::MemoryStore>(std::move(values), zarr_fuzz::to_bytes(data + lf + 1, size - lf - 1));
  if (auto a = zarr::open_array(store, "/a")) zarr_fuzz::read_small_box(*a, 0);
  return 0;
}
