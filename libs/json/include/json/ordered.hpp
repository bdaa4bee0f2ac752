// json::Ordered: a JSON value whose objects keep their members in document
// order. A repeated key in one object is refused with
// "duplicate JSON object key '" + key + "'". An integer token that fits i64
// is an integer; everything else (fractions, exponents, "-0", larger
// integers) is a float. Lookups take the first match.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"

namespace json {

class Ordered {
 public:
  using Array = std::vector<Ordered>;
  using Member = std::pair<std::string, Ordered>;
  using Object = std::vector<Member>;
  enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

  Ordered() = default;
  Ordered(bool b) : v_(b) {}
  Ordered(std::int64_t i) : v_(i) {}
  Ordered(double f) : v_(f) {}
  Ordered(std::string s) : v_(std::move(s)) {}
  Ordered(Array a) : v_(std::move(a)) {}
  Ordered(Object o) : v_(std::move(o)) {}

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
  [[nodiscard]] const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
  [[nodiscard]] const std::int64_t* as_integer() const noexcept { return std::get_if<std::int64_t>(&v_); }
  [[nodiscard]] const double* as_float() const noexcept { return std::get_if<double>(&v_); }
  [[nodiscard]] const std::string* as_string() const noexcept { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const Array* as_array() const noexcept { return std::get_if<Array>(&v_); }
  [[nodiscard]] const Object* as_object() const noexcept { return std::get_if<Object>(&v_); }
  [[nodiscard]] Array* as_array() noexcept { return std::get_if<Array>(&v_); }
  [[nodiscard]] Object* as_object() noexcept { return std::get_if<Object>(&v_); }

  // First member with this key; null when absent or when this is no object.
  [[nodiscard]] const Ordered* find(std::string_view key) const noexcept;

  [[nodiscard]] const auto& variant() const noexcept { return v_; }
  auto& variant() noexcept { return v_; }

  friend bool operator==(const Ordered&, const Ordered&) = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object> v_;
};

std::expected<Ordered, Error> read_ordered_json_value(Reader& r);
// A whole document; the error's message() is the full text with position.
std::expected<Ordered, Error> parse_ordered(std::string_view bytes);

// Keys sorted (last duplicate wins, which cannot occur after parse_ordered),
// integers as i64, non-finite floats as null.
Value ordered_json_to_value(const Ordered& o);

}  // namespace json
