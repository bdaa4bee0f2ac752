// The process-request command line: two options, each with a file path.
#include <algorithm>
#include <cstdio>

#include "sk_reruraro/requests/process_request.hpp"
#include "sk_reruraro/requests/process_verify.hpp"
#include "sk_reruraro/shared/record_text.hpp"

namespace sk_reruraro {

namespace {

// Turns a command line into one processing run. The argument scan fills a request path and a
// result path, the request document is read and checked against the result path, and the processed
// result is written as JSON. try_cli reports how this went as declined, success or an error text,
// and run_process_request turns that into -1, 0 or 1 while printing progress and errors to the
// given stream.
constexpr std::string_view kRequestOption = "--process-request";
constexpr std::string_view kResultOption = "--process-result";

// canonical fails for a path that does not exist, so a result file yet to be created counts as
// different here. That is why the caller also runs same_path on the same pairs.
bool same_resolved(const std::filesystem::path& result, const std::filesystem::path& other) {
  std::error_code ec;
  const auto a = std::filesystem::canonical(result, ec);
  if (ec) return false;
  const auto b = std::filesystem::canonical(other, ec);
  if (ec) return false;
  return a == b;
}

}  // namespace

bool is_process_request_form(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == kRequestOption || a == kResultOption; });
}

CliOutcome try_cli(std::span<const std::string> args, const ProgressFn& progress) {
  if (!is_process_request_form(args)) return CliDeclined{};
  std::optional<std::filesystem::path> request_path;
  std::optional<std::filesystem::path> result_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::filesystem::path>* slot = nullptr;
    if (a == kRequestOption) {
      slot = &request_path;
    } else if (a == kResultOption) {
      slot = &result_path;
    } else {
      return "Unknown process-request argument " + a;
    }
    if (slot->has_value()) return "Duplicate " + a;
    // A value that starts with "--" is taken as a forgotten path, so "--process-request
    // --process-result r.json" fails at its first option instead of using the second as a file
    // name.
    if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1].starts_with("--")))
      return std::string("Each process-request option requires a file path");
    *slot = std::filesystem::path(args[i + 1]);
    ++i;
  }
  if (!request_path) return std::string("--process-request REQUEST.json is required");
  if (!result_path) return std::string("--process-result RESULT.json is required");

  auto request = read_process_request(*request_path);
  if (!request) return std::move(request.error());

  // Must come before process and write_json, or the result could overwrite its own request or
  // source.
  if (same_path(*result_path, *request_path) || same_path(*result_path, request->path) ||
      same_resolved(*result_path, *request_path) || same_resolved(*result_path, request->path))
    return std::string("Result path must differ from request and source paths");

  auto result = process(*request, progress);
  if (!result) return std::move(result.error());
  if (auto w = write_json(*result_path, *result); !w) return std::move(w.error());
  return std::monostate{};
}

int run_process_request(std::span<const std::string> args, std::FILE* err) {
  const ProgressFn progress = [err](const std::string& text) {
    const std::string shown = record_text(text);
    std::fprintf(err, "PROCESS %s\n", shown.c_str());
    std::fflush(err);
  };
  CliOutcome outcome = try_cli(args, progress);
  // -1 means that neither option was present, so the caller can tell this from a failed run.
  if (std::holds_alternative<CliDeclined>(outcome)) return -1;
  if (std::holds_alternative<std::monostate>(outcome)) return 0;
  const std::string& text = std::get<std::string>(outcome);
  std::fprintf(err, "%s\n", text.c_str());
  std::fflush(err);
  return 1;
}

}  // namespace sk_reruraro
