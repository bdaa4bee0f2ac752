// The line of a program's error output that says what went wrong.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The last line of `text` that is not blank, trimmed of surrounding white
// space: a Python traceback, like most programs' diagnostics, ends with the
// error itself ("ModuleNotFoundError: No module named 'x'"). Lines end at
// "\n", "\r\n" or "\r". Empty when every line is blank.
std::string last_error_line(std::string_view text);

// The line that says why a child that exited with `exit_code` failed: the
// last error line of its error output, or, when that output holds nothing
// but blanks, "exited with status N and wrote no error output.".
std::string child_failure_line(std::string_view error_output, int exit_code);

}  // namespace base
