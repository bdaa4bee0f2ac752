// The in-memory store of the Zarr fuzz targets: a fixed map of keys to
// values, with the same bounds and range rules as the folder store, and an
// optional value served for every key the map lacks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "par/pool.hpp"
#include "zarr/array.hpp"
#include "zarr/store.hpp"

namespace zarr_fuzz {

class MemoryStore final : public zarr::Store {
 public:
  MemoryStore(std::map<std::string, zarr::Bytes, std::less<>> values, std::optional<zarr::Bytes> others)
      : values_(std::move(values)), others_(std::move(others)) {}

  std::expected<zarr::MaybeBytes, zarr::ZarrError> get(std::string_view key, std::uint64_t cap) const override {
    const zarr::Bytes* v = find(key);
    if (v == nullptr) return zarr::MaybeBytes{};
    if (v->size() > cap) return std::unexpected(zarr::read_error("value of " + std::string(key) + " is too large"));
    return zarr::MaybeBytes{*v};
  }
  std::expected<zarr::MaybeBytes, zarr::ZarrError> get_range(std::string_view key, std::uint64_t offset,
                                                             std::uint64_t length) const override {
    const zarr::Bytes* v = find(key);
    if (v == nullptr) return zarr::MaybeBytes{};
    if (offset > v->size() || length > v->size() - offset) {
      return std::unexpected(zarr::read_error("byte range outside " + std::string(key)));
    }
    const auto first = v->begin() + static_cast<std::ptrdiff_t>(offset);
    return zarr::MaybeBytes{zarr::Bytes(first, first + static_cast<std::ptrdiff_t>(length))};
  }
  std::expected<zarr::MaybeBytes, zarr::ZarrError> get_suffix(std::string_view key,
                                                              std::uint64_t length) const override {
    const zarr::Bytes* v = find(key);
    if (v == nullptr) return zarr::MaybeBytes{};
    if (length > v->size()) return std::unexpected(zarr::read_error("byte range outside " + std::string(key)));
    return zarr::MaybeBytes{zarr::Bytes(v->end() - static_cast<std::ptrdiff_t>(length), v->end())};
  }

 private:
  const zarr::Bytes* find(std::string_view key) const {
    auto it = values_.find(key);
    if (it != values_.end()) return &it->second;
    return others_ ? &*others_ : nullptr;
  }
  std::map<std::string, zarr::Bytes, std::less<>> values_;
  std::optional<zarr::Bytes> others_;
};

inline zarr::Bytes to_bytes(const std::uint8_t* data, std::size_t size) {
  const auto* p = reinterpret_cast<const std::byte*>(data);
  return size == 0 ? zarr::Bytes{} : zarr::Bytes(p, p + size);
}

inline zarr::Bytes to_bytes(std::string_view s) {
  return to_bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Reads a box of at most `edge` elements per axis from the origin (the whole
// array when edge is 0), when it holds at most 2^20 elements. The chunks are
// decoded on the calling thread, one after the other: the process pool's
// workers would take each input's few small chunks at the cost of a
// hand-over and leave their threads spinning, and the coverage of an input
// would depend on which thread took which chunk.
inline void read_small_box(const zarr::Array& a, std::uint64_t edge) {
  static par::Pool one_thread(1);
  if (a.meta.shape.size() > 8) return;
  std::vector<zarr::Range> ranges;
  std::uint64_t elements = 1;
  for (const auto n : a.meta.shape) {
    const std::uint64_t end = edge == 0 ? n : std::min(n, edge);
    if (end != 0 && elements > (std::uint64_t{1} << 20) / end) return;
    elements *= end;
    ranges.push_back({0, end});
  }
  (void)zarr::read_box(a, ranges, a.meta.data_type.type, &one_thread);
  if (!a.meta.shape.empty() && a.meta.shape[0] > 1) {
    ranges[0] = {1, std::min<std::uint64_t>(a.meta.shape[0], 3)};
    (void)zarr::read_box(a, ranges, a.meta.data_type.type, &one_thread);
  }
}

}  // namespace zarr_fuzz
