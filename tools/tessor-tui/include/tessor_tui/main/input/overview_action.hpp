// The five actions of the Overview list, in row order, with their labels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessor_tui::main {

enum class OverviewAction : std::uint8_t {
  CheckConfiguration = 0,  // F5, runs at once
  ReviewPlan = 1,          // F6, runs at once
  PrepareAndRun = 2,       // F7, goes to the command review
  RunPrepared = 3,         // F8, goes to the command review
  CheckInstallation = 4,   // F10, runs at once
};

// Row labels: the key name is padded to four columns.
inline constexpr std::array<std::string_view, 5> kOverviewActionLabels{
    "F5  Check configuration and resources", "F6  Review launch plan", "F7  Prepare and run forecast",
    "F8  Run existing preparation", "F10 Check installation"};

// The action of an Overview row, none past the last row.
constexpr std::optional<OverviewAction> overview_action_at(std::size_t row) noexcept {
  if (row > 4) return std::nullopt;
  return static_cast<OverviewAction>(row);
}

}  // namespace tessor_tui::main
