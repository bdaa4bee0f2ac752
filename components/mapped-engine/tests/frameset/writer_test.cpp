// The frameset writer on fully decoded sources: frame records, the checks
// it applies per frame and per field, and the time slices it draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/frameset/writer.hpp"
#include "mapped_engine/source/source.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

const base::time::Instant kWriterT0{1704067200, 0};  // 2024-01-01T00:00:00

// Decides which generated fields get a vertical axis. A name not listed here becomes a soil or a
// flat surface field in writer_source.
bool is_atmospheric(std::string_view name) {
  for (const auto* n : {"air_temperature", "eastward_wind", "geopotential_height", "northward_wind",
                        "specific_humidity", "air_pressure"})
    if (name == n) return true;
  return false;
}

// The order of this list becomes the document order of the mapping, and so the order of the
// entries in a frame. Appending air_pressure puts it last, at index 15.
std::vector<std::string> writer_field_names() {
  std::vector<std::string> names;
  for (const auto n : wrf_required_field_names()) names.emplace_back(n);
  names.emplace_back("air_pressure");
  return names;
}

// The extra text lands inside the target object, after the policies, so it must start with a
// comma, as in ,"soil_layer_count":4.
std::string writer_mapping_text(const std::string& target_extra = "") {
  std::string fields, required;
  for (const auto& n : writer_field_names()) {
    fields +=
        (fields.empty() ? "" : ",") + ("\"" + n + "\":{\"units\":{\"target\":\"1\"},\"location\":\"cell_center\"}");
    required += (required.empty() ? "" : ",") + ("{\"name\":\"" + n + "\"}");
  }
  // snow_depth is declared but not required. A source may leave it out, and a source that has it
  // is not refused for an undeclared name.
  fields += R"(,"snow_depth":{"units":{"target":"m"},"location":"cell_center"})";
  std::string policies;
  for (const auto n : wrf_policy_field_names())
    policies += (policies.empty() ? "" : ",") + ("\"" + std::string(n) + "\":1");
  return R"({"schema":"sk-duv.mapping.v1","format":"grib2","name":"writer","coordinates":{"vertical":{"kind":"isobaric"}},)"
         R"("fields":{)" +
         fields + R"(},"target":{"required_fields":[)" + required + R"(],"initialization_policies":{)" + policies +
         "}" + target_extra + "}}";
}

MappingDocument writer_mapping(const std::string& target_extra = "") {
  auto d = mapping_document_from_bytes("m.json", writer_mapping_text(target_extra));
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
  // EXPECT records a failure without stopping, so an empty document is returned rather than
  // reading a result that holds an error.
  return d ? std::move(*d) : MappingDocument{};
}

// Every field at every time; values count up from `seed`.
AssembledSource writer_source(std::size_t times, std::size_t soil_layers = 4) {
  AssembledSource s;
  // Two latitudes and three longitudes set the 2 by 3 grid that the field shapes below have to
  // share.
  s.latitude = {50, 51};
  s.longitude = {1, 2, 3};
  s.vertical = {85000};
  s.grid_fingerprint = "fp";
  for (std::size_t t = 0; t < times; ++t) {
    const base::time::Instant at{kWriterT0.unix_s + static_cast<std::int64_t>(t) * 3600, 0};
    // The counter is not reset between fields, so the first field at the first time starts at 0
    // and later ones carry on from where the previous one stopped.
    double seed = static_cast<double>(t) * 100;
    for (const auto& n : writer_field_names()) {
      MappedField f;
      f.name = n;
      f.valid_time = at;
      if (is_atmospheric(n)) {
        f.axes = {"vertical", "y", "x"};
        f.values.shape = {1, 2, 3};
      } else if (n == kSoilTemperature || n == kVolumetricSoilMoisture) {
        f.axes = {"soil", "y", "x"};
        f.values.shape = {soil_layers, 2, 3};
      } else {
        f.axes = {"y", "x"};
        f.values.shape = {2, 3};
      }
      std::size_t count = 1;
      for (const auto e : f.values.shape) count *= e;
      for (std::size_t i = 0; i < count; ++i) f.values.data.push_back(seed++);
      f.source_references = {n + ".grib2:0"};
      // The key repeats the time and name already stored in the field. Tests that rename or
      // re-member a field must change both places.
      s.fields.emplace(FieldKey{at, std::nullopt, n}, std::move(f));
    }
    // Each valid time gets the same cycle, the first instant, so later hours look like forecasts
    // from one run.
    s.valid_time_cycles.emplace(ValidTimeKey{at, std::nullopt}, kWriterT0);
  }
  return s;
}

// An empty result means that the frameset was written; otherwise the class and message are joined
// with a colon. The source is taken by value because decoding consumes it.
std::string writer_refusal(const MappingDocument& doc, AssembledSource whole, const std::string& folder) {
  auto source = fully_decoded_source(doc, std::move(whole));
  auto r = write_frameset(folder, doc, {}, source);
  return r ? std::string() : r.error().class_text + ": " + r.error().message;
}

// Two source keys that one output key stands for (the same instant under a
// member given by the join): the frame is the last of them in key order.
TEST(FramesetWriter, KeysThatMeetOnOneOutputKeyKeepTheLast) {
  TempDir dir;
  const auto doc = writer_mapping(R"(,"soil_layer_count":4)");
  AssembledSource whole = writer_source(1);
  AssembledSource later = writer_source(1);
  for (auto& [key, field] : later.fields) {
    // The shift by 1000 marks which source a value came from: the first value is 0 in the plain
    // source and 1000 under member "a".
    for (auto& v : field.values.data) v += 1000;
    FieldKey k = key;
    k.member = "a";
    field.member = "a";
    whole.fields.emplace(k, std::move(field));
  }
  whole.valid_time_cycles.emplace(ValidTimeKey{kWriterT0, std::string("a")}, kWriterT0);
  auto source = fully_decoded_source(doc, std::move(whole));
  // Before the join, the absent member and "a" still count as two separate valid times.
  ASSERT_EQ(source.valid_times.size(), 2u);
  FrameJoin join;
  join.member = "m";
  join.frame = [](AssembledSource frame, const ValidTimeKey&) -> Outcome<AssembledSource> {
    // Keys in a map cannot be changed in place, so the fields move into a new table under member
    // "m". The field's own member is changed along with its key.
    FieldTable stamped;
    for (auto& [key, field] : frame.fields) {
      FieldKey k = key;
      k.member = "m";
      field.member = "m";
      stamped.emplace(k, std::move(field));
    }
    frame.fields = std::move(stamped);
    return frame;
  };
  auto header = write_frameset((dir.path() / "out").string(), doc, {}, source, nullptr, &join);
  ASSERT_TRUE(header.has_value()) << header.error().message;
  // Both source times map to the output key of this instant and member "m", so two inputs give one
  // frame.
  ASSERT_EQ(header->as_object()->at("frames").as_array()->size(), 1u);
  const auto bytes = test_support::read_bytes(dir.path() / "out" / "frames.f64");
  ASSERT_GE(bytes.size(), sizeof(double));
  double first = 0;
  // Copying the bytes avoids reading a double through a pointer of another type. These eight bytes
  // are the first value of the first field in the stream.
  std::memcpy(&first, bytes.data(), sizeof first);
  EXPECT_EQ(first, 1000.0);  // the member "a" key's field, not the absent member's
}

TEST(FramesetWriter, FramesOfAFullyDecodedSource) {
  TempDir dir;
  const auto doc = writer_mapping(R"(,"soil_layer_count":4)");
  auto source = fully_decoded_source(doc, writer_source(2));
  auto header = write_frameset((dir.path() / "out").string(), doc, {{"in.grib2", std::string(64, 'c')}}, source);
  ASSERT_TRUE(header.has_value()) << header.error().message;
  const auto& h = *header->as_object();
  EXPECT_EQ(*h.at("schema").as_string(), "nimbra-mapped-frameset-v1");
  const auto& frames = *h.at("frames").as_array();
  ASSERT_EQ(frames.size(), 2u);
  // The running offset is declared outside the loop and never reset, which checks that the fields
  // lie end to end across both frames with no gaps.
  std::uint64_t offset = 0;
  for (const auto& frame : frames) {
    const auto& f = *frame.as_object();
    const auto& entries = *f.at("fields").as_array();
    const auto& descriptors = *f.at("header").as_object()->at("fields").as_array();
    ASSERT_EQ(entries.size(), 16u);
    ASSERT_EQ(descriptors.size(), 16u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = *entries[i].as_object();
      EXPECT_EQ(*e.at("offset").as_u64(), offset);
      offset += *e.at("length").as_u64();
      // Entries and descriptors are parallel lists: position i in both must name the same field,
      // and the descriptor points to the data by the entry's digest with a sha256: prefix.
      EXPECT_EQ(e.at("name"), descriptors[i].as_object()->at("canonical_name"));
      EXPECT_EQ("sha256:" + *e.at("sha256").as_string(), *descriptors[i].as_object()->at("data_reference").as_string());
    }
    // Output order is the mapping's document order.
    EXPECT_EQ(*entries[0].as_object()->at("name").as_string(), "air_temperature");
    EXPECT_EQ(*entries[15].as_object()->at("name").as_string(), "air_pressure");
    const auto& soil = f.at("header").as_object()->at("vertical_coordinates").as_object()->at("soil");
    EXPECT_EQ(*soil.as_object()->at("level_count").as_u64(), 4u);
    EXPECT_EQ(f.at("member"), json::Value(nullptr));
    EXPECT_EQ(*f.at("source_cycle").as_string(), "2024-01-01T00:00:00");
  }
  EXPECT_EQ(*frames[1].as_object()->at("valid_time").as_string(), "2024-01-01T01:00:00");
  // After both frames the running sum must equal the size stated in the header and the real size
  // of the file.
  EXPECT_EQ(*h.at("stream").as_object()->at("bytes").as_u64(), offset);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out" / "frames.f64"), offset);
}

TEST(FramesetWriter, FrameAndFieldRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const base::time::Instant t1{kWriterT0.unix_s + 3600, 0};
  struct Case {
    std::string extra;
    std::function<void(AssembledSource&)> edit;
    std::string want;
  };
  // An edit changes a valid two-hour source, usually in the second hour, and an empty want means
  // the result is accepted. The cases without an edit vary the declared layer count: against four
  // layers, 5 is refused, 0 and null are accepted, and the string "4" is refused for its type.
  const std::vector<Case> cases = {
      {"", [](AssembledSource&) {}, ""},
      {"",
       [&](AssembledSource& s) {
         // Taking the node out allows its key to be renamed without copying the field. The mapping
         // has no zz_extra, so the lookup of its declaration fails.
         auto node = s.fields.extract(FieldKey{t1, std::nullopt, "terrain_height"});
         node.key().name = "zz_extra";
         node.mapped().name = "zz_extra";
         s.fields.insert(std::move(node));
       },
       "mapping_invalid: mapping.fields.zz_extra must be an object"},
      {"",
       [&](AssembledSource& s) {
         auto& f = s.fields.at(FieldKey{t1, std::nullopt, "air_temperature"});
         // The missing count is raised along with the NaN, so the two agree and the refusal comes
         // from the finiteness check alone.
         f.values.data[2] = nan;
         f.missing_count = 1;
       },
       "frame_invalid: required mapped field air_temperature is not finite at 2024-01-01 01:00:00"},
      {"",
       [&](AssembledSource& s) {
         auto& f = s.fields.at(FieldKey{t1, std::nullopt, "soil_temperature"});
         // The same edit on soil temperature is accepted: a NaN there does not break the
         // finiteness rule that stops air temperature.
         f.values.data[2] = nan;
         f.missing_count = 1;
       },
       ""},
      {"",
       [&](AssembledSource& s) {
         auto& f = s.fields.at(FieldKey{t1, std::nullopt, "skin_temperature"});
         // Only the count changes here. The data holds no NaN, so a count of 1 contradicts it.
         f.missing_count = 1;
       },
       "frame_invalid: skin_temperature missing count does not match its data"},
      {R"(,"soil_layer_count":5)", [](AssembledSource&) {},
       "frame_invalid: soil_temperature has 4 layers, target declares 5"},
      {R"(,"soil_layer_count":0)", [](AssembledSource&) {}, ""},
      {R"(,"soil_layer_count":null)", [](AssembledSource&) {}, ""},
      {R"(,"soil_layer_count":"4")", [](AssembledSource&) {},
       "mapping_invalid: mapping.target.soil_layer_count must be an integer"},
      {R"(,"soil_layer_count":4)",
       [&](AssembledSource& s) {
         s.fields.erase(FieldKey{t1, std::nullopt, "volumetric_soil_moisture"});
       },
       "frame_invalid: mapped frame at 2024-01-01 01:00:00 lacks required fields ['volumetric_soil_moisture']"},
      {R"(,"soil_layer_count":4,"required_fields":[])",
       [&](AssembledSource& s) {
         // With the required list empty, the absence is caught by a separate soil check, which has
         // its own message.
         s.fields.erase(FieldKey{t1, std::nullopt, "volumetric_soil_moisture"});
         auto& f = s.fields.at(FieldKey{t1, std::nullopt, "soil_temperature"});
         // Two layers of 2 by 3 need 12 values. The layer count now also differs from the declared
         // 4, yet the missing moisture field is what gets reported.
         f.values.shape[0] = 2;
         f.values.data.resize(12);
       },
       "frame_invalid: mapped frame at 2024-01-01 01:00:00 lacks volumetric_soil_moisture"},
      {"",
       [&](AssembledSource& s) {
         MappedField f;
         f.name = "snow_depth";
         f.axes = {"y", "x"};
         f.values = FieldArray{{2, 3}, std::vector<double>(6)};
         // The field is added to the first hour only, so the two hours no longer hold the same set
         // of names.
         s.fields.emplace(FieldKey{kWriterT0, std::nullopt, "snow_depth"}, std::move(f));
       },
       "frame_invalid: mapped field inventory changes between valid times"},
      {"",
       [&](AssembledSource& s) {
         auto& f = s.fields.at(FieldKey{t1, std::nullopt, "terrain_height"});
         // Shape 3 by 2 still holds six values, so a check on the element count alone would pass;
         // the axes have to be compared with the 2 by 3 grid.
         f.values.shape = {3, 2};
       },
       "frame_invalid: terrain_height does not share the source horizontal grid"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto whole = writer_source(2);
    c.edit(whole);
    // A later required_fields member overrides nothing: the first wins, so
    // the emptied list is spliced in front.
    std::string text = writer_mapping_text(c.extra);
    if (c.extra.find("required_fields") != std::string::npos) {
      // The opening [{ matches the filled list and not the case's own empty one. Erasing through
      // the next ], leaves the empty list as the one required_fields member.
      const auto from = text.find(R"("required_fields":[{)");
      const auto to = text.find("],", from);
      text.erase(from, to + 2 - from);
    }
    auto doc = mapping_document_from_bytes("m.json", text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    const auto folder = (dir.path() / "out").string();
    EXPECT_EQ(writer_refusal(*doc, std::move(whole), folder), c.want) << c.extra;
    // The header file must exist exactly when the case is accepted. Most refusals arise in the
    // second hour, so this also covers a run that stops after an earlier frame passed.
    EXPECT_EQ(std::filesystem::exists(dir.path() / "out" / "frames.json"), c.want.empty()) << c.want;
  }
}

TEST(FramesetWriter, TimeSlices) {
  AssembledSource whole;
  whole.latitude = {1, 2};
  whole.grid_fingerprint = "fp";
  const base::time::Instant t{kWriterT0};
  // Two fields share instant and name and differ only in member. The values 0 and 1 tell them
  // apart, and only member "1" is given a cycle.
  for (const auto& member : {std::optional<std::string>{}, std::optional<std::string>{"1"}}) {
    MappedField f;
    f.values = FieldArray{{1}, {member ? 1.0 : 0.0}};
    whole.fields.emplace(FieldKey{t, member, "a"}, std::move(f));
  }
  whole.valid_time_cycles.emplace(ValidTimeKey{t, std::string("1")}, kWriterT0);
  // An absent member sorts first, so this is the buffer of the field drawn next. The address is
  // kept to show that the slice takes over the same storage.
  const double* stored = whole.fields.begin()->second.values.data.data();
  auto none = select_decoded_time_slice(whole, ValidTimeKey{t, std::nullopt});
  ASSERT_EQ(none.fields.size(), 1u);
  EXPECT_EQ(none.fields.begin()->second.values.data.data(), stored);  // moved, not copied
  EXPECT_TRUE(none.valid_time_cycles.empty());
  EXPECT_EQ(none.latitude, whole.latitude);
  // Drawing a slice removes its fields from the source but leaves the coordinates there, as the
  // latitude comparison above shows. A second draw of the same key therefore finds nothing.
  EXPECT_EQ(whole.fields.size(), 1u);
  auto again = select_decoded_time_slice(whole, ValidTimeKey{t, std::nullopt});
  EXPECT_TRUE(again.fields.empty());
  // The seconds agree and only the instant's second field differs, by 1. That is enough for no
  // match, and the failed draw leaves the "1" field in place for the next one.
  auto other = select_decoded_time_slice(whole, ValidTimeKey{base::time::Instant{t.unix_s, 1}, std::string("1")});
  EXPECT_TRUE(other.fields.empty());
  auto one = select_decoded_time_slice(whole, ValidTimeKey{t, std::string("1")});
  EXPECT_EQ(one.fields.size(), 1u);
  EXPECT_EQ(one.valid_time_cycles.size(), 1u);
  // An absent member is a value of its own and not a wildcard, so it does not match member "1".
  EXPECT_FALSE(time_member_matches(ValidTimeKey{t, std::nullopt}, FieldKey{t, std::string("1"), "a"}));
}

}  // namespace
}  // namespace mapped_engine
