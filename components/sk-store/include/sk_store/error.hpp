// The store's one error value, the safe path-component rule and the name of
// the run lock file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"

namespace sk_store {

enum class SkStoreErrorKind : std::uint8_t {
  Io,
  Format,
  UnsupportedVersion,
  Meta,
  UnknownVariable,
  Chunk,
  Grid,
  Locked,
};

struct SkStoreError {
  SkStoreErrorKind kind = SkStoreErrorKind::Format;
  // The payload text: for Io the system's error text alone ("No such file or
  // directory (os error 2)"), whichever call failed on whichever file; the
  // variable name for UnknownVariable; the message for the other text
  // variants.
  std::string text;
  int os_code = 0;                       // Io: errno (0 when none)
  std::uint32_t found = 0;               // UnsupportedVersion
  std::vector<std::uint32_t> supported;  // UnsupportedVersion

  static SkStoreError io(const base::fs::SysError& e) { return {SkStoreErrorKind::Io, e.text, e.code, 0, {}}; }
  // A failed system call by its errno alone: os_error_text(code).
  static SkStoreError io(int code) { return {SkStoreErrorKind::Io, base::fs::os_error_text(code), code, 0, {}}; }
  static SkStoreError io(int code, std::string text) { return {SkStoreErrorKind::Io, std::move(text), code, 0, {}}; }
  static SkStoreError format(std::string t) { return {SkStoreErrorKind::Format, std::move(t), 0, 0, {}}; }
  static SkStoreError meta(std::string t) { return {SkStoreErrorKind::Meta, std::move(t), 0, 0, {}}; }
  static SkStoreError unknown_variable(std::string name) {
    return {SkStoreErrorKind::UnknownVariable, std::move(name), 0, 0, {}};
  }
  static SkStoreError chunk(std::string t) { return {SkStoreErrorKind::Chunk, std::move(t), 0, 0, {}}; }
  static SkStoreError grid(std::string t) { return {SkStoreErrorKind::Grid, std::move(t), 0, 0, {}}; }
  static SkStoreError locked(std::string t) { return {SkStoreErrorKind::Locked, std::move(t), 0, 0, {}}; }
  static SkStoreError unsupported_version(std::uint32_t found) {
    return {SkStoreErrorKind::UnsupportedVersion, {}, 0, found, {1}};
  }

  // The display text ("malformed store file: ...").
  [[nodiscard]] std::string message() const;
};

std::string_view sk_store_error_kind_name(SkStoreErrorKind k) noexcept;

inline constexpr std::string_view LOCK_FILE_NAME = ".sk-lock";

// True when name is exactly one ordinary path component that is safe on
// every platform: not empty, no separator ("/" or "\"), not "." or "..", no
// NUL, ":", '"', "*", "<", ">", "?" or "|", no control character, valid
// UTF-8, no trailing blank or dot, and no reserved device name.
bool is_single_normal_component(std::string_view name) noexcept;

// Meta "{label} '{name}' must be exactly one normal path component" when
// name is not a single normal component.
std::expected<void, SkStoreError> validate_store_component(std::string_view label, std::string_view name);

}  // namespace sk_store
