#include "base/program/start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/program/ending_signals.hpp"

namespace base {
namespace {

// Opens /dev/null on `fd` when it is closed, the other way round from the
// stream it stands for.
void fill_closed_descriptor(int fd, int flags) noexcept {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int opened;
  do {
    opened = ::open("/dev/null", flags);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return;
  // The lowest free number is taken: fd itself, as the lower ones are open.
  if (opened != fd) {
    (void)::dup2(opened, fd);
    (void)::close(opened);
  }
}

}  // namespace

void start_program() noexcept {
  fill_closed_descriptor(0, O_WRONLY);
  fill_closed_descriptor(1, O_RDONLY);
  fill_closed_descriptor(2, O_RDONLY);
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
  handle_ending_signals();
}

}  // namespace base
