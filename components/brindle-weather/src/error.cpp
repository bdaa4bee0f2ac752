/*
 * Picks the text of an error: the Store and Skarvel kinds use their nested error's message when
 * one is set, the rest use text.
 */
#include "brindle_weather/error.hpp"

namespace brindle_weather {

std::string BrindleError::message() const {
  switch (kind) {
    case BrindleErrorKind::Store:
      return store ? store->message() : text;
    case BrindleErrorKind::Skarvel:
      return skarvel ? skarvel->message() : text;
    case BrindleErrorKind::Render:
    case BrindleErrorKind::Io:
    case BrindleErrorKind::Text:
    case BrindleErrorKind::NothingToDraw:
      break;
  }
  return text;
}

}  // namespace brindle_weather
