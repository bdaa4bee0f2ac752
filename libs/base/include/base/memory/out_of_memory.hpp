// An allocation failure that escapes a program's work, as the program's own
// failure: every size a reader takes from a file is bounded before it is
// allocated, but the machine may still have less memory than a bounded
// request needs. A program's entry point runs each command through
// catching_out_of_memory, so that the failure is reported like any other
// refusal, never as an abort.
#pragma once

#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

// "out of memory while {doing}".
inline std::string out_of_memory_text(std::string_view doing) { return "out of memory while " + std::string(doing); }

// fn(), or fail(out_of_memory_text(doing)) when fn throws std::bad_alloc.
// fn returns a std::expected; fail turns the text into its error.
template <class F, class Fail>
std::invoke_result_t<F&> catching_out_of_memory(std::string_view doing, F&& fn, Fail&& fail) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return std::unexpected(fail(out_of_memory_text(doing)));
  }
}

// fn(), an exit status, or fail(out_of_memory_text(doing)) when fn throws
// std::bad_alloc: for an entry point whose outcome is its status.
template <class F, class Fail>
int status_or_out_of_memory(std::string_view doing, F&& fn, Fail&& fail) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return fail(out_of_memory_text(doing));
  }
}

}  // namespace base
