// The two commands of sk_zarr and the program's dispatch.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "json/ordered.hpp"
#include "zarr_extract/request.hpp"
#include "zarr_extract/tool_error.hpp"

namespace zarr_extract {

// Runs an extract; gives the summary (compact JSON text, no line feed).
// Progress lines "Zarr: ..." go to standard error.
std::expected<std::string, ToolError> run_extract(Request request, const std::string& output_path);

// Dumps one record; prints the record-dump document on standard output.
std::expected<void, ToolError> run_dump_record(const std::string& file, const std::string& index_text,
                                               const std::string& outdir, const std::vector<std::string>& variables);

// Writes one result line (a line feed is added) to standard output and
// flushes it; a failed write or flush is the failure "cannot write the result
// to standard output: " + the system's reason.
std::expected<void, ToolError> write_result_line(const std::string& line);

// Collects the arguments (program name first), dispatches, prints the
// summary of a successful extract.
std::expected<void, ToolError> zarr_tool_main(const std::vector<std::string>& args);

// The process entry: prints "sk_zarr: " + the failure and gives exit status 1,
// or 0 on success.
int zarr_tool_entry(int argc, char** argv);

}  // namespace zarr_extract
