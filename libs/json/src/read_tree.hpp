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

#include "base/result.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"

namespace json::detail {

template <class T, class Tree>
std::expected<T, Error> read_tree(Reader& r) {
  const auto b = r.peek_ws();
  if (!b) return std::unexpected(r.peek_error(std::string(text::kEofValue)));
  switch (*b) {
    case 'n': {
      TESSOR_TRY(r.take_null());
      return T();
    }
    case 't':
    case 'f': {
      TESSOR_ASSIGN_OR_RETURN(auto v, r.read_bool());
      return T(v);
    }
    case '"': {
      TESSOR_ASSIGN_OR_RETURN(auto s, r.read_string());
      return T(std::move(s));
    }
    case '[': {
      TESSOR_TRY(r.begin_array("a sequence"));
      typename T::Array arr;
      bool first = true;
      for (;;) {
        TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
        if (!more) break;
        auto v = read_tree<T, Tree>(r);
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      TESSOR_TRY(r.end_array());
      return T(std::move(arr));
    }
    case '{': {
      TESSOR_TRY(r.begin_object("a map"));
      typename T::Object obj;
      bool first = true;
      std::string key;
      for (;;) {
        TESSOR_ASSIGN_OR_RETURN(auto more, r.next_key(first, key));
        if (!more) break;
        TESSOR_TRY(r.colon());
        auto v = read_tree<T, Tree>(r);
        if (!v) return v;
        TESSOR_TRY(Tree::add_member(r, obj, key, std::move(*v)));
      }
      TESSOR_TRY(r.end_object());
      return T(std::move(obj));
    }
    default:
      break;
  }
  if (*b == '-' || (*b >= '0' && *b <= '9')) {
    TESSOR_ASSIGN_OR_RETURN(auto n, r.read_number_token());
    if (auto v = Tree::from_number(n)) return std::move(*v);
  }
  return std::unexpected(r.peek_error(std::string(text::kExpectedValue)));
}

}  // namespace json::detail
