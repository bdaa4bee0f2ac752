/*
 * Reads a JSON request file into a Request. The record tables tie JSON members to struct fields,
 * and read_request takes a path through a bounded read and then the JSON decoder that uses those
 * tables. A failure at either stage comes back as a ToolError. The form of the text is checked
 * here, while the order of times, the area bounds and the units are left to other steps.
 */
#include "zarr_extract/request.hpp"

#include <cerrno>
#include <system_error>

#include "base/fs.hpp"

namespace zarr_extract {

// The order of entries is part of the format, because a Field may also be written as a plain
// array: ["t","t","K",false] fills source, output, units and pressure in turn.
const json::Record<Field>& json_record(json::Tag<Field>) {
  using F = Field;
  static const json::Record<F> r{"Field",
                                 {
                                     json::field("source", &F::source),
                                     json::field("output", &F::output),
                                     json::field("units", &F::units),
                                     json::field("pressure", &F::pressure),
                                 }};
  return r;
}

const json::Record<Derived>& json_record(json::Tag<Derived>) {
  using D = Derived;
  // A third argument to json::field is the value used when the member is left out, so a derived
  // entry without inputs gets an empty list. The other three members are required.
  static const json::Record<D> r{"Derived",
                                 {
                                     json::field("kind", &D::kind),
                                     json::field("output", &D::output),
                                     json::field("units", &D::units),
                                     json::field("inputs", &D::inputs, std::vector<std::string>{}),
                                 }};
  return r;
}

const json::Record<Request>& json_record(json::Tag<Request>) {
  using R = Request;
  // The first five members are required and the last two have defaults. A default covers absence,
  // not null: "derived":null is refused as a wrong type.
  static const json::Record<R> r{"Request",
                                 {
                                     json::field("store", &R::store),
                                     json::field("times", &R::times),
                                     json::field("area", &R::area),
                                     json::field("fields", &R::fields),
                                     json::field("expected_levels_hpa", &R::expected_levels_hpa),
                                     json::field("derived", &R::derived, std::vector<Derived>{}),
                                     json::field("specific_humidity_authority", &R::specific_humidity_authority, false),
                                 }};
  return r;
}

std::expected<Request, ToolError> read_request(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload keeps a missing path from throwing. Such a path gives false here and
  // is reported by the read below, while a directory gets its own EISDIR message.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(from_io(base::fs::SysError{EISDIR, ""}));
  auto bytes = base::fs::read_bounded_text(path, kRequestCap);
  if (!bytes) return std::unexpected(from_io(bytes.error()));
  auto req = json::from_text<Request>(*bytes);
  if (!req) return std::unexpected(from_json(req.error()));
  return std::move(*req);
}

}  // namespace zarr_extract
