// One batch command line carried out: the process-wide render settings, the
// WRF import into the store, the render of the stored hours, the record
// lines and the georeference file.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "brindle_weather/batch_render.hpp"
#include "sk_reruraro/shared/domain_labels.hpp"
#include "sk_reruraro/cli/options.hpp"

namespace sk_reruraro {

// The nest and grid spacing the WRF inputs have in common.
DomainDescription describe_wrf_domain(const std::vector<std::filesystem::path>& inputs);

// Prints the record line of one render event; a rendered product's record is
// appended to `rendered`.
void print_batch_render_event(brindle_weather::BatchRenderEvent event,
                              std::vector<brindle_weather::RenderedProduct>& rendered);

// The request ceilings of a batch, from the hours to render and the tokens of
// the product selection (its pieces split at every ",", empty pieces counted).
struct BatchCeilings {
  std::uint64_t max_hours = 0;
  std::uint64_t max_per_hour_products = 0;
  std::uint64_t max_product_hours = 0;
};
BatchCeilings batch_ceilings(std::uint64_t hours, std::string_view product_selection);

// The stored forecast slots of an imported run, ascending, as the hour keys
// of its run.json list them (store_root/model/run/run.json).
std::expected<std::vector<std::uint16_t>, std::string> stored_forecast_slots(const std::filesystem::path& store_root,
                                                                             std::string_view model,
                                                                             std::string_view run);

std::expected<void, std::string> run_batch(BatchOptions options);

}  // namespace sk_reruraro
