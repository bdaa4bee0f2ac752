/*
 * Carries one batch command from its parsed options to success or an error text, writing record
 * lines to standard output and failures to standard error on the way. Theme, wind overlay and
 * footer are installed first, since every drawing path depends on them. The product list is then
 * split into mesh, section and store parts, and that split picks the path: mesh maps alone,
 * sections alone, or an import into the store followed by rendering from it. On the store path the
 * import names the model and run, the run manifest gives the hours, the catalogue of one hour
 * gives the products, and these together fill the render request. Sections asked for beside store
 * products are drawn last.
 */
#include "sk_reruraro/cli/batch_driver.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "base/fs.hpp"
#include "base/memory/heap.hpp"
#include "base/program/ending_signals.hpp"
#include "base/result.hpp"
#include "json/value.hpp"
#include "sk_reruraro/cli/basemap_warm_up.hpp"
#include "sk_reruraro/shared/record_text.hpp"
#include "sk_reruraro/shared/small_services.hpp"
#include "sk_store/manifest.hpp"
#include "brindle_weather/product_selection.hpp"
#include "brindle_weather/renderable_catalog.hpp"
#include "sk_reruraro/mesh/grid.hpp"
#include "sk_reruraro/mesh/products.hpp"
#include "sk_reruraro/mesh/render.hpp"
#include "sk_reruraro/sections/section.hpp"
#include "sk_reruraro/sections/products.hpp"
#include "brindle_weather/batch_render.hpp"
#include "brindle_weather/plot_recipe_catalog.hpp"
#include "sk_reruraro/process/run.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/product/footer.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace sk_reruraro {

namespace driver_detail {

// Flushing after each line lets a program reading through a pipe follow progress as it happens;
// buffered output would otherwise arrive in blocks. Writing by size rather than as a C string
// keeps a zero byte from cutting the line short.
void out_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
void err_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The steady clock cannot be set back, so the difference is never negative and the cast to
// unsigned is sound.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

std::string u128_text(base::num::u128 v) { return base::num::u128_to_string(v); }

// A file's bytes, or none when no path is given or it cannot be read.
std::optional<std::vector<std::uint8_t>> read_optional_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  // The bound is 16 MiB (16,777,216 bytes). A read that fails gives the same empty result as a
  // path that was not given, so the caller cannot tell the two apart.
  auto bytes = base::fs::read_bounded(*path, 16u * 1024u * 1024u);
  if (!bytes) return std::nullopt;
  std::vector<std::uint8_t> out(bytes->size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((*bytes)[i]);
  return out;
}

bool equals_all(std::string_view text) {
  if (text.size() != 3) return false;
  // Setting bit 0x20 folds ASCII capitals onto small letters: 'A' is 0x41 and becomes 0x61, 'a'.
  // No other byte becomes one of these letters, so "All" and "ALL" match. Blanks are not trimmed,
  // so "all " does not.
  return (text[0] | 0x20) == 'a' && (text[1] | 0x20) == 'l' && (text[2] | 0x20) == 'l';
}

// Both helpers stop at the largest 64-bit value. A wrapped result would turn a huge request into a
// small ceiling in batch_ceilings.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Says once, on standard error, that the maps about to be drawn will have no
// coastlines or borders, and where the linework was looked for.
void warn_when_basemap_missing() {
  if (auto notice = skarvel::render::basemap_missing_notice()) err_line(*notice);
}

// The output folder, or the nearest folder above it that exists, must be a
// folder this process can write into; checked before a long import.
std::expected<void, std::string> check_output_folder(const std::filesystem::path& out_dir) {
  std::error_code ec;
  std::filesystem::path at = out_dir;
  // symlink_status does not follow links, so a link whose target is gone counts as existing: the
  // walk stops there and the check below reports it. For out/maps/new with nothing but out
  // present, the walk goes through out/maps and ends at out.
  while (!std::filesystem::exists(std::filesystem::symlink_status(at, ec)) && at.has_relative_path()) {
    const std::filesystem::path up = at.parent_path();
    if (up == at) break;
    // The parent of a bare relative name such as "maps" is an empty path, which stands for the
    // current folder; "." makes it something status and access can look at.
    at = up.empty() ? std::filesystem::path(".") : up;
  }
  // Unlike the walk, this follows links, so a link to a real folder is accepted as the output
  // folder.
  const auto st = std::filesystem::status(at, ec);
  if (ec || !std::filesystem::is_directory(st)) {
    // The shorter message serves when the requested path itself is the obstacle; the other one
    // also names the ancestor that stopped the walk.
    if (at == out_dir)
      return std::unexpected(fmt::format("--out-dir {} is not a folder", base::fs::display_path(out_dir)));
    return std::unexpected(
        fmt::format("--out-dir {}: {} is not a folder", base::fs::display_path(out_dir), base::fs::display_path(at)));
  }
  // Making an entry in a folder takes both write and search permission, so the two are tested
  // together.
  if (::access(at.c_str(), W_OK | X_OK) != 0) {
    return std::unexpected(fmt::format("--out-dir {}: {} is not writable: {}", base::fs::display_path(out_dir),
                                       base::fs::display_path(at), base::fs::os_error_text(errno)));
  }
  return {};
}

}  // namespace driver_detail

DomainDescription describe_wrf_domain(const std::vector<std::filesystem::path>& inputs) {
  const auto id = brindle_weather::common_domain_spacing(inputs);
  DomainDescription d;
  // A missing spacing is stored as 0.0, so readers must look at has_spacing before they use
  // spacing_m.
  d.has_spacing = id.spacing_m.has_value();
  d.spacing_m = id.spacing_m.value_or(0.0);
  d.label = id.domain;
  return d;
}

// Turns each pool event into one record line. Texts that come from names, paths or messages pass
// through record_text, so an embedded newline cannot split a record. Failures go to standard error
// and the other events to standard output.
void print_batch_render_event(brindle_weather::BatchRenderEvent event,
                              std::vector<brindle_weather::RenderedProduct>& rendered) {
  using namespace brindle_weather;
  using driver_detail::err_line;
  using driver_detail::out_line;
  if (auto* e = std::get_if<BatchPlannedEvent>(&event)) {
    out_line(fmt::format("RENDER planned={} out={}", e->planned, record_text(base::fs::display_path(e->out_dir))));
  } else if (auto* r = std::get_if<BatchItemRenderedEvent>(&event)) {
    out_line(fmt::format("RENDERED {} {}", record_text(r->slug), record_text(base::fs::display_path(r->product.path))));
    // Rendered maps alone are collected; skipped and failed ones leave no entry in the list that
    // run_batch later hands to the georeference writer.
    rendered.push_back(rendered_product_record(r->product));
  } else if (auto* s = std::get_if<BatchItemSkippedEvent>(&event)) {
    out_line(fmt::format("SKIPPED {} {}", record_text(s->slug), record_text(s->reason)));
  } else if (auto* f = std::get_if<BatchItemFailedEvent>(&event)) {
    err_line(fmt::format("FAILED {} {}", record_text(f->slug), record_text(f->message)));
  } else if (auto* done = std::get_if<BatchFinishedEvent>(&event)) {
    out_line(fmt::format("FINISHED rendered={} skipped={} failed={} elapsed_ms={}", done->summary.rendered,
                         done->summary.skipped, done->summary.failed,
                         driver_detail::u128_text(done->summary.elapsed_ms)));
  }
}

// Gives the hours listed in the run manifest, ascending, without repeats and never empty: an empty
// list is turned into an error, so callers may take front() without a test.
std::expected<std::vector<std::uint16_t>, std::string> stored_forecast_slots(const std::filesystem::path& store_root,
                                                                             std::string_view model,
                                                                             std::string_view run) {
  const std::filesystem::path manifest = store_root / model / run / "run.json";
  const std::string shown = base::fs::display_path(manifest);
  // Read within the store's own bound for run.json.
  auto text = base::fs::read_bounded_text(manifest, sk_store::MAX_RUN_MANIFEST_LEN);
  if (!text) {
    const int code = text.error().code;
    // These two codes get wording of their own because the system's text for them would not tell
    // the user what is wrong with the manifest; other codes keep the system text.
    const std::string reason = code == EFBIG    ? fmt::format("larger than {} bytes", sk_store::MAX_RUN_MANIFEST_LEN)
                               : code == EINVAL ? std::string("not a regular file")
                                                : base::fs::os_error_text(code);
    return std::unexpected(fmt::format("read {}: {}", shown, reason));
  }
  auto doc = json::parse_value(*text);
  if (!doc) return std::unexpected(fmt::format("parse {}: {}", shown, doc.error().message()));
  const json::Value* hours = doc->find("hours");
  // A missing "hours" member and one that is not an object both end as a null pointer here and
  // share one error message.
  const json::Value::Object* keys = hours != nullptr ? hours->as_object() : nullptr;
  if (keys == nullptr) return std::unexpected(fmt::format("{} has no hours object", shown));
  std::vector<std::uint16_t> slots;
  // The views point at the keys inside doc, so doc has to stay alive and unchanged until the walk
  // below is done.
  std::vector<std::string_view> names;
  names.reserve(keys->size());
  for (const auto& [key, entry] : *keys) names.push_back(key);
  auto it = names.begin();
  while (auto slot = next_hour_key(it, names.end())) slots.push_back(*slot);
  // Two spellings of one number ("6", "006") name one slot.
  std::sort(slots.begin(), slots.end());
  // unique drops neighbouring repeats only, hence the sort before it. Keys "12", "006", "x" and
  // "6" give 12, 6, 6 after the walk skips "x", then 6, 6, 12, and finally 6, 12.
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  if (slots.empty()) return std::unexpected(fmt::format("{} has no stored forecast slots", shown));
  return slots;
}

// Sizes the render request's ceilings to the work asked for, with fixed lower bounds. For 48 hours
// and "a,b,c" there are 3 tokens: 256 hours, 32 products per hour, and 48 * 3 + 3 = 147 raised to
// 512. For 300 hours the bounds give way to 300 hours and 903 product-hours. An empty selection
// still counts as one token.
BatchCeilings batch_ceilings(std::uint64_t hours, std::string_view product_selection) {
  // The tokens are the comma pieces of the selection, empty pieces counted.
  std::uint64_t tokens = 1;
  for (char c : product_selection)
    if (c == ',') ++tokens;
  BatchCeilings c;
  c.max_hours = std::max<std::uint64_t>(hours, 256);
  c.max_per_hour_products = std::max<std::uint64_t>(tokens, 32);
  c.max_product_hours =
      std::max<std::uint64_t>(driver_detail::sat_add(driver_detail::sat_mul(hours, tokens), tokens), 512);
  return c;
}

namespace {

// The canvas and its ceilings of the batch render request: the size the
// command line asks for, at most that many pixels, sides up to the larger
// of it and 1920 x 1440.
brindle_weather::BatchRenderRequest render_size_request(const BatchOptions& o) {
  // Fills the size fields and nothing else. run_batch uses it twice, for the check ahead of the
  // import and for the final request, so both see the same limits.
  brindle_weather::BatchRenderRequest r;
  r.width = o.width;
  r.height = o.height;
  // The cast widens before multiplying. A 70000 x 70000 canvas has 4,900,000,000 pixels, which
  // would wrap in 32 bits.
  r.max_pixels = static_cast<std::uint64_t>(o.width) * o.height;
  r.max_width = std::max<std::uint32_t>(o.width, 1920);
  r.max_height = std::max<std::uint32_t>(o.height, 1440);
  return r;
}

// The bridge to the cross-section renderer.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> run_section_batch(
    const std::vector<SectionProduct>& products, const BatchOptions& o) {
  // A signal ends the sections by the program's own path: those drawn are
  // reported first.
  const base::SignalDeferral end_by_own_path;
  const std::optional<SectionLine>& line = o.section;
  // line refers to an optional that is dereferenced right below, so this test has to come first.
  if (!line) return std::unexpected("xsec: products need --section");
  driver_detail::out_line(fmt::format("SECTIONS products={} line={},{}->{},{} length_km={}", products.size(),
                                      base::num::fixed(line->start.lat, 4), base::num::fixed(line->start.lon, 4),
                                      base::num::fixed(line->end.lat, 4), base::num::fixed(line->end.lon, 4),
                                      base::num::fixed(section_length_km(line->start, line->end), 1)));
  SectionRunContext context;
  context.inputs = o.inputs;
  context.frames = o.frames;
  context.out_dir = o.out_dir;
  context.line = *line;
  context.isotherms = o.isotherms;
  context.top_km = o.section_top_km;
  context.reference_km = o.section_reference_km;
  context.across_km = o.section_across_km;
  if (o.section_size) {
    context.width = o.section_size->first;
    context.height = o.section_size->second;
  } else {
    // Without an explicit size the section is twice as wide as high and at least 640 wide: maps of
    // 1200 x 900 give 1200 x 600, maps of 500 x 400 give 640 x 320.
    context.width = std::max({640u, o.width, o.height});
    context.height = context.width / 2;
  }
  context.domain = domain_file_label(describe_wrf_domain(o.inputs)).value_or("native_grid");
  context.source_label = o.source_label;
  // The pair holds the rendered count first and the failed count second; both callers read it in
  // that order.
  return render_section_products(products, context);
}

// The override speaks of streamlines, so asking for barbs means switching streamlines off. Unset
// leaves the switch and passes on as Unset, which keeps it distinct from an explicit choice of
// barbs.
skarvel::products::StreamlineOverride streamline_override(WindOverlayChoice c) {
  switch (c) {
    case WindOverlayChoice::Barbs:
      return skarvel::products::StreamlineOverride::Off;
    case WindOverlayChoice::Streamlines:
      return skarvel::products::StreamlineOverride::On;
    case WindOverlayChoice::Unset:
      break;
  }
  return skarvel::products::StreamlineOverride::Unset;
}

// Mesh products from MPAS history frames and a mesh grid file.
std::expected<void, std::string> run_mesh_road(const BatchOptions& o, const std::vector<MeshProduct>& products) {
  // A signal ends the mesh maps by the program's own path: those drawn are
  // reported first.
  const base::SignalDeferral end_by_own_path;
  const auto read_start = std::chrono::steady_clock::now();
  // Dereferences the mesh grid path without a test; run_batch refuses mesh products without one
  // before it calls this.
  TESSOR_ASSIGN_OR_RETURN(auto grid, read_mpas_mesh(*o.mesh_grid));
  driver_detail::out_line(fmt::format("MESH grid={} cells={} spacing_km={}-{} description={} read_ms={}",
                                      record_text(base::fs::display_path(*o.mesh_grid)), grid.cell_count,
                                      base::num::fixed(grid.smallest_spacing_km, 3),
                                      base::num::fixed(grid.largest_spacing_km, 3), record_text(describe_mesh(grid)),
                                      driver_detail::elapsed_ms(read_start)));
  driver_detail::warn_when_basemap_missing();
  const auto render_start = std::chrono::steady_clock::now();
  MeshRenderContext ctx;
  ctx.frame_choice = o.frames;
  ctx.map_bounds = o.mesh_bounds;
  ctx.leg_labels = {o.mesh_labels.first, o.mesh_labels.second};
  ctx.source_text = o.source_label;
  ctx.footer = o.footer;
  ctx.history_frames = o.inputs;
  ctx.output_directory = o.out_dir;
  // The context keeps a pointer to the local grid, so grid must outlive the render call below.
  ctx.mesh = &grid;
  ctx.reference = o.mesh_reference;
  ctx.width = o.width;
  ctx.height = o.height;
  TESSOR_ASSIGN_OR_RETURN(auto counts, render_mesh_products(ctx, products));
  driver_detail::out_line(fmt::format("FINISHED rendered={} skipped=0 failed={} elapsed_ms={}", counts.rendered,
                                      counts.failed, driver_detail::elapsed_ms(render_start)));
  // Success takes at least one drawn map and no failure, so a run that drew nothing is an error
  // even when nothing failed.
  if (counts.rendered >= 1 && counts.failed == 0) return {};
  return std::unexpected(fmt::format("mesh render incomplete: rendered={} failed={}", counts.rendered, counts.failed));
}

}  // namespace

// The order matters: settings first, then the checks that need no data, then the long import, then
// rendering. A bad option placed after the import would cost the user the whole import before it
// is reported.
std::expected<void, std::string> run_batch(BatchOptions o) {
  using driver_detail::err_line;
  using driver_detail::out_line;
  skarvel::products::set_wind_streamline_override(streamline_override(o.wind_overlay));

  skarvel::render::RenderTheme theme = o.theme ? *o.theme : skarvel::render::default_theme_settings();
  // The name and font paths are copied out now because the theme is moved into install_theme
  // below.
  const std::string theme_name = theme.name;
  const auto regular_font = theme.regular_font;
  const auto bold_font = theme.bold_font;
  TESSOR_TRY(skarvel::render::install_theme(std::move(theme)));
  out_line(fmt::format("THEME {}", record_text(theme_name)));
  // The result is discarded, so section fonts that cannot be read or installed do not end the
  // batch.
  if (regular_font || bold_font) {
    (void)skarvel::section::install_section_fonts(driver_detail::read_optional_file(regular_font),
                                                  driver_detail::read_optional_file(bold_font));
  }
  const auto& f = o.footer;
  // No footer text is installed unless the user set at least one of these fields. In that case an
  // absent grid text is filled with the domain's title label.
  if (f.product_title || f.valid_time || f.mesh_or_grid || f.leg || f.note) {
    skarvel::render::FooterText footer = f;
    if (!footer.mesh_or_grid) footer.mesh_or_grid = domain_title_label(describe_wrf_domain(o.inputs));
    skarvel::render::install_footer_text(std::move(footer));
  }

  // The parsers are chained: what the mesh parser does not claim goes to the section parser, and
  // what that leaves is the selection for the store.
  TESSOR_ASSIGN_OR_RETURN(auto mesh, parse_mesh_products(o.products));
  TESSOR_ASSIGN_OR_RETURN(auto sections, parse_section_products(mesh.others));
  const std::string store_text = sections.remaining;
  const bool have_sections = !sections.products.empty();
  if (!mesh.products.empty()) {
    // Mesh and store products would read the same input list as different kinds of file, so a
    // mixed request is refused rather than half served.
    if (!store_text.empty() || have_sections) {
      return std::unexpected(fmt::format(
          "mesh: products read an MPAS history frame plus --mesh-grid; {} read wrfout files. Ask for them in separate "
          "invocations.",
          have_sections ? "the store and xsec: products" : "the store products"));
    }
    if (!o.mesh_grid) {
      return std::unexpected(
          "mesh: products need the mesh: --mesh-grid FILE.nc. A history frame carries cell CENTRES and no cell "
          "boundaries, so there are no polygons to draw without it.");
    }
    return run_mesh_road(o, mesh.products);
  }
  if (have_sections && !o.section) {
    return std::unexpected("xsec: products need a line: --section lat,lon,lat,lon or --section FILE.json");
  }
  const auto started = std::chrono::steady_clock::now();
  // Sections read the input files directly, so a request for sections alone skips the import. With
  // a product listing asked for, control goes on, because the listing is made from the stored run.
  if (store_text.empty() && have_sections && !o.list_products) {
    TESSOR_ASSIGN_OR_RETURN(auto counts, run_section_batch(sections.products, o));
    out_line(fmt::format("FINISHED rendered={} skipped=0 failed={} elapsed_ms={}", counts.first, counts.second,
                         driver_detail::elapsed_ms(started)));
    if (counts.first >= 1 && counts.second == 0) return {};
    return std::unexpected(
        fmt::format("section render incomplete: rendered={} failed={}", counts.first, counts.second));
  }

  // Store road: the map size the render pool would refuse and the output
  // folder are checked first, then the import.
  if (!o.list_products) {
    TESSOR_TRY(brindle_weather::validate_output_size(render_size_request(o)));
    TESSOR_TRY(driver_detail::check_output_folder(o.out_dir));
  }
  WrfProcessOptions options = WrfProcessOptions::defaults();
  options.heavy_ecape = o.heavy;
  const DomainDescription domain = describe_wrf_domain(o.inputs);
  const auto file_label = domain_file_label(domain);
  const auto spacing_label = domain.has_spacing ? domain_spacing_label(domain.spacing_m) : std::nullopt;
  const auto title_label = domain_title_label(domain);
  std::optional<WrfProcessSummary> summary;
  // Held until the batch ends, so that a map never outlives the loading.
  // The caches the batch renders with: the warm-up makes its maps' frames
  // there while the run is imported.
  const brindle_weather::BatchSharedCaches caches = brindle_weather::make_batch_shared_caches();
  // Destroying a jthread waits for it to finish, so each return below, early errors included,
  // first waits for the loading.
  std::optional<std::jthread> warm_up;
  if (!o.list_products) {
    BatchFramesAhead ahead;
    // The import has not run yet, so the selection goes in as the user wrote it; "all" is not
    // expanded until the catalogue is known.
    ahead.request.product_selection = store_text;
    ahead.request.width = o.width;
    ahead.request.height = o.height;
    ahead.caches = caches;
    warm_up = start_basemap_warm_up(o.inputs, std::move(ahead));
  }
  {
    WrfProcessTask task = spawn_process_paths(o.inputs, o.store_root, options);
    while (true) {
      auto msg = task.rx.recv();
      // An empty receive means the channel closed before a Done message came, so there is no
      // summary to go on with.
      if (!msg) return std::unexpected("WRF processor exited without a result: receiving on a closed channel");
      if (auto* p = std::get_if<WrfProcessProgress>(&*msg)) {
        out_line("PROCESS " + record_text(p->text));
        continue;
      }
      // Messages are either progress or Done, and progress has been handled above, so this get
      // cannot meet another type.
      auto& done = std::get<WrfProcessDone>(*msg);
      // Done is the worker's last message: let it finish before going on.
      if (task.worker) task.worker->join();
      if (!done.result) return std::unexpected(done.result.error());
      summary = std::move(*done.result);
      break;
    }
  }
  out_line(fmt::format("IMPORTED model={} run={} files={} hours={} variables={} notes={}", record_text(summary->model),
                       record_text(summary->run), summary->files_seen, summary->hours_written,
                       summary->variables.size(), summary->notes.size()));
  for (const auto& note : summary->notes) err_line("IMPORT_NOTE\t" + record_text(note));

  // Frames and rendering.
  auto slots = stored_forecast_slots(o.store_root, summary->model, summary->run);
  if (!slots) return std::unexpected(std::move(slots.error()));
  if (o.list_products) {
    return brindle_weather::catalog_plot_recipes(o.store_root, summary->model, summary->run, *slots, o.heavy);
  }
  // The slots are ascending, so without --frames this is the earliest stored hour. The catalogue
  // is then read at that hour even though all hours are rendered.
  std::uint16_t slot = slots->front();
  if (o.frames) {
    // --frames is a position in the sorted list, counted from 0, not a forecast hour. With slots
    // 0, 6 and 12, --frames 1 picks hour 6 and --frames 3 is refused.
    if (*o.frames >= slots->size()) {
      return std::unexpected(
          fmt::format("--frames {} out of range; the store has {} frame(s)", *o.frames, slots->size()));
    }
    slot = (*slots)[*o.frames];
  }
  TESSOR_ASSIGN_OR_RETURN(
      auto catalog, brindle_weather::inspect_renderable_products(o.store_root, summary->model, summary->run, slot));
  std::string selection = store_text;
  // "all" becomes the full list of slugs before the ceilings are worked out, since batch_ceilings
  // counts commas. With 40 products the list counts as 40 tokens, where the bare word would count
  // as 1 and leave the limit at 32.
  if (driver_detail::equals_all(store_text))
    selection = fmt::format("{}", fmt::join(catalog_slugs(catalog.products), ","));
  {
    std::string hours = "[";
    for (std::size_t i = 0; i < catalog.stored_hours.size(); ++i) {
      if (i) hours += ", ";
      hours += std::to_string(catalog.stored_hours[i]);
    }
    hours += "]";
    out_line(fmt::format("CATALOG products={} stored_hours={}", catalog.products.size(), hours));
  }

  brindle_weather::BatchRenderRequest request;
  request.store_root = o.store_root;
  request.model = summary->model;
  request.run = summary->run;
  request.product_selection = selection;
  request.out_dir = o.out_dir;
  request.domain_file_label = file_label;
  request.spacing_label = spacing_label;
  request.source_label = o.source_label;
  request.overlays = o.overlays;
  request.domain_title = title_label;
  request.annotations = o.annotations;
  // With --frames a single hour is rendered, so the product-hour ceiling is worked out for one
  // hour instead of the whole run.
  const std::uint64_t hours = o.frames ? 1 : slots->size();
  const BatchCeilings ceilings = batch_ceilings(hours, selection);
  request.max_hours = ceilings.max_hours;
  request.max_per_hour_products = ceilings.max_per_hour_products;
  request.max_product_hours = ceilings.max_product_hours;
  const brindle_weather::BatchRenderRequest size = render_size_request(o);
  request.max_pixels = size.max_pixels;
  request.max_width = size.max_width;
  request.max_height = size.max_height;
  request.all_hours = !o.frames.has_value();
  // The 0 is a filler for the case where all_hours is set; it does not select hour 0.
  request.hour = o.frames ? slot : 0;
  request.width = size.width;
  request.height = size.height;
  request.provenance_source = brindle_weather::kFirstConfiguredSource;

  // The sink below holds a reference to this list, so it is declared ahead of the sink and lives
  // past the pool call.
  std::vector<brindle_weather::RenderedProduct> rendered;
  // From here a SIGINT, SIGTERM or SIGHUP cancels the batch: the maps being
  // drawn are finished, published and reported, the rest are passed over,
  // render-georef.json describes what was rendered, and the program then
  // ends with 128 + the signal (when this scope ends).
  const base::SignalDeferral end_by_own_path;
  const std::atomic<bool>& cancel = base::signal_end_requested();
  const brindle_weather::BatchEventSink sink = [&](brindle_weather::BatchRenderEvent e) {
    print_batch_render_event(std::move(e), rendered);
  };
  // Every map takes and gives back canvases, layers and field planes of a
  // few sizes on each render thread: kept on the heap, the next map reuses
  // their pages instead of faulting fresh ones in, and heaps that grow in
  // large steps change the address space (which stalls every other thread's
  // page faults) a few times instead of once every few maps. Set only now,
  // so that what the import freed has gone back to the system.
  base::keep_large_blocks_on_the_heap(std::size_t{64} << 20);
  driver_detail::warn_when_basemap_missing();
  TESSOR_ASSIGN_OR_RETURN(auto batch,
                          brindle_weather::run_batch_render_pool(std::move(request), cancel, sink, &caches));
  // This comes before the counts are judged, so a batch with failed maps still gets a georeference
  // file for those that were drawn.
  TESSOR_TRY(brindle_weather::write_render_georeference(o.out_dir, rendered));

  std::uint64_t section_rendered = 0;
  std::uint64_t section_failed = 0;
  // Sections are not begun once a signal has asked for the end; their counts then stay 0 and the
  // maps alone decide the result.
  if (have_sections && !cancel.load()) {
    TESSOR_ASSIGN_OR_RETURN(auto counts, run_section_batch(sections.products, o));
    section_rendered = counts.first;
    section_failed = counts.second;
    // The time runs from started, so it covers the import and the maps as well as the sections.
    out_line(fmt::format("SECTIONS rendered={} failed={} elapsed_ms={}", section_rendered, section_failed,
                         driver_detail::elapsed_ms(started)));
  }
  const std::uint64_t total_rendered = batch.rendered + section_rendered;
  const std::uint64_t total_failed = batch.failed + section_failed;
  // Skipped products do not spoil the result: 10 rendered, 2 skipped and 0 failed is a success,
  // while 0 rendered and 5 skipped is an error.
  if (total_rendered >= 1 && total_failed == 0) return {};
  return std::unexpected(fmt::format("batch render incomplete: rendered={} skipped={} failed={}", total_rendered,
                                     batch.skipped, total_failed));
}

}  // namespace sk_reruraro
