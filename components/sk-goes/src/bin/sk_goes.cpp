// sk_goes: list, fetch, pack and verify GOES ABI Level 2 cloud products.
#include <cstdio>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "sk_goes/main/entry.hpp"

namespace {

// Empty text succeeds without touching the stream. The flush is part of the test because fwrite
// may only fill the buffer, so a full disk or closed pipe can first show there.
bool write_all(std::FILE* f, const std::string& text) {
  return text.empty() || (std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0);
}

}  // namespace

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = sk_goes::goes_tool_main(args);
  // The result goes out before the status is used: a failed write ends with 1 even when the
  // command itself succeeded.
  if (!write_all(stdout, outcome.out)) {
    (void)write_all(stderr, "sk_goes: cannot write the result to standard output\n");
    return 1;
  }
  return base::exit_with(outcome.status, outcome.err);
}
