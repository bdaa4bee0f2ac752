// The "key=value" line files of the download layer (pacing state, cache
// sidecars and references): a trailing carriage return is dropped, lines
// without "=" are skipped, key and value are trimmed of white space.
#pragma once

#include <string_view>

namespace nubis::detail {

inline std::string_view trim_white(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Calls f(key, value) for each pair in order; f returns false to stop.
template <typename F>
void for_each_setting(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!f(trim_white(line.substr(0, eq)), trim_white(line.substr(eq + 1)))) return;
  }
}

}  // namespace nubis::detail
