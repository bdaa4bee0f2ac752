// The streaming GRIB2 source: selection in batches, inventory events, valid
// times, the message cache and the frame checks, on inputs made by ecCodes.
#include <gtest/gtest.h>

#include <sstream>

#include "json/writer.hpp"
#include "mapped_engine/source/source.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Decodes GRIB2 test inputs through a mapping with one isobaric field and one cycle-invariant
// field, then draws frames from the resulting source one valid time at a time. Between draws the
// tests look at the source's read counts and message cache, which each draw may change, so the
// order of the calls matters. Progress events are collected as JSON lines, and the stacked values
// are compared with those ecCodes gives through Python.
const base::time::Instant kMay1{1714521600, 0};  // 2024-05-01 00:00:00

// The argument changes only the category in the air_temperature selector. Refusals passes "7" to
// make a valid mapping whose selector finds no message.
std::string decode_mapping(const std::string& t_selector_category = "0") {
  return R"({"schema":"sk-duv.mapping.v1","format":"grib2","grid":{"family":"regular_latitude_longitude"},)"
         R"("coordinates":{"vertical":{"kind":"isobaric"}},"fields":{)"
         R"("air_temperature":{"source_axes":["vertical","y","x"],"target_axes":["vertical","y","x"],)"
         R"("missing":{"kind":"reject"},"selectors":[{"discipline":0,"category":)" +
         t_selector_category +
         R"(,"parameter":0,"level_type":100}]},)"
         R"("orography":{"source_axes":["y","x"],"target_axes":["y","x"],"missing":{"kind":"none"},)"
         R"("time_binding":"cycle_invariant","selectors":[{"discipline":0,"category":3,"parameter":5}]}}})";
}

MappingDocument mapping_doc(const std::string& text) {
  auto d = mapping_document_from_bytes("m.json", text);
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return *d;
}

// The sink captures this, so the Events object must stay alive and in place for as long as the
// sink can be called.
struct Events {
  std::vector<std::string> lines;
  ProgressSink sink() {
    return [this](json::Value v) {
      lines.push_back(json::to_text(v));
      return WriteStatus{};
    };
  }
};

// Each run is a start index and a count. With 40, 30 and 10 MiB, 40 + 30 passes the limit of 64,
// so the first run is {0, 1}; 30 + 10 fits, giving {1, 2}. A single item above the limit still
// gets a run of its own, and 0 + 64 shows that reaching the limit exactly is allowed.
TEST(SelectionBatches, SixtyFourMebibytesAtMost) {
  const std::uint64_t mib = 1 << 20;
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(selection_batches(std::vector<std::uint64_t>{40 * mib, 30 * mib, 10 * mib}), (Runs{{0, 1}, {1, 2}}));
  EXPECT_EQ(selection_batches(std::vector<std::uint64_t>{100 * mib, 0, 64 * mib}), (Runs{{0, 1}, {1, 2}}));
  EXPECT_EQ(selection_batches(std::vector<std::uint64_t>{UINT64_MAX, UINT64_MAX}), (Runs{{0, 1}, {1, 1}}));
  EXPECT_TRUE(selection_batches(std::vector<std::uint64_t>{}).empty());
}

// Stacks level 500 before 850 to match the source's ascending pascals, 50000 then 85000. repr
// prints a float so that it parses back to the same double, which the exact comparison in the test
// relies on.
constexpr const char* kStackOracle = R"PY(
import sys
import numpy as np
import eccodes as ec
paths = open(sys.argv[1]).read().split()
levels = {}
for p in paths:
    with open(p, 'rb') as f:
        while True:
            h = ec.codes_grib_new_from_file(f)
            if h is None:
                break
            if ec.codes_get(h, 'parameterCategory') == 0:
                levels[ec.codes_get(h, 'level')] = ec.codes_get_values(h).reshape(3, 4)
            ec.codes_release(h)
a = np.stack([levels[500], levels[850]], 0)
print(' '.join(repr(float(x)) for x in a.ravel()))
)PY";

TEST(StreamingSource, FramesDrawnThroughTheCache) {
  const auto doc = mapping_doc(decode_mapping());
  const std::vector<std::string> paths = {data_path("decode_a.grib2").string(), data_path("decode_b.grib2").string()};
  Events events;
  auto source = decode_and_validate_source(doc, paths, events.sink());
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_EQ(events.lines, (std::vector<std::string>{
                              R"({"event":"inventory","messages":3,"selected":3,"source":")" + paths[0] + "\"}",
                              R"({"event":"inventory","messages":2,"selected":2,"source":")" + paths[1] + "\"}"}));
  ASSERT_EQ(source->valid_times.size(), 2u);
  EXPECT_EQ(source->vertical, (std::vector{50000.0, 85000.0}));  // pascals, ascending
  EXPECT_EQ(source->field_names, (std::set<std::string>{"air_temperature", "orography"}));

  auto first = check_decoded_fields_consistent(*source, source->valid_times[0]);
  ASSERT_TRUE(first);
  // Drawing the first time leaves first_frame empty, so the repeated request further down cannot
  // be served from it.
  EXPECT_FALSE(source->first_frame.has_value());
  auto second = check_decoded_fields_consistent(*source, source->valid_times[1]);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->fields.size(), 2u);
  // The invariant input stays cached; the second input was read once.
  EXPECT_EQ(source->reads.at(paths[0]), 1u);
  EXPECT_EQ(source->reads.at(paths[1]), 1u);
  EXPECT_TRUE(source->message_cache.contains(paths[0]));
  // A second request for the first time decodes it afresh and matches.
  auto again = check_decoded_fields_consistent(*source, source->valid_times[0]);
  ASSERT_TRUE(again) << again.error().message;
  const auto key = FieldKey{source->valid_times[0].valid_time, std::nullopt, "air_temperature"};
  EXPECT_EQ(again->fields.at(key).values.data, first->fields.at(key).values.data);

  // The stacked levels equal numpy's stack of ecCodes' values, bit for bit.
  TempDir dir;
  const auto expected = lines_of(run_python(dir, kStackOracle, paths[0]));
  ASSERT_EQ(expected.size(), 1u);
  const auto& values = first->fields.at(key).values.data;
  std::istringstream want(expected[0]);
  for (const double v : values) {
    // w starts at 0 for each value, so if the expected text ran out, the decoded value would be
    // compared with 0 and not with the previous number.
    double w = 0;
    want >> w;
    EXPECT_EQ(v, w);
  }
  // The key's second part takes part in the lookup, but the message names only the time.
  const auto unknown = check_decoded_fields_consistent(*source, ValidTimeKey{kMay1, std::string("1")});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "the mapped decode has no valid time 2024-05-01T00:00:00");
}

TEST(StreamingSource, Refusals) {
  struct Case {
    std::string mapping;
    std::vector<std::string> inputs;
    std::string class_text, message;
  };
  // An empty message means that only the error class is compared. The first case fails because its
  // inputs span the 00 and 06 cycles, so the invariant orography has no single cycle to belong to.
  const std::vector<Case> cases = {
      {decode_mapping(),
       {"decode_a.grib2", "decode_b.grib2", "decode_c.grib2"},
       "frame_invalid",
       "cycle-invariant fields cannot broadcast across mixed source cycles {2024-05-01T00:00:00, "
       "2024-05-01T06:00:00}; one broadcast belongs to one cycle"},
      {decode_mapping("7"), {"decode_b.grib2"}, "selector_unmatched", ""},
      {decode_mapping(), {"decode_a.grib2", "missing.grib2"}, "missing_input", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths;
    for (const auto& i : c.inputs) paths.push_back(data_path(i).string());
    Events events;
    auto r = decode_and_validate_source(mapping_doc(c.mapping), paths, events.sink());
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, c.class_text);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    // The absent file is second in the list, yet no inventory line appears for the first, so a
    // missing input must be found before any event is sent.
    if (c.class_text == "missing_input") {
      EXPECT_TRUE(events.lines.empty());
    }
  }
}

}  // namespace
}  // namespace mapped_engine
