// The query flags of a saved command.
#include "tessor_tui/main/lists/query_command.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tessor_tui::main {

// True when any argument, at any position, equals one of the flags in full. "--estimate=1" or a
// shortened flag does not match, and an empty argument list gives false.
bool is_query_command(std::span<const std::string> arguments) noexcept {
  constexpr std::array<std::string_view, 5> kQueries = {"--help", "--dry-run", "--resolve", "--estimate",
                                                        "--physics-profiles"};
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) {
    return std::find(kQueries.begin(), kQueries.end(), a) != kQueries.end();
  });
}

}  // namespace tessor_tui::main
