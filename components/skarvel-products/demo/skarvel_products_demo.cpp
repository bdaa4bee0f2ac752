// Developer harness of the direct-product rules.
//
//   skarvel_products_demo catalog [out_dir]
//       prints the direct recipe catalogue as JSON and writes
//       out_dir/palette-sheet.png (default "."), one labelled strip per
//       direct recipe's colour scale;
//   skarvel_products_demo direct [--domain SLUG] [--cities off|major|dense|full] <store_root> <out_dir> <slug>...
//       renders direct products of the first stored run into PNG files.
//   skarvel_products_demo derived <store_root> <out_dir> <slug>...
//       renders derived products (light planes and heavy grids) of the
//       first stored run, hour 1 when stored, into PNG files.
//   skarvel_products_demo windowed <store_root> <out_dir> <slug>...
//       renders windowed products of the first stored run; their values are
//       computed per cell over all stored hours by the test-support stand-in
//       for the batch renderer's windowing;
//   skarvel_products_demo store <store_root> [wrfout]
//       fills a store run of model "wrf" from the bundled WRF sample (or the
//       file given) and prints what was written.
#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "image/png.hpp"
#include "json/writer.hpp"
#include "skarvel/models/recipe_json.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/recipe_lookup.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/color/weather.hpp"
#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/text/text.hpp"
#include "support/store_fields.hpp"
#include "support/windowed_inputs.hpp"
#include "support/wrf_store_writer.hpp"
#include "skarvel/products/direct_domain.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/windowed.hpp"

namespace {

using namespace skarvel;

// Item size 1 makes fwrite count bytes, so a short write shows up as a smaller count. The result
// doubles as the process exit status: 0 when all bytes were taken, 1 otherwise.
int write_text(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

// Collects the scales first because the canvas height depends on how many there are, then paints
// one 26-pixel row per scale and encodes the canvas once. Three scales give a height of 3 * 26 +
// 16 = 94; the width is fixed at 380 + 640 + 16 = 1036.
int palette_sheet(const std::filesystem::path& out_dir) {
  constexpr std::uint32_t kLabel = 380, kStrip = 640, kRow = 26, kPad = 8;
  std::vector<std::pair<std::string, products::ColorScale>> scales;
  for (const std::string& slug : products::direct_plot_recipes()) {
    const models::PlotRecipe* r = models::find_plot_recipe(slug);
    // A recipe without a fill selector has nothing to look a colour scale up with and gets no row,
    // so the sheet can hold fewer strips than there are direct recipes.
    if (r == nullptr || !r->fill.selector) continue;
    scales.emplace_back(slug, products::derived_product_color_scale(*r, *r->fill.selector, false));
  }
  const auto height = static_cast<std::uint32_t>(scales.size()) * kRow + 2 * kPad;
  render::Canvas canvas = render::make_canvas(kLabel + kStrip + 2 * kPad, height, render::Rgba{255, 255, 255, 255});
  std::uint32_t y = kPad;
  for (const auto& [slug, scale] : scales) {
    render::draw_text(canvas, slug, static_cast<std::int32_t>(kPad), static_cast<std::int32_t>(y + 4),
                      render::Rgba{20, 20, 20, 255}, 1, 1.0f, false);
    const auto cmap = render::build_color_scale(scale, render::DiscretizeSettings{});
    const double lo = scale.levels.front();
    const double hi = scale.levels.back();
    for (std::uint32_t x = 0; x < kStrip; ++x) {
      // Samples at pixel centres, so neither end of the range is favoured: with levels from 0 to
      // 64, x = 0 gives 0.05 and x = 639 gives 63.95.
      const double v = lo + (hi - lo) * (static_cast<double>(x) + 0.5) / kStrip;
      const render::Rgba c = render::colormap_lookup(cmap, v);
      // Leaves 3 pixels free above and below: dy runs from 3 to 22, which makes each strip 20
      // pixels high and keeps neighbours apart.
      for (std::uint32_t dy = 3; dy + 3 < kRow; ++dy) {
        // Byte offset of an RGBA pixel in row-major order, four bytes each. The first strip pixel
        // of the first scale is at row 11, column 388: (11 * 1036 + 388) * 4 = 47136.
        const std::size_t at = (static_cast<std::size_t>(y + dy) * canvas.width + kPad + kLabel + x) * 4;
        canvas.pixels[at] = c.r;
        canvas.pixels[at + 1] = c.g;
        canvas.pixels[at + 2] = c.b;
        // Alpha is forced to opaque unless the whole colour word is zero, so a zero word leaves a
        // transparent gap and a half-transparent colour is drawn solid.
        canvas.pixels[at + 3] = c.word() == 0 ? 0 : 255;
      }
    }
    y += kRow;
  }
  auto png = image::encode_png_rgba(canvas.pixels, canvas.width, canvas.height, image::PngCompression::Balanced);
  if (!png) {
    return base::exit_with(1, "palette sheet: " + png.error().message() + "\n");
  }
  const auto path = out_dir / "palette-sheet.png";
  auto w = base::fs::atomic_write_bytes(path, std::as_bytes(std::span(*png)), base::fs::Parents::Create);
  if (!w) {
    return base::exit_with(1, "palette sheet: " + w.error().located() + "\n");
  }
  // Goes to stderr because the catalog command has already put its JSON on stdout, where an extra
  // line would spoil it.
  std::fprintf(stderr, "wrote %s (%zu strips)\n", path.string().c_str(), scales.size());
  return 0;
}

int store(const std::filesystem::path& root, const std::filesystem::path& wrfout) {
  auto fill = products::testing::fill_wrf_store(wrfout, root, "20240501_12z");
  if (!fill) {
    return base::exit_with(1, "store: " + fill.error() + "\n");
  }
  json::Writer w(json::Layout::Pretty);
  w.begin_object();
  w.key("run_dir");
  w.string(fill->run_dir.string());
  w.key("hours");
  w.begin_array();
  for (const auto& p : fill->hour_files) w.string(p.filename().string());
  w.end_array();
  w.key("fields");
  w.begin_array();
  for (const auto& s : fill->written) w.string(s.key());
  w.end_array();
  w.key("missing");
  w.begin_array();
  for (const auto& s : fill->missing) w.string(s.key());
  w.end_array();
  w.end_object();
  return write_text(w.take(true));
}

// Renders direct products of the first stored run (hour 1 when stored) and
// prints one line per written PNG.
int direct(const std::filesystem::path& root, const std::filesystem::path& out, const std::vector<std::string>& slugs,
           const std::string& domain, std::optional<products::CityLabelDensity> cities,
           const std::optional<std::filesystem::path>& overlays) {
  // The first load asks for no fields; it is there to learn the run's model, which the plan lookup
  // needs. The plans in turn decide which selectors the second load has to bring in, so the three
  // steps cannot be swapped.
  auto probe = products::testing::load_stored_hour(root, {}, std::nullopt);
  if (!probe) {
    return base::exit_with(1, "direct: " + probe.error() + "\n");
  }
  auto plans = products::require_plot_recipe(slugs, probe->model);
  if (!plans) {
    return base::exit_with(1, "direct: " + plans.error().message() + "\n");
  }
  auto hour = products::testing::load_stored_hour(root, products::testing::direct_plan_selectors(*plans), 1);
  if (!hour) {
    return base::exit_with(1, "direct: " + hour.error() + "\n");
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  products::DirectRenderContext c;
  c.cycle_date = hour->cycle_date;
  c.domain_slug = domain;
  // Without --cities the context keeps its own default; --cities off is different, as it sets the
  // options explicitly with density Off.
  if (cities) c.city_labels = products::CityLabelOptions{{}, *cities};
  if (overlays) {
    auto o = products::parse_map_overlays(*overlays);
    if (!o) {
      return base::exit_with(1, "direct: " + o.error() + "\n");
    }
    c.overlays = std::move(*o);
  }
  // The domain is the whole stored grid; the slug given with --domain does not change these
  // bounds.
  c.domain_bounds = hour->grid_bounds;
  c.output_folder = out;
  c.source_description = "source: sk-store";
  c.forecast_hour = hour->forecast_hour;
  c.model = hour->model;
  products::DirectRunSource run{hour->cycle_hour, SourceId::Gdex};
  auto truths = products::build_fetch_runtime_truths(c, run, *plans, "demo", "sk-store", root.string());
  auto fields = products::resolve_direct_domain(hour->fields, c.domain_bounds);
  if (!fields) {
    return base::exit_with(1, "direct: " + fields.error().message() + "\n");
  }
  // Filled by prepare_domain_frames and then handed to the renderer, so it has to be prepared from
  // the same context, plans and fields that are rendered.
  products::PreparedFrameMap prepared;
  if (auto ok = products::prepare_domain_frames(c, *plans, *fields, prepared); !ok) {
    return base::exit_with(1, "direct: " + ok.error() + "\n");
  }
  products::RenderCaches caches;
  auto done = products::render_direct_products_parallel(c, run, *plans, *fields, truths, caches, prepared,
                                                        products::direct_render_threads());
  if (!done) {
    return base::exit_with(1, "direct: " + done.error().message() + "\n");
  }
  for (const auto& p : *done) {
    std::printf("%s %llu %s  %s\n", p.png_sha256.c_str(), static_cast<unsigned long long>(p.png_bytes),
                p.output_path.string().c_str(), p.title.c_str());
  }
  return 0;
}

int windowed(const std::filesystem::path& root, const std::filesystem::path& out,
             const std::vector<std::string>& slugs) {
  // The slugs go in here because the inputs are computed for the products asked for. They are not
  // passed on to the renderer, which works from inputs->fields.
  auto inputs = products::testing::windowed_inputs_from_store(root, slugs);
  if (!inputs) {
    return base::exit_with(1, "windowed: " + inputs.error() + "\n");
  }
  products::WindowedRenderRequest q;
  q.cycle_date = inputs->cycle_date;
  q.domain_slug = "d01";
  q.bounds = inputs->bounds;
  q.output_dir = out;
  q.source_label = "source: sk-store";
  q.forecast_hour = inputs->last_hour;
  q.model_index = static_cast<std::uint8_t>(inputs->model);
  q.source_index = static_cast<std::uint8_t>(SourceId::Gdex);
  auto done =
      products::render_windowed_product(q, inputs->cycle_hour, inputs->grid, inputs->projection, inputs->fields);
  if (!done) {
    return base::exit_with(1, "windowed: " + done.error().message() + "\n");
  }
  for (const auto& p : *done) {
    std::printf("%s %llu ms  %s\n", p.png_path.string().c_str(), static_cast<unsigned long long>(p.render_ms),
                products::windowed_product_title(p.product).c_str());
  }
  return 0;
}

// Renders derived products of the first stored run (hour 1 when stored) and
// prints one line per written PNG.
int derived(const std::filesystem::path& root, const std::filesystem::path& out,
            const std::vector<std::string>& slugs) {
  // Unlike in direct, one load is enough: the slugs are not needed to read the hour and go into
  // the request instead.
  auto hour = products::testing::load_stored_derived_hour(root, 1);
  if (!hour) {
    return base::exit_with(1, "derived: " + hour.error() + "\n");
  }
  products::DerivedStoreRenderRequest r;
  r.cycle_date = hour->cycle_date;
  r.domain_slug = "d01";
  r.bounds = hour->grid_bounds;
  r.output_dir = out;
  r.products = slugs;
  r.source_name_a = "local_wrf_netcdf";
  r.forecast_hour = hour->forecast_hour;
  r.model = hour->model;
  r.source = SourceId::Gdex;
  // Mode 1 runs the contour pass just for recipes that have a contour overlay; 3 would run it for
  // every recipe and 0 for none.
  r.contour_mode = 1;
  r.city_labels = products::CityLabelOptions{{}, products::CityLabelDensity::Major};
  auto done = products::render_derived_from_store(r, hour->cycle_hour, hour->grid, hour->projection, hour->grids,
                                                  hour->winds_10m, {"source: sk-store"});
  if (!done) {
    return base::exit_with(1, "derived: " + done.error() + "\n");
  }
  for (const auto& p : *done) {
    // The finite value range drawn, for a quick look at the data.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    // lo starts at +inf and hi at -inf so that the first finite value sets both: NaN, 2, -1 ends
    // as -1 and 2. A field with no finite value keeps the infinities as its printed range.
    for (float v : p.field.values) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    std::printf("%s %llu %s  %s  [%s .. %s %s]\n", p.png_sha256.c_str(), static_cast<unsigned long long>(p.png_bytes),
                p.path.string().c_str(), p.title.c_str(), base::num::display_float(lo).c_str(),
                base::num::display_float(hi).c_str(), p.field.units.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no command the empty view matches no branch and the usage text ends the run with status
  // 2; a known command with too few arguments falls through the same way.
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "catalog") {
    if (write_text(models::direct_recipe_catalog_json()) != 0) return 1;
    return palette_sheet(argc > 2 ? argv[2] : ".");
  }
  if (cmd == "store" && argc > 2) {
    const std::filesystem::path sample =
        argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::path("samples") / "wrfout_d01_small.nc";
    return store(argv[2], sample);
  }
  // argv holds program, command, store root and output directory before the slugs, so argc > 4
  // demands at least one slug.
  if (cmd == "windowed" && argc > 4) {
    return windowed(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  if (cmd == "direct") {
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string domain = "d01";
    std::optional<products::CityLabelDensity> cities;
    std::optional<std::filesystem::path> overlays;
    // Options are taken in pairs from the front, in any order, and the last of a repeated one
    // wins. Parsing stops at the first other word, so options after the store root count as
    // positional arguments. "--domain d02 --cities full root out slug" loses two words per pass
    // and leaves root, out and slug. A lone option with no value fails the size check and ends at
    // the usage text.
    while (args.size() >= 2 && (args[0] == "--domain" || args[0] == "--cities" || args[0] == "--overlays")) {
      if (args[0] == "--overlays") {
        overlays = args[1];
      } else if (args[0] == "--domain") {
        domain = args[1];
      } else {
        const std::string& d = args[1];
        // Text that matches none of the three names compared here gives Major, so "major" needs no
        // test of its own and an unknown word is not refused.
        cities = d == "off"     ? products::CityLabelDensity::Off
                 : d == "dense" ? products::CityLabelDensity::Dense
                 : d == "full"  ? products::CityLabelDensity::Full
                                : products::CityLabelDensity::Major;
      }
      args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() >= 3) {
      return direct(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()), domain, cities, overlays);
    }
  }
  if (cmd == "derived" && argc > 4) {
    return derived(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  return base::exit_with(2,
                         "usage: skarvel_products_demo catalog [out_dir] | store <store_root> [wrfout] | direct "
                         "[--domain SLUG] [--cities off|major|dense|full] [--overlays FILE] <store_root> <out_dir> "
                         "<slug>... | derived <store_root> <out_dir> <slug>... | windowed <store_root> <out_dir> "
                         "<slug>...\n");
}
