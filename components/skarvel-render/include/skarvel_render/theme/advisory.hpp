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

// Captures this thread's advisories until the scope ends. Scopes nest; the
// end restores the outer state and prints, in order and regardless of keys,
// whatever the scope still holds, on every exit path.
class AdvisoryCapture {
 public:
  AdvisoryCapture();
  ~AdvisoryCapture();
  AdvisoryCapture(const AdvisoryCapture&) = delete;
  AdvisoryCapture& operator=(const AdvisoryCapture&) = delete;

  // The advisories captured so far; the scope keeps capturing.
  std::vector<Advisory> take();
  // Ends the scope early (the destructor then does nothing).
  void end();

 private:
  std::optional<std::vector<Advisory>> saved_;
  bool open_ = true;
};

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
