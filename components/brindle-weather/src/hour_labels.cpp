#include "brindle_weather/hour_labels.hpp"

namespace brindle_weather {

UtcDateTime utc_from_unix(std::int64_t) noexcept { return {}; }

std::expected<StoreHourLabels, BrindleError> store_hour_labels(const BatchRenderSettings&, std::uint16_t,
                                                               const std::optional<sk_store::SksExactTime>&) {
  return std::unexpected(BrindleError::plain("not built yet"));
}

}  // namespace brindle_weather
