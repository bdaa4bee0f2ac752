// What every program does first, so that where its output goes and how it
// ends do not depend on how it was started.
#pragma once

namespace base {

// For the whole process:
// - each of the descriptors 0, 1 and 2 that is closed is opened on
//   /dev/null the other way round (standard input for writing, standard
//   output and error for reading): reading standard input or writing the
//   other two still fails as it does on a closed descriptor (EBADF, so a
//   record that cannot go out is still a failure and a warning is dropped),
//   but no file the program opens later can take that number and receive
//   what was meant for the stream;
// - SIGPIPE is ignored: a closed pipe is an ordinary write error (EPIPE);
// - SIGXFSZ is ignored: a write past the file-size limit (ulimit -f) fails
//   with EFBIG, "File too large (os error 27)", and takes the writer's own
//   failure path, its temporary file removed;
// - SIGINT, SIGTERM and SIGHUP end the program by the way out of
//   ending_signals.hpp.
// Called first in main, before any thread starts; a second call changes
// nothing.
void start_program() noexcept;

}  // namespace base
