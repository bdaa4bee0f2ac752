// Windowed products computed from several stored hours of one run: the plan
// of each product (hours, source fields, reduction, conversion), the folds
// over the stored planes, and the render of one anchor hour's products.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/error.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "skarvel/products/windowed.hpp"

namespace brindle_weather {

enum class WindowReduction : std::uint8_t { Direct = 0, Sum = 1, Max = 2, Min = 3, Range = 4, Difference = 5 };
enum class WindowSourceKind : std::uint8_t {
  HourlyApcp = 0,
  RunTotalApcp = 1,
  UpdraftHelicity = 2,
  Wind10mMax = 3,
  Temperature2m = 4,
  RelativeHumidity2m = 5,
  Dewpoint2m = 6,
  Vpd2m = 7,
};
enum class WindowConversion : std::uint8_t { None = 0, MmToInches = 1, MsToKnots = 2 };

struct WindowPlan {
  std::vector<std::uint16_t> hours;
  std::string source;
  std::string units;
  std::optional<std::uint16_t> window_hours;
  WindowConversion conversion = WindowConversion::None;
  WindowReduction reduction = WindowReduction::Direct;
  WindowSourceKind source_kind = WindowSourceKind::HourlyApcp;
  std::size_t product = 0;
  std::optional<std::string> failure;
  // The accumulator: empty until the first hour; a second plane for ranges.
  std::vector<double> acc;
  std::vector<double> acc_min;
  std::size_t folded = 0;
  std::vector<std::uint16_t> top_of_hour_fallback;
  std::vector<std::uint16_t> history_interval_fallback;
};

struct WindowedStoreProduct {
  std::string slug;
  std::string units;
  std::string title;
  std::vector<double> values;
  std::vector<std::uint16_t> hours;
  std::string source;
  std::optional<std::uint16_t> window_hours;
  WindowConversion conversion = WindowConversion::None;
  WindowReduction reduction = WindowReduction::Direct;
  WindowSourceKind source_kind = WindowSourceKind::HourlyApcp;
  std::size_t product = 0;
};

struct WindowedBlocker {
  std::string slug;
  std::string reason;
  friend bool operator==(const WindowedBlocker&, const WindowedBlocker&) = default;
};

struct WindowedComputeResult {
  std::vector<WindowedStoreProduct> products;
  std::vector<WindowedBlocker> blocked;
  std::uint16_t last_hour = 0;
};

// The hours first .. last; empty when last < first.
std::vector<std::uint16_t> hour_range(std::uint16_t first, std::uint16_t last);
// "F001, F024".
std::string hour_label_list(const std::vector<std::uint16_t>& hours);

std::expected<WindowPlan, std::string> plan_qpf_window(std::uint16_t anchor, bool differenced, std::uint16_t n,
                                                       std::size_t product);
std::expected<WindowPlan, std::string> plan_differenced_qpf_window(std::uint16_t anchor, std::uint16_t n,
                                                                   std::size_t product);
// The plan of one product at an anchor hour, or its refusal text.
std::expected<WindowPlan, std::string> plan_windowed_product(skarvel::products::HrrrWindowedProduct product,
                                                             std::uint16_t anchor, bool differenced);

// One stored plane read against the run's grid, with its units checked.
struct CheckedFieldPresent {
  std::vector<float> values;
};
struct CheckedFieldAbsent {
  std::string text;
};
struct CheckedFieldFailed {
  std::string text;
};
using CheckedField = std::variant<CheckedFieldPresent, CheckedFieldAbsent, CheckedFieldFailed>;
CheckedField read_checked_surface_field(const sk_store::HourReader& reader, const sk_store::GridFile& grid,
                                        std::uint16_t hour, std::string_view name,
                                        const std::vector<std::string_view>& accepted_units);

std::expected<void, sk_store::SkStoreError> check_hour_metadata(const sk_store::HourReader& reader,
                                                                const std::filesystem::path& path, std::uint16_t hour);

std::vector<double> widen_to_f64(const std::vector<float>& values);

// How many stored hours a windowed computation reads at once: half the
// logical processors the process may run on, 1 to 4.
std::size_t windowed_hour_read_width();

// Folds one plane into a plan by its reduction.
void fold_window_plane(WindowPlan& plan, const std::vector<double>& plane);
// The finished values of a plan: range as max - min, conversion applied.
std::vector<double> finish_window_plan(const WindowPlan& plan);

std::expected<WindowedComputeResult, BrindleError> compute_windowed_store_product(
    const std::filesystem::path& root, std::string_view model, std::string_view run,
    const std::vector<std::uint16_t>& hours, const std::vector<std::string>& products);

// The render of one anchor hour's windowed products.
struct WindowedRenderedProduct {
  std::string slug;
  skarvel::products::WindowedPanelOutput output;
};
struct WindowedRenderAt {
  std::vector<WindowedRenderedProduct> rendered;
  std::vector<WindowedBlocker> blocked;
};
struct WindowedItemOutcome {
  std::string slug;
  std::variant<skarvel::products::WindowedPanelOutput, std::string> result;  // rendered, or the blocker reason
};

std::expected<WindowedRenderAt, BrindleError> render_windowed_products_at(
    const BatchRenderSettings& settings, const StoreFieldSource& source, const std::filesystem::path& root,
    std::string_view model, std::string_view run, const std::vector<std::string>& slugs, std::uint16_t anchor);
std::expected<std::vector<WindowedItemOutcome>, std::string> render_windowed_batch_item(
    const BatchRenderSettings& settings, const StoreFieldSource& source, const std::filesystem::path& root,
    std::string_view model, std::string_view run, const std::vector<std::string>& slugs, std::uint16_t anchor);

}  // namespace brindle_weather
