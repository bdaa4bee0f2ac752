// The frame stream and its header: offsets across frames, digests checked
// with numpy and hashlib, the header's text against Python's json module,
// and publication that never leaves a header over a partial stream.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "json/writer.hpp"
#include "mapped_engine/common/array.hpp"
#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/frameset/files.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

std::string slurp(const std::filesystem::path& p) { return test_support::read_text(p); }

// Writes frames of two fields (10 and 20 values) and publishes them.
json::Value write_two_field_frames(const std::filesystem::path& folder, int frames, double seed) {
  auto stream = FramesetStream::create(folder);
  EXPECT_TRUE(stream);
  json::Value::Array frame_records;
  for (int f = 0; f < frames; ++f) {
    json::Value::Array entries;
    for (const std::uint64_t n : {10u, 20u}) {
      std::vector<double> values(n);
      for (std::size_t k = 0; k < n; ++k) values[k] = seed + f * 1000.0 + static_cast<double>(n * k) / 7.0;
      // One NaN per field gives a missing count of 1. The negative zero compares equal to 0.0 but
      // has different bytes, so a digest that lost the sign would not match the one computed by
      // numpy.
      values[1] = std::numeric_limits<double>::quiet_NaN();
      values[2] = -0.0;
      // Both sizes divide by 5: 10 values become shape 2 by 5, and 20 values become 4 by 5.
      const std::vector<std::uint64_t> shape = {n / 5, 5};
      StreamFieldEntry e;
      e.name = n == 10 ? "air_temperature" : "eastward_wind";
      e.units = n == 10 ? "K" : "m s-1";
      e.axes = {"y", "x"};
      e.location = "cell_center";
      e.staggering = "A";
      e.source_references = {"t", "u"};
      // Lengths and offsets are in bytes, at 8 bytes a value, so the two fields take 80 and 160.
      e.length = n * 8;
      e.shape = shape;
      e.sha256 = array_values_sha256(shape, values);
      e.missing_count = count_nan_values(values);
      // The write reports where the block begins in the stream. That offset has to be stored
      // before the entry is turned into JSON below.
      auto at = stream->write_values(values);
      EXPECT_TRUE(at);
      e.offset = *at;
      entries.push_back(stream_field_entry_json(e));
    }
    json::Value::Object record;
    record.emplace("fields", std::move(entries));
    record.emplace("member", nullptr);
    // The hour is a fixed 0 followed by the frame index, so the text is a valid time for at most
    // ten frames.
    record.emplace("valid_time", "2024-05-01T0" + std::to_string(f) + ":00:00");
    frame_records.emplace_back(std::move(record));
  }
  auto digest = stream->finish();
  EXPECT_TRUE(digest);
  json::Value::Object header;
  header.emplace("engine", json::Value::Object{{"name", "nimbra_mapped_engine"}, {"version", "0.1.0"}});
  header.emplace("frames", std::move(frame_records));
  header.emplace("schema", std::string(kFramesetSchema));
  // The byte total is read after the last write, so it covers every frame; the digest is that of
  // the whole stream.
  header.emplace("stream", stream_record(stream->offset(), *digest));
  json::Value value(std::move(header));
  EXPECT_TRUE(stream->publish(frameset_header_text(value)));
  return value;
}

constexpr const char* kFramesetOracle = R"PY(
import hashlib, json, sys
import numpy as np
folder = open(sys.argv[1]).read().strip()
text = open(folder + '/frames.json', encoding='utf-8').read()
h = json.loads(text)
print('layout', text == json.dumps(h, indent=2, sort_keys=True, ensure_ascii=False))
raw = open(folder + '/frames.f64', 'rb').read()
print('stream', hashlib.sha256(raw).hexdigest() == h['stream']['sha256'], len(raw) == h['stream']['bytes'])
for frame in h['frames']:
    for e in frame['fields']:
        a = np.fromfile(folder + '/frames.f64', dtype='<f8', count=e['length'] // 8, offset=e['offset'])
        a = a.reshape(e['shape'])
        shape = '[' + ', '.join(str(n) for n in a.shape) + ']'
        d = hashlib.sha256(b'<f8\0' + shape.encode() + b'\0' + a.astype('<f8').tobytes()).hexdigest()
        print(e['name'], e['offset'], e['length'], d == e['sha256'], int(np.isnan(a).sum()) == e['missing_count'])
)PY";

TEST(FramesetFiles, OffsetsRunAcrossFramesAndDigestsMatchPython) {
  TempDir dir;
  const auto folder = dir.path() / "out" / "run";
  // The nested folder does not exist beforehand, so create also has to make the missing parents.
  const auto header = write_two_field_frames(folder, 2, 0.5);
  const auto lines = lines_of(run_python(dir, kFramesetOracle, folder.string()));
  // One frame takes 80 + 160 = 240 bytes. Offsets do not restart, so the second frame's fields
  // begin at 240 and 240 + 80 = 320, and the file ends at 480.
  const std::vector<std::string> expected = {
      "layout True",
      "stream True True",
      "air_temperature 0 80 True True",
      "eastward_wind 80 160 True True",
      "air_temperature 240 80 True True",
      "eastward_wind 320 160 True True",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(std::filesystem::file_size(folder / "frames.f64"), 480u);
  // The header ends at its closing brace, with no newline after it, as json.dumps would leave it.
  EXPECT_EQ(slurp(folder / "frames.json").back(), '}');
  // Nothing but the two files remains in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(FramesetFiles, AnUnpublishedRunKeepsTheEarlierFrameset) {
  TempDir dir;
  write_two_field_frames(dir.path(), 1, 1.0);
  const auto before_json = slurp(dir.path() / "frames.json");
  const auto before_stream = slurp(dir.path() / "frames.f64");
  {
    // The inner scope destroys the stream without a publish. The 1000 values must then leave no
    // trace: both earlier files keep their bytes, and the folder count below shows that no working
    // file stays behind.
    auto stream = FramesetStream::create(dir.path());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->write_values(std::vector<double>(1000, 3.0)));
  }  // refused before publication
  EXPECT_EQ(slurp(dir.path() / "frames.json"), before_json);
  EXPECT_EQ(slurp(dir.path() / "frames.f64"), before_stream);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(FramesetFiles, AKillDuringTheWriteLeavesTheEarlierPairIntact) {
  TempDir dir;
  write_two_field_frames(dir.path(), 1, 1.0);
  const auto before_json = slurp(dir.path() / "frames.json");
  const auto before_stream = slurp(dir.path() / "frames.f64");
  // The write happens in a child process because SIGKILL cannot be caught: no destructor or
  // cleanup runs. The earlier pair can survive only if unpublished data never touches it. The
  // folder count is not checked here, since a killed process cannot remove its own leftovers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto stream = FramesetStream::create(dir.path());
    if (stream) {
      const std::vector<double> block(1 << 16, 2.0);
      // A block is 65536 doubles, or 512 KiB, so the loop sends up to 32 MiB before the kill.
      for (int k = 0; k < 64; ++k)
        if (!stream->write_values(block)) break;
    }
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // This tells a death by signal from a normal exit, so the comparisons below really describe an
  // interrupted run.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(slurp(dir.path() / "frames.json"), before_json);
  EXPECT_EQ(slurp(dir.path() / "frames.f64"), before_stream);
}

TEST(FramesetFiles, OutputFolderRefusals) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so the folder cannot be created.
  const auto file = dir.write("plain", "x").string();
  auto r = FramesetStream::create(std::filesystem::path(file) / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().class_text, "missing_input");
  // Searching backwards from position 0 makes this a prefix test. The text after the colon is left
  // open and is printed if the prefix differs.
  EXPECT_EQ(r.error().message.rfind("cannot create output directory " + file + "/sub: ", 0), 0u) << r.error().message;
}

TEST(FramesetFiles, EntryMembersAndTheCutOriginal) {
  StreamFieldEntry e;
  e.name = "air_pressure";
  e.units = "Pa";
  e.axes = {"vertical", "y", "x"};
  e.location = "cell_center";
  e.staggering = "A";
  e.length = 16;
  e.shape = {1, 1, 2};
  e.sha256 = "ab";
  // The original block describes the field before it was cut: shape 1, 4, 4 with 3 missing values,
  // against 1, 1, 2 with none in the entry itself. The validation text is added by the serializer,
  // and the unset offset and missing count come out as 0.
  e.original = StreamFieldEntry::Original{3, "cd", {1, 4, 4}};
  const auto text = json::to_text(stream_field_entry_json(e));
  EXPECT_EQ(text,
            "{\"axes\":[\"vertical\",\"y\",\"x\"],\"dtype\":\"<f8\",\"length\":16,\"location\":\"cell_center\","
            "\"missing_count\":0,\"name\":\"air_pressure\",\"offset\":0,\"original\":{\"missing_count\":3,"
            "\"sha256\":\"cd\",\"shape\":[1,4,4],\"validation\":\"complete-canonical-field-before-window-v1\"},"
            "\"sha256\":\"ab\",\"shape\":[1,1,2],\"source_references\":[],\"staggering\":\"A\",\"units\":\"Pa\"}");
}

}  // namespace
}  // namespace mapped_engine
