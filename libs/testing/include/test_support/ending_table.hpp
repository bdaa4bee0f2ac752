// One table, shared by the tests of every program that writes files: the
// program run as its callers may run it, with each standard stream closed,
// under a file-size limit, and ended by SIGINT, SIGTERM or SIGHUP at every
// point of its writing (each file created, written, flushed or renamed, in
// turn, through the signal_at library). Each run is checked for the way it
// ended, for temporary files left behind, and by the program's own check of
// the set of files it leaves. For test programs only.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "test_support/program_run.hpp"

namespace test_support {

struct WritingRun {
  std::string name;
  std::filesystem::path program;
  // Run in a fresh folder of its own (the working folder): `prepare` fills
  // it, `args` may name files in it relatively.
  std::vector<std::string> args;
  std::function<void(const std::filesystem::path& work)> prepare;
  // The set of files a run left in its folder, whatever the run's end: an
  // empty text when they are sound, else what is wrong. `run` is how the
  // program ended.
  std::function<std::string(const std::filesystem::path& work, const ProgramRun& run)> check_set;
  std::vector<std::string> env;
  // The part of a path the signal points count (empty: every file).
  std::string signal_text;
  // The kinds of points tried, and at most how many of each.
  std::vector<std::string> signal_points = {"create", "write", "fsync", "rename"};
  int max_points = 24;
};

namespace detail {

inline std::string run_note(const ProgramRun& r) {
  std::string err = r.err.size() > 2000 ? r.err.substr(0, 2000) + "..." : r.err;
  return r.ending() + "; stderr: " + err;
}

inline ProgramRun run_in_fresh_folder(const WritingRun& w, const TempDir& dir, ProgramSetup setup) {
  if (w.prepare) w.prepare(dir.path());
  setup.cwd = dir.path();
  setup.env.insert(setup.env.end(), w.env.begin(), w.env.end());
  return run_program(w.program, w.args, setup);
}

inline void expect_no_temporaries(const std::filesystem::path& dir) {
  EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
}

inline void expect_sound_set(const WritingRun& w, const std::filesystem::path& dir, const ProgramRun& r) {
  if (w.check_set) {
    EXPECT_EQ(w.check_set(dir, r), "") << run_note(r);
  }
}

}  // namespace detail

// The program runs as it would with nothing special: it must succeed.
inline void expect_plain_run(const WritingRun& w) {
  TempDir dir("tessor-ending");
  const auto r = detail::run_in_fresh_folder(w, dir, {});
  ASSERT_EQ(r.ending(), "exit 0") << detail::run_note(r);
  detail::expect_no_temporaries(dir.path());
  detail::expect_sound_set(w, dir.path(), r);
}

// With descriptor 0, 1 or 2 closed, or standard output or error full
// (/dev/full): never ended by a signal nor an exit of 128 or more, and the
// files it leaves are sound.
inline void expect_closed_streams(const WritingRun& w) {
  struct Stream {
    int fd;
    bool full;
  };
  for (const Stream s : {Stream{0, false}, Stream{1, false}, Stream{2, false}, Stream{1, true}, Stream{2, true}}) {
    SCOPED_TRACE(w.name + " with descriptor " + std::to_string(s.fd) + (s.full ? " full" : " closed"));
    TempDir dir("tessor-ending");
    ProgramSetup setup;
    (s.full ? setup.full_fd : setup.closed_fd) = s.fd;
    const auto r = detail::run_in_fresh_folder(w, dir, setup);
    EXPECT_TRUE(r.exited() && r.exit_code() < 128) << detail::run_note(r);
    detail::expect_no_temporaries(dir.path());
    detail::expect_sound_set(w, dir.path(), r);
  }
}

// Under a file-size limit that a write passes: an error exit (never a
// signal's end) that names the system's error (EFBIG, "File too large"), no
// temporary file, and a sound set.
inline void expect_file_size_limit(const WritingRun& w, std::uint64_t limit) {
  SCOPED_TRACE(w.name + " under a file-size limit of " + std::to_string(limit) + " bytes");
  TempDir dir("tessor-ending");
  ProgramSetup setup;
  setup.file_size_limit = limit;
  const auto r = detail::run_in_fresh_folder(w, dir, setup);
  EXPECT_TRUE(r.exited() && r.exit_code() != 0 && r.exit_code() < 128) << detail::run_note(r);
  // Each in its own form: "File too large (os error 27)" for most.
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << detail::run_note(r);
  detail::expect_no_temporaries(dir.path());
  detail::expect_sound_set(w, dir.path(), r);
}

// A signal at each point of the writing in turn (SIGINT, SIGTERM and
// SIGHUP taking turns): the program exits with 128 + the signal, leaves no
// temporary file and a sound set. Returns how many points were reached.
inline int expect_signal_points(const WritingRun& w, const std::filesystem::path& signal_library) {
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  int reached = 0;
  int turn = 0;
  for (const std::string& op : w.signal_points) {
    for (int k = 1; k <= w.max_points; ++k) {
      const int sig = kSignals[turn % 3];
      const std::string at =
          op + ":" + std::to_string(k) + ":" + std::to_string(sig) + (w.signal_text.empty() ? "" : ":" + w.signal_text);
      SCOPED_TRACE(w.name + " with signal " + std::to_string(sig) + " at " + at);
      TempDir dir("tessor-ending");
      TempDir marks("tessor-ending-mark");
      ProgramSetup setup;
      setup.signal_library = signal_library;
      setup.signal_at = at;
      setup.signal_mark = marks.path() / "reached";
      const auto r = detail::run_in_fresh_folder(w, dir, setup);
      if (!std::filesystem::exists(setup.signal_mark)) {
        EXPECT_EQ(r.ending(), "exit 0") << detail::run_note(r);
        break;
      }
      ++reached;
      ++turn;
      EXPECT_EQ(r.ending(), "exit " + std::to_string(128 + sig)) << detail::run_note(r);
      detail::expect_no_temporaries(dir.path());
      detail::expect_sound_set(w, dir.path(), r);
    }
  }
  return reached;
}

}  // namespace test_support
