// Fuzz target: one input probed as an ODIM_H5 volume or scan (every sweep,
// every moment with its data plane) and, when it probes, packed as a radar
// sweep pack. Any input must give a value or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "par/pool.hpp"
#include "sk_odim/pack/pack.hpp"
#include "sk_odim/read/volume.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The sweeps' pool runs its tasks on this thread: no hand-over to workers
  // per input, and the same coverage for the same input.
  static const par::ThreadCeiling one_thread(1);
  std::vector<std::uint8_t> bytes(data, data + size);
  const auto volume = sk_odim::probe_odim_bytes("fuzz.h5", std::move(bytes), sk_odim::OdimReadOptions{});
  if (!volume) return 0;
  sk_odim::PackSource source;
  source.file = "fuzz.h5";
  source.bytes = size;
  (void)sk_odim::pack_odim_moments(*volume, sk_odim::OdimPackOptions{}, source, std::nullopt);
  return 0;
}
