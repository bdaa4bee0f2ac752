// The surface every library error record shows: a `kind` and one `message()`
// text, plus a wrapper that names the file or variable a failure concerns.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

namespace base {

template <class E>
concept ErrorRecord = requires(const E& e) {
  e.kind;
  { e.message() } -> std::convertible_to<std::string>;
};

// An error together with the file, variable or item it concerns. Its text is
// "<subject>: <message>"; an empty subject leaves the message as it is.
template <ErrorRecord E>
struct InContext {
  std::remove_cvref_t<decltype(std::declval<const E&>().kind)> kind;
  E error;
  std::string subject;

  [[nodiscard]] std::string message() const {
    if (subject.empty()) return std::string(error.message());
    return subject + ": " + std::string(error.message());
  }
};

template <ErrorRecord E>
[[nodiscard]] InContext<E> in_context(E error, std::string subject) {
  auto kind = error.kind;
  return InContext<E>{kind, std::move(error), std::move(subject)};
}

}  // namespace base
