// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace base::env {

// The value, or none when the variable is unset or not valid UTF-8.
std::optional<std::string> get(const char* name);

}  // namespace base::env
