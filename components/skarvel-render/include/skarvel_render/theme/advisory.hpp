// Advisories: one-line operator warnings on standard error, printed once per
// key per process, or captured per thread and replayed in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace skarvel::render {

struct Advisory {
  std::string message;
  // Two advisories with equal keys are the same warning.
  std::optional<std::string> key;
  friend bool operator==(const Advisory&, const Advisory&) = default;
};

// A capture of this thread's advisories, open until end_advisory_capture or
// the end of the scope, whichever comes first. Scopes nest; the end restores
// the outer state and prints, in order and regardless of keys, whatever the
// scope still holds, on every exit path.
class AdvisoryCapture {
 public:
  ~AdvisoryCapture();
  AdvisoryCapture(const AdvisoryCapture&) = delete;
  AdvisoryCapture& operator=(const AdvisoryCapture&) = delete;

 private:
  AdvisoryCapture();
  friend AdvisoryCapture begin_advisory_capture();
  friend std::vector<Advisory> take_captured_advisories(AdvisoryCapture& scope);
  friend void end_advisory_capture(AdvisoryCapture& scope);
  std::optional<std::vector<Advisory>> saved_;
  bool open_ = true;
};

// Opens a capture: remembers this thread's state and starts an empty list.
AdvisoryCapture begin_advisory_capture();
// The advisories captured so far, in order; the scope keeps capturing.
std::vector<Advisory> take_captured_advisories(AdvisoryCapture& scope);
// Restores the remembered state and prints what the scope still holds; a
// second end does nothing.
void end_advisory_capture(AdvisoryCapture& scope);

// Appends to this thread's capture when one is open; otherwise prints an
// unkeyed advisory, and a keyed one the first time its key is seen.
void emit_advisory(Advisory advisory);
// Prints unless the caller's key set already holds the key (then adds it).
void replay_advisory(Advisory advisory, std::unordered_set<std::string>& seen);

// The advisories of the renderer and the batch render.
Advisory subtitle_truncated_advisory(std::string_view which, std::string_view full, std::string_view drawn);
Advisory render_width_advisory(std::uint64_t threads, std::uint64_t free_mib, std::uint64_t would_have);
Advisory generic_style_advisory(std::string_view variable);

}  // namespace skarvel::render
