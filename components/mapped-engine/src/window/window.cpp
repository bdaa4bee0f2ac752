// Atmospheric window replies, cuts and records.
#include "mapped_engine/window/window.hpp"
#include "base/result.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "mapped_engine/common/orderings.hpp"

namespace mapped_engine {

namespace {

// The only fields a window may cut. check_window_reply refuses any other name, even if the frame
// contains it.
constexpr std::array<std::string_view, 6> kRegularJoinInventory = {
    "air_pressure", "air_temperature", "eastward_wind", "geopotential_height", "northward_wind", "specific_humidity"};

// Gives null both for a missing key and for a value that is not an object, so callers need one
// check. The pointer refers into v and is valid only as long as v is.
const json::Value* member(const json::Value& v, std::string_view key) {
  const auto* o = v.as_object();
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

bool same_json(const json::Value& a, const json::Value& b) {
  // Integers of one sign compare by value; an integer never equals a float.
  if (a.kind() != b.kind()) return false;
  return a == b;
}

// Compares arrays by position and objects by key, so a reply may list object keys in another order
// and still match.
bool deep_equal(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  if (const auto* x = a.as_array()) {
    const auto* y = b.as_array();
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!deep_equal((*x)[i], (*y)[i])) return false;
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto* y = b.as_object();
    // With equal sizes, finding each key of one object in the other is enough; no second pass is
    // needed for extra keys.
    if (x->size() != y->size()) return false;
    for (const auto& [k, v] : *x) {
      const auto it = y->find(k);
      if (it == y->end() || !deep_equal(v, it->second)) return false;
    }
    return true;
  }
  return same_json(a, b);
}

json::Value pair_json(const std::array<std::uint64_t, 2>& p) { return json::Value::Array{p[0], p[1]}; }

}  // namespace

// Accepts exactly two non-negative integers, in either integer kind. An entry of -1 or 5.0 is
// refused, as is a missing key or an array of three.
Outcome<std::array<std::uint64_t, 2>> window_integer_pair(const json::Value& reply, std::string_view key) {
  const auto* v = member(reply, key);
  const auto* a = v ? v->as_array() : nullptr;
  std::array<std::uint64_t, 2> out{};
  bool ok = a && a->size() == 2;
  // Testing ok first keeps the loop from dereferencing a null array.
  for (std::size_t i = 0; ok && i < 2; ++i) {
    const auto& e = (*a)[i];
    if (e.kind() == json::Value::Kind::U64)
      out[i] = *e.as_u64();
    else if (e.kind() == json::Value::Kind::I64 && *e.as_i64() >= 0)
      out[i] = static_cast<std::uint64_t>(*e.as_i64());
    else
      ok = false;
  }
  if (!ok)
    return std::unexpected(refuse_frame_invalid("atmospheric window " + std::string(key) + " needs two integers"));
  return out;
}

// Checks a reply in stages: identity, mode, source shape, cut ranges, then field names. The echoed
// geometry must equal the one sent, so a reply computed for another frame or grid cannot be
// applied to this one.
Outcome<AtmosphericWindow> check_window_reply(const json::Value& reply, const json::Value& geometry,
                                              std::array<std::uint64_t, 2> frame_shape,
                                              std::span<const std::string> field_names) {
  const auto* schema = member(reply, "schema");
  const auto* echoed = member(reply, "geometry");
  if (!schema || !schema->as_string() || *schema->as_string() != kWindowContract || !echoed ||
      !deep_equal(*echoed, geometry))
    return std::unexpected(refuse_frame_invalid("atmospheric window response changed its source geometry identity"));
  const auto* mode = member(reply, "mode");
  const auto* mode_text = mode ? mode->as_string() : nullptr;
  // Full mode means no cut. Rows, columns and fields are not looked at, even if the reply contains
  // them.
  if (mode_text && *mode_text == "full") return AtmosphericWindow{};
  if (!mode_text || *mode_text != "window")
    return std::unexpected(refuse_frame_invalid("unknown atmospheric window response mode"));
  TESSOR_ASSIGN_OR_RETURN(auto shape, window_integer_pair(reply, "source_shape"));
  if (shape != frame_shape)
    return std::unexpected(refuse_frame_invalid("atmospheric window source shape differs from its frame"));
  TESSOR_ASSIGN_OR_RETURN(auto rows, window_integer_pair(reply, "rows"));
  TESSOR_ASSIGN_OR_RETURN(auto columns, window_integer_pair(reply, "columns"));
  // Ranges are half-open and must not be empty. With 10 source rows, [2, 10) passes while [2, 11)
  // and [4, 4) are refused. cut_window_values relies on this for its subtractions and offsets.
  if (!((rows)[0] < (rows)[1] && (rows)[1] <= frame_shape[0] && (columns)[0] < (columns)[1] &&
        (columns)[1] <= frame_shape[1]))
    return std::unexpected(refuse_frame_invalid("atmospheric window must lie inside its original source grid"));
  const auto* fields = member(reply, "fields");
  const auto* list = fields ? fields->as_array() : nullptr;
  if (!list) return std::unexpected(refuse_frame_invalid("atmospheric window requires an explicit field inventory"));
  WindowCut cut{rows, columns, frame_shape, {}};
  for (const auto& e : *list) {
    const auto* name = e.as_string();
    if (!name) return std::unexpected(refuse_frame_invalid("window field names must be strings"));
    if (std::find(field_names.begin(), field_names.end(), *name) == field_names.end())
      return std::unexpected(refuse_frame_invalid("window names absent canonical field " + *name));
    if (std::find(kRegularJoinInventory.begin(), kRegularJoinInventory.end(), *name) == kRegularJoinInventory.end())
      return std::unexpected(
          refuse_frame_invalid("window field " + *name + " is outside the atmospheric regular-join inventory"));
    // The insert reports whether the name was new, which catches a repeated field.
    if (!cut.fields.insert(*name).second) return std::unexpected(refuse_frame_invalid("window repeats field " + *name));
  }
  if (cut.fields.empty())
    return std::unexpected(refuse_frame_invalid("an empty atmospheric field inventory must use full mode"));
  return AtmosphericWindow{std::move(cut)};
}

// The length is tested before parsing, because read_window_reply_line returns an overlong line cut
// short and parsing that would give a misleading error.
Outcome<json::Value> parse_window_reply_line(std::string_view line) {
  if (line.size() > kWindowReplyLineBound)
    return std::unexpected(
        refuse_frame_invalid("invalid atmospheric support response: the reply line holds more than " +
                             std::to_string(kWindowReplyLineBound) + " bytes; at most " +
                             std::to_string(kWindowReplyLineBound) + " are read"));
  auto v = json::parse_value(line);
  if (!v) return std::unexpected(refuse_frame_invalid("invalid atmospheric support response: " + v.error().message()));
  return std::move(*v);
}

// Has three outcomes: an error text, an empty optional when the stream ends before any byte, or
// the line without its newline. A bare newline yields an empty string, not end of stream, and a
// final line without a newline is still returned.
std::expected<std::optional<std::string>, std::string> read_window_reply_line(std::FILE* in) {
  std::string line;
  bool any = false;
  int c = EOF;
  int read_error = 0;
  ::flockfile(in);
  // Cleared so that an old errno is not reported as the cause of a read failure; if none is set,
  // EIO is used.
  errno = 0;
  // Lets the line grow to one byte past the bound and then stops. That extra byte is how
  // parse_window_reply_line can tell an overlong line from one of exactly the allowed length.
  while (line.size() <= kWindowReplyLineBound && (c = ::getc_unlocked(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (c == EOF && ::ferror_unlocked(in)) read_error = errno != 0 ? errno : EIO;
  ::funlockfile(in);
  // A read error wins over whatever was already read, so a partial line is not returned as a
  // reply.
  if (read_error != 0) return std::unexpected(base::fs::os_error_text(read_error));
  if (!any) return std::optional<std::string>{};
  // A cut line is refused for its length; its last character may be cut too.
  if (line.size() <= kWindowReplyLineBound && !base::utf8::is_valid(line))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>{std::move(line)};
}

// Fields outside the window pass unchecked, since they are not cut. Windowed ones must be
// vertical/y/x with the window's source shape, because cut_window_values computes offsets from
// that layout.
Outcome<void> check_window_field_axes(const WindowCut& window, const MappedField& field) {
  if (!window.fields.contains(field.name)) return {};
  const auto& s = field.values.shape;
  const bool ok = field.axes == std::vector<std::string>{"vertical", "y", "x"} && s.size() == 3 &&
                  s[1] == window.source_shape[0] && s[2] == window.source_shape[1];
  if (!ok)
    return std::unexpected(
        refuse_frame_invalid("window field " + field.name + " must retain vertical/y/x source axes"));
  return {};
}

// Copies the window's rows and columns from each level of a row-major level/y/x array, keeping
// that order. The caller must supply at least levels full planes, as the size is not checked here.
std::vector<double> cut_window_values(const WindowCut& window, std::span<const double> values, std::uint64_t levels) {
  const std::uint64_t h = window.source_shape[0], w = window.source_shape[1];
  const std::uint64_t r0 = window.rows[0], r1 = window.rows[1], c0 = window.columns[0], c1 = window.columns[1];
  std::vector<double> out;
  out.reserve(levels * (r1 - r0) * (c1 - c0));
  for (std::uint64_t l = 0; l < levels; ++l)
    for (std::uint64_t i = r0; i < r1; ++i) {
      // Start of source row i on level l. With a 3 by 4 grid, level 1 and row 1 start at (1 * 3 +
      // 1) * 4 = 16, so columns [1, 3) copy elements 17 and 18.
      const auto start = values.begin() + static_cast<std::ptrdiff_t>((l * h + i) * w);
      out.insert(out.end(), start + static_cast<std::ptrdiff_t>(c0), start + static_cast<std::ptrdiff_t>(c1));
    }
  return out;
}

// Reduces each horizontal plane to its median and divides by 100 to turn Pa into hPa. A plane of
// 84900, 85000 and 85100 becomes 850. One bad value anywhere refuses the whole field.
Outcome<std::vector<double>> source_pressure_levels_hpa(std::span<const double> values, std::uint64_t plane_size) {
  // The zero test must come first, because the remainder by a zero plane size is undefined. Whole
  // planes are required so that each subspan below stays in range.
  const bool ok = plane_size > 0 && values.size() % plane_size == 0 &&
                  std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x) && x > 0.0; });
  if (!ok)
    return std::unexpected(
        refuse_frame_invalid("mapped air pressure must be finite and positive over its full source"));
  std::vector<double> out;
  for (std::size_t at = 0; at < values.size(); at += plane_size)
    out.push_back(chunk_median(values.subspan(at, plane_size)) / 100.0);
  return out;
}

// Describes an applied cut as JSON, with rows and columns as the same half-open pairs the reply
// used.
json::Value window_record_json(const WindowCut& window) {
  json::Value::Array fields;
  for (const auto& f : window.fields) fields.emplace_back(f);
  json::Value::Object o;
  o.emplace("columns", pair_json(window.columns));
  o.emplace("fields", std::move(fields));
  o.emplace("operation", "regular-parabolic-bilinear-original-fp32-support");
  o.emplace("rows", pair_json(window.rows));
  o.emplace("schema", std::string(kWindowContract));
  o.emplace("source_shape", pair_json(window.source_shape));
  return o;
}

// Sends one request line, waits for one reply line and validates it against the same geometry. The
// call is a strict exchange: a failed write, a failed read, a closed stream and a bad reply are
// each refused with their own message.
Outcome<AtmosphericWindow> request_atmospheric_window(const WindowChannel& channel, const json::Value& latitude_record,
                                                      const json::Value& longitude_record, const json::Value& grid,
                                                      std::span<const std::string> field_names,
                                                      std::uint64_t frame_index, const std::string& grid_fingerprint,
                                                      std::array<std::uint64_t, 2> frame_shape) {
  // A record without a digest contributes null, and the reply then has to echo that null.
  const auto digest_of = [](const json::Value& record) {
    const auto* s = member(record, "sha256");
    return s ? *s : json::Value(nullptr);
  };
  json::Value::Object geometry;
  geometry.emplace("frame_index", frame_index);
  geometry.emplace("grid_fingerprint", grid_fingerprint);
  geometry.emplace("latitude_sha256", digest_of(latitude_record));
  geometry.emplace("longitude_sha256", digest_of(longitude_record));
  // Kept as one value for both the request and the later comparison, so the two cannot drift
  // apart.
  const json::Value geometry_value(std::move(geometry));
  json::Value::Array names;
  for (const auto& n : field_names) names.emplace_back(n);
  json::Value::Object request;
  request.emplace("contract", std::string(kWindowContract));
  request.emplace("event", "atmospheric_window_request");
  request.emplace("fields", std::move(names));
  request.emplace("geometry", geometry_value);
  request.emplace("grid", grid);
  request.emplace("latitude", latitude_record);
  request.emplace("longitude", longitude_record);
  request.emplace("schema", "nimbra-mapped-engine-progress-v1");
  // write_line returns a value only on failure, the reverse of the results handled below. The
  // newline ends the message for a reader that works by lines.
  if (auto failed = channel.write_line(json::to_text(json::Value(std::move(request))) + "\n"))
    return std::unexpected(refuse_frame_invalid("cannot request atmospheric support: " + *failed));
  auto line = channel.read_line();
  if (!line) return std::unexpected(refuse_frame_invalid("cannot read atmospheric support response: " + line.error()));
  // The read succeeded but returned no line, which means the stream ended before any reply byte.
  if (!*line) return std::unexpected(refuse_frame_invalid("atmospheric support requester closed before replying"));
  TESSOR_ASSIGN_OR_RETURN(auto reply, parse_window_reply_line(**line));
  return check_window_reply(reply, geometry_value, frame_shape, field_names);
}

}  // namespace mapped_engine
