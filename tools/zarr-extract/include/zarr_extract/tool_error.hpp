// ToolError: the one failure value of sk_zarr. It holds either the tool's own
// message or a failure of a layer below, and shows that value's text
// unchanged: no prefix, no context, no chain of causes.
#pragma once

#include <string>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "json/error.hpp"
#include "ncsink/error.hpp"
#include "velloq/velloq.hpp"
#include "zarr/error.hpp"

namespace zarr_extract {

struct ToolError {
  enum class Kind {
    Message,      // a check of the tool itself, the usage lines included
    Io,           // the request file, dump-record's folder and array files
    Json,         // the request, the summary, array metadata rendering
    IntegerText,  // dump-record's INDEX
    DateTime,     // time texts
    ZarrStore,
    ZarrNode,
    ZarrRead,
    Access,  // velloq, in dump-record
    Writer,  // ncsink
  };
  Kind kind = Kind::Message;
  std::string text;

  // The text sk_zarr prints after "sk_zarr: ": the held value's text, unchanged.
  [[nodiscard]] std::string display_text() const { return text; }
  [[nodiscard]] std::string message() const { return display_text(); }
};

ToolError tool_error_from_text(std::string text);
// An operating-system error shows strerror + " (os error N)"; others their text.
ToolError from_io(const base::fs::SysError& e);
ToolError from_json(const json::Error& e);
ToolError from_time(const base::time::ParseError& e);
ToolError from_zarr(const zarr::ZarrError& e);
ToolError from_access(const velloq::Error& e);
ToolError from_writer(const ncsink::NcWriteError& e);

// A quoted text of the tool's messages: double quotes, with \" \\ \t \r \n
// \0 escaped and other control or unprintable characters as \u{hex}.
std::string quote_text(std::string_view text);

}  // namespace zarr_extract
