// The one recursive-descent loop behind json::read_value and json::read_ordered_json_value.
// Each value is built in place in its parent (an array element or an object
// member is added first and then read into), so no value is moved through
// the recursion. The two trees differ only in how an object member is stored
// (last-wins map against refused duplicates in document order) and in how a
// number token becomes a node; the caller's `Tree` supplies those steps:
//   static T& add_member(T::Object&, std::string_view key); (a null slot)
//   static std::expected<void, Error> check_member(Reader&, const T::Object&);
//       (after the new member's value is read: refuses it with the reader's error)
//   static std::optional<T> from_number(const Number&);     (nullopt: not a value)
// T exposes its std::variant through variant() (null first, then bool,
// the number kinds, std::string, T::Array and T::Object).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"

namespace json::detail {

// Reads the value at the cursor into `out`, which is null on entry. After an
// error `out` holds whatever was read so far.
template <class T, class Tree>
std::expected<void, Error> read_tree_into(Reader& r, T& out) {
  const auto b = r.peek_ws();
  if (!b) return std::unexpected(r.peek_error(std::string(text::kEofValue)));
  auto& v = out.variant();
  switch (*b) {
    case 'n': {
      TESSOR_TRY(r.take_null());
      return {};
    }
    case 't':
    case 'f': {
      TESSOR_ASSIGN_OR_RETURN(const bool x, r.read_bool());
      v.template emplace<bool>(x);
      return {};
    }
    case '"': {
      r.eat();
      return r.read_string_body(v.template emplace<std::string>());
    }
    case '[': {
      TESSOR_TRY(r.begin_array("a sequence"));
      auto& arr = v.template emplace<typename T::Array>();
      bool first = true;
      for (;;) {
        TESSOR_ASSIGN_OR_RETURN(const bool more, r.next_element(first));
        if (!more) break;
        TESSOR_TRY((read_tree_into<T, Tree>(r, arr.emplace_back())));
      }
      return r.end_array();
    }
    case '{': {
      TESSOR_TRY(r.begin_object("a map"));
      auto& obj = v.template emplace<typename T::Object>();
      bool first = true;
      std::string scratch;
      std::string_view key;
      for (;;) {
        TESSOR_ASSIGN_OR_RETURN(const bool more, r.next_key_view(first, scratch, key));
        if (!more) break;
        TESSOR_TRY(r.colon());
        TESSOR_TRY((read_tree_into<T, Tree>(r, Tree::add_member(obj, key))));
        TESSOR_TRY(Tree::check_member(r, obj));
      }
      return r.end_object();
    }
    default:
      break;
  }
  if (*b == '-' || (*b >= '0' && *b <= '9')) {
    TESSOR_ASSIGN_OR_RETURN(const auto n, r.read_number_token());
    if (auto number = Tree::from_number(n)) {
      out = std::move(*number);
      return {};
    }
  }
  return std::unexpected(r.peek_error(std::string(text::kExpectedValue)));
}

}  // namespace json::detail
