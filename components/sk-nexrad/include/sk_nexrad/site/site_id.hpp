// Radar site ids as the operator types them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sk_nexrad/common/error.hpp"

namespace sk_nexrad {

// Trims white space at both ends and upper-cases the ASCII letters; the
// result must be exactly four ASCII letters or digits. Otherwise: "radar
// site id must be four alphanumeric characters, got {text}" (the text as
// given, quoted).
std::expected<std::string, NexradError> normalize_site_id(std::string_view text);

}  // namespace sk_nexrad
