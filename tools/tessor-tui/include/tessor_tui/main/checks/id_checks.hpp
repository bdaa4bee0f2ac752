// Checks of identifiers and digests that arrive from outside (companion
// request documents, request file names): SHA-256 hex digests and short
// control ids. They carry no message; the caller refuses with its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessor_tui::main {

// The text when it is exactly 64 hex digits (either case, mixed allowed, no
// trimming); none otherwise, and for an absent text.
std::optional<std::string_view> valid_sha256_hex(std::optional<std::string_view> text) noexcept;

// The text when it is 1 to 80 bytes of ASCII letters, digits, "_" or "-";
// none otherwise, and for an absent text.
std::optional<std::string_view> valid_control_id(std::optional<std::string_view> text) noexcept;

// A copy of a digest that passed valid_sha256_hex with 'A' to 'Z' turned to
// lower case.
std::string lowercase_sha256_hex(std::string_view digest);

}  // namespace tessor_tui::main
