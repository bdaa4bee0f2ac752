/*
 * Turns command-line words into one call of a command and returns the texts and exit status,
 * without printing anything itself. netcdf_tool_main answers help and --abi directly, checks the
 * arguments of the other subcommands and calls through Commands. For dump, parse_dump_options
 * first fills a DumpOptions, using next_dump_positional to tell file and variable names from
 * options. An error text, whether from parsing or from a command, ends in fail_netcdf_tool with
 * status 2.
 */
#include "sk_netcdf/cli.hpp"

#include <cmath>
#include <new>

#include "base/num.hpp"
#include "base/memory/out_of_memory.hpp"

namespace sk_netcdf {

namespace {

constexpr std::string_view kUsage =
    "usage: sk_netcdf inventory FILE\n"
    "       sk_netcdf dump [--raw|--no-mask] [--unit-scale=N] [--unit-offset=N] "
    "[--water-layer-thickness=VARIABLE] FILE OUTPUT_DIR VARIABLE [VARIABLE...]\n"
    "       sk_netcdf recover-wrf-soil WRFINPUT MET_EM AUTHORITY_JSON OUTPUT_DIR\n"
    "       sk_netcdf --abi | --help\n"
    "\n"
    "  inventory  print a JSON description of FILE (no values are read)\n"
    "  dump       decode VARIABLEs into OUTPUT_DIR as flat little-endian f64\n"
    "             files plus metadata.json\n"
    "  --unit-scale=N / --unit-offset=N  explicit quantity conversion after CF unpacking\n"
    "  --water-layer-thickness=VARIABLE  convert declared layer water mass/depth to volume fraction\n"
    "  --raw      skip CF decoding: no _FillValue/missing_value masking and no\n"
    "             scale_factor/add_offset, so stored sentinels survive.  This\n"
    "             is what netCDF4's set_auto_mask(False) asks for, and some\n"
    "             products (gridded radar/satellite) read their own fill\n"
    "             sentinel deliberately rather than a mask.\n";

constexpr std::string_view kAbi =
    "nimbra-sk-netcdf-inventory-v1\tformat\tdimensions\tglobal_attributes\tvariables\t"
    "nimbra-sk-netcdf-dump-v1\tvariables\tfilename\tshape\ttimes\tdtype\t<f8\t|S1\t"
    "water_layer_conversion\tsource_soil_recovery\n";

constexpr std::string_view kUnitScale = "--unit-scale=";
constexpr std::string_view kUnitOffset = "--unit-offset=";
constexpr std::string_view kWaterLayer = "--water-layer-thickness=";

// Decides what next_dump_positional skips: an option added to the parser but not here would be
// taken for a file or variable name.
bool is_dump_option(std::string_view a) {
  return a == "--raw" || a == "--no-mask" || a.starts_with(kUnitScale) || a.starts_with(kUnitOffset) ||
         a.starts_with(kWaterLayer);
}

}  // namespace

ToolOutcome fail_netcdf_tool(std::string_view message) {
  ToolOutcome o;
  o.status = 2;
  o.err = "sk_netcdf: ";
  o.err += message;
  o.err += '\n';
  return o;
}

std::string_view usage_text() { return kUsage; }
std::string_view abi_line() { return kAbi; }

// Zero is refused because it would turn every finite value into the offset. The dump makes the
// same check again before it opens the file.
bool unit_transform_valid(const UnitTransform& t) {
  return std::isfinite(t.scale) && t.scale != 0.0 && std::isfinite(t.offset);
}

// The cursor is left just past the word returned, so calling until nothing comes back visits each
// positional once. With --raw a.nc out T, the first call returns a.nc and leaves the cursor at 2.
std::optional<std::string> next_dump_positional(std::span<const std::string> args, std::size_t& cursor) {
  while (cursor < args.size()) {
    const std::string& a = args[cursor++];
    if (!is_dump_option(a)) return a;
  }
  return std::nullopt;
}

std::optional<std::string> parse_dump_options(std::span<const std::string> args, DumpOptions& out) {
  out = DumpOptions{};
  bool raw = false;
  bool no_mask = false;
  for (const auto& a : args) {
    if (a == "--raw") raw = true;
    if (a == "--no-mask") no_mask = true;
  }
  // --raw turns off both steps, while --no-mask alone still unpacks.
  out.unpack = !raw;
  out.mask = !(raw || no_mask);

  for (const auto& a : args) {
    // The first thickness option wins, whereas the last of several --unit-scale or --unit-offset
    // options does, since each overwrites its target.
    if (std::string_view(a).starts_with(kWaterLayer)) {
      if (raw || no_mask) return "layer water conversion requires CF masking and unpacking";
      out.water_layer_thickness = a.substr(kWaterLayer.size());
      break;
    }
  }

  UnitTransform t;
  for (const auto& a : args) {
    std::string_view v(a);
    double* target = nullptr;
    if (v.starts_with(kUnitScale)) {
      v.remove_prefix(kUnitScale.size());
      target = &t.scale;
    } else if (v.starts_with(kUnitOffset)) {
      v.remove_prefix(kUnitOffset.size());
      target = &t.offset;
    } else {
      continue;
    }
    auto n = base::num::parse_f64(v);
    if (!n) return "unit transform must be finite numbers";
    *target = *n;
  }
  if (!unit_transform_valid(t)) return "unit transform must have a finite nonzero scale and finite offset";
  out.unit_transform = t;

  // Options may stand anywhere among the names; only the order of the positionals counts. After a
  // refusal here, out already holds the parsed options but no names, so callers should use it only
  // when nothing is returned.
  std::vector<std::string> positionals;
  std::size_t cursor = 0;
  while (auto p = next_dump_positional(args, cursor)) positionals.push_back(std::move(*p));
  if (positionals.size() < 3) return "dump takes FILE, OUTPUT_DIR and at least one VARIABLE";
  out.file = std::move(positionals[0]);
  out.output_dir = std::move(positionals[1]);
  out.variables.assign(std::make_move_iterator(positionals.begin() + 2), std::make_move_iterator(positionals.end()));
  return std::nullopt;
}

ToolOutcome netcdf_tool_main(std::span<const std::string> args, const Commands& commands) {
  // A bare call is a usage error: the text goes to err with status 2, while --help puts it in out.
  if (args.empty()) {
    ToolOutcome o;
    o.status = 2;
    o.err = std::string(kUsage);
    return o;
  }
  const std::string& sub = args[0];
  if (sub == "--help" || sub == "-h") {
    ToolOutcome o;
    o.out = std::string(kUsage) + "\nManual: docs/sk_netcdf.md\n";
    return o;
  }
  if (sub == "--abi") {
    ToolOutcome o;
    o.out = std::string(kAbi);
    return o;
  }
  std::optional<std::string> error;
  ToolOutcome ok;
  // An allocation failure that escapes a command is its failure too.
  try {
    if (sub == "inventory") {
      if (args.size() != 2) return fail_netcdf_tool("inventory takes exactly one FILE");
      error = commands.inventory(args[1], ok.out);
    } else if (sub == "recover-wrf-soil") {
      if (args.size() != 5) return fail_netcdf_tool("recover-wrf-soil takes WRFINPUT MET_EM AUTHORITY_JSON OUTPUT_DIR");
      error = commands.recover_wrf_soil(args[1], args[2], args[3], args[4]);
    } else if (sub == "dump") {
      DumpOptions options;
      if (auto refusal = parse_dump_options(args.subspan(1), options)) return fail_netcdf_tool(*refusal);
      error = commands.dump(options);
    } else {
      std::string m = "unknown subcommand " + sub + "\n";
      m += kUsage;
      return fail_netcdf_tool(m);
    }
  } catch (const std::bad_alloc&) {
    ok.out.clear();
    error = base::out_of_memory_text("running the " + sub + " command");
  }
  // A failure builds a fresh outcome, so whatever the command had already put in ok.out is
  // dropped.
  if (error) return fail_netcdf_tool(*error);
  return ok;
}

}  // namespace sk_netcdf
