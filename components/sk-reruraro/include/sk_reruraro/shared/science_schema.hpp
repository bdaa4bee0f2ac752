// The schema version of imported science fields, shared by the local import
// and the publishing stage.
#pragma once

#include <string_view>

namespace sk_reruraro {

inline constexpr std::string_view IMPORT_SCIENCE_SCHEMA_VERSION = "science_v1";

}  // namespace sk_reruraro
