#include "json/record.hpp"

#include <charconv>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "number_range.hpp"

namespace json {

std::expected<std::filesystem::path, Error> read_path(Reader& r) {
  TESSOR_ASSIGN_OR_RETURN(auto v, r.read_string("path string"));
  if (v.find('\0') != std::string::npos) {
    return std::unexpected(
        r.error("invalid value: string " + base::debug_quote(v) + ", expected a path without NUL bytes"));
  }
  return std::filesystem::path(std::move(v));
}

namespace detail {

std::string one_of(const std::vector<std::string_view>& names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

std::string unknown_field_text(std::string_view key, const std::vector<std::string_view>& names) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  if (names.empty()) return out + "there are no fields";
  return out + "expected " + one_of(names);
}

std::string unknown_variant_text(std::string_view key, const std::vector<std::string_view>& names) {
  std::string out = "unknown variant `" + std::string(key) + "`, ";
  if (names.empty()) return out + "there are no variants";
  return out + "expected " + one_of(names);
}

std::expected<void, Error> end_fixed_array(Reader& r, std::size_t expected_len) {
  if (!r.options().value_mode) return r.end_array();
  // From an existing value: count what is left and name the whole length.
  auto b = r.peek_ws();
  if (b && *b == ']') return r.end_array();
  std::size_t extra = 0;
  bool first = false;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
    if (!more) break;
    if (auto e = r.skip_value(); !e) return e;
    ++extra;
  }
  r.close_peeked();
  r.give_unit();
  return std::unexpected(
      r.error("invalid length " + std::to_string(expected_len + extra) + ", expected fewer elements in array"));
}

std::expected<void, Error> read_record_erased(Reader& r, std::string_view expecting,
                                              const std::vector<FieldInfo>& fields, const RecordOptions& options,
                                              RecordSink& sink) {
  const auto b = r.peek_ws();
  if (!b) return std::unexpected(r.peek_error(std::string(text::kEofValue)));
  const std::size_t n = fields.size();
  if (*b == '{') {
    if (auto e = r.take_unit(); !e) return e;
    r.eat();
    std::vector<bool> seen(n, false);
    bool first = true;
    std::string key;
    for (;;) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_key(first, key));
      if (!more) break;
      std::size_t idx = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (fields[i].name == key) {
          idx = i;
          break;
        }
      }
      if (idx == n) {
        if (options.deny_unknown) {
          std::vector<std::string_view> names;
          names.reserve(n);
          for (const auto& f : fields) names.push_back(f.name);
          r.peek_ws();
          return std::unexpected(r.error(unknown_field_text(key, names)));
        }
        if (auto e = r.colon(); !e) return e;
        if (auto e = r.skip_value(); !e) return e;
        continue;
      }
      if (seen[idx]) {
        r.peek_ws();
        return std::unexpected(r.error("duplicate field `" + key + "`"));
      }
      if (auto e = r.colon(); !e) return e;
      if (auto e = sink.read_field(r, idx); !e) return e;
      seen[idx] = true;
    }
    r.close_peeked();
    r.give_unit();
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        return std::unexpected(r.error("missing field `" + std::string(fields[i].name) + "`"));
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i]) sink.absent(i);
    }
    return {};
  }
  if (*b == '[' && options.positional) {
    if (auto e = r.take_unit(); !e) return e;
    r.eat();
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!ended) {
        TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
        ended = !more;
      }
      if (ended) {
        if (fields[i].presence == Presence::Default) {
          sink.absent(i);
          continue;
        }
        r.close_peeked();
        r.give_unit();
        return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected " + std::string(expecting) +
                                       " with " + std::to_string(n) + (n == 1 ? " element" : " elements")));
      }
      if (auto e = sink.read_field(r, i); !e) return e;
    }
    if (ended) {
      r.close_peeked();
      r.give_unit();
      return {};
    }
    return end_fixed_array(r, n);
  }
  return std::unexpected(r.invalid_type(expecting));
}

std::expected<void, Error> read_variant_erased(Reader& r, const std::vector<VariantInfo>& cases, VariantSink& sink) {
  auto names = [&] {
    std::vector<std::string_view> v;
    v.reserve(cases.size());
    for (const auto& c : cases) v.push_back(c.name);
    return v;
  };
  auto find = [&](const std::string& name) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].name == name) return i;
    }
    return cases.size();
  };
  const auto b = r.peek_ws();
  if (!b) return std::unexpected(r.peek_error(std::string(text::kEofValue)));
  if (*b == '"') {
    r.eat();
    std::string name;
    if (auto e = r.read_string_body(name); !e) return e;
    const std::size_t i = find(name);
    if (i == cases.size()) return std::unexpected(r.error(unknown_variant_text(name, names())));
    if (!cases[i].unit) return std::unexpected(r.error("invalid type: unit variant, expected struct variant"));
    sink.set_unit(i);
    return {};
  }
  if (*b == '{') {
    if (auto e = r.take_unit(); !e) return e;
    r.eat();
    const auto k = r.peek_ws();
    if (!k) return std::unexpected(r.peek_error(std::string(text::kEofValue)));
    if (*k != '"') {
      if (r.options().value_mode) return std::unexpected(r.error("invalid value: map, expected map with a single key"));
      return std::unexpected(r.invalid_type("variant identifier"));
    }
    r.eat();
    std::string name;
    if (auto e = r.read_string_body(name); !e) return e;
    const std::size_t i = find(name);
    if (i == cases.size()) return std::unexpected(r.error(unknown_variant_text(name, names())));
    if (auto e = r.colon(); !e) return e;
    if (cases[i].unit) {
      const auto v = r.peek_ws();
      if (v && *v == 'n') {
        TESSOR_TRY(r.take_null());
      } else {
        return std::unexpected(r.invalid_type("unit"));
      }
      sink.set_unit(i);
    } else {
      if (auto e = sink.read_struct(r, i); !e) return e;
    }
    r.give_unit();
    const auto c = r.peek_ws();
    if (!c) return std::unexpected(r.error(std::string(text::kEofObject)));
    if (*c != '}') {
      if (r.options().value_mode) return std::unexpected(r.error("invalid value: map, expected map with a single key"));
      return std::unexpected(r.error(std::string(text::kExpectedValue)));
    }
    r.eat();
    return {};
  }
  if (r.options().value_mode) return std::unexpected(r.invalid_type("string or map"));
  return std::unexpected(r.peek_error(std::string(text::kExpectedValue)));
}

namespace {
// Checks that a map key holds exactly one integer token and reads it.
std::expected<Number, Error> key_number(Reader& r, std::string_view key) {
  if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9'))) {
    return std::unexpected(r.error("invalid value: expected key to be a number in quotes"));
  }
  ReaderOptions o;
  o.value_mode = true;
  Reader sub(key, o);
  auto n = sub.read_number_token();
  if (!n) return std::unexpected(r.error(std::move(n.error().description)));
  if (sub.offset() != key.size()) return std::unexpected(r.error("expected `\"`"));
  return n;
}
}  // namespace

std::expected<std::uint64_t, Error> unsigned_key(Reader& r, std::string_view key, std::uint64_t max,
                                                 std::string_view expected) {
  TESSOR_ASSIGN_OR_RETURN(auto n, key_number(r, key));
  return unsigned_in_range(r, n, max, expected);
}

std::expected<std::int64_t, Error> signed_key(Reader& r, std::string_view key, std::int64_t min, std::int64_t max,
                                              std::string_view expected) {
  TESSOR_ASSIGN_OR_RETURN(auto n, key_number(r, key));
  return signed_in_range(r, n, min, max, expected);
}

}  // namespace detail

std::string value_mode_text(const Value& v) { return to_text(v, Layout::Compact, FloatForm::JsonRyu); }

}  // namespace json
