/*
 * Turns store errors into text and decides which names may serve as one path component in a store.
 * The message of an error is a fixed prefix for its kind followed by the stored detail, except
 * that a version error is built from the found and supported numbers. Name checking runs from
 * cheap byte tests to the UTF-8, control character and device name tests, and
 * validate_store_component turns a refusal into a Meta error. The same rules apply on every
 * platform, so a name refused on one is refused on the others.
 */
#include "sk_store/error.hpp"

#include "base/text/utf8.hpp"

namespace sk_store {

std::string_view sk_store_error_kind_name(SkStoreErrorKind k) noexcept {
  switch (k) {
    case SkStoreErrorKind::Io:
      return "Io";
    case SkStoreErrorKind::Format:
      return "Format";
    case SkStoreErrorKind::UnsupportedVersion:
      return "UnsupportedVersion";
    case SkStoreErrorKind::Meta:
      return "Meta";
    case SkStoreErrorKind::UnknownVariable:
      return "UnknownVariable";
    case SkStoreErrorKind::Chunk:
      return "Chunk";
    case SkStoreErrorKind::Grid:
      return "Grid";
    case SkStoreErrorKind::Locked:
      return "Locked";
  }
  // Reached when k holds a value outside the enumeration; the switch has no default label.
  return "";
}

std::string SkStoreError::message() const {
  switch (kind) {
    case SkStoreErrorKind::Io:
      return "i/o error: " + text;
    case SkStoreErrorKind::Format:
      return "malformed store file: " + text;
    case SkStoreErrorKind::UnsupportedVersion: {
      // With found 3 and supported 1 and 2 the text is "unsupported store version 3 (supported:
      // [1, 2])"; an empty list prints as [].
      std::string list = "[";
      for (std::size_t i = 0; i < supported.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(supported[i]);
      }
      list += "]";
      return "unsupported store version " + std::to_string(found) + " (supported: " + list + ")";
    }
    case SkStoreErrorKind::Meta:
      return "invalid store metadata: " + text;
    case SkStoreErrorKind::UnknownVariable:
      return "unknown variable '" + text + "'";
    case SkStoreErrorKind::Chunk:
      return "invalid chunk: " + text;
    case SkStoreErrorKind::Grid:
      return "grid mismatch: " + text;
    case SkStoreErrorKind::Locked:
      return "run directory locked: " + text;
  }
  return text;
}

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares the part before the first dot, without trailing spaces and without regard to ASCII
// case, so "nul.txt" and "con .log" are reserved. A name such as ".con" has an empty stem and
// passes.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  if (stem.empty()) return false;
  std::string up;
  for (char c : stem) up += ascii_upper(c);
  for (std::string_view r : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (up == r) return true;
  }
  // Exactly four characters are needed: COM1 to COM9 and LPT1 to LPT9 match, while COM0 and COM10
  // do not.
  if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9') return true;
  return false;
}

bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < name.size()) {
      const auto n = static_cast<unsigned char>(name[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool is_single_normal_component(std::string_view name) noexcept {
  // The empty test must come first, because back() below needs at least one character.
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.find(':') != std::string_view::npos) return false;
  if (name.find_first_of("\"*<>?|") != std::string_view::npos) return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  // Validity is settled before the control character scan, which can then take a C2 byte as the
  // start of a two-byte character.
  if (!base::utf8::is_valid(name)) return false;
  if (has_control_character(name)) return false;
  if (is_reserved_device_name(name)) return false;
  return true;
}

std::expected<void, SkStoreError> validate_store_component(std::string_view label, std::string_view name) {
  if (is_single_normal_component(name)) return {};
  // The name may have been refused for bad UTF-8, so a lossy copy goes into the message.
  return std::unexpected(SkStoreError::meta(std::string(label) + " '" + base::utf8::lossy(name) +
                                            "' must be exactly one normal path component"));
}

}  // namespace sk_store
