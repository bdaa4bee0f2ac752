// The remap plan file "GDT101P2": little-endian, no padding, no checksum.
#include <bit>
#include <cstring>

#include "base/result.hpp"
#include "gdt101/regrid.hpp"
#include "huge_pages.hpp"

namespace gdt101 {
namespace {

// Writes a remap plan to bytes and reads it back, checking each part as it is decoded. The header
// holds the magic, cell count, centre, grid identity and target grid, and is followed by one
// fixed-size record per stencil. The number of stencils is not stored, since it is nx times ny.
// Writer and reader walk the same fields in the same order, so a change to one needs the same
// change in the other.
constexpr char kMagic[8] = {'G', 'D', 'T', '1', '0', '1', 'P', '2'};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_f64(std::vector<std::uint8_t>& out, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Reads fixed-size fields; running out is the end-of-data failure.
struct Reader {
  Bytes b;
  std::size_t pos = 0;
  // Hands out a pointer into the input without copying. The test subtracts because pos never
  // passes the end, whereas pos + n could wrap. On failure both p and pos stay as they were.
  bool take(std::size_t n, const std::uint8_t*& p) {
    if (b.size() - pos < n) return false;
    p = b.data() + pos;
    pos += n;
    return true;
  }
  bool u32(std::uint32_t& v) {
    const std::uint8_t* p = nullptr;
    if (!take(4, p)) return false;
    v = 0;
    // Starts at the last byte, the most significant one: 01 02 00 00 gives 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return true;
  }
  bool f64(double& v) {
    const std::uint8_t* p = nullptr;
    if (!take(8, p)) return false;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    v = std::bit_cast<double>(bits);
    return true;
  }
};

const std::string kEnded = "failed to fill whole buffer";

}  // namespace

// Does no validation and narrows the counts to 32 bits; encode_remap_plan is the entry that checks
// the plan first.
std::vector<std::uint8_t> encode_remap_plan_bytes(const RemapPlan& plan) {
  std::vector<std::uint8_t> out;
  // 60 is 8 magic bytes, five 32-bit integers and four doubles; 49 is four donors, four weights
  // and the mask byte. A 30-byte identity with two stencils takes 188 bytes.
  reserve_large(out, 60 + plan.grid_identity.size() + 49 * plan.stencils.size());
  for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
  put_u32(out, static_cast<std::uint32_t>(plan.source_cell_count));
  put_u32(out, plan.originating_centre);
  put_u32(out, static_cast<std::uint32_t>(plan.grid_identity.size()));
  out.insert(out.end(), plan.grid_identity.begin(), plan.grid_identity.end());
  put_f64(out, plan.target.west);
  put_f64(out, plan.target.south);
  put_f64(out, plan.target.dx);
  put_f64(out, plan.target.dy);
  put_u32(out, static_cast<std::uint32_t>(plan.target.nx));
  put_u32(out, static_cast<std::uint32_t>(plan.target.ny));
  for (const auto& s : plan.stencils) {
    for (auto d : s.donors) put_u32(out, d);
    for (auto w : s.weights) put_f64(out, w);
    out.push_back(s.land_mask);
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_remap_plan(const RemapPlan& plan) {
  TESSOR_TRY(check_plan_inventory(plan));
  return encode_remap_plan_bytes(plan);
}

Result<RemapPlan> decode_remap_plan(Bytes file) {
  Reader r{file};
  const std::uint8_t* magic = nullptr;
  if (!r.take(8, magic)) return std::unexpected(kEnded);
  if (std::memcmp(magic, kMagic, 8) != 0) return std::unexpected(std::string("unknown remap plan version"));
  std::uint32_t cells = 0, centre = 0, id_len = 0;
  if (!r.u32(cells)) return std::unexpected(kEnded);
  if (cells < 4 || cells > 20'000'000) return std::unexpected(std::string("invalid plan source count"));
  if (!r.u32(centre)) return std::unexpected(kEnded);
  // Keeps the later cast to 16 bits lossless.
  if (centre >= 65536) return std::unexpected(std::string("invalid plan originating centre"));
  if (!r.u32(id_len)) return std::unexpected(kEnded);
  if (id_len < 30 || id_len > 256) return std::unexpected(std::string("invalid plan grid identity length"));
  RemapPlan plan;
  const std::uint8_t* id = nullptr;
  if (!r.take(id_len, id)) return std::unexpected(kEnded);
  plan.grid_identity.assign(id, id + id_len);
  std::uint32_t nx = 0, ny = 0;
  if (!r.f64(plan.target.west) || !r.f64(plan.target.south) || !r.f64(plan.target.dx) || !r.f64(plan.target.dy) ||
      !r.u32(nx) || !r.u32(ny)) {
    return std::unexpected(kEnded);
  }
  plan.target.nx = nx;
  plan.target.ny = ny;
  // Checked before nx and ny decide how many stencils are allocated.
  TESSOR_TRY(validate_target_grid(plan.target));
  // Widened first, so the product of two 32-bit numbers cannot wrap.
  const std::uint64_t n = std::uint64_t{nx} * ny;
  plan.stencils.resize(static_cast<std::size_t>(n));
  for (auto& s : plan.stencils) {
    for (auto& d : s.donors) {
      if (!r.u32(d)) return std::unexpected(kEnded);
    }
    for (auto& w : s.weights) {
      if (!r.f64(w)) return std::unexpected(kEnded);
    }
    const std::uint8_t* mask = nullptr;
    if (!r.take(1, mask)) return std::unexpected(kEnded);
    s.land_mask = *mask;
  }
  // The stencil count follows from the header, so leftover bytes mean that header and contents
  // disagree.
  if (r.pos != file.size()) return std::unexpected(std::string("trailing bytes after the remap plan"));
  plan.source_cell_count = cells;
  plan.originating_centre = static_cast<std::uint16_t>(centre);
  TESSOR_TRY(check_plan_inventory(plan));
  return plan;
}

}  // namespace gdt101
