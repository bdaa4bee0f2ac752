// The checks a process request must pass before any file is touched.
#include <fmt/format.h>

#include "base/num.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/requests/process_request.hpp"

namespace sk_reruraro {

namespace {

// Decides whether a request is acceptable and returns its normalised parts: the kind of request,
// the two-digit nest name and the valid time in Unix seconds. Checks run in a fixed order and the
// first failure ends them with its message, so a caller sees one problem at a time.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::expected<ValidatedRequest, std::string> validate_request(const ProcessRequest& request) {
  ValidatedRequest out;
  // The plain schema must come without profile or products, so viewer settings are refused there
  // rather than ignored.
  if (request.schema == REQUEST_SCHEMA && !request.profile && request.products.empty()) {
    out.viewer = false;
  } else if (request.schema == VIEWER_REQUEST_SCHEMA && request.profile == VIEWER_PROFILE_NAME &&
             !request.heavy_ecape) {
    out.viewer = true;
  } else if (request.schema == VIEWER_REQUEST_SCHEMA) {
    return std::unexpected(
        fmt::format("The v2 request requires profile \"{}\" and no heavy ECAPE", VIEWER_PROFILE_NAME));
  } else {
    return std::unexpected(fmt::format("Expected an unchanged {} request or explicit {} viewer profile", REQUEST_SCHEMA,
                                       VIEWER_REQUEST_SCHEMA));
  }

  // Blanks alone count as empty, but the limit applies to the untrimmed text, in bytes rather than
  // characters.
  if (base::utf8::trim(request.case_id).empty() || request.case_id.size() > 512)
    return std::unexpected(std::string("A nonempty case identity of at most 512 bytes is required"));

  if (request.source_sha256.size() != 64 ||
      !std::all_of(request.source_sha256.begin(), request.source_sha256.end(), is_hex_digit))
    return std::unexpected(std::string("source_sha256 must contain 64 hexadecimal digits"));

  const std::string_view domain = request.domain;
  // Stays empty when the leading "d" or a valid number is missing. "d1" becomes "d01", while "d0"
  // and "d100" are refused.
  std::optional<std::uint16_t> nest;
  if (domain.starts_with('d')) nest = base::num::parse_u16(domain.substr(1));
  if (!nest || *nest < 1 || *nest > 99)
    return std::unexpected(std::string("domain must identify one WRF nest, d01 through d99"));
  out.domain = fmt::format("d{:02}", *nest);

  auto t = base::time::parse_rfc3339(request.valid_utc);
  if (!t) return std::unexpected(fmt::format("valid_utc must be RFC3339: {}", t.error().message()));
  if (t->nanos != 0) return std::unexpected(std::string("WRF valid time must use whole seconds"));
  out.valid_unix = t->unix_s;

  if (request.store_root.empty()) return std::unexpected(std::string("A store root is required"));
  return out;
}

}  // namespace sk_reruraro
