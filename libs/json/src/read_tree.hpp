// The one recursive-descent loop behind json::read_value and json::read_ordered.
// The two trees differ only in how an object member is stored (last-wins map
// against refused duplicates in document order) and in how a number token
// becomes a node; the caller's `Tree` supplies those two steps:
//   static std::expected<void, Error> add_member(Reader&, T::Object&, const std::string& key, T&&);
//   static std::optional<T> from_number(const Number&);  (nullopt: not a value)
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "json/error.hpp"
#include "json/reader.hpp"

namespace json::detail {

template <class T, class Tree>
std::expected<T, Error> read_tree(Reader& r) {
  const auto b = r.peek_ws();
  if (!b) return std::unexpected(r.peek_error(std::string(text::kEofValue)));
  switch (*b) {
    case 'n': {
      auto n = r.take_null();
      if (!n) return std::unexpected(std::move(n.error()));
      return T();
    }
    case 't':
    case 'f': {
      auto v = r.read_bool();
      if (!v) return std::unexpected(std::move(v.error()));
      return T(*v);
    }
    case '"': {
      auto s = r.read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return T(std::move(*s));
    }
    case '[': {
      if (auto e = r.begin_array("a sequence"); !e) return std::unexpected(std::move(e.error()));
      typename T::Array arr;
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto v = read_tree<T, Tree>(r);
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
      return T(std::move(arr));
    }
    case '{': {
      if (auto e = r.begin_object("a map"); !e) return std::unexpected(std::move(e.error()));
      typename T::Object obj;
      bool first = true;
      std::string key;
      for (;;) {
        auto more = r.next_key(first, key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto e = r.colon(); !e) return std::unexpected(std::move(e.error()));
        auto v = read_tree<T, Tree>(r);
        if (!v) return v;
        if (auto e = Tree::add_member(r, obj, key, std::move(*v)); !e) {
          return std::unexpected(std::move(e.error()));
        }
      }
      if (auto e = r.end_object(); !e) return std::unexpected(std::move(e.error()));
      return T(std::move(obj));
    }
    default:
      break;
  }
  if (*b == '-' || (*b >= '0' && *b <= '9')) {
    auto n = r.read_number_token();
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto v = Tree::from_number(*n)) return std::move(*v);
  }
  return std::unexpected(r.peek_error(std::string(text::kExpectedValue)));
}

}  // namespace json::detail
