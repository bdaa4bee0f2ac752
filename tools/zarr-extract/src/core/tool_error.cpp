/*
 * Brings the errors of the libraries underneath into one form, a kind plus a message, so that each
 * step of the tool can return the same type.
 */
#include "zarr_extract/tool_error.hpp"

#include <cerrno>

#include "base/text/debug_quote.hpp"

namespace zarr_extract {

ToolError tool_error_from_text(std::string text) { return {ToolError::Kind::Message, std::move(text)}; }

// A system error's text is built from its code, which is why read_request can pass EISDIR with an
// empty text and still get a full message.
ToolError from_io(const base::fs::SysError& e) {
  // Limits of our own (a file larger than its bound) carry their own words;
  // a failed system call is the system's message alone.
  if (e.code > 0 && e.code != EFBIG) return {ToolError::Kind::Io, base::fs::os_error_text(e.code)};
  return {ToolError::Kind::Io, e.text};
}

ToolError from_json(const json::Error& e) { return {ToolError::Kind::Json, e.message()}; }

ToolError from_time(const base::time::ParseError& e) { return {ToolError::Kind::DateTime, e.message()}; }

ToolError from_zarr(const zarr::ZarrError& e) {
  switch (e.kind) {
    case zarr::ZarrErrorKind::Store:
      return {ToolError::Kind::ZarrStore, e.message()};
    case zarr::ZarrErrorKind::Node:
      return {ToolError::Kind::ZarrNode, e.message()};
    // The read case leaves the switch and shares the return below, so a value outside the listed
    // kinds would also be reported as a read error.
    case zarr::ZarrErrorKind::Read:
      break;
  }
  return {ToolError::Kind::ZarrRead, e.message()};
}

ToolError from_access(const velloq::Error& e) { return {ToolError::Kind::Access, e.message()}; }

ToolError from_writer(const ncsink::NcWriteError& e) { return {ToolError::Kind::Writer, e.message()}; }

std::string quote_text(std::string_view text) { return base::debug_quote(text); }

}  // namespace zarr_extract
