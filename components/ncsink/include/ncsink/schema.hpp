// The description of one classic file before it exists: format, dimensions,
// global attributes and variables. Every definition is checked when it is
// made, and a refused definition leaves the schema as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ncsink/error.hpp"
#include "ncsink/types.hpp"

namespace ncsink {

// The values of one attribute. The alternatives stand in type-code order, so
// index + 1 is the ClassicType code; NC_CHAR holds UTF-8 text.
using AttributeData =
    std::variant<std::vector<std::int8_t>, std::string, std::vector<std::int16_t>, std::vector<std::int32_t>,
                 std::vector<float>, std::vector<double>, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                 std::vector<std::uint32_t>, std::vector<std::int64_t>, std::vector<std::uint64_t>>;

struct AttributeValue {
  AttributeData data;

  [[nodiscard]] ClassicType type() const noexcept {
    return static_cast<ClassicType>(static_cast<std::int32_t>(data.index()) + 1);
  }
  // Number of values (bytes for text).
  [[nodiscard]] std::size_t count() const noexcept;

  static AttributeValue text(std::string s) { return {AttributeData{std::move(s)}}; }
  static AttributeValue bytes(std::vector<std::int8_t> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue shorts(std::vector<std::int16_t> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue ints(std::vector<std::int32_t> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue floats(std::vector<float> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue doubles(std::vector<double> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue ubytes(std::vector<std::uint8_t> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue ushorts(std::vector<std::uint16_t> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue uints(std::vector<std::uint32_t> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue int64s(std::vector<std::int64_t> v) { return {AttributeData{std::move(v)}}; }
  static AttributeValue uint64s(std::vector<std::uint64_t> v) { return {AttributeData{std::move(v)}}; }
};

struct AttributeDef {
  std::string name;
  AttributeValue value;
};

struct DimensionDef {
  std::string name;
  std::uint64_t length = 0;  // 0 for the unlimited dimension
  bool unlimited = false;
};

struct VariableDef {
  std::string name;
  ClassicType type = ClassicType::Byte;
  std::vector<std::uint64_t> dimension_ids;  // slowest-varying first; empty for a scalar
  std::vector<AttributeDef> attributes;
};

// First character [A-Za-z_], the rest [A-Za-z0-9_+.@-].
bool is_nc_safe_name(std::string_view name) noexcept;

class ClassicSchema {
 public:
  explicit ClassicSchema(NcFormat format) : format_(format) {}

  std::expected<std::uint64_t, NcWriteError> define_dimension(std::string_view name, std::uint64_t length,
                                                              bool unlimited);
  std::expected<std::uint64_t, NcWriteError> define_variable(std::string_view name, ClassicType type,
                                                             std::span<const std::uint64_t> dimension_ids);
  std::expected<void, NcWriteError> add_global_attribute(std::string_view name, AttributeValue value);
  std::expected<void, NcWriteError> add_variable_attribute(std::uint64_t variable_id, std::string_view name,
                                                           AttributeValue value);

  [[nodiscard]] NcFormat format() const noexcept { return format_; }
  [[nodiscard]] const std::vector<DimensionDef>& dimensions() const noexcept { return dimensions_; }
  [[nodiscard]] const std::vector<AttributeDef>& global_attributes() const noexcept { return globals_; }
  [[nodiscard]] const std::vector<VariableDef>& variables() const noexcept { return variables_; }
  [[nodiscard]] std::optional<std::uint64_t> record_dimension() const noexcept { return record_dim_; }
  // The schema has a record dimension and it is the variable's first dimension.
  [[nodiscard]] bool is_record_variable(const VariableDef& v) const noexcept;

 private:
  NcFormat format_;
  std::vector<DimensionDef> dimensions_;
  std::optional<std::uint64_t> record_dim_;
  std::vector<AttributeDef> globals_;
  std::vector<VariableDef> variables_;
};

}  // namespace ncsink
