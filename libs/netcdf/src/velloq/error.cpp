/*
 * Builds the access layer's errors and turns them into text. Each factory sets a kind and just the
 * members that kind needs, and the two formatters switch on the kind to read the same members
 * back. A new kind therefore needs a factory and a case in both formatters. One formatter writes a
 * sentence for users, the other a structured form with quoted strings.
 */
#include <fmt/format.h>

#include "base/text/debug_quote.hpp"
#include "velloq/velloq.hpp"

namespace velloq {

// The NetCDF error is kept whole, so both formatters can still ask it for its own text.
Error Error::from_netcdf(varlume::NcError e) {
  Error r;
  r.kind = ErrorKind::Netcdf;
  r.netcdf = std::move(e);
  return r;
}
Error Error::hdf5(std::string text) {
  Error r;
  r.kind = ErrorKind::Hdf5;
  r.text = std::move(text);
  return r;
}
// Only the message text is carried over; the HDF5 error object itself is not kept.
Error Error::from_hdf5(const layra::Hdf5Error& e) { return hdf5(e.message()); }

Error Error::variable_not_found(std::string name) {
  Error r;
  r.kind = ErrorKind::VariableNotFound;
  r.name = std::move(name);
  return r;
}
// The size stays 64-bit so that a length too large for the platform's size type can still be
// reported exactly.
Error Error::dimension_too_large(std::string name, std::uint64_t size) {
  Error r;
  r.kind = ErrorKind::DimensionTooLarge;
  r.name = std::move(name);
  r.size = size;
  return r;
}
// Here size is the offending length and max the limit it broke: ("x", 9, 8) reads "dimension x has
// length 9; supported maximum is 8".
Error Error::dimension_limit(std::string name, std::uint64_t size, std::uint64_t max) {
  Error r;
  r.kind = ErrorKind::DimensionLimit;
  r.name = std::move(name);
  r.size = size;
  r.max = max;
  return r;
}
Error Error::unresolved_dimension(std::string name) {
  Error r;
  r.kind = ErrorKind::UnresolvedDimension;
  r.name = std::move(name);
  return r;
}
// Carries the shape in place of an element count, since the product of the lengths does not fit an
// integer.
Error Error::array_shape_overflow(std::string name, std::vector<std::uint64_t> shape) {
  Error r;
  r.kind = ErrorKind::ArrayShapeOverflow;
  r.name = std::move(name);
  r.shape = std::move(shape);
  return r;
}
// Unlike the overflow case, the product was computed here, so the count itself is reported.
Error Error::array_too_large(std::string name, std::uint64_t elements, std::uint64_t max) {
  Error r;
  r.kind = ErrorKind::ArrayTooLarge;
  r.name = std::move(name);
  r.elements = elements;
  r.max = max;
  return r;
}
// The reason is printed after "invalid selection for <name>: ", so it should read as the end of
// that sentence.
Error Error::invalid_selection(std::string name, std::string reason) {
  Error r;
  r.kind = ErrorKind::InvalidSelection;
  r.name = std::move(name);
  r.reason = std::move(reason);
  return r;
}
// The whole shape is kept so the message can show the axes among which no leading time axis was
// established.
Error Error::unproven_record_axis(std::string name, std::vector<std::uint64_t> shape) {
  Error r;
  r.kind = ErrorKind::UnprovenRecordAxis;
  r.name = std::move(name);
  r.shape = std::move(shape);
  return r;
}

namespace {
// Lengths {3, 4} give "[3, 4]", and an empty shape gives "[]".
std::string shape_text(const std::vector<std::uint64_t>& s) { return fmt::format("[{}]", fmt::join(s, ", ")); }
}  // namespace

std::string Error::message() const { return fmt_velloq_error(*this); }

// Reads only the members set by the factory of each kind; the others hold their defaults and would
// print misleading values.
std::string fmt_velloq_error(const Error& e) {
  switch (e.kind) {
    case ErrorKind::Netcdf:
      return "NetCDF read error: " + e.netcdf.message();
    case ErrorKind::Hdf5:
      return "HDF5 read error: " + e.text;
    case ErrorKind::VariableNotFound:
      return "variable not found: " + e.name;
    case ErrorKind::DimensionTooLarge:
      return fmt::format("dimension size for {} exceeds usize: {}", e.name, e.size);
    case ErrorKind::DimensionLimit:
      return fmt::format("dimension {} has length {}; supported maximum is {}", e.name, e.size, e.max);
    case ErrorKind::UnresolvedDimension:
      return fmt::format("unlimited dimension {} has an unresolved zero length", e.name);
    case ErrorKind::ArrayShapeOverflow:
      return fmt::format("array shape for {} overflows its element count: {}", e.name, shape_text(e.shape));
    case ErrorKind::ArrayTooLarge:
      return fmt::format("array {} has {} elements; supported maximum is {}", e.name, e.elements, e.max);
    case ErrorKind::InvalidSelection:
      return fmt::format("invalid selection for {}: {}", e.name, e.reason);
    case ErrorKind::UnprovenRecordAxis:
      return fmt::format("cannot select a record from {} with shape {}: no explicit leading time axis", e.name,
                         shape_text(e.shape));
  }
  // Reached only when the kind is none of the enumerators above; the text is then empty.
  return {};
}

// Names the kind and its members, with strings passed through debug_quote so that spaces and odd
// characters in a name stand out. A nested NetCDF error is printed by its own debug formatter.
std::string fmt_error_debug(const Error& e) {
  using base::debug_quote;
  switch (e.kind) {
    case ErrorKind::Netcdf:
      return "Netcdf(" + varlume::fmt_nc_error_debug(e.netcdf) + ")";
    case ErrorKind::Hdf5:
      return "Hdf5(" + debug_quote(e.text) + ")";
    case ErrorKind::VariableNotFound:
      return "VariableNotFound(" + debug_quote(e.name) + ")";
    case ErrorKind::DimensionTooLarge:
      // Doubled braces are fmt's escape and print as single ones.
      return fmt::format("DimensionTooLarge {{ name: {}, size: {} }}", debug_quote(e.name), e.size);
    case ErrorKind::DimensionLimit:
      return fmt::format("DimensionLimit {{ name: {}, size: {}, max: {} }}", debug_quote(e.name), e.size, e.max);
    case ErrorKind::UnresolvedDimension:
      return fmt::format("UnresolvedDimension {{ name: {} }}", debug_quote(e.name));
    case ErrorKind::ArrayShapeOverflow:
      return fmt::format("ArrayShapeOverflow {{ name: {}, shape: {} }}", debug_quote(e.name), shape_text(e.shape));
    case ErrorKind::ArrayTooLarge:
      return fmt::format("ArrayTooLarge {{ name: {}, elements: {}, max: {} }}", debug_quote(e.name), e.elements, e.max);
    case ErrorKind::InvalidSelection:
      return fmt::format("InvalidSelection {{ name: {}, reason: {} }}", debug_quote(e.name), debug_quote(e.reason));
    case ErrorKind::UnprovenRecordAxis:
      return fmt::format("UnprovenRecordAxis {{ name: {}, shape: {} }}", debug_quote(e.name), shape_text(e.shape));
  }
  return {};
}

}  // namespace velloq
