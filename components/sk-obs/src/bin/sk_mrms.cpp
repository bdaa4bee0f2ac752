// sk_mrms: list, fetch, decode and verify MRMS radar mosaics.
#include <string>
#include <vector>

#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/mrms/commands.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = sk_obs::mrms::mrms_main(args);
  return sk_obs::finish_run("sk_mrms", outcome.status, outcome.out, outcome.err);
}
