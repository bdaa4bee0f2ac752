// Group and variable paths: leading and trailing slashes carry no meaning.
#pragma once

#include <string_view>

namespace varlume::detail {

inline std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace varlume::detail
