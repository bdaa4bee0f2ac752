/*
 * Builds JSON trees whose objects keep their members in document order, and turns such trees into
 * sorted-map Values. Parsing runs through the shared read_tree_into loop, which asks OrderedTree
 * for a null slot per member, reads into that slot and then has the key checked.
 * ordered_json_to_value walks a finished tree recursively, and the document order is lost there.
 */
#include "json/ordered.hpp"

#include <cmath>
#include <optional>

// GCC 12 reports std::variant storage as maybe-uninitialized when moving an
// Ordered out of std::expected under the sanitizers; the storage is always
// initialised by the active alternative.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "read_tree.hpp"

namespace json {

const Ordered* Ordered::find(std::string_view key) const noexcept {
  const auto* o = as_object();
  if (!o) return nullptr;
  for (const auto& m : *o) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

namespace {

struct OrderedTree {
  static Ordered& add_member(Ordered::Object& obj, std::string_view key) {
    return obj.emplace_back(std::string(key), Ordered()).second;
  }
  // The member just read is refused when an earlier one has its key.
  static std::expected<void, Error> check_member(Reader& r, const Ordered::Object& obj) {
    // The loop calls this right after add_member, so back() is the new member and the scan stops
    // just before it. In {"a":1,"b":2,"a":3} the third member matches index 0 and is refused.
    const std::string& key = obj.back().first;
    for (std::size_t i = 0; i + 1 < obj.size(); ++i) {
      if (obj[i].first == key) return std::unexpected(r.error("duplicate JSON object key '" + key + "'"));
    }
    return {};
  }
  static std::optional<Ordered> from_number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::U64:
        // Larger integers become doubles and can round: 9223372036854775809 is held as
        // 9223372036854775808.
        if (n.u <= static_cast<std::uint64_t>(INT64_MAX)) return Ordered(static_cast<std::int64_t>(n.u));
        return Ordered(static_cast<double>(n.u));
      case Number::Kind::I64:
        return Ordered(n.i);
      case Number::Kind::F64:
        return Ordered(n.f);
    }
    return std::nullopt;
  }
};

}  // namespace

std::expected<Ordered, Error> read_ordered_json_value(Reader& r) {
  Ordered v;
  TESSOR_TRY((detail::read_tree_into<Ordered, OrderedTree>(r, v)));
  return v;
}

std::expected<Ordered, Error> parse_ordered(std::string_view bytes) {
  return read_document(bytes, [](Reader& r) { return read_ordered_json_value(r); });
}

Value ordered_json_to_value(const Ordered& o) {
  switch (o.kind()) {
    case Ordered::Kind::Null:
      return Value();
    case Ordered::Kind::Bool:
      return Value(*o.as_bool());
    case Ordered::Kind::Integer:
      return Value(*o.as_integer());
    case Ordered::Kind::Float: {
      const double f = *o.as_float();
      // JSON has no infinity or NaN, so a float holding one turns into null.
      if (!std::isfinite(f)) return Value();
      return Value(f);
    }
    case Ordered::Kind::String:
      return Value(*o.as_string());
    case Ordered::Kind::Array: {
      Value::Array a;
      a.reserve(o.as_array()->size());
      for (const auto& e : *o.as_array()) a.push_back(ordered_json_to_value(e));
      return Value(std::move(a));
    }
    case Ordered::Kind::Object: {
      Value::Object m;
      // Should a tree built in code repeat a key, the later member wins.
      for (const auto& [k, v] : *o.as_object()) m.insert_or_assign(k, ordered_json_to_value(v));
      return Value(std::move(m));
    }
  }
  return Value();
}

}  // namespace json
