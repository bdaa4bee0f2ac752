// The NOAA request log: one JSON line per request or cool-down decision.
#include "nubis/request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/env.hpp"
#include "net/redact.hpp"

namespace nubis {

std::string format_request_log_line(u128 ts_ms, long pid, std::string_view url, std::string_view kind,
                                    std::string_view status, std::optional<u128> elapsed_ms) {
  // The URL is logged without its user information.
  std::string u;
  for (char c : net::redact_url(url)) {
    if (c == '\\' || c == '"') u.push_back('\\');
    u.push_back(c);
  }
  std::string s(status);
  for (char& c : s) {
    if (c == '"') c = '\'';
  }
  return fmt::format("{{\"ts_ms\":{},\"pid\":{},\"kind\":\"{}\",\"status\":\"{}\",\"elapsed_ms\":{},\"url\":\"{}\"}}\n",
                     u128_text(ts_ms), pid, kind, s, elapsed_ms ? u128_text(*elapsed_ms) : "null", u);
}

void append_request_log(std::string_view url, std::string_view kind, std::string_view status,
                        std::optional<u128> elapsed_ms) {
  auto path = base::env::get("SKARVEL_NOMADS_REQUEST_LOG");
  if (!path) return;
  const std::string line =
      format_request_log_line(now_millis(), static_cast<long>(::getpid()), url, kind, status, elapsed_ms);
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write of the whole line, so records of several processes interleave by line.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace nubis
