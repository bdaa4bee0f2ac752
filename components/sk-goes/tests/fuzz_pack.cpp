// Fuzz target: a file through both GOES pack reads (header, schema sniff,
// full metadata, digest, arrays) and, for a pack that reads, the plane-table
// and DQF-plane checks of verify. Every input ends in a pack or a refusal
// with a text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sk_goes/main/verify.hpp"
#include "sk_goes/pack/file.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class Pack>
void prove(const Pack& p) {
  const auto& m = p.meta;
  auto planes = sk_goes::check_pack_planes(m.nx, m.ny, m.x_scan_rad.size(), m.y_scan_rad.size(), m.plane_order,
                                           m.planes, m.arrays);
  check(planes || !planes.error().empty());
  auto dqf = sk_goes::check_pack_dqf_planes(m.sources, m.planes, true);
  check(dqf || !dqf.error().empty());
  for (const auto& [key, e] : m.arrays) check(e.offset <= p.payload.size() && e.bytes <= p.payload.size() - e.offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The record tables and the digest method that the reads build on first use
// are built here, on the seeds: the fuzzed inputs then meet them built.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  test_support::warm_up_on_seeds(GOES_FUZZ_SEEDS, LLVMFuzzerTestOneInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = std::as_bytes(std::span(data, size));
  auto cwp = sk_goes::read_goes_pack(file);
  if (cwp)
    prove(*cwp);
  else
    check(!cwp.error().empty());
  auto top = sk_goes::read_cloudtop_pack(file);
  if (top)
    prove(*top);
  else
    check(!top.error().empty());
  return 0;
}
