// Runs the Python reference answers of tests/asos/oracle.py on a JSON
// request and returns the parsed answer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"
#include "test_support/files.hpp"

namespace asos_testing {

inline json::Value run_oracle(const std::string& kind, const std::string& request) {
  test_support::TempDir dir("asos-oracle");
  const auto in = dir.write("request.json", request);
  const auto script = test_support::source_path("components/sk-obs/tests/asos/oracle.py");
  const auto r =
      test_support::run_command("/usr/bin/python3 '" + script.string() + "' " + kind + " '" + in.string() + "'");
  EXPECT_EQ(r.status, 0) << kind;
  auto v = json::parse_value(r.out);
  EXPECT_TRUE(v) << r.out;
  return v ? std::move(*v) : json::Value();
}

}  // namespace asos_testing
