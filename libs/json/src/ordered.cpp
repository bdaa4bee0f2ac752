#include "json/ordered.hpp"

#include <cmath>

// GCC 12 reports std::variant storage as maybe-uninitialized when moving an
// Ordered out of std::expected under the sanitizers; the storage is always
// initialised by the active alternative.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace json {

const Ordered* Ordered::find(std::string_view key) const noexcept {
  const auto* o = as_object();
  if (!o) return nullptr;
  for (const auto& m : *o) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

std::expected<Ordered, Error> read_ordered(Reader& r) {
  const auto b = r.peek_ws();
  if (!b) return std::unexpected(r.peek_error(std::string(text::kEofValue)));
  switch (*b) {
    case 'n': {
      auto n = r.take_null();
      if (!n) return std::unexpected(std::move(n.error()));
      return Ordered();
    }
    case 't':
    case 'f': {
      auto v = r.read_bool();
      if (!v) return std::unexpected(std::move(v.error()));
      return Ordered(*v);
    }
    case '"': {
      auto s = r.read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return Ordered(std::move(*s));
    }
    case '[': {
      if (auto e = r.begin_array("a sequence"); !e) return std::unexpected(std::move(e.error()));
      Ordered::Array arr;
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto v = read_ordered(r);
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
      return Ordered(std::move(arr));
    }
    case '{': {
      if (auto e = r.begin_object("a map"); !e) return std::unexpected(std::move(e.error()));
      Ordered::Object obj;
      bool first = true;
      std::string key;
      for (;;) {
        auto more = r.next_key(first, key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto e = r.colon(); !e) return std::unexpected(std::move(e.error()));
        auto v = read_ordered(r);
        if (!v) return v;
        for (const auto& m : obj) {
          if (m.first == key) return std::unexpected(r.error("duplicate JSON object key '" + key + "'"));
        }
        obj.emplace_back(key, std::move(*v));
      }
      if (auto e = r.end_object(); !e) return std::unexpected(std::move(e.error()));
      return Ordered(std::move(obj));
    }
    default:
      break;
  }
  if (*b == '-' || (*b >= '0' && *b <= '9')) {
    auto n = r.read_number_token();
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
      case Number::Kind::U64:
        if (n->u <= static_cast<std::uint64_t>(INT64_MAX)) return Ordered(static_cast<std::int64_t>(n->u));
        return Ordered(static_cast<double>(n->u));
      case Number::Kind::I64: return Ordered(n->i);
      case Number::Kind::F64: return Ordered(n->f);
    }
  }
  return std::unexpected(r.peek_error(std::string(text::kExpectedValue)));
}

std::expected<Ordered, Error> parse_ordered(std::string_view bytes) {
  return read_document(bytes, [](Reader& r) { return read_ordered(r); });
}

Value ordered_json_to_value(const Ordered& o) {
  switch (o.kind()) {
    case Ordered::Kind::Null: return Value();
    case Ordered::Kind::Bool: return Value(*o.as_bool());
    case Ordered::Kind::Integer: return Value(*o.as_integer());
    case Ordered::Kind::Float: {
      const double f = *o.as_float();
      if (!std::isfinite(f)) return Value();
      return Value(f);
    }
    case Ordered::Kind::String: return Value(*o.as_string());
    case Ordered::Kind::Array: {
      Value::Array a;
      a.reserve(o.as_array()->size());
      for (const auto& e : *o.as_array()) a.push_back(ordered_json_to_value(e));
      return Value(std::move(a));
    }
    case Ordered::Kind::Object: {
      Value::Object m;
      for (const auto& [k, v] : *o.as_object()) m.insert_or_assign(k, ordered_json_to_value(v));
      return Value(std::move(m));
    }
  }
  return Value();
}

}  // namespace json
