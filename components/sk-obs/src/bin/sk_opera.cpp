// sk_opera: list, fetch, decode and verify EUMETNET OPERA radar composites.
#include <string>
#include <vector>

#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "sk_obs/opera/opera_main.hpp"
#include "sk_obs/pack_output.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = sk_obs::opera::opera_main(args);
  return sk_obs::finish_run("sk_opera", outcome.status, outcome.out, outcome.err);
}
