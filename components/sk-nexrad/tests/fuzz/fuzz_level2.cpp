// Fuzz target: the framing check and the Level II decoder over one input
// (as a plain volume and, when the framing allows it, through the decode to
// sweeps). Any input must give a value or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "beamly/level2.hpp"
#include "par/pool.hpp"
#include "sk_nexrad/volume/decode.hpp"
#include "sk_nexrad/volume/framing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One lane: the tasks run on this thread, in index order, through the
  // same task code. Handing each input's tasks to worker threads costs more
  // than a small input's whole decode, and coverage seen from other threads
  // makes runs of one input differ.
  static par::Pool pool(1, "fuzz-");
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  beamly::DecodeOptions options;
  options.pool = &pool;
  // A small ceiling keeps every input cheap; the refusal is the same kind.
  options.expansion_ceiling = std::size_t{64} << 20;
  (void)beamly::decode_level2_volume(bytes, options);
  const auto framing = sk_nexrad::check_volume_framing(bytes, false, size);
  if (framing) {
    sk_nexrad::DecodeRequest request;
    request.framing = *framing;
    request.moments = {beamly::MomentKind::REF, beamly::MomentKind::VEL, beamly::MomentKind::PHI};
    request.volume_bytes = bytes;
    request.file_bytes = bytes;
    request.censor_flags = true;
    request.pool = &pool;
    (void)sk_nexrad::decode_volume_to_sweeps(request);
  }
  return 0;
}
