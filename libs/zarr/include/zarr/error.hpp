// The one error value of the Zarr reader: where it happened (creating a
// store, opening a node, reading a box) and the reader's message.
#pragma once

#include <string>

namespace zarr {

enum class ZarrErrorKind {
  Store,  // a store could not be created (for example a base URL that does not parse)
  Node,   // a group or array could not be opened (missing or refused metadata)
  Read,   // a box could not be read (store access, chunk decoding)
};

struct ZarrError {
  ZarrErrorKind kind = ZarrErrorKind::Read;
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

inline ZarrError store_error(std::string m) { return {ZarrErrorKind::Store, std::move(m)}; }
inline ZarrError node_error(std::string m) { return {ZarrErrorKind::Node, std::move(m)}; }
inline ZarrError read_error(std::string m) { return {ZarrErrorKind::Read, std::move(m)}; }

}  // namespace zarr
