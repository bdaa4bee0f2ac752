// Identifier and digest checks.
#include "tessor_tui/main/checks/id_checks.hpp"

#include <algorithm>

#include "tessor_tui/companion/requests.hpp"

namespace tessor_tui::main {

namespace {

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// The result is a view of the caller's text, not a copy, so it must not outlive that text. Both
// letter cases pass.
std::optional<std::string_view> valid_sha256_hex(std::optional<std::string_view> text) noexcept {
  if (!text || text->size() != 64 || !std::all_of(text->begin(), text->end(), is_hex_digit)) return std::nullopt;
  return text;
}

std::optional<std::string_view> valid_control_id(std::optional<std::string_view> text) noexcept {
  // The same rule as the request tokens of the control folder.
  if (!text || !companion::is_request_token(*text)) return std::nullopt;
  return text;
}

// Gives digests that differ only in letter case the same spelling, so they can be compared as
// strings. Length and digits are not checked here.
std::string lowercase_sha256_hex(std::string_view digest) {
  std::string out(digest);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tessor_tui::main
