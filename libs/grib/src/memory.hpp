// Large result buffers on transparent huge pages (base/huge_pages.hpp), by
// their names in the decoder.
#pragma once

#include "base/memory/huge_pages.hpp"

namespace packel::detail {

using base::advise_huge_pages;
using base::reserve_large;

}  // namespace packel::detail
