// Case history: one discovery of the WRF history files below a folder, as
// the plot-history start does it; prints the files found, one a line.
//   history_bench FOLDER
#include <cstdio>

#include "tessor_tui/guide/command.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: history_bench FOLDER\n");
    return 2;
  }
  auto files = tessor_tui::guide::discover_history_files(argv[1]);
  if (!files) {
    std::fprintf(stderr, "history_bench: %s\n", files.error().c_str());
    return 1;
  }
  for (const auto& file : *files) std::printf("%s\n", file.c_str());
  return 0;
}
