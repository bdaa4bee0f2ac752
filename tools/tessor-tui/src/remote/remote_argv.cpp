#include "tessor_tui/remote/remote_argv.hpp"

#include <cstdint>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fs.hpp"
#include "base/remove_tree.hpp"
#include "tessor_tui/companion/requests.hpp"
#include "tessor_tui/main/lists/checked_list.hpp"
#include "tessor_tui/main/lists/node_lists.hpp"

namespace tessor_tui::remote {

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;
using Refusal = std::unexpected<std::string>;

constexpr std::int64_t kMinViewerCacheBytes = 67108864;       // 64 MiB
constexpr std::int64_t kMaxViewerCacheBytes = 1099511627776;  // 1 TiB

// A local path as command-line text: lossy UTF-8 (U+FFFD for what cannot be
// represented).
std::string local_path_text(const fs::path& path) { return base::fs::display_path(path); }

bool local_absolute(const fs::path& path) { return is_local_absolute_path(path.native()); }

bool valid_domain(std::uint32_t domain) noexcept { return domain >= 1 && domain <= 999; }

std::string node_root_without_slashes(const NodeProfile& profile) {
  std::string root = node_output_root(profile);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

void append_option(Args& args, std::string_view option, std::string value) {
  args.emplace_back(option);
  args.push_back(std::move(value));
}

// "--job J --domain D --cache-root C [--sequence S]" of the three cache
// requests, after their checks.
std::expected<void, std::string> append_cache_request(Args& args, const std::string& job_id, std::uint32_t domain,
                                                      const fs::path& cache_dir, std::optional<std::int64_t> sequence,
                                                      std::string_view domain_message,
                                                      std::string_view sequence_message) {
  if (auto bad = validate_job_id(job_id)) return Refusal(std::move(*bad));
  if (!valid_domain(domain) || !local_absolute(cache_dir)) return Refusal(std::string(domain_message));
  if (sequence && *sequence < 1) return Refusal(std::string(sequence_message));
  append_option(args, "--job", job_id);
  append_option(args, "--domain", fmt::format("{}", domain));
  append_option(args, "--cache-root", local_path_text(cache_dir));
  if (sequence) append_option(args, "--sequence", fmt::format("{}", *sequence));
  return {};
}

std::expected<void, std::string> append_start_plan(Args& args, const json::Value& review) {
  const json::Value* bundle = review.find("bundle_id");
  if (bundle == nullptr || bundle->as_string() == nullptr)
    return Refusal(std::string("Remote review has no bundle ID."));
  if (auto bad = validate_job_id(*bundle->as_string())) return Refusal(std::move(*bad));
  append_option(args, "--bundle-id", *bundle->as_string());
  for (const std::string_view name : {"bundle", "plan", "config", "input"}) {
    const json::Value* hash = review.find(fmt::format("{}_sha256", name));
    if (hash == nullptr || hash->as_string() == nullptr)
      return Refusal(std::string("Remote review is missing an input hash."));
    if (auto bad = check_sha256_binding(*hash->as_string(), name)) return Refusal(std::move(*bad));
    append_option(args, fmt::format("--expected-{}-sha256", name), *hash->as_string());
  }
  const json::Value* blobs = review.find("source_blobs");
  if (blobs != nullptr && blobs->as_array() != nullptr && !blobs->as_array()->empty()) {
    const json::Value* manifest = review.find("local_source_manifest");
    if (manifest == nullptr || manifest->as_string() == nullptr)
      return Refusal(std::string("Large inputs need the completed local review for background verification."));
    if (!is_local_absolute_path(*manifest->as_string()))
      return Refusal(std::string("Completed source-input review path must be absolute."));
    append_option(args, "--source-inputs-file", *manifest->as_string());
  }
  return {};
}

std::expected<void, std::string> append_start(Args& args, const NodeProfile& profile, const verb::Start& start) {
  append_option(args, "--config", profile.config);
  append_option(args, "--outdir", start.reviewed_outdir ? *start.reviewed_outdir : remote_output_folder(profile));
  append_option(args, "--products", start.products);
  if (!profile.geography.empty()) append_option(args, "--geog-root", profile.geography);
  if (!profile.prepared.empty()) append_option(args, "--prepared-root", profile.prepared);
  if (!profile.duv_namelist.empty()) append_option(args, "--duv-namelist", profile.duv_namelist);
  if (start.dry_run) {
    args.emplace_back("--dry-run");
    return {};
  }
  if (!start.reviewed_outdir) return Refusal(std::string("Review the remote launch before starting it."));
  append_review_bindings(start.expected_hashes, args);
  return {};
}

std::expected<void, std::string> append_resume(Args& args, const NodeProfile& profile, const verb::Resume& resume) {
  if (auto bad = validate_job_id(resume.job_id)) return Refusal(std::move(*bad));
  if (resume.checkpoint != "latest") {
    if (auto checked = check_remote_path(resume.checkpoint, "Remote checkpoint"); !checked) return checked;
  }
  if (!resume.new_outdir.empty()) {
    if (auto checked = check_remote_path(resume.new_outdir, "New remote output folder"); !checked) return checked;
  }
  append_option(args, "--job", resume.job_id);
  append_option(args, "--from",
                resume.reviewed_outdir && resume.reviewed_checkpoint ? *resume.reviewed_checkpoint : resume.checkpoint);
  append_option(args, "--outdir",
                resume.reviewed_outdir ? *resume.reviewed_outdir : resume_output_folder(resume.new_outdir, profile));
  if (resume.dry_run) {
    args.emplace_back("--dry-run");
    return {};
  }
  if (!resume.reviewed_outdir) return Refusal(std::string("Review the remote resume before starting it."));
  append_review_bindings(resume.expected_hashes, args);
  return {};
}

std::expected<void, std::string> append_request(Args& args, const NodeProfile& profile,
                                                const NodeRequestVerb& request) {
  using Result = std::expected<void, std::string>;
  return std::visit(
      [&](const auto& p) -> Result {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, verb::Probe>) {
          return {};
        } else if constexpr (std::is_same_v<T, verb::List>) {
          append_option(args, "--limit", "50");
          return {};
        } else if constexpr (std::is_same_v<T, verb::ReviewPlan>) {
          if (!local_absolute(p.plan_path))
            return Refusal(std::string("Saved companion plan must use an absolute local path."));
          if (auto checked = check_remote_path(p.outdir, "Remote output directory"); !checked) return checked;
          if (auto bad = check_sha256_binding(p.plan_sha256, "plan")) return Refusal(std::move(*bad));
          if (auto bad = check_sha256_binding(p.config_sha256, "configuration")) return Refusal(std::move(*bad));
          append_option(args, "--plan", local_path_text(p.plan_path));
          append_option(args, "--expected-plan-sha256", p.plan_sha256);
          append_option(args, "--expected-config-sha256", p.config_sha256);
          append_option(args, "--outdir", p.outdir);
          if (!profile.geography.empty()) {
            if (auto checked = check_remote_path(profile.geography, "Remote geography directory"); !checked)
              return checked;
            append_option(args, "--geog-root", profile.geography);
          }
          return {};
        } else if constexpr (std::is_same_v<T, verb::StartPlan>) {
          return append_start_plan(args, p.review);
        } else if constexpr (std::is_same_v<T, verb::SyncArtifacts>) {
          auto ok = append_cache_request(args, p.job_id, p.domain, p.cache_dir, p.sequence,
                                         "Remote artifacts need a valid domain and absolute owned cache.",
                                         "Artifact sequence must be a positive integer.");
          if (ok && p.retained) args.emplace_back("--reader-leases");
          return ok;
        } else if constexpr (std::is_same_v<T, verb::SyncProcessedFrame>) {
          return append_cache_request(args, p.job_id, p.domain, p.cache_dir, p.sequence,
                                      "Converted fields need a valid domain and absolute owned cache.",
                                      "Converted frame sequence must be a positive integer.");
        } else if constexpr (std::is_same_v<T, verb::SyncProcessedFrameV2>) {
          if (auto bad = validate_job_id(p.job_id)) return Refusal(std::move(*bad));
          if (!valid_domain(p.domain) || !local_absolute(p.cache_dir))
            return Refusal(std::string("Viewer fields need a valid domain and absolute owned cache."));
          if (p.sequence && *p.sequence < 1) return Refusal(std::string("Viewer frame sequence must be positive."));
          if (p.cache_bytes && (*p.cache_bytes < static_cast<std::uint64_t>(kMinViewerCacheBytes) ||
                                *p.cache_bytes > static_cast<std::uint64_t>(kMaxViewerCacheBytes)))
            return Refusal(std::string("Viewer cache must be 64 MiB to 1 TiB."));
          append_option(args, "--job", p.job_id);
          append_option(args, "--domain", fmt::format("{}", p.domain));
          append_option(args, "--cache-root", local_path_text(p.cache_dir));
          if (p.sequence) append_option(args, "--sequence", fmt::format("{}", *p.sequence));
          append_viewer_options(p.viewer, args);
          if (p.retained) args.emplace_back("--reader-leases");
          if (p.cache_bytes) append_option(args, "--cache-bytes", fmt::format("{}", *p.cache_bytes));
          return {};
        } else if constexpr (std::is_same_v<T, verb::SyncNativePlots>) {
          if (auto bad = validate_job_id(p.job_id)) return Refusal(std::move(*bad));
          if (!valid_domain(p.domain) || !local_absolute(p.cache_dir) || p.sequence < 1)
            return Refusal(std::string("Native plots need a valid domain, exact frame sequence and absolute cache."));
          append_option(args, "--job", p.job_id);
          append_option(args, "--domain", fmt::format("{}", p.domain));
          append_option(args, "--sequence", fmt::format("{}", p.sequence));
          append_option(args, "--cache-root", local_path_text(p.cache_dir));
          return {};
        } else if constexpr (std::is_same_v<T, verb::ArtifactIndex>) {
          if (auto bad = validate_job_id(p.job_id)) return Refusal(std::move(*bad));
          if (!valid_domain(p.domain) || p.after_sequence < 0)
            return Refusal(std::string("Invalid artifact timeline selector."));
          append_option(args, "--job", p.job_id);
          append_option(args, "--domain", fmt::format("{}", p.domain));
          append_option(args, "--after-sequence", fmt::format("{}", p.after_sequence));
          return {};
        } else if constexpr (std::is_same_v<T, verb::Start>) {
          return append_start(args, profile, p);
        } else if constexpr (std::is_same_v<T, verb::Status> || std::is_same_v<T, verb::Stop>) {
          if (auto bad = validate_job_id(p.job_id)) return Refusal(std::move(*bad));
          append_option(args, "--job", p.job_id);
          return {};
        } else if constexpr (std::is_same_v<T, verb::Logs>) {
          if (auto bad = validate_job_id(p.job_id)) return Refusal(std::move(*bad));
          append_option(args, "--job", p.job_id);
          append_option(args, "--cursor", fmt::format("{}", p.cursor));
          append_option(args, "--limit", "65536");
          return {};
        } else {
          static_assert(std::is_same_v<T, verb::Resume>);
          return append_resume(args, profile, p);
        }
      },
      request.params);
}

// No character below U+0020 or from U+007F to U+009F (the text is UTF-8).
bool free_of_controls(std::string_view text) noexcept { return !companion::has_control_character(text); }

template <class T>
std::string join_comma(const std::vector<T>& items) {
  return fmt::format("{}", fmt::join(items, ","));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> build_remote_command(const NodeProfile& profile,
                                                                          const NodeRequestVerb& request) {
  if (auto checked = validate_node_form(profile, request.kind() == NodeVerbKind::Start); !checked)
    return Refusal(std::move(checked.error()));
  Args args = {std::string(node_action_name(request)),
               "--host",
               profile.host,
               "--python",
               profile.python,
               "--workspace",
               profile.workspace,
               "--json"};
  if (!profile.port.empty()) append_option(args, "--port", profile.port);
  if (!profile.identity.empty()) append_option(args, "--identity", profile.identity);
  if (!profile.ssh_config.empty()) append_option(args, "--ssh-config", profile.ssh_config);
  if (auto appended = append_request(args, profile, request); !appended) return Refusal(std::move(appended.error()));
  return args;
}

std::expected<ViewerRequest, std::string> validate_viewer_request(const json::Value& options) {
  ViewerRequest viewer;
  if (options.as_object() == nullptr || options.as_object()->empty()) return viewer;
  if (const json::Value* profile = options.find("profile")) {
    if (profile->as_string() == nullptr) return Refusal(std::string("Viewer profile must be a string."));
    if (*profile->as_string() != "viewer-2d-v1" && *profile->as_string() != "full-science-v1")
      return Refusal(std::string("Unsupported native viewer profile."));
    viewer.profile = *profile->as_string();
  }
  if (const json::Value* products = options.find("products")) {
    const json::Value::Array* list = products->as_array();
    if (list == nullptr || list->empty() || list->size() > 96)
      return Refusal(std::string("Choose 1..96 canonical viewer products."));
    auto slugs = main::read_checked_list(*list, main::viewer_product_slug);
    if (!slugs) return Refusal(std::move(slugs.error()));
    viewer.products = std::move(*slugs);
  }
  if (const json::Value* run_id = options.find("expected_run_id")) {
    const std::string* text = run_id->as_string();
    if (text == nullptr || text->empty() || text->size() > 256 || !free_of_controls(*text))
      return Refusal(std::string("Invalid native run identity."));
    viewer.expected_run_id = *text;
  }
  if (const json::Value* prefetch = options.find("prefetch_sequences")) {
    const json::Value::Array* list = prefetch->as_array();
    if (list == nullptr || list->size() > 8)
      return Refusal(std::string("Loop prefetch supports at most eight frames."));
    auto sequences = main::read_checked_list(*list, main::prefetch_sequence);
    if (!sequences) return Refusal(std::move(sequences.error()));
    viewer.prefetch_sequences = std::move(*sequences);
  }
  return viewer;
}

void append_viewer_options(const ViewerRequest& viewer, std::vector<std::string>& args) {
  append_option(args, "--profile", viewer.profile);
  if (!viewer.products.empty()) append_option(args, "--products", join_comma(viewer.products));
  if (viewer.expected_run_id) append_option(args, "--expected-run-id", *viewer.expected_run_id);
  if (!viewer.prefetch_sequences.empty())
    append_option(args, "--prefetch-sequences", join_comma(viewer.prefetch_sequences));
}

void append_review_bindings(const ExpectedHashes& pairs, std::vector<std::string>& args) {
  for (const auto& [option, value] : pairs) append_option(args, option, value);
}

std::string remote_output_folder(const NodeProfile& profile) {
  return fmt::format("{}/tessor-{}", node_root_without_slashes(profile), new_local_token());
}

std::string resume_output_folder(std::string_view folder, const NodeProfile& profile) {
  if (!folder.empty()) return std::string(folder);
  return fmt::format("{}/tessor-resume-{}", node_root_without_slashes(profile), new_local_token());
}

void remove_remote_last_files(const fs::path& base_folder) {
  std::error_code ec;
  fs::directory_iterator it(base_folder / ".tessor-tui", ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().native().starts_with("remote-last-")) doomed.push_back(it->path());
  }
  // A link is removed as a link: what it points at is never touched.
  for (const fs::path& entry : doomed) (void)base::fs::remove_tree(entry);
}

}  // namespace tessor_tui::remote
