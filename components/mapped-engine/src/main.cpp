#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/memory/heap.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "mapped_engine/engine/engine.hpp"

namespace {

// Writes and flushes; the errno of the call that failed.
mapped_engine::WriteStatus write_line(std::FILE* stream, std::string_view text) {
  const auto failed = [] { return std::unexpected(errno != 0 ? errno : EIO); };
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return failed();
  if (std::fflush(stream) != 0) return failed();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  // A decode allocates and frees many planes of the same few sizes, most of
  // them larger than glibc's mapping threshold: mapped afresh each time,
  // every reuse would fault its pages in again (about half of a large
  // decode's time).
  base::keep_large_blocks_on_the_heap();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const mapped_engine::EngineStreams streams{
      [](std::string_view t) { return write_line(stdout, t); },
      [](std::string_view t) { return write_line(stderr, t).has_value(); },
  };
  return mapped_engine::mapped_engine_main(args, streams, mapped_engine::engine_subcommands());
}
