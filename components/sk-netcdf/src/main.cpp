/*
 * Runs the command-line tool: the three commands are bound to their functions, passed with the
 * arguments to netcdf_tool_main, and the outcome becomes standard output, an error text and an
 * exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "sk_netcdf/cli.hpp"
#include "sk_netcdf/files.hpp"

namespace {

// The flush is checked as well because fwrite may only fill a buffer, so a full disk can first
// show up there.
bool write_stream(std::FILE* stream, const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  return std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  // Drops the program name; with argc of 0 the range is simply empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  sk_netcdf::Commands commands;
  commands.inventory = sk_netcdf::run_netcdf_inventory;
  commands.dump = sk_netcdf::run_netcdf_dump;
  commands.recover_wrf_soil = sk_netcdf::run_recover_wrf_soil;
  const auto outcome = sk_netcdf::netcdf_tool_main(args, commands);
  // A failed write replaces the command's own status with 2.
  if (!write_stream(stdout, outcome.out)) return base::exit_with(2, "sk_netcdf: cannot write to standard output\n");
  return base::exit_with(outcome.status, outcome.err);
}
