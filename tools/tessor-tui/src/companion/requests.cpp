#include "tessor_tui/companion/requests.hpp"

#include <fmt/format.h>

namespace tessor_tui::companion {

bool is_request_token(std::string_view text) noexcept {
  if (text.empty() || text.size() > 80) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string request_action_token(const json::Value* request) {
  if (request == nullptr || request->as_object() == nullptr) return "unknown";
  const json::Value* action = request->find("action");
  if (action == nullptr) return "unknown";
  const std::string* text = action->as_string();
  if (text == nullptr || !is_request_token(*text)) return "unknown";
  return *text;
}

bool is_absolute_request_path(std::string_view path) noexcept { return !path.empty() && path.front() == '/'; }

std::expected<std::optional<std::uint32_t>, std::string> optional_integer_member(const json::Value& object,
                                                                                 std::string_view key,
                                                                                 std::uint32_t lowest,
                                                                                 std::uint32_t highest,
                                                                                 std::string_view label) {
  const json::Value* member = object.as_object() != nullptr ? object.find(key) : nullptr;
  if (member == nullptr || member->is_null()) return std::optional<std::uint32_t>{};
  if (member->kind() == json::Value::Kind::U64) {
    const std::uint64_t v = *member->as_u64();
    if (v >= lowest && v <= highest) return std::optional<std::uint32_t>{static_cast<std::uint32_t>(v)};
  }
  return std::unexpected(fmt::format("{} must be an integer between {} and {}.", label, lowest, highest));
}

}  // namespace tessor_tui::companion
