// The overlay and annotation documents: typed records, bounded reads, and
// the caps on ring vertices and document positions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "skarvel/products/overlays.hpp"

namespace skarvel::products {

// Shared by lines, points and rings, so a change here recolours each of those kinds when the
// document gives no color.
std::string default_overlay_color() { return "#101418"; }

const json::Record<LineSpec>& json_record(json::Tag<LineSpec>) {
  using F = LineSpec;
  // Records can also be read from a positional array, so the order of these fields is part of the
  // format: swapping color and width would change what an existing array means.
  static const json::Record<F> r{
      "LineSpec",
      {json::field("points", &F::points), json::field("color", &F::color, default_overlay_color()),
       json::field("width", &F::width, std::uint32_t{2}), json::field("closed", &F::closed, false)}};
  return r;
}
const json::Record<PointSpec>& json_record(json::Tag<PointSpec>) {
  using F = PointSpec;
  // An omitted shape is the empty string, which draw_map_overlays turns into marker shape 1. The
  // two pixel sizes default to 6 and 2, and an explicit 0 is raised to 1 when drawn.
  static const json::Record<F> r{
      "PointSpec",
      {json::field("lat", &F::lat), json::field("lon", &F::lon),
       json::field("color", &F::color, default_overlay_color()),
       json::field("radius_px", &F::radius_px, std::uint32_t{6}),
       json::field("width_px", &F::width_px, std::uint32_t{2}), json::field("shape", &F::shape, std::string())}};
  return r;
}
const json::Record<LabelSpec>& json_record(json::Tag<LabelSpec>) {
  using F = LabelSpec;
  static const json::Record<F> r{
      "LabelSpec", {json::field("lat", &F::lat), json::field("lon", &F::lon), json::field("text", &F::text)}};
  return r;
}
const json::Record<RingSpec>& json_record(json::Tag<RingSpec>) {
  using F = RingSpec;
  // An omitted width is 0 here and becomes 1 when the ring is drawn. segments has a floor too:
  // anything below 8 is drawn with 8.
  static const json::Record<F> r{
      "RingSpec",
      {json::field("lat", &F::lat), json::field("lon", &F::lon), json::field("radii_km", &F::radii_km),
       json::field("color", &F::color, default_overlay_color()), json::field("width", &F::width, std::uint32_t{0}),
       json::integer_field("segments", &F::segments, "u64", json::Presence::Default)}};
  return r;
}
const json::Record<MapOverlays>& json_record(json::Tag<MapOverlays>) {
  using F = MapOverlays;
  static const json::Record<F> r{"MapOverlays",
                                 {json::field("lines", &F::lines, json::Presence::Default),
                                  json::field("points", &F::points, json::Presence::Default),
                                  json::field("labels", &F::labels, json::Presence::Default),
                                  json::field("rings", &F::rings, json::Presence::Default)}};
  return r;
}
const json::Record<PanelAnnotations>& json_record(json::Tag<PanelAnnotations>) {
  using F = PanelAnnotations;
  static const json::Record<F> r{
      "PanelAnnotations",
      // Every member may be left out, also from the end of the positional
      // form: an array that stops early leaves the rest not given.
      {json::field("title", &F::title, json::Presence::Default),
       json::field("title_suffix", &F::title_suffix, json::Presence::Default),
       json::field("subtitle_left", &F::subtitle_left, json::Presence::Default),
       json::field("subtitle_center", &F::subtitle_center, json::Presence::Default),
       json::field("subtitle_right", &F::subtitle_right, json::Presence::Default)}};
  return r;
}

namespace {

// The whole regular file, at most kOverlayFileLimit bytes. A FIFO or device
// is refused without waiting for a writer.
std::expected<std::string, std::string> read_document(const std::filesystem::path& path) {
  int fd;
  do {
    // A signal can interrupt open before it yields a descriptor, so EINTR is retried; other errors
    // go straight to the caller.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(base::fs::os_error_text(errno));
  // owned holds the descriptor from here, so the returns below need no close of their own. The raw
  // fd is usable only while owned lives.
  base::fs::Fd owned(fd);
  struct stat st {};
  // The check runs on the open descriptor, not on the path, so type and size belong to the very
  // file that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(base::fs::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kOverlayFileLimit)
    return std::unexpected("file is larger than " + std::to_string(kOverlayFileLimit) + " bytes");
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::fs::os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow after fstat, so the limit is tested again on what was really read. out
    // passes the limit by at most one 65536-byte chunk before this returns.
    if (out.size() > kOverlayFileLimit)
      return std::unexpected("file is larger than " + std::to_string(kOverlayFileLimit) + " bytes");
  }
  return out;
}

// Caps that keep drawing bounded: ring vertices and all positions together.
std::optional<std::string> overlay_limits(const MapOverlays& o) {
  std::uint64_t total = 0;
  auto add = [&](std::uint64_t n) {
    // Adds without overflow by saturating at one past the cap. If the cap were 100 and total 97,
    // adding 3 would give 100, adding 5 would give 101, and 101 would then stay whatever follows.
    // A total equal to the cap is accepted.
    total = n > kMaxOverlayPoints - std::min(total, kMaxOverlayPoints) ? kMaxOverlayPoints + 1 : total + n;
  };
  for (const LineSpec& l : o.lines) add(l.points.size());
  add(o.points.size());
  add(o.labels.size());
  for (std::size_t i = 0; i < o.rings.size(); ++i) {
    const RingSpec& r = o.rings[i];
    if (r.segments > kMaxRingSegments)
      return "ring " + std::to_string(i) + " asks for " + std::to_string(r.segments) + " segments, at most " +
             std::to_string(kMaxRingSegments) + " are drawn";
    // Matches what drawing produces per radius: at least 8 vertices plus the one repeated to close
    // the ring. segments 0 counts as 9 and 36 as 37.
    const std::uint64_t per = std::max<std::uint64_t>(r.segments, 8) + 1;
    for (std::size_t k = 0; k < r.radii_km.size() && total <= kMaxOverlayPoints; ++k) add(per);
  }
  if (total > kMaxOverlayPoints)
    return "the overlays hold more than " + std::to_string(kMaxOverlayPoints) + " positions";
  return std::nullopt;
}

}  // namespace

std::expected<MapOverlays, std::string> parse_map_overlays_text(std::string_view bytes, std::string_view path) {
  auto doc = json::from_text<MapOverlays>(bytes);
  if (!doc) return std::unexpected("parse overlays " + std::string(path) + ": " + doc.error().message());
  // The limits are applied here, not in the file reader, so text passed in directly is held to
  // them as well. path only serves the messages.
  if (auto bad = overlay_limits(*doc)) return std::unexpected("parse overlays " + std::string(path) + ": " + *bad);
  return std::move(*doc);
}

std::expected<PanelAnnotations, std::string> parse_panel_annotations_text(std::string_view bytes,
                                                                          std::string_view path) {
  auto doc = json::from_text<PanelAnnotations>(bytes);
  if (!doc) return std::unexpected("parse annotations " + std::string(path) + ": " + doc.error().message());
  return std::move(*doc);
}

std::expected<MapOverlays, std::string> parse_map_overlays(const std::filesystem::path& path) {
  auto bytes = read_document(path);
  if (!bytes) return std::unexpected("read overlays " + path.string() + ": " + bytes.error());
  return parse_map_overlays_text(*bytes, path.string());
}

std::expected<PanelAnnotations, std::string> parse_panel_annotations(const std::filesystem::path& path) {
  auto bytes = read_document(path);
  if (!bytes) return std::unexpected("read annotations " + path.string() + ": " + bytes.error());
  return parse_panel_annotations_text(*bytes, path.string());
}

// Only members that were given overwrite the request. A given empty string still counts and blanks
// the title or subtitle.
void apply_panel_annotations(const PanelAnnotations& a, render::RenderRequest& request) {
  if (a.title) request.title = *a.title;
  // Must follow the title step: it extends the title just given, or else the one already in the
  // request, so "Wind" and "Gusts" become "Wind -- Gusts". With no title at all the suffix becomes
  // the title. Applying a suffix without a title twice appends it twice.
  if (a.title_suffix) request.title = request.title ? *request.title + " -- " + *a.title_suffix : *a.title_suffix;
  if (a.subtitle_left) request.subtitle_left = *a.subtitle_left;
  if (a.subtitle_center) request.subtitle_center = *a.subtitle_center;
  if (a.subtitle_right) request.subtitle_right = *a.subtitle_right;
}

}  // namespace skarvel::products
