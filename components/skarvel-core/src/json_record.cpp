/*
 * Reads a record from either JSON form through one callback, which is given the index of the field
 * and the reader placed at its value. The first error ends the read and is returned as it is, so
 * fields handled earlier have already reached the callback by then.
 */
#include "skarvel/json_record.hpp"

#include <vector>

namespace skarvel::jsonrec {

Result<void> read_record(json::Reader& r, std::string_view expected, std::span<const Field> fields,
                         const std::function<Result<void>(std::size_t, json::Reader&)>& read_field,
                         std::size_t min_positional) {
  const std::size_t n = fields.size();
  // Zero or a minimum above the field count both become n, so the array must then be full.
  if (min_positional == 0 || min_positional > n) min_positional = n;
  const auto next = r.peek_ws();
  if (next && *next == '[') {
    if (auto b = r.begin_array(expected); !b) return b;
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        // With three fields and a minimum of 2, [1] fails with "invalid length 1", while [1,2] is
        // accepted and field 2 never reaches read_field. The required flags play no part in this
        // form.
        if (i < min_positional) {
          return std::unexpected(r.peek_error("invalid length " + std::to_string(i) + ", expected " +
                                              std::string(expected) + " with " + std::to_string(n) + " elements"));
        }
        break;
      }
      if (auto f = read_field(i, r); !f) return f;
    }
    return r.end_array();
  }
  if (!next || *next != '{') return std::unexpected(r.invalid_type(expected));
  if (auto b = r.begin_object(expected); !b) return b;
  std::vector<bool> seen(n, false);
  bool first = true;
  std::string key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // n serves as the "no such field" index.
    std::size_t idx = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (fields[i].name == key) {
        idx = i;
        break;
      }
    }
    // Tested before the value is read, so read_field runs at most once per field. Repeated unknown
    // names pass.
    if (idx < n && seen[idx]) return std::unexpected(r.error("duplicate field `" + key + "`"));
    if (auto c = r.colon(); !c) return c;
    if (idx == n) {
      // The unknown value must still be consumed to bring the cursor to the next member.
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    seen[idx] = true;
    if (auto f = read_field(idx, r); !f) return f;
  }
  if (auto e = r.end_object(); !e) return e;
  // Walks the declaration, not the input, so the first missing field reported does not depend on
  // member order.
  for (std::size_t i = 0; i < n; ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(r.error("missing field `" + std::string(fields[i].name) + "`"));
    }
  }
  return {};
}

std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  std::string t = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.empty()) return t + "nothing";
  if (names.size() == 1) return t + "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return t + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  t += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) t += ", ";
    t += "`" + std::string(names[i]) + "`";
  }
  return t;
}

}  // namespace skarvel::jsonrec
