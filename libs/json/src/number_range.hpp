// Range checks of a number token read for an integer field. The failures are
// positioned by `r` and read "invalid value: integer `v`, expected {expected}"
// or, for a fraction or exponent, "invalid type: floating point `v`, expected
// {expected}".
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "json/error.hpp"
#include "json/reader.hpp"

namespace json::detail {

std::expected<std::uint64_t, Error> unsigned_in_range(const Reader& r, const Number& n, std::uint64_t max,
                                                      std::string_view expected);
std::expected<std::int64_t, Error> signed_in_range(const Reader& r, const Number& n, std::int64_t min, std::int64_t max,
                                                   std::string_view expected);

}  // namespace json::detail
