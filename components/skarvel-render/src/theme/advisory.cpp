/*
 * Delivers render warnings either to standard error or into a per-thread buffer. While an
 * AdvisoryCapture is open, emit_advisory stores what its own thread emits, and
 * take_captured_advisories hands over the batch so that replay_advisory can print it later against
 * a set the caller owns. Without a capture, a keyed advisory is printed once per process, tracked
 * in a set the threads share. Captures nest by holding the buffer they displaced, so they must end
 * in reverse order, on the thread that opened them.
 */
#include "skarvel_render/theme/advisory.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "base/text/debug_quote.hpp"

namespace skarvel::render {

namespace {

thread_local std::optional<std::vector<Advisory>> t_capture;

std::mutex& seen_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<std::string>& seen_keys() {
  static std::unordered_set<std::string> s;
  return s;
}

// One line in one write call, so lines of different threads never mix. A
// line that cannot be written (standard error closed or full) is dropped:
// a warning never ends the render.
void print_line(const std::string& message) {
  std::string line = message;
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

AdvisoryCapture::AdvisoryCapture() : saved_(std::move(t_capture)) { t_capture.emplace(); }

AdvisoryCapture::~AdvisoryCapture() { end_advisory_capture(*this); }

// Returns a prvalue, so the scope is built in place and its destructor runs once.
AdvisoryCapture begin_advisory_capture() { return AdvisoryCapture{}; }

std::vector<Advisory> take_captured_advisories(AdvisoryCapture& scope) {
  if (!scope.open_ || !t_capture) return {};
  std::vector<Advisory> out = std::move(*t_capture);
  // A moved-from vector has unspecified contents; clearing it lets the still open capture start
  // again from empty.
  t_capture->clear();
  return out;
}

void end_advisory_capture(AdvisoryCapture& scope) {
  if (!scope.open_) return;
  // Makes a second end, such as the destructor after an explicit call, do nothing.
  scope.open_ = false;
  std::vector<Advisory> left;
  if (t_capture) left = std::move(*t_capture);
  t_capture = std::move(scope.saved_);
  // Leftovers are printed after the outer buffer is back, straight to standard error and without a
  // key check.
  for (const auto& a : left) print_line(a.message);
}

void emit_advisory(Advisory advisory) {
  // Captured advisories leave the process-wide key set untouched, so duplicates stay in the
  // buffer.
  if (t_capture) {
    t_capture->push_back(std::move(advisory));
    return;
  }
  if (advisory.key) {
    bool fresh = false;
    {
      std::lock_guard lock(seen_mutex());
      // The lock covers only the insert, not the write below.
      fresh = seen_keys().insert(*advisory.key).second;
    }
    if (!fresh) return;
  }
  print_line(advisory.message);
}

void replay_advisory(Advisory advisory, std::unordered_set<std::string>& seen) {
  if (advisory.key && !seen.insert(*advisory.key).second) return;
  print_line(advisory.message);
}

Advisory subtitle_truncated_advisory(std::string_view which, std::string_view full, std::string_view drawn) {
  std::string key = "subtitle-truncated";
  // The separator keeps the two parts apart: "ab" + "c" and "a" + "bc" give different keys.
  key += '\x01';
  key += which;
  key += '\x01';
  key += full;
  std::string message = "warning: the " + std::string(which) +
                        " subtitle does not fit the plot width and was drawn as " + base::debug_quote(drawn) +
                        "; the full text is " + base::debug_quote(full) +
                        " -- widen the image (--size WxH) to keep the whole provenance line";
  return {std::move(message), std::move(key)};
}

Advisory render_width_advisory(std::uint64_t threads, std::uint64_t free_mib, std::uint64_t would_have) {
  return {"RENDER_WIDTH\t" + std::to_string(threads) + "\tfree memory (" + std::to_string(free_mib) +
              " MiB) rather than core count set the width; " + std::to_string(would_have) +
              " products would have rendered at once on a box with room for them. Set "
              "SKARVEL_BATCH_RENDER_THREADS to override.",
          std::nullopt};
}

Advisory generic_style_advisory(std::string_view variable) {
  return {"GENERIC_STYLE\t" + std::string(variable) +
              "\tno operational or curated colortable resolved; using the full-finite-range generic fill",
          std::nullopt};
}

}  // namespace skarvel::render
