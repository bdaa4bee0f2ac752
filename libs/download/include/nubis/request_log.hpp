// The optional request log of the NOAA model server: one JSON object per
// line appended to the file named by SKARVEL_NOMADS_REQUEST_LOG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nubis/pacing.hpp"

namespace nubis {

// {"ts_ms":N,"pid":N,"kind":"...","status":"...","elapsed_ms":N|null,"url":"..."}
// In url, "\" and '"' are escaped with a backslash; in status '"' becomes "'".
std::string format_request_log_line(u128 ts_ms, long pid, std::string_view url, std::string_view kind,
                                    std::string_view status, std::optional<u128> elapsed_ms);

// Appends one record; never fails (a record that cannot be written is lost).
void append_request_log(std::string_view url, std::string_view kind, std::string_view status,
                        std::optional<u128> elapsed_ms);

}  // namespace nubis
