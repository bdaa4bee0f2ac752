// The runtime's CDS credential command: `python -m nimbra cds-credentials
// --json [--save]` reports where the CDS settings live and whether a key is
// configured, and stores a new key passed on its standard input. The key
// never appears on a command line, in the environment, in a file or in a
// log, and every buffer that held it is wiped.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "base/threads/oneshot.hpp"
#include "tessor_tui/cds_credentials/secret_text.hpp"

namespace tessor_tui::cds_credentials {

inline constexpr std::string_view kCdsStatusSchema = "tessor.cds-credentials.v1";
// Used when the runtime reports no endpoint of its own.
inline constexpr std::string_view kDefaultCdsUrl = "https://cds.climate.copernicus.eu/api";
inline constexpr std::size_t kCdsReplyLimit = 65'536;
// The reply reader keeps one byte more, so a reply past the limit shows.
inline constexpr std::size_t kCdsReplyReadLimit = kCdsReplyLimit + 1;

// What the runtime reports.
struct CdsStatus {
  std::string path;    // where the CDS settings live (at most 8,192 bytes)
  std::string source;  // "file", "missing" or "environment"
  std::string url;     // the CDS API endpoint (at most 2,048 bytes)
  bool configured = false;
  bool editable = false;
  friend bool operator==(const CdsStatus&, const CdsStatus&) = default;
};

// A status, or the message for the panel.
using CdsResult = std::expected<CdsStatus, std::string>;

// A save: the endpoint and the new key (possibly empty).
struct CdsSaveRequest {
  std::string url;
  SecretText key;
};

// The request as the runtime reads it: {"key":…,"url":…}, compact, members
// in key order, no line break; written into storage reserved up front.
SecretText serialise_cds_request(const CdsSaveRequest& request);

// Checks the reply: one JSON document of schema "tessor.cds-credentials.v1"
// with source, configured, editable, path and url.
CdsResult parse_cds_status(std::string_view reply);

// What the reply reader hands over: the first bytes of the child's output,
// or the read error's text.
using CdsReply = std::expected<std::string, std::string>;

// The reader thread of one command: reads the child's output to its end,
// keeping at most kCdsReplyReadLimit bytes, closes the pipe and sends the
// bytes or the read error; a send to a gone receiver is ignored.
void cds_reply_reader(base::fs::Fd output, base::OneShotSender<CdsReply> sender);

// The time limits of one command: the child's run, then the wait for its
// output once it has ended.
struct CdsLimits {
  std::chrono::milliseconds deadline{20'000};
  std::chrono::milliseconds reply_wait{1'000};
};

// Runs the command in the working folder (standard error discarded) and
// gives its status or the message. A child still running at the deadline
// is killed with its process group and reaped. Blocks: run it on a worker.
CdsResult run_cds_credentials_command(const std::filesystem::path& python, const std::filesystem::path& folder,
                                      std::optional<CdsSaveRequest> request, const CdsLimits& limits = {});

}  // namespace tessor_tui::cds_credentials
