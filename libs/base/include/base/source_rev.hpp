// The build's source-revision marker: "NIMBRA_BRIDGE_SOURCE_REV=" followed by
// the 40 hexadecimal digits of the checkout, stamped into every deliverable.
#pragma once

extern "C" const char nimbra_source_rev_marker[];

namespace base {

// Keeps the marker in the image: every main calls this first.
inline void keep_source_rev() noexcept { asm volatile("" : : "r"(nimbra_source_rev_marker) : "memory"); }

// The whole marker text (same pointer on every call).
const char* source_rev_marker() noexcept;
// The 40 hexadecimal digits.
const char* source_rev_hex() noexcept;

}  // namespace base
