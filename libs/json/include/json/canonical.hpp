// Canonical JSON text: compact, object keys sorted bytewise at every depth,
// integers as written, doubles in the json_plus form (non-finite as null),
// strings escaped as by the writer. The digest is over the UTF-8 bytes.
#pragma once

#include <string>

#include "json/ordered.hpp"
#include "json/value.hpp"

namespace json {

std::string canonical_json_text(const Value& v);
std::string canonical_json_text(const Ordered& v);
// Lower-case hex SHA-256 of canonical_json_text(v).
std::string canonical_sha256_hex(const Value& v);
std::string canonical_sha256_hex(const Ordered& v);

}  // namespace json
