// The sk_netcdf command line: usage and interface texts, the parsed form of
// a dump command line and the dispatcher over the three commands.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk_netcdf {

// Explicit quantity conversion applied after CF unpacking: v * scale + offset.
struct UnitTransform {
  double scale = 1.0;
  double offset = 0.0;
};

struct DumpOptions {
  std::string file;
  std::string output_dir;
  std::vector<std::string> variables;
  bool mask = true;
  bool unpack = true;
  UnitTransform unit_transform;
  std::optional<std::string> water_layer_thickness;
};

// The 987-byte usage text (15 lines, each ending in a line feed).
std::string_view usage_text();
// The interface line printed by --abi, with its line feed.
std::string_view abi_line();

// True when scale is finite and nonzero and offset finite.
bool unit_transform_valid(const UnitTransform& t);

// Parses the arguments that follow "dump"; a refusal text on failure.
std::optional<std::string> parse_dump_options(std::span<const std::string> after_dump, DumpOptions& out);

// Returns the next positional argument of a dump command line at or after
// cursor, advancing cursor past it; none at the end.
std::optional<std::string> next_dump_positional(std::span<const std::string> args, std::size_t& cursor);

// The three commands; each returns an error text or nothing.
struct Commands {
  std::function<std::optional<std::string>(const std::string& file, std::string& out)> inventory;
  std::function<std::optional<std::string>(const DumpOptions& options)> dump;
  std::function<std::optional<std::string>(const std::string& wrfinput, const std::string& met_em,
                                           const std::string& authority, const std::string& output_dir)>
      recover_wrf_soil;
};

struct ToolOutcome {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The whole start-up after the program name: argument checks and dispatch.
// The program writes the outcome's texts and exits with its status.
ToolOutcome netcdf_tool_main(std::span<const std::string> args, const Commands& commands);
// "sk_netcdf: MESSAGE\n" on standard error with exit status 2.
ToolOutcome fail_netcdf_tool(std::string_view message);

}  // namespace sk_netcdf
