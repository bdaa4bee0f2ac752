// Runs the --process-request form the way the program entry does, and a
// strict JSON walk used by the reader differential.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/source_rev.hpp"
#include "sk_reruraro/process_request.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = sk_reruraro::run_process_request(args);
  if (status < 0) {
    std::fprintf(stderr, "declined\n");
    return 2;
  }
  return status;
}
