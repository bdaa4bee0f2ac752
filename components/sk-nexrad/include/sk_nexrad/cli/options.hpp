// Option parsing: the rules that read and check option values into the
// NexradOptions record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sk_nexrad/commands/options.hpp"
#include "sk_nexrad/common/error.hpp"

namespace sk_nexrad {

// Parses the arguments after the subcommand, left to right; the first
// refusal ends the parse. Refusals: "{option} needs a value", "unknown option
// {argument}\n\n{usage}" and the value refusals below.
std::expected<NexradOptions, NexradError> parse_nexrad_options(std::span<const std::string> args);

// The argument after position `at` (which it advances), or "{option} needs a
// value" when none is left.
std::expected<std::string, NexradError> take_option_value(std::span<const std::string> args, std::size_t& at,
                                                          std::string_view option);

// A 64-bit float, finite and greater than 0: "{option} expects a number, got
// {value}" for text that is not a number, "{option} must be finite and
// positive, got {value}" for zero, negatives, infinities and NaN.
std::expected<double, NexradError> parse_positive_number_option(std::string_view value, std::string_view option);

}  // namespace sk_nexrad
