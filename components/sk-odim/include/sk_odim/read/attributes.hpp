// Typed reads of the attributes of one ODIM group: numbers, whole counts and
// text under fixed acceptance rules, every refusal naming the group path and
// the attribute; the read options and the ODIM date and time parser.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layra/attribute.hpp"
#include "layra/group.hpp"
#include "sk_odim/read/error.hpp"
#include "sk_odim/read/gate_budget.hpp"

namespace sk_odim {

struct AttributeSet {
  std::string path;  // the group's path as the reader names it ("/", "/how", "/dataset1/where")
  std::vector<layra::Hdf5Attribute> attributes;
};

struct OdimReadOptions {
  std::optional<std::vector<std::string>> quantities;  // absent: every moment
  bool metadata_only = false;                          // skip the data planes
  // Moments keep their calibrated values narrowed to f32 (`values_f32`)
  // instead of the f64 `values`: what a pack stores, in half the memory.
  bool f32_values = false;
  // What the gate planes may hold (shared by the files of one volume); a
  // probe without one holds its file's planes against a budget of its own
  // with the default ceiling.
  std::shared_ptr<GateBudget> budget = nullptr;
};

// Seconds since 1970-01-01T00:00:00 UTC (whole seconds).
struct OdimTime {
  std::int64_t unix_seconds = 0;
  friend bool operator==(const OdimTime&, const OdimTime&) = default;
};

// Refusal: Format {"reading attributes of {path}", the reader's text}.
std::expected<AttributeSet, OdimError> read_attribute_set(const layra::Hdf5Group& group, std::string path);
AttributeSet empty_how_set();
// The member group `name` of `group` (known to the reader as `path`), or
// none when the group has no member of that name or the member is a dataset.
// A group whose members do not list is refused: Format {"listing the root
// group" (or "listing {group path}"), the reader's text}. A member that is
// there but does not open (a damaged object header) is refused as its
// attributes would be: Format {"reading attributes of {path}", the reader's
// text}. Read as absent, either would drop what the group declares (a
// wavelength, the per-ray azimuths) without a word, or report a group that
// is there as missing.
std::expected<std::optional<layra::Hdf5Group>, OdimError> child_group(const layra::Hdf5Group& group,
                                                                      std::string_view name, const std::string& path);
// The group at a slash-separated path from the root (empty components
// skipped), each step taken as `child_group` takes it: none when some group
// on the way has no member of that name, a refusal when one is there and
// does not open or a group on the way does not list.
std::expected<std::optional<layra::Hdf5Group>, OdimError> open_group_path(const layra::Hdf5File& file,
                                                                          std::string_view path);

const layra::Hdf5Attribute* find_attribute(const AttributeSet& set, std::string_view name);
std::expected<std::optional<std::vector<double>>, OdimError> numeric_attribute(const AttributeSet& set,
                                                                               std::string_view name);
std::expected<std::optional<double>, OdimError> optional_f64(const AttributeSet& set, std::string_view name);
std::expected<double, OdimError> required_f64(const AttributeSet& set, std::string_view name);
std::expected<std::uint64_t, OdimError> required_count(const AttributeSet& set, std::string_view name);
std::expected<std::optional<std::uint64_t>, OdimError> optional_count(const AttributeSet& set, std::string_view name);
// Trailing NULs and blanks are removed; leading ones stay.
std::expected<std::optional<std::string>, OdimError> optional_text(const AttributeSet& set, std::string_view name);
std::expected<std::string, OdimError> required_text(const AttributeSet& set, std::string_view name);

bool wants_quantity(const OdimReadOptions& options, std::string_view quantity);
// Date "%Y%m%d", time "%H%M%S" else "%H%M", both trimmed of Unicode white
// space; absent when either fails.
std::optional<OdimTime> parse_odim_datetime(std::string_view date, std::string_view time);

}  // namespace sk_odim
