// sk_stage4: list, fetch, decode and verify Stage IV precipitation analyses.
#include <string>
#include <vector>

#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/stage4/commands.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = sk_obs::stage4::stage4_main(args);
  return sk_obs::finish_run("sk_stage4", outcome.status, outcome.out, outcome.err);
}
