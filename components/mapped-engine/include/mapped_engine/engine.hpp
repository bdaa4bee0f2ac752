// The front door of nimbra_mapped_engine: the command line, the dispatch,
// progress lines, the capabilities report, the input list and the input
// digests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/refusal.hpp"

namespace mapped_engine {

inline constexpr std::string_view kEngineName = "nimbra_mapped_engine";
inline constexpr std::string_view kEngineVersion = "0.1.0";
inline constexpr std::string_view kFramesetSchema = "nimbra-mapped-frameset-v1";
inline constexpr std::string_view kProgressSchema = "nimbra-mapped-engine-progress-v1";
// Carried verbatim in the program image; printed only in the usage help.
extern const char kAbiLine[];

struct EngineRequest {
  std::string subcommand;
  std::string mapping;
  std::string input_list;
  std::vector<std::pair<std::string, std::string>> supplements;
  std::vector<std::pair<std::string, std::string>> provenance;
  std::vector<std::pair<std::string, std::string>> contributing_mappings;
  std::optional<std::string> output;
  std::optional<std::string> composition;
  std::optional<std::string> input_manifest;
  std::optional<std::string> input_manifest_sha256;
  bool atmospheric_window_stdio = false;
};

Outcome<EngineRequest> parse_engine_args(const std::vector<std::string>& args);
// The five lines of usage help, each ended by a line feed.
std::string usage_help_text();

// Where the engine's output goes. Each call writes one whole line (with its
// line feed) and reports whether the write and the flush succeeded.
struct EngineStreams {
  std::function<bool(std::string_view)> out;
  std::function<bool(std::string_view)> err;
};

// Prints one JSON line; false when the write failed.
using ProgressSink = std::function<bool(json::Value)>;
// The progress line of an event: the event's members with `schema`
// "nimbra-mapped-engine-progress-v1" unless the event names its own.
std::string progress_line(const json::Value& event);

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

// ---- input list and digests
Outcome<std::vector<std::string>> read_input_list(const std::string& path);
// Path text to lower-case hex SHA-256, ordered by path.
using InputDigests = std::map<std::string, std::string>;
Outcome<std::pair<std::string, std::string>> digest_input_file(const std::string& path);
// Hashes every file on the engine pool; the first refusal in input order.
Outcome<InputDigests> digest_inputs_by_path(const std::vector<std::string>& paths);

}  // namespace mapped_engine
