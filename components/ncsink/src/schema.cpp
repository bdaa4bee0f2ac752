/*
 * Builds the in-memory schema of a NetCDF classic file and rejects definitions its format cannot
 * hold. Dimensions come first, since a variable refers to them by the index that define_dimension
 * returned, and variable attributes need the index from define_variable in the same way. Each
 * definition runs its checks before it changes a list, so a rejected call leaves the schema as it
 * was. The record dimension, once claimed, is shared state that later dimension and variable
 * checks consult.
 */
#include "ncsink/schema.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace ncsink {
namespace {

// Compares ranges directly, so the result does not depend on the locale and bytes of 0x80 and
// above are not letters.
bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Rules 1 and 2 shared by every kind of name.
std::optional<NcWriteError> check_name(std::string_view kind, std::string_view name) {
  // Tested ahead of the character rules so that an empty name gets its own message. A result of
  // nullopt means the name passed; callers wrap an engaged one in std::unexpected.
  if (name.empty()) return schema_error(fmt::format("{} name is empty", kind));
  if (!is_nc_safe_name(name))
    return schema_error(
        fmt::format("{} name '{}' is not NC-safe (must start [A-Za-z_], rest [A-Za-z0-9_+.@-])", kind, name));
  return std::nullopt;
}

}  // namespace

std::size_t AttributeValue::count() const noexcept {
  // The generic lambda compiles only while every alternative of the variant has size(). The result
  // counts elements of the vector held, not bytes.
  return std::visit([](const auto& v) { return v.size(); }, data);
}

// The first character has a narrower set than the rest: 'temp_2m' passes, while '2m_temp' fails on
// its leading digit. Non-ASCII UTF-8 names fail as well, because their bytes match none of the
// ranges.
bool is_nc_safe_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  if (!is_ascii_letter(name[0]) && name[0] != '_') return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok =
        is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '.' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Looking at the front is enough, because define_variable refuses the record dimension at a later
// position. A scalar has no dimensions and is never a record variable, and neither is anything
// while no unlimited dimension exists.
bool ClassicSchema::is_record_variable(const VariableDef& v) const noexcept {
  return record_dim_ && !v.dimension_ids.empty() && v.dimension_ids.front() == *record_dim_;
}

std::expected<std::uint64_t, NcWriteError> ClassicSchema::define_dimension(std::string_view name, std::uint64_t length,
                                                                           bool unlimited) {
  if (auto e = check_name("dimension", name)) return std::unexpected(std::move(*e));
  for (const auto& d : dimensions_)
    if (d.name == name) return std::unexpected(schema_error(fmt::format("duplicate dimension name '{}'", name)));
  // record_dim_ is set once and not replaced here, so the existing claimant can be named in the
  // message.
  if (unlimited && record_dim_)
    return std::unexpected(schema_error(
        fmt::format("'{}' would be a second unlimited dimension; the classic format allows exactly one and '{}' "
                    "already claims it",
                    name, dimensions_[*record_dim_].name)));
  if (!unlimited && length == 0)
    return std::unexpected(
        schema_error(fmt::format("dimension '{}' has length 0; only the unlimited dimension may be zero-length (pass "
                                 "unlimited=true if that is what it is)",
                                 name)));
  // Taken before the push, so it is the index of the new element: the first dimension gets 0, the
  // second 1.
  const std::uint64_t id = dimensions_.size();
  // A length passed along with unlimited=true is dropped: length 10 is stored as 0.
  dimensions_.push_back(DimensionDef{std::string(name), unlimited ? 0 : length, unlimited});
  if (unlimited) record_dim_ = id;
  return id;
}

std::expected<std::uint64_t, NcWriteError> ClassicSchema::define_variable(
    std::string_view name, ClassicType type, std::span<const std::uint64_t> dimension_ids) {
  if (auto e = check_name("variable", name)) return std::unexpected(std::move(*e));
  for (const auto& v : variables_)
    if (v.name == name) return std::unexpected(schema_error(fmt::format("duplicate variable name '{}'", name)));
  // The type is checked against the format fixed in the schema, so the error appears at definition
  // and not when the header is encoded.
  if (format_ != NcFormat::Cdf5 && is_cdf5_only(type))
    return std::unexpected(schema_error(
        fmt::format("variable '{}' is {} which exists only in CDF-5; this file is {} and a {} reader has no code "
                    "for it. Create the schema with NcFormat::Cdf5, or narrow the type",
                    name, type_name(type), format_name(format_), format_name(format_))));
  for (std::size_t p = 0; p < dimension_ids.size(); ++p) {
    const std::uint64_t id = dimension_ids[p];
    // This range check has to precede every use of the id as an index into dimensions_, including
    // the lookups that build the messages below.
    if (id >= dimensions_.size())
      return std::unexpected(schema_error(fmt::format(
          "variable '{}' references dimid {} but only {} dimension(s) are defined", name, id, dimensions_.size())));
    // With the record dimension as id 0 and another as id 1, {0, 1} is accepted and {1, 0} is
    // refused at position 1. {0, 0} is also refused here, before the search for repeats runs.
    if (p > 0 && record_dim_ && id == *record_dim_)
      return std::unexpected(schema_error(
          fmt::format("variable '{}' puts the record dimension '{}' at position {}; classic NetCDF interleaves "
                      "records, so the record dimension must be the first dimension of a record variable",
                      name, dimensions_[id].name, p)));
  }
  for (std::size_t p = 0; p < dimension_ids.size(); ++p) {
    const auto first = dimension_ids.begin() + static_cast<std::ptrdiff_t>(p);
    // Searches just the ids before position p. For {1, 2, 1} at p = 2 it finds the 1 at index 0,
    // which differs from first, so the list is refused; at p = 0 the range is empty and nothing
    // can match.
    if (std::find(dimension_ids.begin(), first, *first) != first)
      return std::unexpected(
          schema_error(fmt::format("variable '{}' uses dimension '{}' twice", name, dimensions_[*first].name)));
  }
  const std::uint64_t id = variables_.size();
  // The ids are copied out of the span, so the caller's array need not outlive the call. The
  // attribute list starts empty and is filled by add_variable_attribute.
  variables_.push_back(
      VariableDef{std::string(name), type, std::vector<std::uint64_t>(dimension_ids.begin(), dimension_ids.end()), {}});
  return id;
}

std::expected<void, NcWriteError> ClassicSchema::add_global_attribute(std::string_view name, AttributeValue value) {
  if (auto e = check_name("attribute", name)) return std::unexpected(std::move(*e));
  if (format_ != NcFormat::Cdf5 && is_cdf5_only(value.type()))
    return std::unexpected(
        schema_error(fmt::format("global attribute '{}' is {} which exists only in CDF-5; this file is {}", name,
                                 type_name(value.type()), format_name(format_))));
  // Uniqueness is per list: a global attribute may share its name with an attribute of a variable.
  for (const auto& a : globals_)
    if (a.name == name) return std::unexpected(schema_error(fmt::format("duplicate global attribute name '{}'", name)));
  globals_.push_back(AttributeDef{std::string(name), std::move(value)});
  return {};
}

std::expected<void, NcWriteError> ClassicSchema::add_variable_attribute(std::uint64_t variable_id,
                                                                        std::string_view name, AttributeValue value) {
  if (auto e = check_name("attribute", name)) return std::unexpected(std::move(*e));
  if (format_ != NcFormat::Cdf5 && is_cdf5_only(value.type()))
    return std::unexpected(
        schema_error(fmt::format("variable attribute '{}' is {} which exists only in CDF-5; this file is {}", name,
                                 type_name(value.type()), format_name(format_))));
  // Must come before the indexing below, which does no bounds check of its own.
  if (variable_id >= variables_.size())
    return std::unexpected(schema_error(fmt::format(
        "attribute '{}' targets varid {} but only {} variable(s) are defined", name, variable_id, variables_.size())));
  VariableDef& var = variables_[variable_id];
  // Only this variable's attributes are compared, so two variables can both carry 'units'.
  for (const auto& a : var.attributes)
    if (a.name == name)
      return std::unexpected(
          schema_error(fmt::format("duplicate attribute name '{}' on variable '{}'", name, var.name)));
  var.attributes.push_back(AttributeDef{std::string(name), std::move(value)});
  return {};
}

}  // namespace ncsink
