// The main of every fuzz target built without libFuzzer: runs the target's
// entry point once per input. Each argument is an input file or a folder of
// them (taken in name order); ctest runs it on the target's seed corpus.
// With no argument the input is standard input, or, in a build by AFL++'s
// compiler with its persistent mode, every input AFL++ hands over in shared
// memory, many in one process: a fork costs far more than most inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional, as with libFuzzer: the target's one-time set-up. It runs before
// the first input, and under AFL++ before the fork server starts, so that
// what the target builds on first use (tables, caches) is built once in the
// parent: every input then runs the same code however many a process has
// run before it, and AFL++ sees the same edges for the same input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

#ifdef __AFL_FUZZ_TESTCASE_LEN
#include <unistd.h>
// AFL++'s macros are statement expressions, a GNU extension.
#pragma GCC diagnostic ignored "-Wpedantic"
__AFL_FUZZ_INIT();
#endif

namespace {

// Inputs one process takes before AFL++ starts a fresh one.
constexpr unsigned kInputsPerProcess = 10000;

void run_one(const std::vector<char>& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  (void)LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : data, bytes.size());
}

// The whole file in one read: a byte-wise stream copy costs as much as a
// small input's parse under the fuzzing instrumentation.
bool run_file(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  std::ifstream in(p, std::ios::binary);
  if (ec || !in) {
    std::cerr << "cannot read " << p.string() << "\n";
    return false;
  }
  std::vector<char> bytes(static_cast<std::size_t>(size));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    std::cerr << "cannot read " << p.string() << "\n";
    return false;
  }
  run_one(bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) (void)LLVMFuzzerInitialize(&argc, &argv);
  if (argc < 2) {
#ifdef __AFL_FUZZ_TESTCASE_LEN
    __AFL_INIT();
    const unsigned char* shared = __AFL_FUZZ_TESTCASE_BUF;
    while (__AFL_LOOP(kInputsPerProcess)) {
      const auto size = static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN);
      // A copy of exactly the input's size, so that the sanitizers see a
      // read past its end; one memcpy (a copy converting each byte runs a
      // checked loop, a few percent of a large input's time).
      std::vector<char> input(size);
      if (size > 0) std::memcpy(input.data(), shared, size);
      run_one(input);
    }
#else
    (void)kInputsPerProcess;
    run_one(std::vector<char>(std::istreambuf_iterator<char>(std::cin), {}));
#endif
    return 0;
  }
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(arg, ec)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        if (!run_file(f)) return 1;
        ++inputs;
      }
    } else {
      if (!run_file(arg)) return 1;
      ++inputs;
    }
  }
  if (argc > 2 || inputs > 1) std::cout << inputs << " inputs ran\n";
  return 0;
}
