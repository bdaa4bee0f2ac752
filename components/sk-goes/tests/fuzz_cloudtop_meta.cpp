// Fuzz target: a text through the cloud-top metadata reader with the pack
// read's budget of 128 levels, then the end-of-text check. Every input ends
// in a record or a refusal with a position.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sk_goes/pack/records.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The record tables that the reader and writer build on first use are built
// here, on the seeds: the fuzzed inputs then meet them built.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  test_support::warm_up_on_seeds(GOES_FUZZ_SEEDS, LLVMFuzzerTestOneInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Reader reader(text);
  auto meta = sk_goes::parse_cloudtop_meta(reader);
  if (!meta) {
    check(!meta.error().description.empty() && meta.error().line >= 1);
    return 0;
  }
  check(reader.offset() <= size);
  auto end = reader.finish();
  check(end || end.error().description == "trailing characters");
  // What was read is written back and read again unchanged.
  const std::string again = sk_goes::metadata_text(*meta);
  json::Reader second(again);
  auto reread = sk_goes::parse_cloudtop_meta(second);
  bool finite = true;
  for (double v : meta->x_scan_rad) finite = finite && v == v && v - v == 0;
  for (double v : meta->y_scan_rad) finite = finite && v == v && v - v == 0;
  const auto& p = meta->projection;
  for (double v :
       {p.perspective_point_height_m, p.semi_major_axis_m, p.semi_minor_axis_m, p.longitude_of_projection_origin_deg})
    finite = finite && v == v && v - v == 0;
  if (finite) check(reread && *reread == *meta);
  return 0;
}
