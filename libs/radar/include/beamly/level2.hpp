// The WSR-88D Level II (Archive II) volume decoder: the 24-byte volume
// header, LDM blocks expanded in parallel, the message walk, Message 31
// radials with their VOL, ELV, RAD and moment blocks, and sweep grouping.
//
// The decoder is strict: the first inconsistency ends the decode with one
// text, and nothing partial is returned. Every length read from the input is
// checked against the bytes that are there before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/anonymous_mapping.hpp"

namespace par {
class Pool;
}

namespace beamly {

// Moments in their fixed order. CREF, SRV, VIL and ET are never produced by
// a block name; UNK marks a name that is not recognised.
enum class MomentKind : std::uint8_t { REF, VEL, SW, ZDR, RHO, KDP, PHI, CREF, SRV, VIL, ET, HCA, UNK };

// "REF", "VEL", ... "UNK".
std::string_view moment_kind_name(MomentKind kind) noexcept;
// A block name (trimmed of white space first) to its kind: REF/DREF, VEL/DVEL,
// SW/DSW, ZDR, RHO/CC, KDP, PHI, HCA/HHC; exact and case-sensitive; anything
// else is UNK.
MomentKind parse_moment_kind(std::string_view name);

// One per gate: 0 a value, 1 below threshold (raw word 0), 2 range folded
// (raw word 1).
enum class GateFlag : std::uint8_t { Value = 0, BelowThreshold = 1, RangeFolded = 2 };

// The radar's own position as a VOL block states it.
struct VolSite {
  float latitude_deg = 0.0F;
  float longitude_deg = 0.0F;
  std::int16_t site_height_m = 0;
  std::uint16_t feedhorn_height_m = 0;
  friend bool operator==(const VolSite&, const VolSite&) = default;
};

// "VolSite { latitude_deg: 35.3331, longitude_deg: -97.2778, site_height_m:
// 370, feedhorn_height_m: 20 }" (angles in their shortest single-precision
// form, whole numbers keeping ".0").
std::string vol_site_debug(const VolSite& site);

struct MomentData {
  MomentKind kind = MomentKind::UNK;
  std::uint16_t gate_count = 0;
  std::uint16_t first_gate_range_m = 0;  // as stored in the block
  std::uint16_t gate_size_m = 0;         // as stored in the block
  // gate_count entries each; a value is NaN where its flag is not Value. The
  // volume's gate store holds them.
  std::span<const float> values;
  std::span<const GateFlag> flags;
};

// Holds the values and flags of every moment of one decode in a few large
// chunks (two heap blocks per moment would dominate the decode's cost).
// Move-only; moving it keeps every span it handed out valid.
class GateStore {
 public:
  GateStore() = default;
  GateStore(GateStore&&) noexcept = default;
  GateStore& operator=(GateStore&&) noexcept = default;
  GateStore(const GateStore&) = delete;
  GateStore& operator=(const GateStore&) = delete;
  ~GateStore() = default;

  struct Slot {
    std::span<float> values;
    std::span<GateFlag> flags;
  };
  // Room for n values and n flags, not initialised.
  Slot allocate(std::size_t n);
  // Makes room for allocations of `bytes` in all (5 bytes per gate) in one
  // chunk, so that a caller that knows its bound pays for one allocation.
  void reserve(std::size_t bytes);
  // Takes over the chunks of another store.
  void adopt(GateStore&& other);

 private:
  struct FreeBytes {
    void operator()(std::byte* p) const noexcept { std::free(p); }
  };
  // A large chunk is a mapping of its own, a small one a block of the heap.
  struct Chunk {
    base::AnonymousMapping mapped;
    std::unique_ptr<std::byte, FreeBytes> allocated;
    std::byte* data = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  void add_chunk(std::size_t size);
  std::vector<Chunk> chunks_;
  std::size_t next_chunk_ = 0;
};

struct Level2Radial {
  float azimuth_deg = 0.0F;
  float elevation_deg = 0.0F;
  float azimuth_spacing_deg = 1.0F;  // 0.5 for spacing code 1, else 1.0
  std::uint8_t radial_status = 0;
  std::optional<float> nyquist_velocity_ms;  // none when the RAD block stores 0
  // In block-pointer order; blocks of unknown moments are left out.
  std::vector<MomentData> moments;
};

// A radial with the numbers that decide its sweep.
struct WalkedRadial {
  Level2Radial radial;
  std::uint8_t elevation_number = 0;
  std::uint8_t cut_sector = 0;
};

struct Level2Sweep {
  std::uint16_t sweep_index = 0;
  std::uint8_t elevation_number = 0;  // the last radial's
  std::uint8_t cut_sector = 0;        // the last radial's
  float elevation_angle_deg = 0.0F;   // the first radial's
  // The smallest Nyquist velocity of the radials that carry one.
  std::optional<float> nyquist_velocity_ms;
  // True when some radial has no Nyquist velocity or two radials differ.
  bool nyquist_radials_disagree = false;
  std::uint8_t start_status = 0;
  std::uint8_t end_status = 0;
  std::vector<Level2Radial> radials;
};

struct Level2Volume {
  GateStore gates;  // every moment's values and flags
  std::string station_id;
  std::vector<Level2Sweep> sweeps;
  // The first radial's VOL position; every decoded volume has one.
  std::optional<VolSite> site;
  std::uint16_t volume_date = 0;     // day number, 1970-01-01 is day 1
  std::uint32_t volume_time_ms = 0;  // after midnight UTC
};

enum class Level2ErrorKind : std::uint8_t { Refused };

// A refusal: one sentence, printed as it stands.
struct Level2Error {
  Level2ErrorKind kind = Level2ErrorKind::Refused;
  std::string text;
  [[nodiscard]] const std::string& message() const noexcept { return text; }
};

// The most the LDM blocks of one volume may expand to, all blocks together.
inline constexpr std::size_t kExpansionCeiling = 536'870'912;

struct DecodeOptions {
  // The pool that expands the blocks; none means the process-wide pool (one
  // worker per logical processor).
  par::Pool* pool = nullptr;
  std::size_t expansion_ceiling = kExpansionCeiling;
};

// Decodes one volume (any gzip wrapper already removed). The input is only
// read; the call returns when every block task has finished.
//
// Refusals of the framing: "Data too short for volume header" (an "AR2V" or
// "ARCH" input under 24 bytes), "failed to fill whole buffer" (any other input
// under 24 bytes), "corrupt Level-II volume: the bzip2 LDM block at offset
// {data offset} ({n} bytes) will not decompress: {codec text}" (the first
// failing block in block order), "corrupt Level-II volume: the LDM blocks
// expand past the {ceiling}-byte ceiling; refusing rather than decompressing
// without bound" (decided before any single block's failure, so that the
// answer does not depend on scheduling), the legacy refusal
// (legacy_volume_refusal) when the stream holds Message 1 radials and no
// Message 31 radial, and the no-radial refusal; then the record, block and
// position refusals of the Message 31 layer.
std::expected<Level2Volume, Level2Error> decode_level2_volume(std::span<const std::byte> bytes,
                                                              const DecodeOptions& options = {});

// The message stream the walk reads: for an LDM-blocked volume the input's
// first 24 bytes followed by every block's output in block order; otherwise
// a copy of the input. Same framing refusals and ceiling as the decode.
std::expected<std::vector<std::byte>, Level2Error> expand_message_stream(std::span<const std::byte> bytes,
                                                                         const DecodeOptions& options = {});

// The refusal of a volume whose message stream holds `legacy_radials`
// records of type 1 (the digital radar data of volumes recorded before about
// 2008) and no Message 31 radial: "unsupported Level-II volume: ...". Such a
// volume is sound; this decoder reads Message 31 only.
std::string legacy_volume_refusal(std::uint64_t legacy_radials);

// True when the input is framed ("AR2V" or "ARCH", at least 31 bytes) and
// its first LDM block (|length word at 24| >= 3, inside the input) begins
// "BZh": only then are LDM blocks looked for.
bool ldm_blocks_expected(std::span<const std::byte> bytes) noexcept;

// Groups radials into sweeps: a radial of status 0, 3 or 5 starts a new
// sweep, and so does any other status whose elevation number differs from
// the previous radial's. Sweep indexes count from 0. More than 65536 sweeps
// are refused (a sweep index is 16 bits).
std::expected<std::vector<Level2Sweep>, Level2Error> group_radials_into_sweeps(std::vector<WalkedRadial> radials);

}  // namespace beamly
