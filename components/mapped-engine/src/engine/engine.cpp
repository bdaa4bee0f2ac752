// The process entry: parse, dispatch, print, exit status.
#include "base/memory/out_of_memory.hpp"
#include "json/writer.hpp"
#include "mapped_engine/common/pool.hpp"
#include "mapped_engine/engine/engine.hpp"

namespace mapped_engine {

namespace {

std::string value_line(const json::Value& v) { return json::to_text(v, json::Layout::Compact) + "\n"; }

constexpr std::string_view kHelpDetails =
    "\n"
    "subcommands:\n"
    "  decode        decode the sources of --input-list into a frameset under --output, as the mapping says\n"
    "  compose       decode a primary source with terrain and donor supplements (--composition)\n"
    "  inspect       report what the mapping finds in the sources, without writing\n"
    "  inventory     list the raw GRIB2 records of the sources\n"
    "  capabilities  print the formats each subcommand reads\n"
    "\n"
    "options:\n"
    "  --mapping MAPPING.json        mapping document (schema sk-duv.mapping.v1)\n"
    "  --input-list FILES.txt        source files, one path a line\n"
    "  --output DIR                  frameset folder, made when missing (decode, compose)\n"
    "  --composition COMPOSITION.json, --supplement ROLE=PATH, --provenance ROLE=PATH,\n"
    "  --contributing-mapping ROLE=PATH   composition inputs\n"
    "  --input-manifest MANIFEST.json --input-manifest-sha256 HEX   checked input manifest\n"
    "  --atmospheric-window stdio    serve the atmospheric window exchange on stdin/stdout\n"
    "\n"
    "Manual: docs/nimbra_mapped_engine.md; mapping document: docs/sk-duv.mapping.v1.md\n";

// An output that cannot be written is reported as the input class is: the
// operator has to supply a writable destination.
Refusal output_refusal() { return refuse(RefusalClass::MissingInput, "cannot write the standard output stream"); }

}  // namespace

std::string progress_line(const json::Value& event) {
  json::Value::Object line;
  line.emplace("schema", json::Value(std::string(kProgressSchema)));
  if (const auto* o = event.as_object()) {
    for (const auto& [k, v] : *o) line.insert_or_assign(k, v);
  }
  return value_line(json::Value(std::move(line)));
}

WriteStatus emit_progress_line(const EngineStreams& streams, const json::Value& event) {
  return streams.out(progress_line(event));
}

json::Value write_capabilities() {
  using json::Value;
  const auto formats = [] { return Value(Value::Array{Value("grib1"), Value("grib2"), Value("netcdf")}); };
  Value::Object engine{{"name", Value(std::string(kEngineName))}, {"version", Value(std::string(kEngineVersion))}};
  Value::Object features{{"atmospheric_window", Value("nimbra-mapped-atmospheric-window-v1")}};
  Value::Object subcommands{{"compose", formats()},
                            {"decode", formats()},
                            {"inspect", formats()},
                            {"inventory", Value(Value::Array{Value("grib2")})}};
  Value::Object report{{"engine", Value(std::move(engine))},
                       {"features", Value(std::move(features))},
                       {"frameset_schema", Value(std::string(kFramesetSchema))},
                       {"schema", Value("nimbra-mapped-engine-capabilities-v1")},
                       {"subcommands", Value(std::move(subcommands))}};
  return Value(std::move(report));
}

int mapped_engine_main(const std::vector<std::string>& args, const EngineStreams& streams,
                       const Subcommands& subcommands) {
  // Keep the ABI line in the image.
  asm volatile("" : : "r"(kAbiLine) : "memory");
  // Every thread the run starts, through any library, counts against the
  // engine's worker count.
  hold_engine_thread_ceiling();

  const auto fail = [&](const Refusal& r) {
    streams.err(build_refusal_report(r) + "\n");
    return 2;
  };

  // --help and -h as the first word: usage, subcommands and the manual on standard output.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    return streams.out(usage_help_text() + std::string(kHelpDetails)) ? 0 : 2;
  }

  auto request = parse_engine_args(args);
  if (!request) {
    streams.err(usage_help_text());
    return fail(request.error());
  }

  // After the first failed line nothing more is written; later lines
  // report that failure.
  WriteStatus out_state;
  const ProgressSink sink = [&](json::Value event) {
    if (out_state) out_state = emit_progress_line(streams, event);
    return out_state;
  };

  const std::string& sub = request->subcommand;
  Outcome<json::Value> result = json::Value();
  bool through_progress = false;
  if (sub == "capabilities") {
    result = write_capabilities();
  } else {
    std::function<Outcome<json::Value>()> run;
    if (sub == "decode" && subcommands.decode) {
      run = [&] { return subcommands.decode(*request, sink); };
      through_progress = true;
    } else if (sub == "compose" && subcommands.compose) {
      run = [&] { return subcommands.compose(*request, sink); };
      through_progress = true;
    } else if (sub == "inspect" && subcommands.inspect) {
      run = [&] { return subcommands.inspect(*request, sink); };
    } else if (sub == "inventory" && subcommands.inventory) {
      run = [&] { return subcommands.inventory(*request); };
    }
    if (!run) return fail(refuse(RefusalClass::Usage, "subcommand '" + sub + "' is not available in this build"));
    // Memory that cannot be had ends the subcommand as a refusal of its
    // work, as any other failure to decode does.
    result = base::catching_out_of_memory("running the " + sub + " command", run, [](std::string text) {
      return refuse(RefusalClass::DecodeFailed, std::move(text));
    });
  }
  // A run that ended in a refusal reports that refusal, even when one of
  // its progress lines could not be written.
  if (!result) return fail(result.error());
  if (!out_state) return fail(output_refusal());
  const auto written = through_progress ? emit_progress_line(streams, *result) : streams.out(value_line(*result));
  if (!written) return fail(output_refusal());
  return 0;
}

}  // namespace mapped_engine
