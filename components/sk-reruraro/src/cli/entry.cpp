/*
 * Runs one invocation of the renderer from its words to an exit status. The words alone settle
 * which of three forms applies, and the two request forms leave option parsing to their own code.
 * A batch goes through parse_batch_options, which yields a variant: help, schema line and static
 * listing are answered at once, while a real run passes pre_run_checks before run_batch gets the
 * options. Refused command lines end with status 2 and failed runs with status 1. The whole
 * dispatch runs inside a guard that turns exhausted memory into an ordinary failure line.
 */
#include "sk_reruraro/cli/entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/env.hpp"
#include "base/exit.hpp"
#include "base/memory/out_of_memory.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "brindle_weather/product_selection.hpp"
#include "sk_reruraro/cli/batch_driver.hpp"
#include "sk_reruraro/mesh/products.hpp"
#include "sk_reruraro/requests/native_render.hpp"
#include "sk_reruraro/cli/options.hpp"
#include "sk_reruraro/requests/process_request.hpp"
#include "sk_reruraro/sections/section.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "sk_reruraro/process/run.hpp"
#include "skarvel/models/fetch_plan.hpp"

namespace sk_reruraro {

namespace entry_detail {

// Shared by --help, usage failures and batch_usage_text. It ends without a newline, so whoever
// prints it adds one.
constexpr std::string_view kUsage =
    "usage: sk_reruraro --store-root DIR --out-dir DIR [--products all|SLUGS] [--frames all|N] [--width N] "
    "[--height N] [--heavy] [--streamlines|--barbs] [--source-label TEXT] [--theme NAME|FILE.json] [--section "
    "lat,lon,lat,lon|FILE.json] [--section-across KM] [--isotherms L,L,...[@H]] [--section-top-km N] "
    "[--section-size WxH] [--section-reference-km N] [--mesh-grid FILE.nc] [--mesh-reference DIR|FILE] "
    "[--mesh-labels A,B] [--mesh-bounds W,E,S,N] [--footer-title TEXT] [--footer-valid TEXT] [--footer-mesh TEXT] "
    "[--footer-leg TEXT] [--footer-note TEXT] [--list-products] wrfout...\n"
    "       sk_reruraro --help | --abi";

// The short option list printed after the usage by --help.
constexpr std::string_view kHelpDetails =
    "\n"
    "Imports WRF output (wrfout files) into the forecast store under --store-root and renders\n"
    "its map products as PNG files into --out-dir, one record line per product on standard output.\n"
    "\n"
    "  --store-root DIR        forecast store the inputs are imported into\n"
    "  --out-dir DIR           folder of the rendered PNGs and render-georef.json\n"
    "  --products LIST         all (default), direct, derived, heavy, windowed, product slugs,\n"
    "                          var:NAME, xsec:FIELD[/FIELD], mesh:VAR, meshdiff:VAR; comma separated\n"
    "  --frames all|N          every time (default) or the time of index N\n"
    "  --width N, --height N   map size in pixels (default 1200 x 900)\n"
    "  --heavy                 also compute the heavy (ECAPE-class) grids\n"
    "  --streamlines|--barbs   wind overlay of the wind products\n"
    "  --source-label TEXT     source shown in the footer (default Tessor)\n"
    "  --theme NAME|FILE.json  map theme (default: SKARVEL_THEME, then the built-in theme)\n"
    "  --section ...           cross-section line for xsec: products; --section-across KM adds\n"
    "                          the line across it; --isotherms, --section-top-km (default 14),\n"
    "                          --section-size WxH, --section-reference-km shape the section\n"
    "  --mesh-grid FILE.nc     MPAS grid of mesh: products; --mesh-reference, --mesh-labels A,B,\n"
    "                          --mesh-bounds W,E,S,N for meshdiff: and the map extent\n"
    "  --footer-title|--footer-valid|--footer-mesh|--footer-leg|--footer-note TEXT  footer texts\n"
    "  --overlays FILE.json    map overlays; --annotate FILE.json panel annotations\n"
    "  --list-products         list the products (of the inputs when given) instead of rendering\n"
    "  --abi                   print the record schema line\n"
    "\n"
    "Other forms:\n"
    "  sk_reruraro --process-request REQUEST.json --process-result RESULT.json\n"
    "  sk_reruraro --render-store-request REQUEST.json --render-store-result RESULT.json\n"
    "\n"
    "Manual: docs/sk_reruraro.md (requests: docs/process-request.md, docs/native-render-request.md;\n"
    "section files: docs/section-file.md)\n";

// Writes by length, so the view needs no terminating zero. The flush pushes the text out at once,
// which lets a caller test the stream's error flag straight afterwards.
void write_stream(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}
// Ends the run with status, the text and a newline going to standard error.
int fail_line(int status, std::string_view text) {
  std::string s(text);
  s += '\n';
  return base::exit_with(status, s);
}

// Failure with the usage text first.
int usage_failure(std::string_view message) {
  std::string s(kUsage);
  s += '\n';
  s += message;
  s += '\n';
  // Status 2 sets a refused command line apart from status 1, which the fail_line calls here use
  // for unreadable inputs and failed work.
  return base::exit_with(2, s);
}

// Compares whole words, so a spelling such as --option=value does not match.
bool any_arg(const std::vector<std::string>& args, std::string_view a, std::string_view b) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& s) { return s == a || s == b; });
}

}  // namespace entry_detail

// The view points at a compile-time constant and therefore stays valid for the life of the
// program.
std::string_view batch_usage_text() { return entry_detail::kUsage; }

// Joins the schema names, record tags and column names with tabs into one line and leaves the
// newline to the caller. A reader that splits at tabs depends on the position of each field, so
// inserting or reordering entries changes the contract. NEEDS, PLANNED and selectable_slugs are
// also written by static_product_listing and have to stay spelled alike in both places.
std::string abi_line() {
  static constexpr std::string_view fields[] = {
      "nimbra-sk-reruraro-catalog-v1",
      "PRODUCT",
      "slug",
      "kind",
      "status",
      "detail",
      "code",
      "CATALOG",
      "nimbra-sk-reruraro-requirements-v1",
      "NEEDS",
      "slug",
      "selector",
      "PLANNED",
      "store_field",
      "nimbra-sk-reruraro-events-v1",
      "RENDERED",
      "SKIPPED",
      "FAILED",
      "nimbra-sk-reruraro-vocabulary-v1",
      "generic",
      "var:",
      "xsec:",
      "mesh:",
      "meshdiff:",
      "selectable_slugs",
  };
  std::string out;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i) out += '\t';
    out += fields[i];
  }
  return out;
}

// Builds the listing without opening an input or a store. It mixes prose lines, indented slugs and
// tab-separated records, so a program reading it has to pick its records by their leading tag.
std::string static_product_listing() {
  std::string out;
  out += "group keywords: all, direct, derived, heavy, windowed\n";
  out += "generic products: var:<stored 2-D variable name>\n";
  out +=
      "mesh products: mesh:<history variable>[:colmax|:colmin|:level=K][~log] and meshdiff:<...> (need --mesh-grid "
      "FILE.nc; meshdiff also --mesh-reference)\n";
  const std::vector<std::string> slugs = brindle_weather::selectable_product_slugs();
  for (const auto& s : slugs) out += "  " + s + "\n";
  for (const auto& s : slugs) {
    // A slug with no known requirements, or an empty set of them, gets no NEEDS record. It still
    // appears in the indented list above, so a missing record does not mean a missing product.
    auto reqs = skarvel::models::plot_recipe_store_requirements(s);
    if (!reqs || reqs->empty()) continue;
    out += "NEEDS\t" + s;
    for (const auto& r : *reqs) {
      out += '\t';
      // One column per requirement, in the order given. A requirement without a selector is
      // written as its field key plus a marker, so a field x appears as x!no-canonical-selector
      // and the column is kept rather than dropped.
      if (r.selector) {
        out += r.selector->key();
      } else {
        out += std::string(r.field_key) + "!no-canonical-selector";
      }
    }
    out += '\n';
  }
  // BatchListProducts carries no options, so the plan is the one for default processing. Adding
  // --heavy next to --list-products does not change these lines.
  for (const auto& name : planned_store_fields(WrfProcessOptions::defaults())) out += "PLANNED\t" + name + "\n";
  out += fmt::format("selectable_slugs={}\n", slugs.size());
  out += "pass --store-root DIR --out-dir DIR wrfout... with --list-products for per-frame availability\n";
  return out;
}

namespace {

// The checks a batch run must pass before any work starts; an exit status
// when the run is refused.
std::optional<int> pre_run_checks(const BatchOptions& o) {
  // The product list is peeled in stages: mesh products first, section products from what is left,
  // and catalog products from what remains after that. Each stage must get the leftovers of the
  // one before, or it would be handed words that belong to another family.
  auto mesh = parse_mesh_products(o.products);
  if (!mesh) return entry_detail::usage_failure(mesh.error());
  auto sections = parse_section_products(mesh->others);
  if (!sections) return entry_detail::usage_failure(sections.error());
  // The catalog selection is checked when words remain or when neither earlier stage found a
  // product. A list holding only mesh or section products skips it, since blank leftovers are then
  // expected. The selection itself is dropped here; only its error matters.
  if (!base::utf8::trim(sections->remaining).empty() || (mesh->products.empty() && sections->products.empty())) {
    auto selection = brindle_weather::select_batch_products(sections->remaining);
    if (!selection) return entry_detail::usage_failure(selection.error());
  }
  // One mesh product is enough to put all inputs under the mesh rules. They must be regular files,
  // the first that is not ends the run, and the WRF format test below is never reached.
  if (!mesh->products.empty()) {
    if (!o.mesh_grid) {
      return entry_detail::usage_failure(
          "mesh: products need --mesh-grid FILE.nc: a history frame carries cell CENTRES and no cell boundaries, so "
          "there are no polygons to draw without it.");
    }
    for (const auto& input : o.inputs) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(input, ec)) {
        return entry_detail::fail_line(1, fmt::format("{}: unreadable history frame (no such file)", input.string()));
      }
    }
    return std::nullopt;
  }
  // Outside the mesh case, bad inputs are collected instead of ending the run at the first,
  // because a batch may go on with the inputs that are left.
  std::vector<std::string> refusals;
  for (const auto& input : o.inputs) {
    std::error_code ec;
    const auto status = std::filesystem::status(input, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
      refusals.push_back(fmt::format("{}: unreadable wrfout (no such file)", input.string()));
    } else if (status.type() != std::filesystem::file_type::regular) {
      refusals.push_back(fmt::format("{}: unreadable wrfout (not a regular file)", input.string()));
    } else if (!is_supported_wrf_file(input)) {
      refusals.push_back(fmt::format(
          "{}: unreadable wrfout (not a raw WRF or post-processed NetCDF file this build recognises)", input.string()));
    }
  }
  // Only a batch with no usable input is refused here. With three inputs and two refusals the
  // counts differ and the run continues; with three refusals all reasons are printed, one per
  // line. The empty test keeps zero inputs from counting as all refused, as 0 equals 0.
  if (!o.inputs.empty() && refusals.size() == o.inputs.size()) {
    std::string joined;
    for (std::size_t i = 0; i < refusals.size(); ++i) {
      if (i) joined += '\n';
      joined += refusals[i];
    }
    return entry_detail::fail_line(1, joined);
  }
  return std::nullopt;
}

// Takes exactly four words in fixed order: option, request path, option, result path. Reading,
// parsing and rendering follow in turn, and the first to fail supplies the error line and status
// 1.
int native_render_form(const std::vector<std::string>& args) {
  if (args.size() != 4 || args[0] != "--render-store-request" || args[2] != "--render-store-result") {
    return entry_detail::fail_line(1, "Use --render-store-request REQUEST.json --render-store-result RESULT.json");
  }
  // The request is read whole, never past its bound.
  auto bytes = native::read_bounded_document(std::filesystem::path(args[1]), native::REQUEST_MAX_BYTES);
  // A document over the size bound gets a fixed message; other read errors keep their own text.
  if (!bytes) {
    return entry_detail::fail_line(1, bytes.error().kind == native::BoundedReadErrorKind::OverBound
                                          ? std::string("Native plot request exceeds its metadata bound")
                                          : bytes.error().text);
  }
  auto request = native::parse_native_render_request(*bytes);
  if (!request) {
    return entry_detail::fail_line(1, request.error().message());
  }
  if (auto ok = native::render_store_request(std::move(*request), std::filesystem::path(args[3])); !ok) {
    return entry_detail::fail_line(1, ok.error());
  }
  return 0;
}

}  // namespace

namespace {

// The forms of the command line, told apart by their options: a store
// render request, a process request, else the batch.
enum class Form : std::uint8_t { RenderStoreRequest, ProcessRequest, Batch };

// Either option of the store request pair selects that form, so a half-typed pair is answered with
// the correct usage of that form and not as an unknown batch option. It is tested first and wins
// when words of both request forms are present.
Form form_of(const std::vector<std::string>& args) {
  if (entry_detail::any_arg(args, "--render-store-request", "--render-store-result")) return Form::RenderStoreRequest;
  if (is_process_request_form(args)) return Form::ProcessRequest;
  return Form::Batch;
}

int reruraro_run(const std::vector<std::string>& args, Form form) {
  if (form == Form::RenderStoreRequest) return native_render_form(args);
  if (form == Form::ProcessRequest) return run_process_request(args, stderr);
  BatchCommand command = parse_batch_options(args, base::env::get("SKARVEL_THEME"));
  if (std::holds_alternative<BatchHelp>(command)) {
    entry_detail::write_stream(stdout,
                               std::string(entry_detail::kUsage) + "\n" + std::string(entry_detail::kHelpDetails));
    // Help that could not be written counts as a failure, so the stream's error flag decides the
    // status.
    return std::ferror(stdout) ? 1 : 0;
  }
  if (auto* u = std::get_if<BatchUsage>(&command)) return entry_detail::usage_failure(u->message);
  if (std::holds_alternative<BatchAbi>(command)) {
    entry_detail::write_stream(stdout, abi_line() + "\n");
    return 0;
  }
  if (std::holds_alternative<BatchListProducts>(command)) {
    entry_detail::write_stream(stdout, static_product_listing());
    return 0;
  }
  // The four other alternatives have returned by now, which leaves BatchRun. A new alternative of
  // BatchCommand needs its own branch above, or std::get throws here.
  BatchOptions options = std::move(std::get<BatchRun>(command).options);
  if (auto refused = pre_run_checks(options)) return *refused;
  auto result = run_batch(std::move(options));
  if (!result) {
    return entry_detail::fail_line(1, result.error());
  }
  // Record lines that never reached their reader make the run a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return entry_detail::fail_line(1, "write standard output: the record lines could not all be written");
  }
  return 0;
}

}  // namespace

// Expects the words without the program name, since the request form compares args[0] with an
// option.
int reruraro_main(const std::vector<std::string>& args) {
  // Memory that cannot be had ends the run with one line naming its form.
  const Form form = form_of(args);
  // The label is fixed before any work starts, so the out-of-memory line can name what was being
  // done.
  const std::string_view doing = form == Form::RenderStoreRequest ? "rendering the store request"
                                 : form == Form::ProcessRequest   ? "processing the request"
                                                                  : "running the batch";
  return base::status_or_out_of_memory(
      doing, [&] { return reruraro_run(args, form); },
      [](const std::string& text) { return entry_detail::fail_line(1, text); });
}

}  // namespace sk_reruraro
