// The product listing of a stored run: direct recipes, derived and heavy
// recipes, the refused recipes, generic stored variables and the windowed
// products, each with its verdict for the first stored frame.
#include "brindle_weather/plot_recipe_catalog.hpp"

#include <cstdio>
#include <map>
#include <set>

#include <fmt/format.h>

#include "brindle_weather/renderable_catalog.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "brindle_weather/windowed_store.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/models/plot_recipe.hpp"
#include "skarvel/models/recipe_catalog.hpp"
#include "skarvel/products/derived_recipes.hpp"
#include "skarvel/products/windowed.hpp"
#include "base/text/debug_quote.hpp"
#include "base/result.hpp"

namespace brindle_weather {

namespace {

// Appended to the detail of an ensemble-family recipe in the direct loop, whatever status that
// recipe got.
constexpr std::string_view kFamilyNote =
    "ensemble/probabilistic family: never included by 'all', name the slug explicitly";
// Closing advice for the heavy grids that a new import can supply. The native CAPE ratio text
// leaves it out, because a wrfout import cannot supply that grid.
constexpr std::string_view kReimport =
    "Re-import with --heavy from a wrfout that carries the 3-D fields, or ingest the same valid time through the GRIB "
    "heavy lane.";

// The size test comes first because s.size() - tail.size() is unsigned and would wrap when the
// tail is longer than the slug.
bool slug_ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Explains why one heavy slug is absent from the store. The caller uses it for heavy rows that the
// render catalogue did not list. The tests run from the general cause (no heavy stage at all) to
// the particular one, and the last return catches a heavy slug that no group names, so each call
// yields a text.
std::string heavy_detail(std::string_view slug, bool heavy) {
  if (!heavy) {
    return fmt::format(
        "no '{}' grid: this import ran without --heavy, so the ECAPE stage that computes it never ran. Re-run the "
        "import with --heavy.",
        slug);
  }
  // The first two letters pick the parcel wording: "sbecape" gives "surface-based", while
  // "ecape_scp" starts with "ec" and falls to "the ECAPE". The min states the bound for a slug
  // shorter than two characters.
  const std::string_view head = slug.substr(0, std::min<std::size_t>(2, slug.size()));
  const std::string_view layer = head == "sb"   ? "surface-based"
                                 : head == "ml" ? "0-90 mb mixed layer"
                                 : head == "mu" ? "0-255 mb most-unstable layer"
                                                : "the ECAPE";
  if (slug_ends_with(slug, "_ecape_native_cape_ratio")) {
    return fmt::format(
        "no '{}' grid: it divides {} ECAPE by the source model's own decoded CAPE plane, which a wrfout does not "
        "carry (morvent's CAPE is diagnostic, not native), so it stays excluded on this lane. Ingest a GRIB surface "
        "file that carries that CAPE message to get this pair.",
        slug, layer);
  }
  if (slug_ends_with(slug, "_ecape_derived_cape_ratio")) {
    return fmt::format(
        "no '{}' grid: it needs the {} ECAPE grid and the {} derived CAPE grid of one heavy solve, and this store has "
        "neither. {}",
        slug, layer, layer, kReimport);
  }
  // Built once on the first call. The views point at string literals, so they stay valid for the
  // whole run of the program.
  static const std::set<std::string_view> parcels = {"sbecin", "mlecin", "sbecape", "mlecape", "muecape", "sbncape"};
  if (parcels.contains(slug)) {
    return fmt::format(
        "no '{}' grid: it is a {} entraining-parcel grid, which the heavy stage solves from this hour's isobaric "
        "volumes plus the 2 m and 10 m surface planes. {}",
        slug, layer, kReimport);
  }
  static const std::set<std::string_view> composites = {"ecape_scp", "ecape_stp", "ecape_ehi_0_1km", "ecape_ehi_0_3km"};
  if (composites.contains(slug)) {
    return fmt::format(
        "no '{}' grid: it composes an ECAPE grid with 0-1 km / 0-3 km SRH and 0-6 km bulk shear taken from the same "
        "isobaric volumes, and this store carries no such grid. {}",
        slug, kReimport);
  }
  return fmt::format("no '{}' grid in this store, and the heavy stage reported none under that slug. {}", slug,
                     kReimport);
}

}  // namespace

// Builds the listing in a fixed order of sections. Direct, derived, heavy and generic verdicts
// come from slots.front() alone, while the windowed compute gets the full slot list. An empty slot
// list, a failed catalogue or a failed open ends the call with an error; a failed windowed compute
// only turns into excluded lines.
std::expected<std::vector<CatalogLine>, std::string> plot_recipe_catalog_lines(const std::filesystem::path& store_root,
                                                                               std::string_view model,
                                                                               std::string_view run,
                                                                               const std::vector<std::uint16_t>& slots,
                                                                               bool heavy) {
  // Must come before the slots.front() calls below, which are undefined on an empty vector.
  if (slots.empty()) return std::unexpected(std::string("no stored frame to list"));
  // 1-2. The render catalogue and the field index of the first frame.
  TESSOR_ASSIGN_OR_RETURN(auto catalog,
                          inspect_renderable_products(store_root, model, run, slots.front(), [](std::string_view) {}));
  // Slugs the render catalogue offers for this frame. Membership here decides "renderable" for
  // direct, derived and heavy recipes, so the listing cannot disagree with the catalogue about
  // them.
  std::set<std::string> listed;
  for (const auto& p : catalog.products) listed.insert(p.slug);
  // The catalogue tells which recipes are complete but not what the others lack, so the frame is
  // opened again here to resolve each requirement and name the missing ones.
  auto source = StoreFieldSource::open(store_root, model, run, slots.front());
  if (!source) return std::unexpected(source.error().message());

  std::vector<CatalogLine> lines;
  // 3. Direct recipes.
  for (const auto& recipe : skarvel::models::plot_recipe_slugs()) {
    const bool family = skarvel::models::is_ensemble_family_slug(recipe.slug);
    auto reqs = skarvel::models::plot_recipe_store_requirements(recipe.slug);
    // A recipe without readable requirements cannot be checked against the store. The continue
    // skips the family block at the end of the loop, so the family reason is chosen here and the
    // family note is not added.
    if (!reqs) {
      lines.push_back(
          {recipe.slug, "direct", "excluded",
           fmt::format("catalog spec has no plot recipe: {}", skarvel::models::fmt_model_error(reqs.error())),
           family ? "opt-in-ensemble-family" : "no-plot-recipe"});
      continue;
    }
    std::vector<std::string> missing;
    for (const auto& r : *reqs) {
      // Two kinds of gap are told apart: a field with no selector can never be looked up, so its
      // field key is shown, while a selector that finds no plane is shown by its own key.
      if (!r.selector) {
        missing.push_back(fmt::format("{} (no canonical store selector exists for this field)", r.field_key));
      } else if (!source->resolve(*r.selector)) {
        missing.push_back(r.selector->key());
      }
    }
    CatalogLine line{recipe.slug, "direct", "", "", ""};
    // The catalogue's verdict comes before the missing list. A recipe that is neither listed nor
    // short of a field ends in the last branch, so the line always gets a status.
    if (listed.contains(recipe.slug)) {
      line.status = "renderable";
      line.reason = "renderable";
      // The empty test guards front(). The first requirement is the one reported as the fill;
      // without a selector there, the title stands alone.
      line.detail = !reqs->empty() && reqs->front().selector
                        ? fmt::format("{} [fill: {}]", recipe.title, reqs->front().selector->key())
                        : recipe.title;
    } else if (!missing.empty()) {
      line.status = "missing-fields";
      line.reason = "missing-fields";
      line.detail = "not stored: ";
      // With two missing keys a and b this gives "not stored: a, b"; the separator is left out for
      // index 0.
      for (std::size_t i = 0; i < missing.size(); ++i) line.detail += (i ? ", " : "") + missing[i];
    } else {
      line.status = "excluded";
      line.reason = "not-offered-by-catalog";
      line.detail = "not offered by the shared render catalog for this store";
    }
    // Runs after the verdict and replaces only the reason, so a family recipe whose fields are all
    // stored still shows the status "renderable" beside the opt-in reason.
    if (family) {
      line.detail = fmt::format("{}; {}", line.detail, kFamilyNote);
      line.reason = "opt-in-ensemble-family";
    }
    lines.push_back(std::move(line));
  }
  // 4-5. Derived and heavy recipes.
  for (const auto& row : skarvel::products::DERIVED_RECIPE_CATALOG) {
    const std::string slug(row.slug);
    const std::string kind = row.heavy ? "heavy" : "derived";
    if (listed.contains(slug)) {
      lines.push_back({slug, kind, "renderable", std::string(row.title), "renderable"});
    } else if (!row.heavy) {
      // The heavy flag plays no part here: a non-heavy recipe without a stored plane gets this
      // same text for either kind of import.
      lines.push_back({slug, kind, "excluded",
                       "not realized by the wrfout import lane (no matching morvent diagnostic is stored under this "
                       "recipe slug)",
                       "not-realized-by-import"});
    } else {
      // The flag separates two causes: false means the heavy stage was not run, true means it ran
      // without yielding this grid. heavy_detail makes the same split in its text.
      lines.push_back({slug, kind, "excluded", heavy_detail(slug, heavy),
                       heavy ? "heavy-grid-not-produced" : "heavy-not-imported"});
    }
  }
  // 6. The refused recipes.
  const std::string scp_text =
      "requires effective SRH and effective bulk wind difference; skarvel-products does not yet derive those "
      "effective-layer kinematics from HRRR profiles";
  // These three lines are added for every listing, independent of what the store holds.
  lines.push_back({"stp_effective", "derived", "excluded",
                   "requires mixed-layer CAPE/CIN/LCL plus effective SRH and effective bulk wind difference; "
                   "skarvel-products does not yet derive effective SRH or EBWD from HRRR profiles",
                   "recipe-blocked"});
  lines.push_back({"scp", "derived", "excluded", scp_text, "recipe-blocked"});
  lines.push_back({"scp_effective", "derived", "excluded", scp_text, "recipe-blocked"});
  // 7. Generic stored variables.
  bool any_windowed = false;
  // inspect_renderable_products adds Windowed entries only when the run allows them, so finding
  // one stands in for asking the manifest again. The flag is set before the kind filter, which
  // would otherwise skip those entries.
  for (const auto& p : catalog.products) {
    if (p.kind == RenderableKind::Windowed) any_windowed = true;
    if (p.kind != RenderableKind::Generic) continue;
    lines.push_back({p.slug, "generic", "renderable",
                     fmt::format("stored 2-D variable '{}' [{}]", p.store_fields.empty() ? "" : p.store_fields.front(),
                                 p.units.value_or("unknown units")),
                     "renderable"});
  }
  // 8. Windowed products.
  std::vector<std::string> windowed;
  // The index stays below WINDOWED_PRODUCT_COUNT, which the dereference of windowed_product_at
  // relies on.
  for (std::size_t i = 0; i < skarvel::products::WINDOWED_PRODUCT_COUNT; ++i)
    windowed.push_back(skarvel::products::windowed_product_slug(*skarvel::products::windowed_product_at(i)));
  if (!any_windowed) {
    // The cause is chosen from the number of slots passed in: one slot gives
    // "windowed-needs-whole-hour-frames", three slots give "windowed-ordinal-axis".
    const bool one = slots.size() == 1;
    for (const auto& slug : windowed) {
      lines.push_back({slug, "windowed", "excluded",
                       one ? "windowed accumulations need more than one stored whole-hour frame"
                           : "exact-time ordinal axis; fixed-hour windows are undefined on it",
                       one ? "windowed-needs-whole-hour-frames" : "windowed-ordinal-axis"});
    }
  } else if (auto r = compute_windowed_store_product(store_root, model, run, slots, windowed); !r) {
    // The error is repeated on each windowed slug instead of being returned, so the sections
    // already collected are still listed.
    for (const auto& slug : windowed) {
      lines.push_back({slug, "windowed", "excluded",
                       fmt::format("windowed compute unavailable: {}", r.error().message()),
                       "windowed-compute-unavailable"});
    }
  } else {
    for (const auto& p : r->products) lines.push_back({p.slug, "windowed", "renderable", p.source, "renderable"});
    std::map<std::string, std::string> blocked;
    // A slug blocked twice keeps the last reason, since the assignment overwrites.
    for (const auto& b : r->blocked) blocked[b.slug] = b.reason;
    // Walking the requested slugs rather than the map keeps blocked lines in product order instead
    // of alphabetical order.
    for (const auto& slug : windowed) {
      if (auto it = blocked.find(slug); it != blocked.end())
        lines.push_back({slug, "windowed", "blocked", it->second, "windowed-blocked"});
    }
  }
  return lines;
}

// Writes one tab-separated PRODUCT record per line, then a CATALOG summary. The counts sit in an
// ordered map, so statuses come out alphabetically: two renderable lines and one excluded give
// "CATALOG total=3 excluded=1 renderable=2". An empty input still yields "CATALOG total=0".
std::string format_catalog_listing(const std::vector<CatalogLine>& lines) {
  std::string out;
  std::map<std::string, std::uint64_t> counts;
  for (const auto& l : lines) {
    // Stored names and the texts that carry them, with no control character
    // left to end the record or split its fields.
    out += fmt::format("PRODUCT\t{}\t{}\t{}\t{}\t{}\n", base::debug_escape(l.slug), base::debug_escape(l.kind),
                       base::debug_escape(l.status), base::debug_escape(l.detail), base::debug_escape(l.reason));
    ++counts[l.status];
  }
  out += fmt::format("CATALOG total={}", lines.size());
  for (const auto& [status, n] : counts) out += fmt::format(" {}={}", status, n);
  out += "\n";
  return out;
}

std::expected<void, std::string> catalog_plot_recipes(const std::filesystem::path& store_root, std::string_view model,
                                                      std::string_view run, const std::vector<std::uint16_t>& slots,
                                                      bool heavy) {
  TESSOR_ASSIGN_OR_RETURN(auto lines, plot_recipe_catalog_lines(store_root, model, run, slots, heavy));
  // The text is complete before anything is written, so a failed catalogue leaves stdout without a
  // partial listing.
  const std::string text = format_catalog_listing(lines);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace brindle_weather
