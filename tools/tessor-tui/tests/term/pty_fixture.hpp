// A pseudo-terminal for tests: the code under test uses the slave side as
// its terminal; the test reads what was written and types on the master.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tessor_tui_test {

struct Pty {
  int master = -1;
  int slave = -1;

  explicit Pty(std::uint16_t width = 80, std::uint16_t height = 24) {
    winsize ws{};
    ws.ws_col = width;
    ws.ws_row = height;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) == 0) {
      ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Everything written to the terminal so far.
  [[nodiscard]] std::string drain() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // Input as if typed.
  [[nodiscard]] bool type(const std::string& s) const {
    return ::write(master, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  }
  // No output processing (as in a raw-mode session), so bytes read are
  // bytes written.
  void make_raw() const {
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  [[nodiscard]] termios modes() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
};

inline bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

}  // namespace tessor_tui_test
