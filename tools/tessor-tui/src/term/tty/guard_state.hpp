// The process-wide state the exit guard's signal handlers reach: which
// terminal to give back and how, and the wake-up pipe of the tty session.
#pragma once

#include <termios.h>

#include <string_view>

namespace tessor_tui::term::guard {

// Installs the handlers once (keeping hooks already set).
void ensure_installed();
// Remembers the terminal to give back: the reset bytes for out_fd and the
// modes for in_fd (at most 255 bytes of reset are kept).
void arm(int in_fd, int out_fd, const termios& saved, std::string_view reset);
void disarm();
// The read end of the wake-up pipe (readable after a signal), -1 before
// installation.
int wake_fd() noexcept;
// Empties the wake-up pipe.
void drain_wake() noexcept;
// True once for each batch of SIGWINCH.
bool take_winch() noexcept;
// How many of SIGINT, SIGTERM and SIGHUP arrived (the last one that asked
// is exit_requested()).
int interrupt_count() noexcept;

}  // namespace tessor_tui::term::guard
