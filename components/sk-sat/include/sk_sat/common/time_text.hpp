// UTC time text of the GOES tool: "%Y-%m-%dT%H:%M:%SZ", or with three
// fraction digits ("%Y-%m-%dT%H:%M:%S.fffZ", truncated) when the fraction
// of a second is at least one millisecond.
#pragma once

#include <string>

#include "base/time.hpp"

namespace sk_sat {

using Instant = base::time::Instant;

// "unix:{seconds}" for an instant outside the calendar (never produced by
// the file-name grammar, whose years have at most four digits).
std::string utc_time_text(Instant t);

}  // namespace sk_sat
