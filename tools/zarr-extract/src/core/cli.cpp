#include <cstdio>
#include <new>

#include "base/exit.hpp"
#include "base/result.hpp"
#include "base/source_rev.hpp"
#include "zarr_extract/commands.hpp"

namespace zarr_extract {

std::expected<void, ToolError> zarr_tool_main(const std::vector<std::string>& args) {
  const std::size_t n = args.size();
  if (n >= 2 && args[1] == "dump-record") {
    if (n < 6) return std::unexpected(tool_error_from_text("usage: sk_zarr dump-record FILE INDEX OUTDIR VARIABLE..."));
    return run_dump_record(args[2], args[3], args[4], std::vector<std::string>(args.begin() + 5, args.end()));
  }
  if (n == 4 && args[1] == "extract") {
    TESSOR_ASSIGN_OR_RETURN(auto request, read_request(args[2]));
    TESSOR_ASSIGN_OR_RETURN(auto summary, run_extract(std::move(request), args[3]));
    const std::string line = summary + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }
  return std::unexpected(tool_error_from_text("usage: sk_zarr extract REQUEST.json OUTPUT.nc"));
}

int zarr_tool_entry(int argc, char** argv) {
  base::keep_source_rev();
  std::vector<std::string> args(argv, argv + argc);
  std::expected<void, ToolError> r;
  try {
    r = zarr_tool_main(args);
  } catch (const std::bad_alloc&) {
    r = std::unexpected(tool_error_from_text("out of memory"));
  }
  if (!r) return base::exit_with(1, "sk_zarr: " + r.error().message() + "\n");
  return 0;
}

}  // namespace zarr_extract
