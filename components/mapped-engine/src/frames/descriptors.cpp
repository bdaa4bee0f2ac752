// Field descriptors, coordinate values records and the timestamp texts of
// canonical frames.
#include <bit>
#include <cmath>

#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/frames/frames.hpp"

namespace mapped_engine {

// The part below a second is set to zero, so frame timestamps are in whole seconds.
// frame_message_time_text passes the instant on unchanged.
std::string format_utc_timestamp(base::time::Instant t) {
  return naive_datetime_text(base::time::Instant{t.unix_s, 0}, 'T');
}

std::string frame_time_text(base::time::Instant t) { return format_utc_timestamp(t) + "+00:00"; }

std::string frame_message_time_text(base::time::Instant t) { return naive_datetime_text(t, ' '); }

namespace {

json::Value text_list(std::span<const std::string> texts) {
  json::Value::Array a;
  a.reserve(texts.size());
  for (const auto& t : texts) a.emplace_back(t);
  return a;
}

// The answer is a key of the frame's vertical_coordinates object, so these words must match those
// in build_canonical_frame. A vertical axis wins over a soil axis wherever each stands; a field
// with neither gets null.
json::Value vertical_coordinate_of(std::span<const std::string> axes) {
  for (const auto& a : axes)
    if (a == "vertical") return json::Value("atmosphere");
  for (const auto& a : axes)
    if (a == "soil") return json::Value("soil");
  return json::Value(nullptr);
}

}  // namespace

// The digest is passed without its "sha256:" prefix, which is added here. The dtype "<f8" states
// little-endian 64-bit floats, so the digest has to be taken over values in that form.
json::Value build_field_descriptor(const FrameField& field, const json::Value& time, std::string_view digest) {
  const auto& f = field.field;
  json::Value::Array shape;
  for (const auto n : f.values.shape) shape.emplace_back(static_cast<std::uint64_t>(n));
  // Several source references become one text: a and b give "a;b", and none gives an empty text.
  std::string source_field;
  for (std::size_t i = 0; i < f.source_references.size(); ++i) {
    if (i) source_field += ';';
    source_field += f.source_references[i];
  }
  json::Value::Object o;
  o.emplace("canonical_name", f.name);
  o.emplace("data_reference", "sha256:" + std::string(digest));
  o.emplace("dimensions", text_list(f.axes));
  o.emplace("dtype", "<f8");
  o.emplace("grid_location", field.placement.location);
  // A single missing point switches the whole field to explicit_missing.
  o.emplace("missing_value_policy", f.missing_count != 0 ? "explicit_missing" : "reject_nonfinite");
  o.emplace("shape", std::move(shape));
  o.emplace("source_field", std::move(source_field));
  o.emplace("time", time);
  o.emplace("units", field.placement.units);
  o.emplace("vertical_coordinate", vertical_coordinate_of(f.axes));
  return o;
}

json::Value digest_canonical_field(const FrameField& field, const json::Value& time) {
  // Arrays are held row-major, so the stored values are hashed in place.
  const auto& a = field.field.values;
  const std::vector<std::uint64_t> shape(a.shape.begin(), a.shape.end());
  return build_field_descriptor(field, time, array_values_sha256(shape, a.data));
}

// The digest covers the exact bits of each value, while the list shows non-finite values as null.
// Two lists that look alike because of nulls can therefore still differ in sha256.
json::Value coordinate_values_record(std::span<const double> values) {
  std::string bytes;
  bytes.reserve(values.size() * 8);
  json::Value::Array list;
  list.reserve(values.size());
  for (const double x : values) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // Writes the low byte first whatever the host's byte order, so the digest is the same on every
    // machine: 1.0 becomes six zero bytes, then f0 and 3f.
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
    if (std::isfinite(x))
      list.emplace_back(x);
    else
      list.emplace_back(nullptr);
  }
  json::Value::Object o;
  o.emplace("count", static_cast<std::uint64_t>(values.size()));
  o.emplace("sha256", bytes_sha256_hex(bytes));
  o.emplace("values", std::move(list));
  return o;
}

}  // namespace mapped_engine
