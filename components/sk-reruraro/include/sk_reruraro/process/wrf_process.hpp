// WRF processing options, the product plan, the processing-profile suffix,
// and the small shared vocabulary of the processing worker: its messages,
// the live-frame target, panic isolation and source-file recognition.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "sk_reruraro/shared/science_schema.hpp"
#include "sk_store/records.hpp"
#include "skarvel/field_selector.hpp"

namespace sk_reruraro {

// ---------------------------------------------------------------- options

struct WrfProcessOptions {
  bool core_fields = true;
  bool diagnostics = true;
  bool heavy_ecape = false;
  bool raw_extras = true;
  bool stored_planes = true;
  std::vector<std::string> only;
  std::vector<std::string> skip;
  bool viewer_2d = false;
  std::vector<skarvel::FieldSelector> chart_selectors;

  static WrfProcessOptions defaults() { return {}; }
  friend bool operator==(const WrfProcessOptions&, const WrfProcessOptions&) = default;
};

enum class WrfProductGroup : std::uint8_t { Core, Diagnostic, Heavy, Raw };

struct CoreFieldRow {
  std::string_view filter_key;
  std::string_view store_name;
};
extern const std::array<CoreFieldRow, 14> CORE_FIELD_CATALOG;
extern const std::array<std::string_view, 5> ISO_VOLUME_NAMES;
extern const std::array<std::string_view, 15> RAW_EXTRA_CATALOG;

inline constexpr std::uint64_t PROFILE_FNV64_OFFSET = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t PROFILE_FNV64_PRIME = 0x100000001b3ULL;
// The schema token every imported run name carries.
inline constexpr std::string_view WRF_PROCESS_SCIENCE_MARKER = "wrf_science_v4";

// "sk-reruraro 0.1.0 wrf_science_v4".
std::string_view writer_build();

// Lower-cased ASCII letters and digits; every run of anything else becomes
// one "_"; no leading or trailing "_".
std::string slug(std::string_view text);
// Every text split at , ; LF CR TAB and blank, each piece slugged, empty
// results dropped; input order and repeats kept.
std::vector<std::string> split_filter_tokens(const std::vector<std::string>& texts);
std::vector<std::string> normalize_filter_tokens(const std::vector<std::string>& tokens);
WrfProcessOptions normalized(WrfProcessOptions options);
void push_filter_key(std::vector<std::string>& keys, std::string_view text);
std::vector<std::string> product_filter_keys(std::string_view wrf_name, std::optional<std::string_view> store_name);
bool filter_token_matches(std::string_view key, std::string_view token);
bool should_process(const WrfProcessOptions& options, std::string_view wrf_name,
                    std::optional<std::string_view> store_name, WrfProductGroup group);
// The canonical store name of a diagnostic slug, when it has one.
std::optional<std::string_view> wrf_product_slug(std::string_view slug_text);
// The store name of a WRF output, or of one split component of it: the
// mapping of the slug, else "wrf_" + slug (assembly.cpp).
std::string derived_name(std::string_view wrf_name, std::optional<std::size_t> split);
bool is_heavy_wrf_diagnostic(std::string_view name);
bool excluded_from_full_twod_pass(std::string_view registry_name);
// The 2-D registry entries a full diagnostic pass computes (65).
std::size_t count_full_twod_diagnostics();
std::vector<std::string> planned_store_fields(const WrfProcessOptions& options);
std::uint64_t profile_hash_update(std::uint64_t hash, std::string_view bytes);
std::string processing_profile_suffix(const WrfProcessOptions& options);
// The compact JSON form: nine keys in declaration order.
std::string options_to_json(const WrfProcessOptions& options);

// ---------------------------------------------------------------- messages

struct WrfProcessSummary {
  std::filesystem::path store_root;
  std::string model;
  std::string run;
  std::uint64_t files_seen = 0;
  std::uint64_t hours_written = 0;
  std::vector<std::string> variables;
  std::vector<std::string> notes;
  friend bool operator==(const WrfProcessSummary&, const WrfProcessSummary&) = default;
};

struct WrfProcessProgress {
  std::string text;
};
struct WrfProcessDone {
  std::expected<WrfProcessSummary, std::string> result;
};
using WrfProcessMessage = std::variant<WrfProcessProgress, WrfProcessDone>;

struct LiveWrfTarget {
  std::string case_sha256;
  std::uint16_t storage_slot = 0;
  sk_store::SksExactTime exact_time;
};

// "simulation_{stamp}_{case16}_{profile}_science_v1", or the refusal text.
std::expected<std::string, std::string> run_name(const LiveWrfTarget& target, const WrfProcessOptions& options);

// ---------------------------------------------------------------- guards

// The text of a caught exception: "panicked computing {what}: {message}",
// with "unknown panic" when the exception carries no text.
std::string panic_text(std::string_view what, std::exception_ptr error);

// Runs `compute` (returning std::expected<T, std::string>); an exception
// escaping it becomes the panic text.
template <class F>
auto isolate_panics(std::string_view what, F&& compute) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  try {
    return compute();
  } catch (...) {
    return R(std::unexpect, panic_text(what, std::current_exception()));
  }
}

// Drops the calling thread to a lower scheduling priority; best effort.
void lower_import_thread_priority();

bool is_supported_wrf_file(const std::filesystem::path& path);
std::string display_name(const std::filesystem::path& path);

}  // namespace sk_reruraro
