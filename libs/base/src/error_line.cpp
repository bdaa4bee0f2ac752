/*
 * Picks the last non-blank line of a program's error output, with a sentence naming the exit
 * status as fallback.
 */
#include "base/error_line.hpp"

#include "base/text/utf8.hpp"

namespace base {

std::string last_error_line(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Searching from end - 1 passes over the break found before: "x\n\n" tries two empty pieces,
    // then returns "x".
    const std::size_t start = text.find_last_of("\r\n", end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = utf8::trim_view(text.substr(from, end - from));
    if (!line.empty()) return std::string(line);
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

std::string child_failure_line(std::string_view error_output, int exit_code) {
  std::string line = last_error_line(error_output);
  if (line.empty()) line = "exited with status " + std::to_string(exit_code) + " and wrote no error output.";
  return line;
}

}  // namespace base
