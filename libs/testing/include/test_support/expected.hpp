// GoogleTest matchers for std::expected results and a ULP distance.
//
//   EXPECT_THAT(open(p), Succeeded());
//   EXPECT_THAT(open(p), FailedWithText(HasSubstr("truncated")));
//   EXPECT_THAT(open(p), FailedWithKind(Kind::Format));   // error has .kind
//   EXPECT_THAT(parse(t), HoldsValue(42));
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include <gmock/gmock.h>

namespace test_support {

namespace detail {
// The display text of an error: message() when it has one, else the value
// itself when it is text.
template <typename E>
std::string error_text(const E& e) {
  if constexpr (requires { e.message(); }) {
    return std::string(e.message());
  } else if constexpr (requires { std::string(e); }) {
    return std::string(e);
  } else {
    return "<error>";
  }
}
}  // namespace detail

MATCHER(Succeeded, "succeeded") {
  if (arg.has_value()) return true;
  *result_listener << "failed with: " << detail::error_text(arg.error());
  return false;
}

MATCHER_P(HoldsValue, inner, "holds a value that " + ::testing::DescribeMatcher<decltype(inner)>(inner)) {
  if (!arg.has_value()) {
    *result_listener << "failed with: " << detail::error_text(arg.error());
    return false;
  }
  return ::testing::ExplainMatchResult(inner, *arg, result_listener);
}

MATCHER_P(FailedWithText, inner, "failed with a text that " + ::testing::DescribeMatcher<std::string>(inner)) {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  const std::string text = detail::error_text(arg.error());
  *result_listener << "text: " << text;
  return ::testing::ExplainMatchResult(inner, text, result_listener);
}

MATCHER_P(FailedWithKind, kind, "failed with the expected kind") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  if (arg.error().kind == kind) return true;
  *result_listener << "another kind: " << detail::error_text(arg.error());
  return false;
}

// Distance in units in the last place; equal values and two NaNs are 0, a
// NaN against a number is the largest distance.
inline std::uint64_t ulp_distance(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return 0;
  if (std::isnan(a) || std::isnan(b)) return UINT64_MAX;
  if (a == b) return 0;
  auto ordered = [](double x) {
    auto i = std::bit_cast<std::int64_t>(x);
    return i < 0 ? std::int64_t{INT64_MIN} - i : i;
  };
  const std::int64_t ia = ordered(a), ib = ordered(b);
  return ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                 : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
}

}  // namespace test_support
