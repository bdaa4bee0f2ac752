// json::Value: a generic JSON value whose objects are sorted maps (bytewise
// key order; a repeated key keeps the last value) and whose numbers keep
// their kind (u64, i64 or f64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"

namespace json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double f) : v_(f) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
  [[nodiscard]] bool is_number() const noexcept {
    return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64;
  }

  [[nodiscard]] const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
  [[nodiscard]] const std::string* as_string() const noexcept { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const Array* as_array() const noexcept { return std::get_if<Array>(&v_); }
  [[nodiscard]] const Object* as_object() const noexcept { return std::get_if<Object>(&v_); }
  [[nodiscard]] Array* as_array() noexcept { return std::get_if<Array>(&v_); }
  [[nodiscard]] Object* as_object() noexcept { return std::get_if<Object>(&v_); }
  // Any number, widened to double.
  [[nodiscard]] std::optional<double> as_f64() const noexcept;
  // Integers that fit (no floats).
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const noexcept;
  [[nodiscard]] std::optional<std::int64_t> as_i64() const noexcept;

  // Member lookup; null when this is no object or the key is absent.
  [[nodiscard]] const Value* find(std::string_view key) const noexcept;
  // Member lookup that reads an absent key (or a non-object) as JSON null.
  [[nodiscard]] const Value& at_or_null(std::string_view key) const noexcept;

  [[nodiscard]] const auto& variant() const noexcept { return v_; }
  auto& variant() noexcept { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Reads one value at the reader's cursor (budget applies).
std::expected<Value, Error> read_value(Reader& r);
// The same read built in place in `out`, which must be null; after an error
// `out` holds a part of the value.
std::expected<void, Error> read_value_into(Reader& r, Value& out);
// A whole document.
std::expected<Value, Error> parse_value(std::string_view bytes);

// A whole document read as parse_value reads it (the same acceptance and
// errors), keeping only the members of a top-level object named in `keep`
// (a repeated one keeps its last value). Other members are checked and
// dropped without being built; any other document gives null.
std::expected<Value, Error> parse_value_members(std::string_view bytes, std::span<const std::string_view> keep);

// Reads the file at path (at most cap bytes) and parses it. Errors:
//   "Cannot read " + path + ": " + error   (open/read failure)
//   "JSON document is too large."          (more than cap bytes)
//   "Invalid JSON document."               (any parse failure)
std::expected<Value, std::string> read_json_document(const std::filesystem::path& path, std::uint64_t cap);
// The same, keeping only the named members as parse_value_members does.
std::expected<Value, std::string> read_json_document(const std::filesystem::path& path, std::uint64_t cap,
                                                     std::span<const std::string_view> keep);

// A short name of the value kind for messages: "null", "boolean", "number",
// "string", "array", "object".
std::string_view kind_name(const Value& v) noexcept;

}  // namespace json
