/*
 * Turns option text into enum values. The parsers first normalize the text by trimming white
 * space, lowering ASCII letters and unifying separators, then compare it with fixed spellings.
 * Text that matches none comes back as an InvalidOptionValue holding the option name and the text
 * as the caller wrote it.
 */
#include <array>
#include <string>

#include "entrainer/ecape.hpp"

namespace entrainer {
namespace {

// UTF-8 encodings of the white-space code points that are trimmed.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Removes at most one white-space code point and reports whether it did, so the caller repeats it
// until it returns false. The table has no empty entry, so each success shortens the view and the
// loop ends.
bool strip_front(std::string_view& s) {
  for (std::string_view w : kSpaces) {
    if (s.starts_with(w)) {
      s.remove_prefix(w.size());
      return true;
    }
  }
  return false;
}

bool strip_back(std::string_view& s) {
  for (std::string_view w : kSpaces) {
    if (s.ends_with(w)) {
      s.remove_suffix(w.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::string normalize_option_text(std::string_view text) {
  // Trimming must come before the replacement below, which would turn outer spaces into
  // underscores. " Right-Moving " becomes "right_moving".
  while (strip_front(text)) {
  }
  while (strip_back(text)) {
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Replaces byte for byte without merging runs, so two inner spaces give two underscores and
    // match no spelling below.
    if (c == ' ' || c == '-') c = '_';
  }
  return out;
}

std::expected<StormMotionType, InvalidOptionValue> parse_storm_motion_type(std::string_view text) {
  const std::string n = normalize_option_text(text);
  if (n == "rm" || n == "right" || n == "right_moving" || n == "bunkers_rm" || n == "bunkers_right")
    return StormMotionType::RightMoving;
  if (n == "lm" || n == "left" || n == "left_moving" || n == "bunkers_lm" || n == "bunkers_left")
    return StormMotionType::LeftMoving;
  if (n == "mw" || n == "mean" || n == "meanwind" || n == "mean_wind") return StormMotionType::MeanWind;
  if (n == "user" || n == "custom" || n == "user_defined") return StormMotionType::UserDefined;
  return std::unexpected(InvalidOptionValue{"storm_motion_type", std::string(text)});
}

std::expected<CapeType, InvalidOptionValue> parse_cape_type(std::string_view text) {
  const std::string n = normalize_option_text(text);
  if (n == "sb" || n == "surface" || n == "surfacebased" || n == "surface_based") return CapeType::SurfaceBased;
  if (n == "mu" || n == "mostunstable" || n == "most_unstable") return CapeType::MostUnstable;
  if (n == "ml" || n == "mixedlayer" || n == "mixed_layer") return CapeType::MixedLayer;
  // Unlike the storm motion parser, this one does not accept "custom".
  if (n == "user" || n == "user_defined") return CapeType::UserDefined;
  return std::unexpected(InvalidOptionValue{"cape_type", std::string(text)});
}

}  // namespace entrainer
