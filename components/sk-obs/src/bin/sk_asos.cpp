// sk_asos: freeze ASOS station tables, fetch CSV windows from the IEM
// archive, decode them into surface records and verify those records.
#include <string>
#include <vector>

#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/asos/commands.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = sk_obs::asos::asos_main(args);
  return sk_obs::finish_run("sk_asos", outcome.status, outcome.out, outcome.err);
}
