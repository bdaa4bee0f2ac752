// The domain of a direct render run: every loaded field cropped to the box
// with a margin (wrapping around the globe where the grid does), the box as
// a geographic map presents it, and the frames prepared ahead of the
// product renders.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/builds_in_flight.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/grid_crop.hpp"

namespace skarvel::products {

// The crop windows of the grids a batch draws, kept with the coordinates they
// were worked out from (compared bytewise on every lookup), the box, the pad
// and the wrap choice: the fields of one grid and the maps of one batch scan
// the grid once. Safe across the render threads (a thread asking for a
// window another is working out waits for that one); bounded by an entry
// count and a byte budget, least recently used windows leaving first.
class DomainCropCache {
 public:
  explicit DomainCropCache(std::size_t max_entries = 8, std::size_t max_bytes = std::size_t{128} << 20);
  DomainCropCache(const DomainCropCache&) = delete;
  DomainCropCache& operator=(const DomainCropCache&) = delete;

  // The rows and columns of the grid that cover the box with `pad` cells
  // around them (around the globe when `wrap`); none when the grid stays
  // whole.
  std::optional<CropWindow> window(const LatLonGrid& grid, const GeoBounds& box, std::size_t pad, bool wrap);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Key {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::array<std::uint64_t, 4> box{};
    std::uint64_t pad = 0;
    bool wrap = false;
    std::uint64_t sample = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Entry {
    std::vector<float> lat;
    std::vector<float> lon;
    std::optional<CropWindow> window;
  };
  // A window being worked out: the builder's coordinates stay valid while it
  // is listed.
  struct Building {
    Key key;
    std::span<const float> lat;
    std::span<const float> lon;
  };
  mutable std::mutex mutex_;
  base::LruCache<Key, Entry, KeyHash> entries_;
  base::BuildsInFlight<Building, std::optional<CropWindow>> building_;
};

// Every field cut to the box with a margin; fields already inside it stay as
// they are (moved, not copied, from an rvalue). The crop windows come from
// `windows` when given, else from a cache of this call.
std::expected<LoadedFields, SkarvelError> resolve_direct_domain(const LoadedFields& fields, const GeoBounds& box,
                                                                DomainCropCache* windows = nullptr);
std::expected<LoadedFields, SkarvelError> resolve_direct_domain(LoadedFields&& fields, const GeoBounds& box,
                                                                DomainCropCache* windows = nullptr);
bool is_global_wrapping_grid(const SelectedField2D& field);
GeoBounds presented_domain_bounds(const GeoBounds& box, const SelectedField2D& field, std::uint8_t chrome_kind,
                                  std::uint32_t width, std::uint32_t height);
// Frames of the plans' fill grids (composite members at their panel size),
// put into `prepared` unless present: taken from the batch's `shared` frames
// when given (built there once), else built.
std::expected<void, std::string> prepare_domain_frames(const DirectRenderContext& context,
                                                       const std::vector<RecipeFetchPlan>& plans,
                                                       const LoadedFields& fields, PreparedFrameMap& prepared,
                                                       DomainFrameCache* shared = nullptr);

}  // namespace skarvel::products
