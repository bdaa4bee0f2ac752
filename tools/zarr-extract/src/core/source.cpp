/*
 * Opens a store and delivers its arrays as doubles, with CF packing undone and absent elements
 * turned into NaN. Data flows from open_source_store through read_source_array to
 * decode_source_packing, which picks the element type, reads a box, widens it, masks it and scales
 * it. read_coordinate runs the last two for a whole axis and tolerates no gaps. Units are compared
 * as text by check_declared_units, which leaves the values alone.
 */
#include "zarr_extract/source.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "zarr_extract/http_store.hpp"

namespace zarr_extract {

// A fixed bit pattern gives each absent element the same quiet NaN, so output bytes do not depend
// on which NaN the source held.
double absent_value() noexcept { return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }

// The prefix test is case-sensitive, and a value without it is taken as a local path. Opening the
// root group here makes an unusable store fail before any array is requested, and its attributes
// are kept with the store.
std::expected<SourceStore, ToolError> open_source_store(const std::string& value) {
  zarr::StorePtr store;
  if (value.size() >= 8 && value.compare(0, 8, "https://") == 0) {
    TESSOR_ASSIGN_OR_RETURN(auto s, make_https_store(value));
    store = std::move(s);
  } else {
    store = zarr::local_store(value);
  }
  auto group = zarr::open_group(store, "/");
  if (!group) return std::unexpected(from_zarr(group.error()));
  return SourceStore{std::move(store), std::move(group->attributes)};
}

std::expected<SourceArray, ToolError> read_source_array(const zarr::StorePtr& store, std::string_view name) {
  auto a = zarr::open_array(store, "/" + std::string(name));
  if (!a) return std::unexpected(from_zarr(a.error()));
  return std::move(*a);
}

// The _ARRAY_DIMENSIONS attribute wins over dimension_names in the metadata document. The fallback
// applies when the attribute is absent; one that is present but not a list is an error. So is an
// entry that is not a string, such as a null name.
std::expected<std::vector<std::string>, ToolError> source_dimension_names(const SourceArray& array) {
  const json::Ordered* list = array.meta.attributes.find("_ARRAY_DIMENSIONS");
  if (!list) list = array.meta.document.find("dimension_names");
  if (!list || !list->as_array())
    return std::unexpected(tool_error_from_text("source array lacks explicit dimension names"));
  std::vector<std::string> names;
  for (const auto& e : *list->as_array()) {
    if (!e.as_string()) return std::unexpected(tool_error_from_text("source dimension name is not a string"));
    names.push_back(*e.as_string());
  }
  return names;
}

namespace {

// An attribute of another type, such as text, counts as absent, so the caller's default applies to
// it. Integers beyond 2^53 may be rounded by the conversion.
std::optional<double> number_attribute(const json::Ordered& attrs, std::string_view key) {
  const auto* v = attrs.find(key);
  if (!v) return std::nullopt;
  if (const auto* i = v->as_integer()) return static_cast<double>(*i);
  if (const auto* f = v->as_float()) return *f;
  return std::nullopt;
}

struct DtypeRow {
  std::array<std::string_view, 3> texts;
  zarr::ElementType type;
};

// Both byte-order spellings of a type lead to the same element type; the order itself is not
// carried further.
constexpr std::array<DtypeRow, 4> kDtypes{{
    {{"float32", "<f4", ">f4"}, zarr::ElementType::Float32},
    {{"float64", "<f8", ">f8"}, zarr::ElementType::Float64},
    {{"int32", "<i4", ">i4"}, zarr::ElementType::Int32},
    {{"int64", "<i8", ">i8"}, zarr::ElementType::Int64},
}};

// Elements are copied out with memcpy because a byte buffer promises no alignment for T. They are
// read in the host's byte order, and leftover bytes too few for an element are dropped by the
// division.
template <class T>
void widen_into(const zarr::Bytes& raw, std::vector<double>& out) {
  const std::size_t n = raw.size() / sizeof(T);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, raw.data() + i * sizeof(T), sizeof(T));
    out[i] = static_cast<double>(v);
  }
}

}  // namespace

// The element type is settled before anything is read, so an unsupported array fails without
// fetching its data. Values come back in the element order of the box.
std::expected<std::vector<double>, ToolError> decode_source_packing(const SourceArray& array,
                                                                    std::span<const zarr::Range> ranges) {
  const json::Ordered& meta = array.meta.document;
  if (!meta.as_object()) return std::unexpected(tool_error_from_text("array has no supported numeric dtype"));
  // Zarr version 2 metadata names the type dtype, version 3 names it data_type.
  const json::Ordered* dt = meta.find("dtype");
  if (!dt) dt = meta.find("data_type");
  if (!dt || !dt->as_string()) return std::unexpected(tool_error_from_text("array has no supported numeric dtype"));
  std::optional<zarr::ElementType> type;
  for (const auto& row : kDtypes) {
    for (auto t : row.texts) {
      if (t == *dt->as_string()) type = row.type;
    }
  }
  if (!type) return std::unexpected(tool_error_from_text("unsupported source dtype " + *dt->as_string()));
  auto raw = zarr::read_box(array, ranges, *type);
  if (!raw) return std::unexpected(from_zarr(raw.error()));
  std::vector<double> v;
  switch (*type) {
    case zarr::ElementType::Float32:
      widen_into<float>(*raw, v);
      break;
    case zarr::ElementType::Int32:
      widen_into<std::int32_t>(*raw, v);
      break;
    case zarr::ElementType::Int64:
      widen_into<std::int64_t>(*raw, v);
      break;
    default:
      widen_into<double>(*raw, v);
      break;
  }
  raw->clear();
  const auto& attrs = array.meta.attributes;
  const double scale = number_attribute(attrs, "scale_factor").value_or(1.0);
  const double offset = number_attribute(attrs, "add_offset").value_or(0.0);
  // A zero scale would turn every present value into the offset, and a nonfinite one would spoil
  // them all. Absent attributes have already become 1 and 0, which leave values unchanged.
  if (!std::isfinite(scale) || scale == 0.0 || !std::isfinite(offset)) {
    return std::unexpected(tool_error_from_text("invalid source CF packing transform"));
  }
  // The markers are compared with the raw element widened to a double, never
  // narrowed to the element type first: a marker that merely rounds to an
  // element's value leaves that element alone.
  const auto fill = number_attribute(attrs, "_FillValue");
  const auto missing = number_attribute(attrs, "missing_value");
  const double nan = absent_value();
  // Masking comes before scaling because the markers are in packed units. With scale 0.01, offset
  // 273.15 and fill -9999, a raw -9999 becomes NaN and a raw 150 becomes 1.5 + 273.15 = 274.65. An
  // infinite element is treated as absent too.
  for (double& x : v) {
    if (!std::isfinite(x) || (fill && *fill == x) || (missing && *missing == x)) {
      x = nan;
    } else {
      const double scaled = x * scale;
      x = scaled + offset;
    }
  }
  return v;
}

// An absent element becomes NaN in decoding and is refused here, since index searches and step
// checks need a number at every position. The opened array is returned with the values, so its
// attributes can be read without opening it again.
std::expected<SourceCoordinate, ToolError> read_coordinate(const zarr::StorePtr& store, const std::string& name) {
  TESSOR_ASSIGN_OR_RETURN(auto a, read_source_array(store, name));
  if (a.meta.shape.size() != 1)
    return std::unexpected(tool_error_from_text(name + " coordinate must be one dimensional"));
  const zarr::Range whole{0, a.meta.shape[0]};
  TESSOR_ASSIGN_OR_RETURN(auto values, decode_source_packing(a, std::span(&whole, 1)));
  if (values.empty()) return std::unexpected(tool_error_from_text(name + " coordinate is empty or nonfinite"));
  for (double x : values) {
    if (!std::isfinite(x)) return std::unexpected(tool_error_from_text(name + " coordinate is empty or nonfinite"));
  }
  return SourceCoordinate{std::move(a), std::move(values)};
}

namespace {

// The declared text is matched exactly as the request writes it. Spellings are compared with the
// output of normalise_units, so a new one must be lower case, without spaces, ^ or **, or it can't
// match.
struct UnitRow {
  std::string_view declared;
  std::vector<std::string_view> spellings;
};

// The row is chosen by the declared unit, so one spelling may stand in several rows: "1" is
// accepted for both "1" and "kg kg-1".
const std::vector<UnitRow>& unit_table() {
  static const std::vector<UnitRow> t = {
      {"1", {"1", "dimensionless", "(0-1)", "0-1", "proportion"}},
      {"K", {"k", "kelvin"}},
      {"m", {"m", "mofwaterequivalent", "mwaterequivalent", "metres", "meters"}},
      {"Pa", {"pa", "pascal", "pascals"}},
      {"hPa", {"hpa", "millibar", "millibars", "mbar", "mb"}},
      {"m s-1", {"ms-1", "m/s"}},
      {"m2 s-2", {"m2s-2", "m2/s2"}},
      {"m3 m-3", {"m3m-3", "m3/m3"}},
      {"kg kg-1", {"kgkg-1", "kg/kg", "1"}},
      {"degrees_east", {"degrees_east", "degree_east", "degreeseast"}},
      {"degrees_north", {"degrees_north", "degree_north", "degreesnorth"}},
  };
  return t;
}

// Reduces exponent styles to one form: "m s**-1" becomes "ms-1" and "m^2 s^-2" becomes "m2s-2".
// Double stars go before spaces, so "* *" is not mistaken for "**", and a single star stays.
std::string normalise_units(std::string_view text) {
  std::string s = base::utf8::to_lower(base::utf8::trim(text));
  std::string no_stars;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "**") == 0) {
      i += 2;
    } else {
      no_stars += s[i++];
    }
  }
  std::string out;
  for (char c : no_stars) {
    if (c != ' ' && c != '^') out += c;
  }
  return out;
}

}  // namespace

// An array without a units attribute is accepted as declared, before the declared unit itself is
// looked up. Otherwise the text must match a spelling directly or through its Name(symbol) form.
std::expected<void, ToolError> check_declared_units(const SourceArray& array, std::string_view declared,
                                                    std::string_view name) {
  const auto* units = array.meta.attributes.find("units");
  if (!units) return {};
  if (!units->as_string()) return std::unexpected(tool_error_from_text("source units attribute must be text"));
  const UnitRow* row = nullptr;
  for (const auto& r : unit_table()) {
    if (r.declared == declared) row = &r;
  }
  if (!row) return std::unexpected(tool_error_from_text("unsupported declared quantity unit " + std::string(declared)));
  const std::string norm = normalise_units(*units->as_string());
  for (auto s : row->spellings) {
    if (s == norm) return {};
  }
  // "Kelvin (K)" arrives as "kelvin(k)" and is reduced to "k". A name must precede the
  // parenthesis, so "(0-1)" is not taken apart and matches as a direct spelling. A second opening
  // parenthesis rules the form out.
  if (!norm.empty() && norm.back() == ')') {
    const std::string_view rest = std::string_view(norm).substr(0, norm.size() - 1);
    const auto open = rest.find('(');
    if (open != std::string_view::npos && open != 0) {
      const std::string_view symbol = rest.substr(open + 1);
      if (!symbol.empty() && symbol.find('(') == std::string_view::npos) {
        for (auto s : row->spellings) {
          if (s == symbol) return {};
        }
      }
    }
  }
  std::string list = "[";
  for (std::size_t i = 0; i < row->spellings.size(); ++i) {
    if (i > 0) list += ", ";
    list += quote_text(row->spellings[i]);
  }
  list += "]";
  return std::unexpected(tool_error_from_text(
      std::string(name) + ": source units " + quote_text(*units->as_string()) + " disagree with declared units " +
      quote_text(declared) + ". This quantity reads " + list +
      ", after case folding, removing spaces, ^ and **, and reducing a Name(symbol) spelling to its symbol. Either "
      "the request declares the wrong quantity for this array, or the source publishes a spelling the " +
      quote_text(declared) + " row does not carry yet -- add it to that row rather than relabeling the values."));
}

}  // namespace zarr_extract
