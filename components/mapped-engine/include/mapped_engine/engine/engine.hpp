// The front door of nimbra_mapped_engine: the command line, the dispatch,
// progress lines and the capabilities report.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/common/refusal.hpp"
#include "mapped_engine/inputs/request.hpp"

namespace mapped_engine {

inline constexpr std::string_view kProgressSchema = "nimbra-mapped-engine-progress-v1";
// Carried verbatim in the program image; printed only in the usage help.
extern const char kAbiLine[];

Outcome<EngineRequest> parse_engine_args(const std::vector<std::string>& args);
// The five lines of usage help, each ended by a line feed.
std::string usage_help_text();

// Where the engine's output goes. Each call writes one whole line (with its
// line feed) and reports whether the write and the flush succeeded; the
// standard output also reports the errno of a failure.
struct EngineStreams {
  std::function<WriteStatus(std::string_view)> out;
  std::function<bool(std::string_view)> err;
};

// The progress line of an event: the event's members with `schema`
// "nimbra-mapped-engine-progress-v1" unless the event names its own.
std::string progress_line(const json::Value& event);
// The progress sink's one implementation: the event's progress line on the
// output stream.
WriteStatus emit_progress_line(const EngineStreams& streams, const json::Value& event);

// The subcommands the entry point dispatches to. A subcommand left empty is
// refused as not available in this build.
struct Subcommands {
  std::function<Outcome<json::Value>(const EngineRequest&, const ProgressSink&)> decode;
  std::function<Outcome<json::Value>(const EngineRequest&, const ProgressSink&)> compose;
  std::function<Outcome<json::Value>(const EngineRequest&, const ProgressSink&)> inspect;
  std::function<Outcome<json::Value>(const EngineRequest&)> inventory;
};
// The subcommands of this build.
Subcommands engine_subcommands();

// Parses, dispatches, prints; returns the exit status (0 or 2). `args` are
// the process arguments without the program name.
int mapped_engine_main(const std::vector<std::string>& args, const EngineStreams& streams,
                       const Subcommands& subcommands);

json::Value write_capabilities();

}  // namespace mapped_engine
