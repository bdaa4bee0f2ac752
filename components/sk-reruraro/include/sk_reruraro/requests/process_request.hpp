// The process-request form: request checks, source inspection, serving or
// building one frame's bundle, and the command line around it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sk_reruraro/requests/process_records.hpp"
#include "sk_store/records.hpp"

namespace sk_reruraro {

struct ValidatedRequest {
  std::int64_t valid_unix = 0;
  std::string domain;  // "d" and at least two digits
  bool viewer = false;
};

// The request's own checks, first failure only; reads nothing from disk.
std::expected<ValidatedRequest, std::string> validate_request(const ProcessRequest& request);

// Proves that the source holds exactly the requested frame of the requested
// nest and gives its exact time.
std::expected<sk_store::SksExactTime, std::string> inspect_source(const std::filesystem::path& source,
                                                                  std::string_view domain, std::int64_t valid_unix,
                                                                  std::optional<std::uint64_t> expected_lead);

// The grid id carried by a file name: the first "_"-separated piece that is
// "d" and a signed decimal integer.
std::optional<std::int64_t> grid_id_from_file_name(const std::filesystem::path& path);

using ProgressFn = std::function<void(const std::string&)>;

// Serves a verified cached bundle or processes the source into a new one.
std::expected<ProcessResult, std::string> process(const ProcessRequest& request, const ProgressFn& progress);

// Declined: neither option was given; the batch command line follows.
struct CliDeclined {};
using CliOutcome = std::variant<CliDeclined, std::monostate, std::string>;

// Whether the command line is of the process-request form: either of its
// two options appears in it.
bool is_process_request_form(std::span<const std::string> args);

// The "--process-request R --process-result P" grammar. Gives CliDeclined,
// std::monostate when done, or the failure text.
CliOutcome try_cli(std::span<const std::string> args, const ProgressFn& progress);

// The form as the program entry runs it: -1 when declined, otherwise the
// exit status (0 done, 1 failed, the text then printed on `err`). PROCESS
// lines go to `err` as they happen.
int run_process_request(std::span<const std::string> args, std::FILE* err = stderr);

}  // namespace sk_reruraro
