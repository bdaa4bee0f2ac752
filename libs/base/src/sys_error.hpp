// The error of a failed system call on a path: "{what} {path}: {os text}".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace base::fs::detail {

inline SysError sys_error(int code, std::string_view what, const std::filesystem::path& p) {
  return SysError{code, std::string(what) + " " + display_path(p) + ": " + os_error_text(code)};
}

}  // namespace base::fs::detail
