// The one error value of the batch rendering library: a store error keeps
// its kind, a core error keeps its kind, everything else is its display text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sk_store/error.hpp"
#include "skarvel/grid.hpp"

namespace brindle_weather {

enum class BrindleErrorKind : std::uint8_t {
  Store,    // a forecast store error (kept whole)
  Skarvel,  // a core error of the model catalogue (kept whole)
  Render,   // a map render or PNG write error (display text)
  Io,       // a file system error (display text)
  Text,     // a plain message
  // The field holds no finite value in the domain: nothing to draw, so the
  // product is skipped with this reason rather than failed.
  NothingToDraw,
};

struct BrindleError {
  BrindleErrorKind kind = BrindleErrorKind::Text;
  std::optional<sk_store::SkStoreError> store;
  std::optional<skarvel::SkarvelError> skarvel;
  std::string text;  // the message of the Render, Io, Text and NothingToDraw kinds

  static BrindleError from_store(sk_store::SkStoreError e) {
    return {BrindleErrorKind::Store, std::move(e), std::nullopt, {}};
  }
  static BrindleError from_skarvel(skarvel::SkarvelError e) {
    return {BrindleErrorKind::Skarvel, std::nullopt, std::move(e), {}};
  }
  static BrindleError render(std::string t) {
    return {BrindleErrorKind::Render, std::nullopt, std::nullopt, std::move(t)};
  }
  static BrindleError io(std::string t) { return {BrindleErrorKind::Io, std::nullopt, std::nullopt, std::move(t)}; }
  static BrindleError plain(std::string t) {
    return {BrindleErrorKind::Text, std::nullopt, std::nullopt, std::move(t)};
  }
  static BrindleError nothing_to_draw(std::string reason) {
    return {BrindleErrorKind::NothingToDraw, std::nullopt, std::nullopt, std::move(reason)};
  }

  // The display text callers report.
  [[nodiscard]] std::string message() const;
};

}  // namespace brindle_weather
