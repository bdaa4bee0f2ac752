/*
 * Turns a map request or an already composed canvas into a PNG on disk and reports how long the
 * work took. Both routes encode, publish through the same writer and fill the same result type,
 * and a failed step returns its error at once. The map route adds a georeference or the reason
 * there is none; the canvas route always gives a fixed reason. A separate helper hashes a file
 * from disk.
 */
#include "skarvel/products/timed_render.hpp"

#include <time.h>

#include <variant>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel_render/product/drawing_stage.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/product/post_render.hpp"
#include "skarvel_render/product/render.hpp"

namespace skarvel::products {

// The monotonic clock is unaffected by changes to the wall clock. Its readings mean something only
// as differences.
std::uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

base::num::u128 elapsed_ms_since(std::uint64_t start_ns) {
  const std::uint64_t now = monotonic_ns();
  // A start that is not in the past gives zero; plain unsigned subtraction would wrap to a huge
  // duration.
  const std::uint64_t d = now > start_ns ? now - start_ns : 0;
  // Whole seconds and the remainder are converted separately, and fractions of a millisecond are
  // dropped: 2345678901 ns gives 2000 + 345 = 2345 ms.
  return static_cast<base::num::u128>(d / 1000000000ull) * 1000u + (d % 1000000000ull) / 1000000ull;
}

namespace {

render::PngCompression compression_of(std::uint8_t mode) {
  // Modes 0 to 3 are cast straight to the enum, so its numeric values are part of the interface.
  // Larger modes fall back to Balanced.
  return mode <= 3 ? static_cast<render::PngCompression>(mode) : render::PngCompression::Balanced;
}

}  // namespace

std::expected<void, render::RenderError> publish_png(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
  // The folder must exist: a missing output folder is the caller's error,
  // not something to create silently.
  if (auto w = base::fs::atomic_write_bytes(path, std::as_bytes(bytes), base::fs::Parents::Existing); !w)
    return std::unexpected(
        render::RenderError{render::WriteFile{path.string(), base::fs::os_error_text(w.error().code)}});
  return {};
}

std::expected<TimedMapRender, render::RenderError> render_product_map_timed(const render::RenderRequest& request,
                                                                            const std::filesystem::path& path,
                                                                            std::uint8_t png_encoding) {
  const render::PlotStyle style = render::plot_style_from_env();
  // The clock starts after the plot style is read, so that lookup is not counted in the total.
  const std::uint64_t start = monotonic_ns();
  TESSOR_ASSIGN_OR_RETURN(auto panel, render::render_map_png(request, style, compression_of(png_encoding)));
  const std::uint64_t write_start = monotonic_ns();
  TESSOR_TRY(publish_png(path, panel.png));
  // Swapping with an empty temporary releases the memory, which clear() need not do. From here on
  // the panel has no PNG bytes, so later steps may use only its other fields.
  std::vector<std::uint8_t>().swap(panel.png);  // the bytes live only until they are written
  TimedMapRender out;
  out.write_ms = elapsed_ms_since(write_start);
  auto geo = render::panel_georeference(request, panel);
  if (auto* g = std::get_if<render::PanelGeoreference>(&geo)) {
    out.georeference = std::move(*g);
  } else {
    out.georeference_absence = std::move(std::get<std::string>(geo));
  }
  out.timings = panel.timings;
  // This must follow the copy of the panel's timings, which would otherwise overwrite the write
  // time measured here.
  out.timings.write_ms = out.write_ms;
  out.png_width = panel.png_width;
  out.png_height = panel.png_height;
  // The data frame is relative to the map area, so the map's origin is added to get image pixels:
  // an origin of 40 and an x0 of 10 give 50. Without a frame or a valid map rectangle, frame_px
  // keeps its default.
  if (const auto& f = panel.map_area.data_frame; f && panel.map_rect_valid)
    out.frame_px = {panel.map_x + f->x0, panel.map_x + f->x1, panel.map_y + f->y0, panel.map_y + f->y1};
  out.total_ms = elapsed_ms_since(start);
  return out;
}

std::expected<TimedMapRender, render::RenderError> save_composed_canvas(const render::RgbaImage& canvas,
                                                                        const std::filesystem::path& path,
                                                                        std::uint8_t png_encoding) {
  const std::uint64_t start = monotonic_ns();
  render::leave_drawing_stage();
  auto png = render::encode_png_rgba(canvas, compression_of(png_encoding));
  // An encoding failure is reported as a WriteFile error too, with the target path.
  if (!png) return std::unexpected(render::RenderError{render::WriteFile{path.string(), png.error()}});
  const std::uint64_t write_start = monotonic_ns();
  TESSOR_TRY(publish_png(path, png->bytes));
  TimedMapRender out;
  out.write_ms = elapsed_ms_since(write_start);
  out.timings.encode_ms = png->encode_ms;
  out.timings.write_ms = out.write_ms;
  // This total covers encoding and writing only, while out.total_ms below spans everything since
  // the start, including leaving the drawing stage.
  out.timings.total_ms = png->encode_ms + out.write_ms;
  out.png_width = canvas.width;
  out.png_height = canvas.height;
  out.total_ms = elapsed_ms_since(start);
  out.georeference_absence = kComposedCanvasAbsence;
  return out;
}

std::expected<WrittenPng, std::string> read_back_png(const std::filesystem::path& path) {
  auto d = file_sha256_hex(path);
  if (!d) return std::unexpected(base::fs::os_error_text(d.error().code));
  return WrittenPng{std::move(d->hex), d->bytes};
}

}  // namespace skarvel::products
