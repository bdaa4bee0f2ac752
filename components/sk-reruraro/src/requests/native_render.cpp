#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "sk_reruraro/shared/domain_labels.hpp"
#include "sk_reruraro/requests/native_render.hpp"
#include "sk_reruraro/requests/process_verify.hpp"
#include "skarvel_render/theme/theme.hpp"

namespace sk_reruraro::native {

namespace {

constexpr std::string_view kReceiptBound = "Native store receipt exceeds its metadata bound";
constexpr std::string_view kNotViewer = "Native plot rendering requires a compact viewer v2 receipt";
constexpr std::string_view kIdentity = "Native plot request differs from the committed frame identity";
constexpr std::string_view kDimensions = "Native plot dimensions or spacing are invalid";
constexpr std::string_view kProducts = "Native plot products must be distinct available products in this compact store";
constexpr std::string_view kNewPaths = "Native plots need new output paths; existing files are preserved";
constexpr std::string_view kParent = "Native plots need a parent directory";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool is_viewer_receipt(const Request& request, const ProcessResult& receipt) {
  return request.schema == REQUEST_SCHEMA && receipt.schema == VIEWER_RESULT_SCHEMA && receipt.profile &&
         *receipt.profile == VIEWER_PROFILE_NAME;
}

bool matches_committed_frame(const Request& request, const ProcessResult& receipt) {
  const FrameIdentity& id = receipt.frame.identity;
  return request.expected_frame_id == receipt.frame.id && request.expected_source_sha256 == id.source_sha256 &&
         id.model == "wrf-" + receipt.domain && id.source == "tessor";
}

bool valid_dimensions(const Request& request) {
  const auto side_ok = [](std::uint32_t v) { return v >= MIN_SIDE && v <= MAX_SIDE; };
  if (!side_ok(request.width) || !side_ok(request.height)) return false;
  if (!request.spacing_m) return true;
  const double s = *request.spacing_m;
  return std::isfinite(s) && s > 0.0;
}

bool distinct_available_products(const Request& request, const ProcessResult& receipt) {
  if (request.products.empty() || request.products.size() > MAX_PRODUCTS) return false;
  std::set<std::string_view> seen;
  for (const auto& slug : request.products) {
    if (!seen.insert(slug).second) return false;
    bool available = false;
    for (const auto& p : receipt.products) {
      if (p.slug == slug && p.available) {
        available = true;
        break;
      }
    }
    if (!available) return false;
  }
  return true;
}

// Whether the name is taken: a dangling link counts as taken as well.
bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The output directory without trailing separators (a root stays a root).
std::filesystem::path without_trailing_separators(const std::filesystem::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

// Creates the parents and the output directory itself (new), and returns
// its canonical form.
std::expected<std::filesystem::path, std::string> create_output_directory(const std::filesystem::path& out_dir) {
  const std::filesystem::path dir = without_trailing_separators(out_dir);
  if (dir.empty() || dir == dir.root_path()) return fail(kParent);
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  }
  if (::mkdir(dir.c_str(), 0777) != 0) return std::unexpected(base::fs::os_error_text(errno));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(base::fs::os_error_text(errno));
  return std::filesystem::path(real.get());
}

void write_err_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::uint64_t clamp_u64(base::num::u128 v) {
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  return v > top ? top : static_cast<std::uint64_t>(v);
}

}  // namespace

void native_plot_sink(NativePlotCollections& collections, brindle_weather::BatchRenderEvent event) {
  using namespace brindle_weather;
  if (auto* r = std::get_if<BatchItemRenderedEvent>(&event)) {
    write_err_line(fmt::format("NATIVE_PLOTS {}/{} {}\n", r->done, r->total, r->slug));
    collections.files.emplace_back(r->slug, r->product.path);
    collections.products.push_back(rendered_product_record(r->product));
  } else if (auto* s = std::get_if<BatchItemSkippedEvent>(&event)) {
    collections.failures.push_back(fmt::format("{}: {}", s->slug, s->reason));
  } else if (auto* f = std::get_if<BatchItemFailedEvent>(&event)) {
    collections.failures.push_back(fmt::format("{}: {}", f->slug, f->message));
  }
}

std::expected<void, std::string> check_request_against_receipt(const Request& request, const ProcessResult& receipt) {
  if (!is_viewer_receipt(request, receipt)) return fail(kNotViewer);
  if (!matches_committed_frame(request, receipt)) return fail(kIdentity);
  if (!valid_dimensions(request)) return fail(kDimensions);
  if (!distinct_available_products(request, receipt)) return fail(kProducts);
  return {};
}

std::expected<void, std::string> render_store_request(Request request, const std::filesystem::path& result_path) {
  // The receipt, read within its bound.
  auto bytes = read_bounded_document(request.process_result, RECEIPT_MAX_BYTES);
  if (!bytes)
    return bytes.error().kind == BoundedReadErrorKind::OverBound ? fail(kReceiptBound)
                                                                 : std::unexpected(std::move(bytes.error().text));
  TESSOR_ASSIGN_OR_RETURN(auto parsed, parse_process_result(*bytes));
  const ProcessResult receipt = std::move(parsed);

  TESSOR_TRY(check_request_against_receipt(request, receipt));
  TESSOR_TRY(verify_result(receipt));

  // New output paths only: nothing that exists is touched.
  if (path_exists(request.out_dir) || path_exists(result_path)) return fail(kNewPaths);
  TESSOR_ASSIGN_OR_RETURN(auto out_dir, create_output_directory(request.out_dir));

  TESSOR_TRY(skarvel::render::install_theme(skarvel::render::default_theme_settings()));

  DomainDescription domain;
  domain.has_spacing = request.spacing_m.has_value();
  domain.spacing_m = request.spacing_m.value_or(0.0);
  domain.label = receipt.domain;

  brindle_weather::BatchRenderRequest job;
  job.store_root = receipt.frame.store_root;
  job.model = receipt.frame.model_slug;
  job.run = receipt.frame.run_slug;
  job.product_selection = join(request.products, ",");
  job.out_dir = out_dir;
  job.domain_file_label = domain_file_label(domain);
  job.spacing_label = domain.has_spacing ? domain_spacing_label(domain.spacing_m) : std::nullopt;
  job.source_label = std::string("Tessor");
  job.domain_title = domain_title_label(domain);
  job.max_hours = 256;
  job.max_per_hour_products = 96;
  job.max_product_hours = 96;
  job.max_pixels = static_cast<std::uint64_t>(request.width) * request.height;
  job.max_width = request.width;
  job.max_height = request.height;
  job.all_hours = false;
  job.hour = receipt.frame.storage_slot;
  job.width = request.width;
  job.height = request.height;
  job.provenance_source = brindle_weather::kFirstConfiguredSource;

  NativePlotCollections collections;
  const std::atomic<bool> cancel{false};
  const brindle_weather::BatchEventSink sink = [&collections](brindle_weather::BatchRenderEvent e) {
    native_plot_sink(collections, std::move(e));
  };
  TESSOR_ASSIGN_OR_RETURN(auto summary, brindle_weather::run_batch_render_pool(std::move(job), cancel, sink));
  const std::size_t requested = request.products.size();
  if (summary.rendered != requested || summary.skipped != 0 || summary.failed != 0 || summary.cancelled) {
    return std::unexpected(fmt::format("Native plots incomplete ({}/{}): {}", summary.rendered, requested,
                                       join(collections.failures, "; ")));
  }

  // The committed files must still be the ones that were rendered.
  TESSOR_TRY(verify_result(receipt));
  TESSOR_TRY(brindle_weather::write_render_georeference(out_dir, collections.products));
  TESSOR_ASSIGN_OR_RETURN(auto panels, digest_rendered_panels(std::move(collections.files)));
  return write_native_render_result(result_path, receipt, request.width, request.height, panels,
                                    clamp_u64(summary.elapsed_ms));
}

}  // namespace sk_reruraro::native
