/*
 * Opens HDF5 groups and turns their attributes into checked C++ values for reading ODIM. A group's
 * attributes are loaded once into a set that carries its path for messages, and the typed readers
 * then work on that set in layers: raw elements to doubles, doubles to a scalar, a scalar to a
 * count, with text handled in the same optional and required pairs. The optional readers return an
 * empty optional for an absent attribute and an error for one of the wrong type, so a caller can
 * tell the two apart. The date parser works on text alone.
 */
#include "sk_odim/read/attributes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/text/utf8.hpp"
#include "layra/error.hpp"
#include "layra/types.hpp"

namespace sk_odim {

// The path is only a label for error messages; the group passed in is what gets read.
std::expected<AttributeSet, OdimError> read_attribute_set(const layra::Hdf5Group& group, std::string path) {
  auto attributes = layra::group_attributes(group);
  if (!attributes) return std::unexpected(format_error("reading attributes of " + path, attributes.error().message()));
  return AttributeSet{std::move(path), std::move(*attributes)};
}

// Optional readers find nothing in this set and return empty, while required ones report the
// attribute as missing under /how.
AttributeSet empty_how_set() { return AttributeSet{"/how", {}}; }

// Has three outcomes: the opened group, nullopt when there is no such child, or an error when
// listing or opening fails for another reason.
std::expected<std::optional<layra::Hdf5Group>, OdimError> child_group(const layra::Hdf5Group& group,
                                                                      std::string_view name, const std::string& path) {
  auto members = layra::list_group_links(group);
  if (!members) {
    const std::string listing = group.path == "/" ? "listing the root group" : "listing " + group.path;
    return std::unexpected(format_error(listing, members.error().message()));
  }
  // Looking in the listing first means an absent child is settled without an attempt to open it. A
  // listed name can still come back as GroupNotFound, and that counts as absent too.
  const bool there =
      std::any_of(members->begin(), members->end(), [&](const layra::GroupMember& m) { return m.name == name; });
  if (!there) return std::nullopt;
  auto g = layra::open_child_group(group, name);
  if (g) return std::optional(std::move(*g));
  if (g.error().kind == layra::Hdf5ErrorKind::GroupNotFound) return std::nullopt;
  return std::unexpected(format_error("reading attributes of " + path, g.error().message()));
}

// Walks down from the root one component at a time and returns nullopt at the first one that is
// absent. Empty components are skipped, so /dataset1/data1 and dataset1/data1/ lead to the same
// group, and a lone slash or an empty path gives the root.
std::expected<std::optional<layra::Hdf5Group>, OdimError> open_group_path(const layra::Hdf5File& file,
                                                                          std::string_view path) {
  auto g = layra::root_group(file);
  if (!g) return std::unexpected(format_error("reading attributes of " + std::string(path), g.error().message()));
  layra::Hdf5Group at = std::move(*g);
  std::string reached;
  std::size_t i = 0;
  // After the last component j equals path.size(), so i moves one past it and the loop ends. With
  // a trailing slash i equals the size for one more pass, in which j > i is false and nothing is
  // opened.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      const std::string_view name = path.substr(i, j - i);
      reached += "/";
      reached += name;
      auto next = child_group(at, name, reached);
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) return std::nullopt;
      at = std::move(**next);
    }
    i = j + 1;
  }
  return std::optional(std::move(at));
}

// The pointer refers into the set, so it is valid only while the set lives and its list is
// unchanged. The first attribute with the exact name wins.
const layra::Hdf5Attribute* find_attribute(const AttributeSet& set, std::string_view name) {
  for (const auto& a : set.attributes)
    if (a.name == name) return &a;
  return nullptr;
}

namespace {

// Multiplies the dimensions: an empty shape counts as 1 element and a zero dimension gives 0. A
// product too large for 64 bits becomes the maximum, because a wrapped one could pass for a small
// count.
std::uint64_t odim_element_count(const layra::Hdf5Attribute& a) {
  std::uint64_t n = 1;
  for (auto d : a.shape) {
    if (d == 0) return 0;
    if (n > std::numeric_limits<std::uint64_t>::max() / d) return std::numeric_limits<std::uint64_t>::max();
    n *= d;
  }
  return n;
}

// The n elements of the attribute as T, each widened to f64; none when an
// element does not decode.
template <class T>
std::optional<std::vector<double>> decode_elements(const layra::Hdf5Attribute& a, std::uint64_t n) {
  std::vector<double> out;
  // The count comes from the declared shape, so the reservation is capped by what the data can
  // hold. Forty bytes read as float reserve at most 10 elements, whatever the shape says.
  out.reserve(std::min<std::uint64_t>(n, a.data.size() / sizeof(T)));
  for (std::uint64_t i = 0; i < n; ++i) {
    auto v = layra::decode_attribute_element<T>(a.datatype, a.data, i);
    if (!v) return std::nullopt;
    // A double holds whole numbers exactly up to 2^53, so larger 64-bit integers may be rounded
    // here.
    out.push_back(static_cast<double>(*v));
  }
  return out;
}

std::optional<std::vector<double>> decode_fixed_point(const layra::Hdf5Attribute& a, std::uint64_t n, unsigned w,
                                                      bool is_signed) {
  switch (w) {
    case 1:
      return is_signed ? decode_elements<std::int8_t>(a, n) : decode_elements<std::uint8_t>(a, n);
    case 2:
      return is_signed ? decode_elements<std::int16_t>(a, n) : decode_elements<std::uint16_t>(a, n);
    case 4:
      return is_signed ? decode_elements<std::int32_t>(a, n) : decode_elements<std::uint32_t>(a, n);
    // Covers the 8-byte types: numeric_attribute has refused widths other than 1, 2, 4 and 8
    // before calling.
    default:
      return is_signed ? decode_elements<std::int64_t>(a, n) : decode_elements<std::uint64_t>(a, n);
  }
}

}  // namespace

// Picks the decoder from the stored type and width, and refuses with both the type found and the
// type expected. An attribute with a zero dimension counts as present and gives an empty vector,
// which differs from the empty optional for an absent one.
std::expected<std::optional<std::vector<double>>, OdimError> numeric_attribute(const AttributeSet& set,
                                                                               std::string_view name) {
  const auto* a = find_attribute(set, name);
  if (!a) return std::optional<std::vector<double>>{};
  const std::uint64_t n = odim_element_count(*a);
  const std::string found = layra::fmt_datatype_debug(a->datatype);
  auto refuse = [&](std::string expected) {
    return std::unexpected(attribute_type(set.path, std::string(name), found, std::move(expected)));
  };
  if (const auto* fx = std::get_if<layra::FixedPoint>(&a->datatype.v)) {
    unsigned w = fx->size;
    if (w != 1 && w != 2 && w != 4 && w != 8) return refuse("a 1-, 2-, 4- or 8-byte integer");
    auto values = decode_fixed_point(*a, n, w, fx->is_signed);
    if (!values) return refuse((fx->is_signed ? "i" : "u") + std::to_string(w * 8));
    return std::optional<std::vector<double>>(std::move(*values));
  }
  if (const auto* fl = std::get_if<layra::FloatingPoint>(&a->datatype.v)) {
    unsigned w = fl->size;
    if (w != 4 && w != 8) return refuse("a 4- or 8-byte float");
    auto values = w == 4 ? decode_elements<float>(*a, n) : decode_elements<double>(*a, n);
    if (!values) return refuse(w == 4 ? "f32" : "f64");
    return std::optional<std::vector<double>>(std::move(*values));
  }
  return refuse("a numeric type");
}

std::expected<std::optional<double>, OdimError> optional_f64(const AttributeSet& set, std::string_view name) {
  auto values = numeric_attribute(set, name);
  if (!values) return std::unexpected(values.error());
  if (!*values) return std::optional<double>{};
  // An array of exactly one element passes as a scalar, while an empty or longer one is refused
  // with its element count.
  if ((*values)->size() != 1)
    return std::unexpected(
        attribute_type(set.path, std::string(name), std::to_string((*values)->size()) + " elements", "a scalar"));
  return std::optional<double>((**values)[0]);
}

std::expected<double, OdimError> required_f64(const AttributeSet& set, std::string_view name) {
  auto v = optional_f64(set, name);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(missing_attribute(set.path, std::string(name)));
  return **v;
}

// Counts go through a double, so integer and float storage are both accepted: 360 and 360.0 pass,
// while 360.5, -1 and NaN are refused.
std::expected<std::uint64_t, OdimError> required_count(const AttributeSet& set, std::string_view name) {
  auto v = required_f64(set, name);
  if (!v) return std::unexpected(v.error());
  const double x = *v;
  if (!std::isfinite(x) || x < 0 || x != std::trunc(x))
    return std::unexpected(attribute_type(set.path, std::string(name), number_text(x), "a non-negative whole number"));
  // The constant is 2^64. Casting a double that large to a 64-bit integer is undefined behaviour,
  // so such values become the maximum.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::expected<std::optional<std::uint64_t>, OdimError> optional_count(const AttributeSet& set, std::string_view name) {
  // Absence has to be settled first, since required_count would report it as an error.
  if (!find_attribute(set, name)) return std::optional<std::uint64_t>{};
  auto v = required_count(set, name);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::uint64_t>(*v);
}

// Fixed-length strings in HDF5 may be padded with NULs or spaces, so both are stripped from the
// end. Text that was only padding comes back as a present but empty string, which required_text
// therefore accepts.
std::expected<std::optional<std::string>, OdimError> optional_text(const AttributeSet& set, std::string_view name) {
  const auto* a = find_attribute(set, name);
  if (!a) return std::optional<std::string>{};
  auto text = layra::attribute_read_string(*a);
  if (!text)
    return std::unexpected(attribute_type(set.path, std::string(name),
                                          layra::fmt_datatype_debug(a->datatype) + " (" + text.error().message() + ")",
                                          "a string"));
  std::string s = std::move(*text);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return std::optional<std::string>(std::move(s));
}

std::expected<std::string, OdimError> required_text(const AttributeSet& set, std::string_view name) {
  auto v = optional_text(set, name);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(missing_attribute(set.path, std::string(name)));
  return std::move(**v);
}

// No list at all means every quantity, but a list that is present and empty selects none.
// quantity_listed in the pack code treats an empty list the other way round.
bool wants_quantity(const OdimReadOptions& options, std::string_view quantity) {
  if (!options.quantities) return true;
  for (const auto& q : *options.quantities)
    if (q == quantity) return true;
  return false;
}

namespace {

// Does no bounds check, so the caller has to make sure at + n lies within s; parse_odim_datetime
// tests the sizes first. Signs and spaces are rejected, and out may hold a partial number after a
// failure.
bool odim_digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// Takes the date as eight digits and the time as six, or as four with the seconds left at 0, after
// trimming both. 20231114 with 221320 gives 1700000000, and a text of another shape gives nullopt.
std::optional<OdimTime> parse_odim_datetime(std::string_view date_text, std::string_view time_text) {
  std::string_view d = base::utf8::trim_view(date_text);
  std::string_view t = base::utf8::trim_view(time_text);
  int y = 0, mo = 0, da = 0, h = 0, mi = 0, se = 0;
  if (d.size() != 8 || !odim_digits(d, 0, 4, y) || !odim_digits(d, 4, 2, mo) || !odim_digits(d, 6, 2, da))
    return std::nullopt;
  if (t.size() == 6) {
    if (!odim_digits(t, 0, 2, h) || !odim_digits(t, 2, 2, mi) || !odim_digits(t, 4, 2, se)) return std::nullopt;
  } else if (t.size() == 4) {
    if (!odim_digits(t, 0, 2, h) || !odim_digits(t, 2, 2, mi)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // A second of 60 is let through for leap seconds and runs into the next minute: 235960 gives the
  // same result as 000000 on the following day.
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(da)}};
  // Has to come before the conversion to days, which would quietly turn 20230229 into 1 March.
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  return OdimTime{days * 86400 + h * 3600 + mi * 60 + se};
}

}  // namespace sk_odim
