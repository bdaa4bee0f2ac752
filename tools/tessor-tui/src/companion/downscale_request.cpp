/*
 * Turns one JSON request object into a DownscaleRequest, or into a single sentence saying why it
 * was refused. The small helpers each check one kind of member and return an optional or an
 * expected; parse_downscale_request runs them in a fixed order and stops at the first failure, so
 * that order decides which message a caller sees for a request with several mistakes. Later checks
 * rely on earlier results: the choice between a centre point and a child configuration is settled
 * before the members that belong to only one of them. Apart from one directory lookup for the
 * parent run, the work is done on the request alone.
 */
#include "tessor_tui/companion/downscale_request.hpp"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/result.hpp"
#include "tessor_tui/companion/requests.hpp"

namespace tessor_tui::companion {

namespace {

using Refusal = std::unexpected<std::string>;

// The member, or null when it is absent or JSON null.
const json::Value* given(const json::Value& request, std::string_view key) noexcept {
  const json::Value* member = request.find(key);
  return member != nullptr && !member->is_null() ? member : nullptr;
}

// A required or optional path member: "{label} is required." for a value
// that is no usable path text, "{label} must be an absolute path." for a
// relative one.
std::expected<std::filesystem::path, std::string> path_member(const json::Value* member, std::string_view label) {
  // This check has to turn away a null pointer and a value that is not a string, because the next
  // line dereferences as_string() without looking.
  if (!is_request_path_text(member)) return Refusal(fmt::format("{} is required.", label));
  const std::string& text = *member->as_string();
  if (!is_absolute_request_path(text)) return Refusal(fmt::format("{} must be an absolute path.", label));
  return std::filesystem::path(text);
}

// Has three outcomes: an absent or null member succeeds with an empty optional, a finite number
// succeeds with its value, and anything else is refused under the label. Only finiteness is
// checked here, not range or sign.
std::expected<std::optional<double>, std::string> finite_member(const json::Value& request, std::string_view key,
                                                                std::string_view label) {
  const json::Value* member = given(request, key);
  if (member == nullptr) return std::optional<double>{};
  const std::optional<double> value = member->as_f64();
  if (!value || !std::isfinite(*value)) return Refusal(fmt::format("{} must be a finite number.", label));
  return value;
}

// A number of magnitude at most `bound`.
std::optional<double> bounded_coordinate(const json::Value& object, std::string_view key, double bound) {
  // Every failure becomes the same nullopt, since the caller has one message for all of them. The
  // bound itself is allowed: with 90.0, a latitude of -90 passes and 90.5 does not.
  const json::Value* member = object.find(key);
  if (member == nullptr) return std::nullopt;
  const std::optional<double> value = member->as_f64();
  if (!value || !std::isfinite(*value) || std::fabs(*value) > bound) return std::nullopt;
  return value;
}

// Accepts 2 to 8192 inclusive, and only a number the JSON value holds as an unsigned integer; a
// value of another kind is refused even if it is numerically whole. The range test comes before
// the cast, so narrowing to 32 bits cannot lose anything.
std::optional<std::uint32_t> cell_count(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || member->kind() != json::Value::Kind::U64) return std::nullopt;
  const std::uint64_t value = *member->as_u64();
  if (value < 2 || value > 8192) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// An optional flag: null and absent give the fallback.
std::expected<bool, std::string> flag_member(const json::Value& request, std::string_view key, bool fallback,
                                             std::string_view refusal) {
  const json::Value* member = given(request, key);
  if (member == nullptr) return fallback;
  // as_bool() returns a pointer, so this tests the type and not the value: a JSON false passes
  // here and is returned below.
  if (member->as_bool() == nullptr) return Refusal(std::string(refusal));
  return *member->as_bool();
}

// Decodes one UTF-8 sequence at `at` (input already valid UTF-8 from the
// JSON reader); returns the code point and advances `at`.
char32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  // The lead byte gives both the sequence length and the top bits of the code point. Bytes below
  // 0xC0 keep length 1 and stand for themselves.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t cp = lead;
  if (lead >= 0xF0) {
    length = 4;
    cp = lead & 0x07u;
  } else if (lead >= 0xE0) {
    length = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    length = 2;
    cp = lead & 0x1Fu;
  }
  // A sequence cut off by the end of the text still moves `at` to the end, so the caller's loop
  // finishes. The replacement character is not white space, so trimming keeps those bytes.
  if (at + length > text.size()) {
    at = text.size();
    return 0xFFFD;
  }
  // Each continuation byte adds six bits. For E2 80 89 the lead leaves 2, then (2 << 6) | 0 =
  // 0x80, then (0x80 << 6) | 9 = 0x2009, a thin space.
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
  at += length;
  return cp;
}

// Compares whole code points, so the text has to be decoded first; testing single bytes would miss
// the multi-byte spaces. Zero-width characters such as U+200B are not in the set and count as
// text.
bool is_white_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The text without leading and trailing Unicode white space.
std::string trim_white_space(std::string_view text) {
  // Starting with `first` at the size and `end` at 0 marks that no text has been seen, so an empty
  // or all-space input fails the final comparison and gives an empty string.
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (!is_white_space(next_code_point(text, at))) {
      if (first == text.size()) first = start;
      // `end` moves past each non-space character, so inner spaces survive. For "  a b " it ends
      // with first = 2 and end = 5, which yields "a b".
      end = at;
    }
  }
  return first < end ? std::string(text.substr(first, end - first)) : std::string();
}

constexpr std::string_view kExactlyOneChild = "Choose either a child centre point or an existing child configuration.";

}  // namespace

// The result is built up in `out` and handed over only if every check passes; a refusal discards
// it, so no caller sees a half-filled request.
std::expected<DownscaleRequest, std::string> parse_downscale_request(const json::Value& request) {
  DownscaleRequest out;
  TESSOR_ASSIGN_OR_RETURN(out.parent_run_dir, path_member(request.find("parent_run_dir"), "The parent run directory"));
  TESSOR_ASSIGN_OR_RETURN(out.out_dir, path_member(request.find("out_dir"), "The downscaled output directory"));

  TESSOR_ASSIGN_OR_RETURN(auto ratio, optional_integer_member(request, "ratio", 2, 99, "Refinement ratio"));
  // A request without a ratio gets 3, and one without a parent domain gets 1 below.
  out.ratio = ratio.value_or(3);
  TESSOR_ASSIGN_OR_RETURN(auto domain, optional_integer_member(request, "parent_domain", 1, 99, "Parent domain"));
  out.parent_domain = domain.value_or(1);

  TESSOR_ASSIGN_OR_RETURN(out.hours, finite_member(request, "hours", "Child duration in hours"));
  TESSOR_ASSIGN_OR_RETURN(out.output_interval_seconds,
                          finite_member(request, "output_interval_seconds", "Child output interval"));
  TESSOR_ASSIGN_OR_RETURN(out.max_boundary_interval_seconds,
                          finite_member(request, "max_boundary_interval_seconds", "Maximum boundary interval"));
  TESSOR_ASSIGN_OR_RETURN(out.vram_gib, finite_member(request, "vram_gib", "GPU memory capacity"));

  std::error_code ec;
  // The error_code overload does not throw. A missing folder, an unreadable one and a path to a
  // plain file all give false here and share one message, while a link to a directory is followed
  // and accepted.
  if (!std::filesystem::is_directory(out.parent_run_dir, ec))
    return Refusal(
        std::string("The parent run directory does not exist on this computer. Choose a finished local forecast in My "
                    "forecasts."));

  // JSON null counts as not given, for this member and the child configuration alike. A path that
  // is given must be absolute, but whether it exists is not looked up here.
  if (const json::Value* restart = given(request, "parent_restart")) {
    TESSOR_ASSIGN_OR_RETURN(out.parent_restart, path_member(restart, "The parent restart checkpoint"));
  }
  if (const json::Value* child = given(request, "child_config")) {
    TESSOR_ASSIGN_OR_RETURN(out.child_config, path_member(child, "The child configuration"));
  }

  if (const json::Value* point = given(request, "point")) {
    const json::Value::Object* members = point->as_object();
    // Requiring exactly two members, together with both lookups below, turns away a point that
    // carries extra keys.
    if (members == nullptr || members->size() != 2)
      return Refusal(std::string("The child centre must be an object with lat and lon."));
    const std::optional<double> lat = bounded_coordinate(*point, "lat", 90.0);
    // The wide longitude bound admits both the -180 to 180 and the 0 to 360 convention: -75 and
    // 285 both pass and are stored as given, without normalising. It is read only once the
    // latitude has passed.
    const std::optional<double> lon = lat ? bounded_coordinate(*point, "lon", 360.0) : std::nullopt;
    if (!lat || !lon)
      return Refusal(std::string("The child centre needs a finite latitude and longitude inside geographic bounds."));
    out.point = GeoPoint{*lat, *lon};
  }
  // The two flags are equal when neither or both were given, so this one comparison refuses both
  // cases. From here on, no child_config means that a point is set.
  if (out.point.has_value() == out.child_config.has_value()) return Refusal(std::string(kExactlyOneChild));

  // The upper bound is the largest 32-bit unsigned value, and indices start at 1.
  TESSOR_ASSIGN_OR_RETURN(out.i_parent_start,
                          optional_integer_member(request, "i_parent_start", 1, 4294967295u, "Child parent index i"));
  TESSOR_ASSIGN_OR_RETURN(out.j_parent_start,
                          optional_integer_member(request, "j_parent_start", 1, 4294967295u, "Child parent index j"));

  const json::Value* digest = given(request, "child_config_sha256");
  // The members fall into two exclusive groups. With a point, placement indices and a digest are
  // refused; with a child configuration, both indices and the digest are required, while duration,
  // output interval and size are refused because the configuration file determines them.
  if (!out.child_config) {
    if (out.i_parent_start || out.j_parent_start || digest != nullptr)
      return Refusal(std::string("Reviewed file identity and placement require a child configuration."));
  } else {
    const std::string* digest_text = digest != nullptr ? digest->as_string() : nullptr;
    // A missing digest, one that is not a string and one that lowered_sha256 does not accept all
    // end as nullopt and get the same refusal.
    out.child_config_sha256 = digest_text != nullptr ? lowered_sha256(*digest_text) : std::nullopt;
    if (!out.child_config_sha256) return Refusal(std::string("The child configuration needs its reviewed SHA256."));
    if (!out.i_parent_start || !out.j_parent_start)
      return Refusal(std::string("The child configuration needs its reviewed i and j parent placement."));
    // child_size has not been parsed yet at this point, so its presence is tested on the raw
    // request.
    if (out.hours || out.output_interval_seconds || given(request, "child_size") != nullptr)
      return Refusal(
          std::string("Edit duration, output interval and dimensions in the child configuration, then review again."));
  }

  if (const json::Value* size = given(request, "child_size")) {
    const json::Value::Object* members = size->as_object();
    if (members == nullptr || members->size() != 2)
      return Refusal(std::string("Explicit child size must be an object with nx and ny."));
    const std::optional<std::uint32_t> nx = cell_count(*size, "nx");
    const std::optional<std::uint32_t> ny = nx ? cell_count(*size, "ny") : std::nullopt;
    if (!nx || !ny) return Refusal(std::string("Explicit child size needs nx and ny cell counts."));
    out.child_size = ChildSize{*nx, *ny};
  }

  // The default depends on vram_gib: with no capacity declared it is true, with one declared it is
  // false. Giving a capacity alone therefore works, and only an explicit true beside a capacity
  // reaches the refusal below.
  TESSOR_ASSIGN_OR_RETURN(out.auto_vram, flag_member(request, "auto_vram", !out.vram_gib.has_value(),
                                                     "Fit to this GPU must be true or false."));
  if (out.auto_vram && out.vram_gib)
    return Refusal(std::string(
        "Measuring this GPU and declaring a capacity are two answers to one budget: leave the capacity unset, or "
        "turn measuring off."));
  // Same pattern as the memory budget: a given maximum interval turns the default to false, so
  // only an explicit true conflicts with it.
  TESSOR_ASSIGN_OR_RETURN(out.accept_parent_cadence,
                          flag_member(request, "accept_parent_cadence", !out.max_boundary_interval_seconds.has_value(),
                                      "Accepting the parent cadence must be true or false."));
  if (out.accept_parent_cadence && out.max_boundary_interval_seconds)
    return Refusal(std::string("Choose a maximum boundary interval or accept the parent's own cadence, not both."));

  if (const json::Value* tiles = given(request, "tiles")) {
    const std::string* text = tiles->as_string();
    if (text == nullptr || (*text != "on" && *text != "auto"))
      return Refusal(std::string("Streaming must be on or auto."));
    out.tiles = *text;
  }

  if (const json::Value* products = given(request, "render_products")) {
    const std::string* text = products->as_string();
    std::string trimmed;
    // `trimmed` stays empty when the value is not a string, is longer than 4096 bytes or holds a
    // control character, so one emptiness test covers these and blank text. Length and control
    // characters are judged before trimming, so one at either end refuses the request and is not
    // trimmed away.
    if (text != nullptr && text->size() <= 4096 && !has_control_character(*text)) trimmed = trim_white_space(*text);
    if (trimmed.empty())
      return Refusal(std::string("Requested plots must be a comma-separated product list, all, or none."));
    out.render_products = std::move(trimmed);
  }

  // The mode has no default. An absent or null member yields no text and is refused like an
  // unknown word.
  const json::Value* mode = request.find("mode");
  const std::string* mode_text = mode != nullptr ? mode->as_string() : nullptr;
  if (mode_text == nullptr || (*mode_text != "plan" && *mode_text != "run"))
    return Refusal(std::string("Downscale mode must be plan or run."));
  out.plan_only = *mode_text == "plan";
  return out;
}

}  // namespace tessor_tui::companion
