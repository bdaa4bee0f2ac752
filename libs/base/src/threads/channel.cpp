/*
 * Turns receive errors into fixed text. The oneshot variant rewords only a disconnect and hands
 * the rest to the channel wording; both return string literals, which callers must not free.
 */
#include "base/threads/channel.hpp"
#include "base/threads/oneshot.hpp"

namespace base {

const char* recv_error_text(RecvError e) noexcept {
  switch (e) {
    case RecvError::Empty:
      return "receiving on an empty channel";
    case RecvError::Timeout:
      return "timed out waiting on channel";
    case RecvError::Disconnected:
      return "receiving on a closed channel";
  }
  return "receiving on a closed channel";
}

const char* oneshot_error_text(RecvError e) noexcept {
  if (e == RecvError::Disconnected) return "the sender closed without a value";
  return recv_error_text(e);
}

}  // namespace base
