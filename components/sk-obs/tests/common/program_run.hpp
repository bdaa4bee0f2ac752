// A tool run as a user runs it: from a folder, with environment assignments
// before it, its standard output and standard error kept apart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace obs_test {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// The text in single quotes for the shell.
inline std::string sh_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `env` is a shell text of assignments ("NAME=value ..."), or empty.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& env,
                              const std::filesystem::path& cwd) {
  test_support::TempDir tmp("tessor-obs-run");
  std::string cmd = "cd " + sh_quoted(cwd.string()) + " && " + env + " " + sh_quoted(program);
  for (const auto& a : args) cmd += " " + sh_quoted(a);
  cmd += " 2>" + sh_quoted((tmp / "err").string());
  auto r = test_support::run_command(cmd);
  return {r.status, r.out, test_support::read_text(tmp / "err")};
}

}  // namespace obs_test
