// The error of a failed system call on a path: the system's text, what was
// being done and the path ("cannot open", "/x").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace base::fs::detail {

inline SysError sys_error(int code, std::string_view what, const std::filesystem::path& p) {
  return os_failure(code, std::string(what), p);
}

}  // namespace base::fs::detail
