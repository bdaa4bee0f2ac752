// What one run of the engine is asked to do and reads: the engine's name,
// version and frameset schema, the parsed request, the progress sink, the
// input list and the input digests.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/common/refusal.hpp"

namespace mapped_engine {

inline constexpr std::string_view kEngineName = "nimbra_mapped_engine";
inline constexpr std::string_view kEngineVersion = "0.1.0";
inline constexpr std::string_view kFramesetSchema = "nimbra-mapped-frameset-v1";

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

// How writing one line to the standard output went: the errno of the write
// or the flush that failed.
using WriteStatus = std::expected<void, int>;
// Prints one JSON line.
using ProgressSink = std::function<WriteStatus(json::Value)>;

// The input list and digests.
Outcome<std::vector<std::string>> read_input_list(const std::string& path);
// The file's size in bytes; 0 when the file system cannot report it.
std::uint64_t input_file_size(const std::string& path);
// Path text to lower-case hex SHA-256, ordered by path.
using InputDigests = std::map<std::string, std::string>;
Outcome<std::pair<std::string, std::string>> digest_input_file(const std::string& path);
// Hashes every file on the engine pool; the first refusal in input order.
// digest_input_file for every path on the engine worker pool, in list order.
std::vector<Outcome<std::pair<std::string, std::string>>> digest_input_files(const std::vector<std::string>& paths);
Outcome<InputDigests> digest_inputs_by_path(const std::vector<std::string>& paths);

}  // namespace mapped_engine
