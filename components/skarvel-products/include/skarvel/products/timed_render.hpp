// The last step of every map product: render a request (or encode a canvas
// composed from several panels), publish the PNG atomically under its name,
// and time it; a single map also carries the georeference of its panel.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/num.hpp"
#include "skarvel_render/panel/panel_render.hpp"
#include "skarvel_render/request/render_error.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

inline constexpr const char* kComposedCanvasAbsence =
    "the PNG was saved from an already-composed RGBA canvas, not a single map render; no one plot rectangle "
    "describes it";

struct TimedMapRender {
  // The panel summary without its PNG bytes.
  render::RenderTimings timings;
  std::uint32_t png_width = 0;
  std::uint32_t png_height = 0;
  base::num::u128 write_ms = 0;
  base::num::u128 total_ms = 0;
  std::optional<render::PanelGeoreference> georeference;
  std::optional<std::string> georeference_absence;
  // The map's data frame in the PNG's pixels (x0, x1, y0, y1, inclusive),
  // when the map has one and its rectangle lies in the PNG.
  std::optional<std::array<std::uint32_t, 4>> frame_px;
};

// Milliseconds of a monotonic clock since `start`.
base::num::u128 elapsed_ms_since(std::uint64_t start_ns);
std::uint64_t monotonic_ns();

// Writes the bytes through a temporary sibling, fsync, rename and directory
// fsync; a failure is "failed to write rendered PNG to {path}: {reason}" and
// leaves nothing under the final name.
std::expected<void, render::RenderError> publish_png(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes);
// The two below write the PNG with publish_png on the calling thread before
// they return: write_ms is the time of that write, and its failure is their
// error.
std::expected<TimedMapRender, render::RenderError> render_product_map_timed(const render::RenderRequest& request,
                                                                            const std::filesystem::path& path,
                                                                            std::uint8_t png_encoding);

std::expected<TimedMapRender, render::RenderError> save_composed_canvas(const render::RgbaImage& canvas,
                                                                        const std::filesystem::path& path,
                                                                        std::uint8_t png_encoding);

// A written PNG as read back from disk: the SHA-256 of the file's whole
// content (64 lower-case hex digits) and its length, from the same reads.
struct WrittenPng {
  std::string sha256;
  std::uint64_t bytes = 0;
};
// Reads the file back as it is in place. A read failure is the system's
// error text.
std::expected<WrittenPng, std::string> read_back_png(const std::filesystem::path& path);

}  // namespace skarvel::products
