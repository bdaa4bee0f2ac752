// Response documents ("tessor.companion-response.v1") that answer requests
// of a control session, in its `responses` folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tessor_tui::companion {

// The controller's version as documents carry it.
inline constexpr std::string_view kTuiVersion = "2.7.5";

// The outcome a response reports: `ok` and its message or failure text.
struct ResponseOutcome {
  bool ok = false;
  std::string message;
};

// Whether a details member of this name may be added to a response.
bool is_response_detail(std::string_view name) noexcept;

// Writes responses/{request_id}.json of the control folder, replacing an
// earlier answer: schema, session_id, id, action, ok, message, job_id and
// job_dir (null unless given), tui_version, plus the members of `details`
// when it is an object. A details member outside the allowed names fails
// with "Unsupported companion response detail." and writes nothing; a write
// failure returns the system's error text. `request_id` must already be a
// request token.
std::expected<void, std::string> write_companion_response(const std::filesystem::path& control_folder,
                                                          std::string_view session_id, std::string_view request_id,
                                                          std::string_view action, const ResponseOutcome& outcome,
                                                          const json::Value& details);

}  // namespace tessor_tui::companion
