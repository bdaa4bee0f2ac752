// The command line of nimbra_mapped_engine.
#include <array>

#include "mapped_engine/engine/engine.hpp"

namespace mapped_engine {

// A namespace-scope const has internal linkage by default; extern gives this array external
// linkage, so mapped_engine_main in engine.cpp can name the same object.
extern const char kAbiLine[] =
    "nimbra-mapped-engine-abi frameset=nimbra-mapped-frameset-v1 grib2-drt=0,2,3,4,40,41,42,50,51,61,200";

namespace {

Refusal usage(std::string message) { return refuse(RefusalClass::Usage, std::move(message)); }

// Words accepted as the first argument. A new one also needs a branch in mapped_engine_main, or it
// parses here and is then refused there as not available.
constexpr std::array<std::string_view, 5> kSubcommands{"decode", "compose", "inspect", "inventory", "capabilities"};

}  // namespace

// The ABI line comes last. mapped_engine_main prints this text on standard output for --help and
// on the error stream ahead of a parse refusal.
std::string usage_help_text() {
  std::string out =
      "usage: nimbra_mapped_engine {decode|compose|inspect} --mapping MAPPING.json --input-list FILES.txt --output "
      "DIR [--composition COMPOSITION.json] [--supplement ROLE=PATH]... [--provenance ROLE=PATH]... "
      "[--contributing-mapping ROLE=PATH]... [--input-manifest MANIFEST.json --input-manifest-sha256 HEX] "
      "[--atmospheric-window stdio]\n"
      "or: nimbra_mapped_engine inventory --input-list FILES.txt\n"
      "or: nimbra_mapped_engine capabilities\n";
  out += "writes " + std::string(kFramesetSchema) + "; progress " + std::string(kProgressSchema) + "; refusals " +
         std::string(kRefusalSchema) + "\n";
  out += kAbiLine;
  out += '\n';
  return out;
}

// The first word picks the subcommand and the rest are read as option and value pairs. The first
// problem found ends the parse with a Usage refusal. Rules that span several options wait until
// the loop has ended, so options may come in any order.
Outcome<EngineRequest> parse_engine_args(const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(usage("unknown or missing subcommand"));
  EngineRequest req;
  bool known = false;
  for (const auto s : kSubcommands) known = known || args[0] == s;
  if (!known) return std::unexpected(usage("unknown subcommand '" + args[0] + "'"));
  req.subcommand = args[0];
  // Needs neither mapping nor input list, so it returns before the required-option checks; words
  // after it are not examined.
  if (req.subcommand == "capabilities") return req;

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    // One option sets exactly one of these four targets, and the value is stored by the kind of
    // target. A repeated single or optional option keeps its last value, while pairs pile up in
    // command-line order.
    std::string* single = nullptr;
    std::optional<std::string>* optional = nullptr;
    std::vector<std::pair<std::string, std::string>>* pairs = nullptr;
    bool window = false;
    if (opt == "--mapping")
      single = &req.mapping;
    else if (opt == "--input-list")
      single = &req.input_list;
    else if (opt == "--output")
      optional = &req.output;
    else if (opt == "--composition")
      optional = &req.composition;
    else if (opt == "--input-manifest")
      optional = &req.input_manifest;
    else if (opt == "--input-manifest-sha256")
      optional = &req.input_manifest_sha256;
    else if (opt == "--supplement")
      pairs = &req.supplements;
    else if (opt == "--provenance")
      pairs = &req.provenance;
    else if (opt == "--contributing-mapping")
      pairs = &req.contributing_mappings;
    else if (opt == "--atmospheric-window")
      window = true;
    else
      return std::unexpected(usage("unknown option '" + opt + "'"));
    // The next word is taken as the value even when it starts with dashes, so this check fires
    // only at the end of the arguments.
    if (i + 1 >= args.size()) return std::unexpected(usage(opt + " needs a value"));
    const std::string& value = args[++i];
    if (single) {
      *single = value;
    } else if (optional) {
      *optional = value;
    } else if (pairs) {
      // Splits at the first equals sign, so a path may hold more of them: terrain=/data/a=b.nc
      // gives role terrain and path /data/a=b.nc.
      const auto eq = value.find('=');
      if (eq == std::string::npos) return std::unexpected(usage(opt + " takes ROLE=PATH; got '" + value + "'"));
      pairs->emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (window) {
      if (value != "stdio") return std::unexpected(usage("--atmospheric-window requires stdio"));
      req.atmospheric_window_stdio = true;
    }
  }

  const bool inventory = req.subcommand == "inventory";
  if (!req.mapping.empty() && inventory)
    return std::unexpected(usage("inventory reads raw record identity and takes no --mapping"));
  if (req.mapping.empty() && !inventory) return std::unexpected(usage("--mapping is required"));
  // Mapping and input list are plain strings, so an empty value counts as absent. Output is an
  // optional, so below only a missing option is refused, not an empty value.
  if (req.input_list.empty()) return std::unexpected(usage("--input-list is required"));
  if ((req.subcommand == "decode" || req.subcommand == "compose") && !req.output)
    return std::unexpected(usage("--output is required for decode and compose"));
  // Both or neither: a manifest without its digest is refused, and so is a digest without its
  // manifest.
  if (req.input_manifest.has_value() != req.input_manifest_sha256.has_value())
    return std::unexpected(usage("--input-manifest and --input-manifest-sha256 are an atomic pair"));
  return req;
}

}  // namespace mapped_engine
