// Runs the tomlkit reference script of the nest editor's tests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/proc.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::domains::testing {

// Runs a Python reference script of the test data with the arguments; its exit code.
inline int run_python_reference(std::string_view script, std::vector<std::string> args) {
  base::proc::Command command;
  command.argv = {"/usr/bin/python3", test_support::data_path(script).string()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.stdout_mode = base::proc::Output::Null;
  command.stderr_mode = base::proc::Output::Null;
  auto child = base::proc::spawn(command);
  if (!child) return -1;
  const auto status = child->wait_for(std::chrono::seconds(60));
  return status ? status->code : -1;
}

inline int run_reference(std::vector<std::string> args) {
  return run_python_reference("domains/tomlkit_edit.py", std::move(args));
}

// tomlkit's text of `draft` after the edits of `ops_json`.
inline std::string tomlkit_edit(const std::string& draft, const std::string& ops_json) {
  test_support::TempDir dir("tessor-nest");
  const auto in = dir.write("in.toml", draft);
  const auto out = dir.path() / "out.toml";
  if (run_reference({"edit", in.string(), out.string(), ops_json}) != 0) return "<tomlkit failed>";
  return test_support::read_text(out);
}

// Whether tomllib reads the same data from both texts.
inline bool same_toml_data(const std::string& a, const std::string& b) {
  test_support::TempDir dir("tessor-nest");
  return run_reference({"same-data", dir.write("a.toml", a).string(), dir.write("b.toml", b).string()}) == 0;
}

}  // namespace tessor_tui::domains::testing
