// Small checks shared by every reader of control-folder requests: request
// tokens, the action word of a request, absolute request paths and bounded
// optional integer members.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tessor_tui::companion {

// Caps of the bounded document reads of the control folder.
inline constexpr std::uint64_t kStatusDocumentCap = 1'048'576;
inline constexpr std::uint64_t kClaimRecordCap = 65'536;
inline constexpr std::uint64_t kAwaitedResponseCap = 65'536;
inline constexpr std::uint64_t kRequestDocumentCap = 65'536;

// 1 to 80 bytes, each an ASCII letter, an ASCII digit, "_" or "-".
bool is_request_token(std::string_view text) noexcept;

// The request's `action` when it is a string that is a request token;
// "unknown" otherwise (also for no request at all).
std::string request_action_token(const json::Value* request);

// True when the path text is absolute: on this platform, when it begins
// with "/".
bool is_absolute_request_path(std::string_view path) noexcept;

// An optional unsigned member in [lowest, highest]: none when `object` is no
// object, lacks `key` or holds null there; the value when it is an unsigned
// integer in range; otherwise the error "{label} must be an integer between
// {lowest} and {highest}.".
std::expected<std::optional<std::uint32_t>, std::string> optional_integer_member(const json::Value& object,
                                                                                 std::string_view key,
                                                                                 std::uint32_t lowest,
                                                                                 std::uint32_t highest,
                                                                                 std::string_view label);

// Whether the text holds a control character: a byte below 32, DEL, or a
// code point from U+0080 to U+009F.
bool has_control_character(std::string_view text) noexcept;

// A string of 1 to 8192 bytes without control characters.
bool is_request_path_text(const json::Value* value) noexcept;

// 64 hexadecimal digits of either case, lower-cased; none otherwise.
std::optional<std::string> lowered_sha256(std::string_view text);

inline constexpr std::string_view kInvalidNodeJobId = "The job ID is not valid. Refresh the node's job list.";

// The id of a job on a node: accepted (none) when it has 1 to 128 bytes,
// each an ASCII letter, an ASCII digit, "_" or "-"; kInvalidNodeJobId
// otherwise.
std::optional<std::string_view> valid_node_job_id(std::string_view id) noexcept;

}  // namespace tessor_tui::companion
