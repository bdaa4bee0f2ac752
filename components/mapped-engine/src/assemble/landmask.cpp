// Water cells of land-only fields, keyed from the land fraction of the same
// time key.
#include <algorithm>
#include <cmath>

#include "mapped_engine/assemble/assemble.hpp"
#include "base/result.hpp"
#include "mapped_engine/common/digests.hpp"

namespace mapped_engine {

namespace {

std::vector<std::uint64_t> extents(const FieldArray& a) { return {a.shape.begin(), a.shape.end()}; }

}  // namespace

// Sets the water cells of each field marked landmask_water to NaN, using the land_fraction of the
// same valid time and member. New values are gathered first and written back once every time has
// passed its checks.
Outcome<FieldTable> apply_landmask_water(const MappingDocument& mapping, FieldTable fields) {
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::vector<std::string> marked;
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto field, mapping_field_object(mapping, name));
    TESSOR_ASSIGN_OR_RETURN(auto kind, field_missing_kind(field));
    if (kind == "landmask_water") marked.push_back(name);
  }
  // Without marked fields the table goes back unchanged, and no land_fraction is required.
  if (marked.empty()) return fields;
  // A fixed order keeps the names in refusal texts, and the choice of which field is refused
  // first, independent of the mapping's order.
  std::sort(marked.begin(), marked.end());

  std::vector<ValidTimeKey> times;
  // Skips repeats that happen to be adjacent; the sort and unique below remove the rest.
  for (const auto& [key, field] : fields)
    if (times.empty() || times.back() != key.time_key()) times.push_back(key.time_key());
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());

  std::vector<std::pair<FieldKey, MappedField>> pending;
  for (const auto& t : times) {
    std::vector<std::string> present;
    for (const auto& name : marked)
      if (fields.contains(FieldKey{t.valid_time, t.member, name})) present.push_back(name);
    // A time that holds none of the marked fields needs no land_fraction.
    if (present.empty()) continue;
    const auto land = fields.find(FieldKey{t.valid_time, t.member, "land_fraction"});
    if (land == fields.end())
      return std::unexpected(refuse_frame_invalid("landmask_water fields " + quoted_name_list(present) + " at " +
                                                  format_valid_time_text(t.valid_time) +
                                                  " have no decoded land_fraction to key water cells from"));
    const auto& lf = land->second.values;
    // A NaN must be refused here because NaN < 0.5 is false, which would quietly turn the cell
    // into land.
    if (lf.shape.size() != 2 || !std::all_of(lf.data.begin(), lf.data.end(), [](double x) { return std::isfinite(x); }))
      return std::unexpected(
          refuse_frame_invalid("land_fraction must be a finite 2-D field to serve as the landmask_water mask"));
    const std::size_t n = lf.data.size();
    // An empty array passes the finiteness test above, and n = 0 would make p % n below a division
    // by zero.
    if (n == 0)
      return std::unexpected(refuse_frame_invalid("land_fraction at " + format_valid_time_text(t.valid_time) +
                                                  " has no cells to key water cells from"));
    std::vector<bool> water(n);
    // Exactly 0.5 counts as land; 0.49 counts as water.
    for (std::size_t p = 0; p < n; ++p) water[p] = lf.data[p] < 0.5;
    for (const auto& name : present) {
      FieldKey key{t.valid_time, t.member, name};
      MappedField copy = fields.at(key);
      const auto& shape = copy.values.shape;
      // Leading extents are free, but the last two must match the mask so that it lines up with
      // each plane.
      if (shape.size() < 2 || shape[shape.size() - 2] != lf.shape[0] || shape[shape.size() - 1] != lf.shape[1])
        return std::unexpected(refuse_frame_invalid(
            "landmask_water field " + name + " at " + format_valid_time_text(t.valid_time) + " has shape " +
            format_shape_list(extents(copy.values)) + ", whose last two extents differ from land_fraction's " +
            format_shape_list(extents(lf))));
      // The mask repeats over the leading extents: for shape 4 x 3 x 5, n is 15 and p = 32 reads
      // mask cell 2, in the third plane.
      for (std::size_t p = 0; p < copy.values.data.size(); ++p)
        if (water[p % n]) copy.values.data[p] = std::nan("");
      // Counted over the whole array, so cells that were already NaN are included once along with
      // the new ones.
      copy.missing_count = count_nan_values(copy.values);
      pending.emplace_back(std::move(key), std::move(copy));
    }
  }
  // Writing back late also keeps the mask intact for all fields of a time should land_fraction
  // itself be marked.
  for (auto& [key, field] : pending) fields.insert_or_assign(key, std::move(field));
  return fields;
}

}  // namespace mapped_engine
