/*
 * Checks how std::expected results pass through the TESSOR_ macros, how an error gets its subject
 * put in front, and how an error becomes an exit status with text on stderr. Two local error types
 * play a lower and a higher layer: make and check fail with the first, and use returns the second.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/exit.hpp"
#include "base/result.hpp"

namespace {

enum class LowKind : std::uint8_t { Io, Format };
struct LowError {
  LowKind kind = LowKind::Io;
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

// A higher library's error that wraps the one below.
struct HighError {
  LowKind kind = LowKind::Io;
  std::string text;
  // Runs when use hands on an error from make or check. The kind is kept and "bad" becomes "high:
  // bad".
  HighError(LowError e) : kind(e.kind), text("high: " + e.text) {}  // NOLINT: implicit on purpose
  [[nodiscard]] std::string message() const { return text; }
};

// The value is move-only, so an assignment macro that copied it would not compile.
std::expected<std::unique_ptr<int>, LowError> make(bool ok) {
  if (!ok) return std::unexpected(LowError{LowKind::Format, "bad"});
  return std::make_unique<int>(7);
}

std::expected<void, LowError> check(bool ok) {
  if (!ok) return std::unexpected(LowError{LowKind::Io, "closed"});
  return {};
}

std::expected<int, HighError> use(bool make_ok, bool check_ok) {
  TESSOR_ASSIGN_OR_RETURN(auto p, make(make_ok));
  TESSOR_TRY(check(check_ok));
  // A second assignment in one scope needs names of its own inside the macro. Both pointers hold
  // 7, hence the 14 expected below.
  TESSOR_ASSIGN_OR_RETURN(const std::unique_ptr<int> q, make(true));
  return *p + *q;
}

TEST(Result, PropagatesValuesAndConvertsErrors) {
  const auto ok = use(true, true);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 14);

  const auto bad_make = use(false, true);
  ASSERT_FALSE(bad_make.has_value());
  EXPECT_EQ(bad_make.error().kind, LowKind::Format);
  EXPECT_EQ(bad_make.error().message(), "high: bad");

  const auto bad_check = use(true, false);
  ASSERT_FALSE(bad_check.has_value());
  EXPECT_EQ(bad_check.error().message(), "high: closed");
}

TEST(Result, InContextNamesTheSubject) {
  static_assert(base::ErrorRecord<LowError>);
  static_assert(base::ErrorRecord<base::InContext<LowError>>);
  const auto e = base::in_context(LowError{LowKind::Io, "no such file"}, "/data/a.nc");
  EXPECT_EQ(e.message(), "/data/a.nc: no such file");
  EXPECT_EQ(e.kind, LowKind::Io);
  // An empty subject adds no separator either.
  EXPECT_EQ(base::in_context(LowError{LowKind::Io, "x"}, "").message(), "x");
}

TEST(Result, ExitWithReturnsTheStatus) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(base::exit_with(3, "tool: broken\n"), 3);
  EXPECT_EQ(base::exit_with_error(LowError{LowKind::Io, "gone"}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: broken\ngone\n");
}

}  // namespace
