/*
 * Small text checks and JSON readers for request handling, none of which keeps state. They work on
 * bytes and report failure through false, an empty result, a refusal text or the word "unknown".
 * Request tokens and node job IDs share one alphabet through is_token_of_length and differ only in
 * permitted length.
 */
#include "tessor_tui/companion/requests.hpp"

#include <fmt/format.h>

#include "tessor_tui/main/checks/id_checks.hpp"
namespace tessor_tui::companion {

namespace {

// The alphabet has no slash, dot or space, so an accepted token can serve as a single file name.
bool is_token_of_length(std::string_view text, std::size_t longest) noexcept {
  if (text.empty() || text.size() > longest) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_request_token(std::string_view text) noexcept { return is_token_of_length(text, 80); }

// An empty result means the ID is valid; a value is the refusal text.
std::optional<std::string_view> valid_node_job_id(std::string_view id) noexcept {
  if (is_token_of_length(id, 128)) return std::nullopt;
  return kInvalidNodeJobId;
}

bool has_control_character(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and count as
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are written as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_request_path_text(const json::Value* value) noexcept {
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr && !text->empty() && text->size() <= 8192 && !has_control_character(*text);
}

std::optional<std::string> lowered_sha256(std::string_view text) {
  if (!main::valid_sha256_hex(text)) return std::nullopt;
  return main::lowercase_sha256_hex(text);
}

// Gives only a valid token or "unknown", so the result can go into an answer whatever the request
// held.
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
  // Null counts as absent here, unlike in ranged_member.
  if (member == nullptr || member->is_null()) return std::optional<std::uint32_t>{};
  if (member->kind() == json::Value::Kind::U64) {
    const std::uint64_t v = *member->as_u64();
    if (v >= lowest && v <= highest) return std::optional<std::uint32_t>{static_cast<std::uint32_t>(v)};
  }
  return std::unexpected(fmt::format("{} must be an integer between {} and {}.", label, lowest, highest));
}

}  // namespace tessor_tui::companion
