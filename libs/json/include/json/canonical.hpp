// Canonical JSON text: compact, object keys sorted bytewise at every depth,
// integers as written, doubles in the json_plus form (non-finite as null),
// strings escaped as by the writer. The digest is over the UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

#include "json/ordered.hpp"
#include "json/value.hpp"

namespace json {

// An object is "{", the member texts of its keys in ascending byte order
// joined by ",", then "}".
std::string canonical_json_text(const Value& v);
std::string canonical_json_text(const Ordered& v);
// The member text of a key of the object: the key as a JSON string, ":",
// then the canonical text of its value. The key must be the object's.
std::string canonical_member_text(std::string_view key, const Value::Object& object);
// Lower-case hex SHA-256 of canonical_json_text(v).
std::string canonical_sha256_hex(const Value& v);
std::string canonical_sha256_hex(const Ordered& v);

}  // namespace json
