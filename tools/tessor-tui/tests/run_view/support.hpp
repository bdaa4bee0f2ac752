// Helpers shared by the run view tests.
#pragma once

#include <string>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace run_view_test {

inline std::string compact(const json::Value& v) { return json::to_text(v, json::Layout::Compact); }

}  // namespace run_view_test
