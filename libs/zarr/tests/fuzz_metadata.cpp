// Fuzz target: the input as an array's or group's metadata document (as
// "zarr.json", as ".zarray" and as ".zattrs" beside a valid ".zarray", and
// as ".zgroup"), opened from an in-memory store; arrays that open are read
// in a small box, their chunks absent (the fill value).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_store.hpp"

namespace {

constexpr std::string_view kValidV2 =
    R"({"chunks":[2,3],"compressor":null,"dtype":"<f4","fill_value":"NaN","filters":null,"order":"C","shape":[3,4],"zarr_format":2})";

void open_both(const std::map<std::string, zarr::Bytes, std::less<>>& values) {
  auto store = std::make_shared<zarr_fuzz::MemoryStore>(values, std::nullopt);
  if (auto a = zarr::open_array(store, "/a")) {
    std::vector<std::uint64_t> origin(a->meta.shape.size(), 0);
    (void)zarr::chunk_key(*a, origin);
    zarr_fuzz::read_small_box(*a, 3);
  }
  (void)zarr::open_group(store, "/a");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zarr::Bytes input = zarr_fuzz::to_bytes(data, size);
  open_both({{"a/zarr.json", input}});
  open_both({{"a/.zarray", input}, {"a/.zgroup", input}});
  open_both({{"a/.zarray", zarr_fuzz::to_bytes(kValidV2)}, {"a/.zattrs", input}});
  (void)zarr::node_key_prefix(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
