// The one rule for lists whose elements must all be valid before the list is
// used (all or nothing), the element check of the node store's legacy import
// records, and small rules other screens apply to lists they keep: progress
// events since a time and the retained setup answers. (The entry text rule
// lives with the configuration readers, text/summary.hpp.)
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::main {

namespace checked_list_detail {
template <class T>
struct OptionalOf : std::false_type {};
template <class T>
struct OptionalOf<std::optional<T>> : std::true_type {
  using value_type = T;
};
}  // namespace checked_list_detail

// Applies `check` to each element in order and gathers the values. At the
// first failure the elements after it are not looked at, the values so far
// are dropped and the result is that failure, unchanged. A check returns
// std::expected<T, E> (the result is then std::expected<std::vector<T>, E>)
// or, when its failure carries no text, std::optional<T> (the result is then
// std::optional<std::vector<T>>). No elements give an empty list.
template <class Range, class Check>
auto read_checked_list(const Range& elements, Check&& check) {
  using Elem = decltype(*std::begin(elements));
  using R = std::invoke_result_t<Check&, Elem>;
  if constexpr (checked_list_detail::OptionalOf<R>::value) {
    using T = typename checked_list_detail::OptionalOf<R>::value_type;
    std::vector<T> values;
    for (const auto& element : elements) {
      R got = check(element);
      if (!got) return std::optional<std::vector<T>>();
      values.push_back(std::move(*got));
    }
    return std::optional<std::vector<T>>(std::move(values));
  } else {
    using T = typename R::value_type;
    using E = typename R::error_type;
    std::vector<T> values;
    for (const auto& element : elements) {
      R got = check(element);
      if (!got) return std::expected<std::vector<T>, E>(std::unexpect, std::move(got.error()));
      values.push_back(std::move(*got));
    }
    return std::expected<std::vector<T>, E>(std::move(values));
  }
}

inline constexpr std::string_view kInvalidLegacyImport = "Invalid legacy profile import record.";

// One element of the node store's `legacy_imports`: a JSON string (empty
// allowed), copied; anything else fails with kInvalidLegacyImport.
std::expected<std::string, std::string> legacy_import_record(const json::Value& element);

// Keeps, in order, the events that are objects whose `emitted_unix_ms` is an
// integer fitting a signed 64-bit number and at least `since_unix_ms`.
void events_since(std::vector<json::Value>& events, std::int64_t since_unix_ms);

// The same rule for events kept in another form: `emitted_of(event)` gives
// the event's `emitted_unix_ms` member, or null when it has none.
bool emitted_since(const json::Value* emitted, std::int64_t since_unix_ms);
template <class Event, class EmittedOf>
void events_since(std::vector<Event>& events, std::int64_t since_unix_ms, EmittedOf&& emitted_of) {
  std::erase_if(events, [&](const Event& e) { return !emitted_since(emitted_of(e), since_unix_ms); });
}

// The key of one retained set of setup answers: the workflow kind and two
// optional key texts.
struct RetainedSetupKey {
  std::uint8_t workflow = 0;
  std::optional<std::string> first;
  std::optional<std::string> second;
  friend bool operator==(const RetainedSetupKey&, const RetainedSetupKey&) = default;
};

// The setup answers kept for the session under one key.
struct RetainedSetup {
  RetainedSetupKey key;
  std::vector<std::pair<std::string, std::string>> answers;
};

// Removes every retained answer set whose key equals `key`, keeping the
// others in order (the caller then appends the new one).
void forget_retained_answers(std::vector<RetainedSetup>& retained, const RetainedSetupKey& key);
// The same rule for answers kept in another form: `key_of(entry)` gives the
// entry's key.
template <class Entry, class KeyOf>
void forget_retained_answers(std::vector<Entry>& retained, const RetainedSetupKey& key, KeyOf&& key_of) {
  std::erase_if(retained, [&](const Entry& e) { return key_of(e) == key; });
}

}  // namespace tessor_tui::main
