// Digest and control-id checks.
#include "tessor_tui/main/checks/id_checks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessor_tui::main {
namespace {

// An accepted digest comes back exactly as given, mixed case included; lowering is the separate
// job of lowercase_sha256_hex.
TEST(IdChecks, Sha256HexDigests) {
  const std::string zeros(64, '0');
  const std::string upper = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  EXPECT_EQ(valid_sha256_hex(zeros), zeros);
  EXPECT_EQ(valid_sha256_hex(upper), upper);
  EXPECT_EQ(lowercase_sha256_hex(upper), "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  // Lengths 63 and 65 sit on either side of the one accepted length. The space and newline cases,
  // two of them 64 characters long, show that nothing is trimmed before the check.
  for (const std::string& bad :
       {std::string(63, '0'), std::string(65, '0'), std::string(63, '0') + "g", std::string(63, '0') + " ",
        " " + std::string(63, '0'), std::string(63, '0') + "\n", std::string()}) {
    EXPECT_FALSE(valid_sha256_hex(bad).has_value()) << bad;
  }
  EXPECT_FALSE(valid_sha256_hex(std::nullopt).has_value());
}

TEST(IdChecks, ControlIds) {
  for (const std::string& good : {std::string("node-01"), std::string("A_b-9"), std::string(80, 'x')}) {
    EXPECT_EQ(valid_control_id(good), good);
  }
  // The length limit lies between 80, accepted above, and 81 here. The last text ends in a
  // two-byte UTF-8 letter, so letters outside ASCII are refused too.
  for (const std::string& bad : {std::string(), std::string(81, 'x'), std::string("node 01"), std::string("node.01"),
                                 std::string("a/b"), std::string("a\\b"), std::string("n\xC3\xA9")}) {
    EXPECT_FALSE(valid_control_id(bad).has_value()) << bad;
  }
  EXPECT_FALSE(valid_control_id(std::nullopt).has_value());
}

}  // namespace
}  // namespace tessor_tui::main
