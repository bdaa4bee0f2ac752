#include "base/env.hpp"

#include <cstdlib>

#include "base/text/utf8.hpp"

namespace base::env {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!utf8::is_valid(s)) return std::nullopt;
  return s;
}

}  // namespace base::env
