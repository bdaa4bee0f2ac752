/*
 * Turns the command line into one run of extract or dump-record and the outcome into an exit code.
 * zarr_tool_entry answers a lone help flag itself and otherwise runs zarr_tool_main under an
 * out-of-memory guard. Results go to standard output through write_result_line, while a ToolError
 * comes back up and is printed once, at the end, with exit code 1.
 */
#include <cerrno>
#include <cstdio>
#include <new>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/memory/out_of_memory.hpp"
#include "base/result.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "zarr_extract/commands.hpp"

namespace zarr_extract {

// The flush runs even after a short write, and both must succeed, because buffered output can fail
// as late as the flush. errno is zeroed first so that a stale code is not reported; if the failure
// sets none, EIO stands in.
std::expected<void, ToolError> write_result_line(const std::string& line) {
  const std::string text = line + "\n";
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return {};
  const int code = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
  return std::unexpected(
      tool_error_from_text("cannot write the result to standard output: " + base::fs::os_error_text(code)));
}

std::expected<void, ToolError> zarr_tool_main(const std::vector<std::string>& args) {
  const std::size_t n = args.size();
  // args[0] is the program name, so six entries mean one variable at least. Any other command line
  // that is not a four-entry extract ends in the extract usage text.
  if (n >= 2 && args[1] == "dump-record") {
    if (n < 6) return std::unexpected(tool_error_from_text("usage: sk_zarr dump-record FILE INDEX OUTDIR VARIABLE..."));
    return run_dump_record(args[2], args[3], args[4], std::vector<std::string>(args.begin() + 5, args.end()));
  }
  if (n == 4 && args[1] == "extract") {
    TESSOR_ASSIGN_OR_RETURN(auto request, read_request(args[2]));
    TESSOR_ASSIGN_OR_RETURN(auto summary, run_extract(std::move(request), args[3]));
    return write_result_line(summary);
  }
  return std::unexpected(tool_error_from_text("usage: sk_zarr extract REQUEST.json OUTPUT.nc"));
}

namespace {

constexpr std::string_view kHelp =
    "usage: sk_zarr extract REQUEST.json OUTPUT.nc\n"
    "       sk_zarr dump-record FILE INDEX OUTDIR VARIABLE...\n"
    "\n"
    "  extract      read the fields, times and area a REQUEST.json names from a Zarr store (a local\n"
    "               folder or an https:// URL) and write them as one NetCDF file, OUTPUT.nc, created\n"
    "               new; prints a one-line JSON summary\n"
    "  dump-record  write record INDEX of each VARIABLE of a file made by extract into OUTDIR as\n"
    "               variable-NNNN.bin (little-endian doubles); prints a one-line JSON description\n"
    "\n"
    "Manual: docs/sk_zarr.md (the request document and the store layout are described there)\n";

}  // namespace

int zarr_tool_entry(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args(argv, argv + argc);
  // Help is recognised only as the sole argument; "extract --help" falls through to the usage
  // error.
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    const bool written = std::fwrite(kHelp.data(), 1, kHelp.size(), stdout) == kHelp.size() && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  // Memory that cannot be had ends the command with a line naming it.
  const std::string command = args.size() >= 2 && (args[1] == "extract" || args[1] == "dump-record") ? args[1] : "";
  // The first argument names the work for the out-of-memory text, and the last lambda turns that
  // text into a ToolError, so both kinds of failure leave through the same exit below.
  auto r = base::catching_out_of_memory(
      command.empty() ? std::string("reading the command line") : "running the " + command + " command",
      [&] { return zarr_tool_main(args); }, [](std::string text) { return tool_error_from_text(std::move(text)); });
  if (!r) return base::exit_with(1, "sk_zarr: " + r.error().display_text() + "\n");
  return 0;
}

}  // namespace zarr_extract
