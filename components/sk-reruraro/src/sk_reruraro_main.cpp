// sk_reruraro: imports WRF output into the forecast store and renders its
// products, or answers a store render or process request.
#include <string>
#include <vector>

#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "sk_reruraro/cli/entry.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return sk_reruraro::reruraro_main(args);
}
