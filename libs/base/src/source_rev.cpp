/*
 * Keeps a labelled source revision in the binary and returns it with or without the label.
 */
#include "base/source_rev.hpp"

#include "source_rev.inc"

extern "C" [[gnu::used]] const char nimbra_source_rev_marker[] = "NIMBRA_BRIDGE_SOURCE_REV=" NIMBRA_SOURCE_REV_HEX;

namespace base {

const char* source_rev_marker() noexcept { return nimbra_source_rev_marker; }
// sizeof counts the closing NUL, hence the -1.
const char* source_rev_hex() noexcept { return nimbra_source_rev_marker + sizeof("NIMBRA_BRIDGE_SOURCE_REV=") - 1; }

}  // namespace base
