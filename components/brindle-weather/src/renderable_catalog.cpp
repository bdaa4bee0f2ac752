/*
 * Works out which products one stored frame can render. It opens the frame, collects direct
 * recipes whose fields all resolve, then derived and heavy planes, then remaining surface planes
 * as "var:" entries, and last the windowed products if the run allows them. The order matters: the
 * generic step must know which planes the named products already draw, and the first entry for a
 * slug wins. Planes left out of the generic step are reported through the diagnostics callback and
 * do not fail the call.
 */
#include "brindle_weather/renderable_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/product_tables.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/products/recipe_lookup.hpp"

namespace brindle_weather {

namespace {

// Covers code points 0 to 31, 127, and 128 to 159.
bool is_control(char32_t c) noexcept { return c <= 31 || (c >= 127 && c <= 159); }

// The escaped form of a name: \t \r \n \0 \\ \" and \u{hex} for other
// control characters; with `quote_single`, ' as \' too.
std::string escape_name(std::string_view name, bool quote_single) {
  std::string out;
  for (char32_t c : base::utf8::decode(name)) {
    switch (c) {
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\'':
        // The diagnostics escape the single quote; the error text, which wraps the name in double
        // quotes, leaves it as it is.
        out += quote_single ? "\\'" : "'";
        break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          base::utf8::append(out, c);
        }
    }
  }
  return out;
}

}  // namespace

std::string_view renderable_kind_name(RenderableKind k) noexcept {
  switch (k) {
    case RenderableKind::Direct:
      return "direct";
    case RenderableKind::Derived:
      return "derived";
    case RenderableKind::Heavy:
      return "heavy";
    case RenderableKind::Generic:
      return "generic";
    case RenderableKind::Windowed:
      return "windowed";
  }
  // Reached only by a value outside the named enumerators.
  return "direct";
}

void stderr_diagnostic(std::string_view line) {
  // The newline is joined to the text first, so the line goes out in a single fwrite.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Accepts only names that can be asked for again as "var:<name>". The request parser and the
// catalogue both call it, so a generic entry that is listed can also be selected.
std::expected<void, std::string> check_generic_store_name(std::string_view name) {
  if (name.empty()) return std::unexpected(std::string("generic store product must name a variable after 'var:'"));
  // The limit counts bytes, not characters: 200 characters of three bytes each make 600 and are
  // refused, while exactly 512 bytes pass.
  if (name.size() > 512) return std::unexpected(std::string("generic store variable name exceeds 512 bytes"));
  const std::u32string cps = base::utf8::decode(name);
  const bool padded = base::utf8::trim(name).size() != name.size();
  // select_batch_products splits at commas and trims each token, so a name with a comma or outer
  // blanks would not survive the request.
  const bool unsafe =
      padded || name.find(',') != std::string_view::npos || std::any_of(cps.begin(), cps.end(), is_control);
  if (unsafe) {
    return std::unexpected(
        fmt::format("generic store variable name is not request-safe: \"{}\"", escape_name(name, false)));
  }
  return {};
}

std::expected<RenderableCatalog, std::string> inspect_renderable_products(const std::filesystem::path& store_root,
                                                                          std::string_view model, std::string_view run,
                                                                          std::uint16_t slot,
                                                                          const DiagnosticSink& diagnostics) {
  TESSOR_TRY(check_relative_store_path("model", model));
  TESSOR_TRY(check_relative_store_path("run", run));
  auto source = StoreFieldSource::open(store_root, model, run, slot);
  if (!source) return std::unexpected(source.error().message());

  std::vector<RenderableProduct> entries;
  // Direct recipes whose every requirement resolves to a stored plane.
  for (const std::string& slug : skarvel::products::direct_plot_recipes()) {
    auto reqs = skarvel::models::plot_recipe_store_requirements(slug);
    // Skipped without a diagnostic; the recipe is simply not offered.
    if (!reqs) continue;
    std::vector<std::string> fields;
    bool complete = true;
    for (const auto& req : *reqs) {
      if (!req.selector) {
        complete = false;
        break;
      }
      auto plane = source->resolve(*req.selector);
      if (!plane) {
        complete = false;
        break;
      }
      // Two requirements may resolve to the same plane. Keeping it once makes a field count of one
      // mean that the product uses exactly one stored grid, which rendered_alone depends on.
      if (std::find(fields.begin(), fields.end(), *plane) == fields.end()) fields.push_back(std::move(*plane));
    }
    if (complete) entries.push_back({slug, RenderableKind::Direct, std::move(fields), std::nullopt});
  }

  // Derived planes named by a known recipe.
  std::unordered_set<std::string> derived_set;
  for (auto& s : store_derived_recipe_slugs()) derived_set.insert(std::move(s));
  for (auto& s : heavy_derived_recipe_slugs()) derived_set.insert(std::move(s));
  for (const std::string& name : source->derived_planes) {
    // A derived plane whose name no recipe table holds gets no named entry, but can still appear
    // as a generic one below.
    if (!derived_set.contains(name)) continue;
    const RenderableKind kind = is_heavy_derived_name(name) ? RenderableKind::Heavy : RenderableKind::Derived;
    std::optional<std::string> units;
    // The lookup gives null when no surface variable has this name, and the units then stay empty.
    if (const auto* v = source->surface_variable(name)) units = v->units;
    entries.push_back({name, kind, {name}, std::move(units)});
  }

  // Planes already drawn alone by a named product.
  std::unordered_set<std::string> rendered_alone;
  // A product built from planes a and b does not add either, so both remain available as generic
  // entries. This has to run before generic entries join the list.
  for (const auto& e : entries)
    if (e.store_fields.size() == 1) rendered_alone.insert(e.store_fields.front());

  for (const sk_store::SksVariableMeta& v : source->surface_planes) {
    if (auto ok = check_generic_store_name(v.name); !ok) {
      diagnostics(
          fmt::format("GENERIC_EXCLUDED\t{}\tname is not request-safe: {}", escape_name(v.name, true), ok.error()));
      continue;
    }
    // The raw name can be printed here because the check above has already refused control
    // characters.
    if (rendered_alone.contains(v.name)) {
      diagnostics(fmt::format(
          "GENERIC_EXCLUDED\t{}\talready rendered by a named product using exactly this stored grid", v.name));
      continue;
    }
    entries.push_back({"var:" + v.name, RenderableKind::Generic, {v.name}, v.units});
  }

  RenderableCatalog out;
  // The manifest is read again here, and once more for the windowed test, so either read can still
  // fail after the frame itself opened.
  auto hours = stored_run_slots(store_root, model, run);
  if (!hours) return std::unexpected(hours.error().message());
  out.stored_hours = std::move(*hours);

  auto windowed = run_allows_windowed_products(store_root, model, run);
  if (!windowed) return std::unexpected(windowed.error().message());
  if (*windowed) {
    for (const std::string& slug : windowed_product_slugs())
      entries.push_back({slug, RenderableKind::Windowed, {}, std::nullopt});
  }

  // Earlier steps take precedence: a windowed slug that repeats a direct one is dropped. The set
  // stores its own copy of the slug before the entry is moved away.
  std::set<std::string> seen;
  for (auto& e : entries)
    if (seen.insert(e.slug).second) out.products.push_back(std::move(e));
  // Kinds sort by their enumerator order, then slugs alphabetically, so reordering RenderableKind
  // would change the catalogue's order.
  std::stable_sort(out.products.begin(), out.products.end(),
                   [](const RenderableProduct& a, const RenderableProduct& b) {
                     if (a.kind != b.kind) return a.kind < b.kind;
                     return a.slug < b.slug;
                   });
  return out;
}

}  // namespace brindle_weather
