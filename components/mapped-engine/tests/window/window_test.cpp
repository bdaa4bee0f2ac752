// The atmospheric window: reply checks, the cut, pressure levels of the
// complete grid and the window record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

#include "base/fs.hpp"

#include "json/writer.hpp"
#include "mapped_engine/window/window.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Drives the window exchange without a real peer: ScriptedRequester records each request and hands
// back prepared replies, and exchange sends one request for frame 0 of a 4 by 5 grid. A reply can
// end in no window, a window or a refusal, and the tests pin the messages as well as the outcome.
// Separate tests cut values and derive pressure levels from small arrays whose results can be
// worked out by hand. The last ones read reply lines from real C streams, where the position shows
// how much was consumed.
const std::vector<std::string> kPlanned = {"air_temperature", "northward_wind", "surface_pressure", "eastward_wind"};

// The hash is what these tests follow: it comes back in the request's geometry. The count of 3
// fits neither axis of the 4 by 5 grid, and the exchanges succeed all the same.
json::Value coordinate_record(const std::string& sha) {
  return json::Value::Object{{"count", std::uint64_t{3}}, {"sha256", sha}, {"values", json::Value::Array{}}};
}

// A requester that answers from a list of lines; none ends the stream.
struct ScriptedRequester {
  std::deque<std::optional<std::string>> replies;
  std::vector<std::string> requests;
  std::optional<std::string> write_error;
  WindowChannel channel() {
    // Both callbacks capture this, so the requester must outlive the channel. The line is recorded
    // even when write_error makes the write fail.
    return WindowChannel{[this](std::string_view line) -> std::optional<std::string> {
                           requests.emplace_back(line);
                           return write_error;
                         },
                         [this]() -> std::expected<std::optional<std::string>, std::string> {
                           if (replies.empty()) return std::optional<std::string>{};
                           auto r = replies.front();
                           replies.pop_front();
                           return r;
                         }};
  }
};

// Built from the arguments that exchange passes (frame 0, "fp", "la", "lo"). It serves both as the
// expected request geometry and as the echo a valid reply must carry.
const std::string kGeometry =
    R"({"frame_index":0,"grid_fingerprint":"fp","latitude_sha256":"la","longitude_sha256":"lo"})";

std::string reply(const std::string& rest, const std::string& geometry = kGeometry) {
  return R"({"schema":"nimbra-mapped-atmospheric-window-v1","geometry":)" + geometry + rest + "}";
}

Outcome<AtmosphericWindow> exchange(ScriptedRequester& r) {
  return request_atmospheric_window(r.channel(), coordinate_record("la"), coordinate_record("lo"), json::Value(nullptr),
                                    kPlanned, 0, "fp", {4, 5});
}

TEST(AtmosphericWindow, FullAndWindowReplies) {
  ScriptedRequester r;
  // In full mode the malformed rows member is not looked at, and a CRLF line end is accepted.
  r.replies.push_back(reply(R"(,"mode":"full","rows":"bad")") + "\r\n");
  auto full = exchange(r);
  ASSERT_TRUE(full) << full.error().message;
  // Two layers: the outer result says the exchange worked, the inner optional is empty because
  // full mode means no window.
  EXPECT_FALSE(full->has_value());
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.requests[0].back(), '\n');
  const auto request = json::parse_value(r.requests[0]);
  ASSERT_TRUE(request);
  EXPECT_EQ(json::to_text(request->as_object()->find("geometry")->second), kGeometry);

  // Spaces, member order and a missing newline make no difference. The reply names northward_wind
  // first, yet the record below lists air_temperature first.
  r.replies.push_back(std::string(R"({ "mode" : "window", "fields":["northward_wind","air_temperature"],)") +
                      R"("rows":[1,3],"columns":[0,5],"source_shape":[4,5],"geometry":)" + kGeometry +
                      R"(,"schema":"nimbra-mapped-atmospheric-window-v1"})");
  auto window = exchange(r);
  ASSERT_TRUE(window) << window.error().message;
  ASSERT_TRUE(window->has_value());
  EXPECT_EQ(json::to_text(window_record_json(**window)),
            R"({"columns":[0,5],"fields":["air_temperature","northward_wind"],)"
            R"("operation":"regular-parabolic-bilinear-original-fp32-support","rows":[1,3],)"
            R"("schema":"nimbra-mapped-atmospheric-window-v1","source_shape":[4,5]})");
}

TEST(AtmosphericWindow, Refusals) {
  // Valid but for the missing field list, which the later cases append. Rows [0,4] on four rows
  // shows that the end is exclusive; [0,5] is refused below.
  const std::string win = R"(,"mode":"window","source_shape":[4,5],"rows":[0,4],"columns":[0,5])";
  struct Case {
    std::optional<std::string> line;
    std::string message;
  };
  // Replies often stop at the member under test, so the messages also fix the order of checks: a
  // wrong source_shape is reported although rows is absent, and bad rows although columns is
  // absent.
  const std::vector<Case> cases = {
      {std::nullopt, "atmospheric support requester closed before replying"},
      {"\n", "invalid atmospheric support response: "},
      {reply(R"(,"mode":"full")") + " x\n", "invalid atmospheric support response: "},
      {std::string(kWindowReplyLineBound + 1, ' '),
       "invalid atmospheric support response: the reply line holds more than 1048576 bytes; at most 1048576 are "
       "read"},
      {reply(R"(,"mode":"full")",
             R"({"frame_index":0.0,"grid_fingerprint":"fp","latitude_sha256":"la","longitude_sha256":"lo"})"),
       "atmospheric window response changed its source geometry identity"},
      {reply(R"(,"mode":"full")",
             R"({"frame_index":0,"grid_fingerprint":"fp","latitude_sha256":"la","longitude_sha256":"lo","x":1})"),
       "atmospheric window response changed its source geometry identity"},
      {"[1]", "atmospheric window response changed its source geometry identity"},
      {reply(R"(,"mode":"half")"), "unknown atmospheric window response mode"},
      {reply(R"(,"mode":"window","source_shape":[5,4])"), "atmospheric window source shape differs from its frame"},
      {reply(R"(,"mode":"window","source_shape":[4,5],"rows":[1.0,3])"), "atmospheric window rows needs two integers"},
      {reply(R"(,"mode":"window","source_shape":[4,5],"rows":[-1,3])"), "atmospheric window rows needs two integers"},
      {reply(R"(,"mode":"window","source_shape":[4,5],"rows":[1,3,4])"), "atmospheric window rows needs two integers"},
      {reply(R"(,"mode":"window","source_shape":[4,5],"rows":[3,3],"columns":[0,5])"),
       "atmospheric window must lie inside its original source grid"},
      {reply(R"(,"mode":"window","source_shape":[4,5],"rows":[0,5],"columns":[0,5])"),
       "atmospheric window must lie inside its original source grid"},
      {reply(win), "atmospheric window requires an explicit field inventory"},
      {reply(win + R"(,"fields":[3])"), "window field names must be strings"},
      {reply(win + R"(,"fields":["Air_temperature"])"), "window names absent canonical field Air_temperature"},
      {reply(win + R"(,"fields":["surface_pressure"])"),
       "window field surface_pressure is outside the atmospheric regular-join inventory"},
      {reply(win + R"(,"fields":["air_temperature","air_temperature"])"), "window repeats field air_temperature"},
      {reply(win + R"(,"fields":[])"), "an empty atmospheric field inventory must use full mode"},
  };
  for (const auto& c : cases) {
    ScriptedRequester r;
    r.replies.push_back(c.line);
    auto got = exchange(r);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().class_text, "frame_invalid");
    // Only the beginning is compared, because some messages go on with the parser's own detail.
    EXPECT_EQ(got.error().message.substr(0, c.message.size()), c.message);
  }
  ScriptedRequester broken;
  // No reply is queued, so the write error must be reported before any read; otherwise the message
  // would be that the requester closed.
  broken.write_error = "Broken pipe (os error 32)";
  auto failed = exchange(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot request atmospheric support: Broken pipe (os error 32)");
}

TEST(AtmosphericWindow, CutAxesAndPressureLevels) {
  WindowCut w{{1, 3}, {2, 4}, {4, 5}, {"air_pressure", "air_temperature"}};
  std::vector<double> values(40);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k);
  // Two levels of 4 by 5 values, each equal to its index. Rows 1 and 2 with columns 2 and 3 give
  // 1*5+2 = 7, 8, then 12, 13; the second level adds 20.
  EXPECT_EQ(cut_window_values(w, values, 2), (std::vector<double>{7, 8, 12, 13, 27, 28, 32, 33}));

  MappedField f;
  f.name = "air_temperature";
  f.axes = {"vertical", "y", "x"};
  f.values = *FieldArray::zeros({2, 4, 5});
  EXPECT_TRUE(check_window_field_axes(w, f));
  f.values = *FieldArray::zeros({2, 4, 6});
  EXPECT_EQ(check_window_field_axes(w, f).error().message,
            "window field air_temperature must retain vertical/y/x source axes");
  // The values still have six columns, so only the name makes this pass.
  f.name = "geopotential_height";  // not named by the window
  EXPECT_TRUE(check_window_field_axes(w, f));

  // Each level gives its median in hPa: 100, 200, 300, 400 Pa has the middle pair 200 and 300, so
  // 250 Pa or 2.5 hPa. The second level tells median from mean: 1, 2, 3, 5 gives 2.5 Pa (0.025
  // hPa), where the mean would be 2.75.
  auto two = source_pressure_levels_hpa(std::vector<double>{300, 100, 200, 400, 1, 2, 3, 5}, 4);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<double>{2.5, 0.025}));
  auto odd = source_pressure_levels_hpa(std::vector<double>{300, 100, 200}, 3);
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (std::vector<double>{2.0}));
  auto even = source_pressure_levels_hpa(std::vector<double>{300, 100, 200, 400}, 4);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, (std::vector<double>{2.5}));
  // The pair 1 and 0 has a positive median of 0.5 but is refused, so single values are checked.
  // Three values don't divide into levels of two.
  for (const std::vector<double>& bad : {std::vector<double>{1, 0}, std::vector<double>{1, -2},
                                         std::vector<double>{1, NAN}, std::vector<double>{1, 2, 3}}) {
    auto r = source_pressure_levels_hpa(bad, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "mapped air pressure must be finite and positive over its full source");
  }
}

}  // namespace
}  // namespace mapped_engine

namespace mapped_engine {
namespace {

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A stream over the given bytes, read from its start.
File stream_of(const std::string& bytes) {
  File f(std::tmpfile());
  EXPECT_TRUE(f);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
  // A stream open for both must be repositioned between writing and reading.
  std::rewind(f.get());
  return f;
}

// Reply lines are read one at a time and never past the bound: an endless
// line is cut at the bound plus one byte and the rest stays unread.
TEST(AtmosphericWindow, ReplyLinesAreReadWithinTheBound) {
  struct Case {
    std::string stream;
    std::vector<std::optional<std::string>> lines;
  };
  // Only the newline is removed, so "\r" stays. A last line without a newline still counts, and an
  // empty line differs from the end of the stream.
  const std::vector<Case> cases = {
      {"", {std::nullopt}},
      {"\n", {std::string(), std::nullopt}},
      {"{\"a\":1}", {std::string("{\"a\":1}"), std::nullopt}},
      {"one\r\ntwo\n", {std::string("one\r"), std::string("two"), std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto in = stream_of(c.stream);
    for (const auto& want : c.lines) {
      const auto got = read_window_reply_line(in.get());
      ASSERT_TRUE(got.has_value()) << c.stream;
      EXPECT_EQ(*got, want) << c.stream;
    }
  }
  EXPECT_EQ(read_window_reply_line(stream_of("\xff\n").get()).error(), "stream did not contain valid UTF-8");

  const auto endless = stream_of(std::string(3 * kWindowReplyLineBound, 'x') + "\nnext\n");
  const auto cut = read_window_reply_line(endless.get());
  ASSERT_TRUE(cut.has_value() && cut->has_value());
  EXPECT_EQ((*cut)->size(), kWindowReplyLineBound + 1);
  // The extra byte is what lets the parser tell an overlong line from one that just fits.
  EXPECT_EQ(static_cast<std::size_t>(std::ftell(endless.get())), kWindowReplyLineBound + 1);
  EXPECT_EQ(parse_window_reply_line(**cut).error().message,
            "invalid atmospheric support response: the reply line holds more than 1048576 bytes; at most 1048576 "
            "are read");
}

// A read that fails gives the system's account of the failure.
TEST(AtmosphericWindow, AFailedReadNamesTheSystemError) {
  TempDir dir;
  // Opening a directory for reading succeeds on Linux and the read then fails with EISDIR. The
  // stream is declared after the directory, so it closes before the directory is removed.
  const File folder(std::fopen(dir.path().c_str(), "r"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_window_reply_line(folder.get()).error(), base::fs::os_error_text(EISDIR));
}

}  // namespace
}  // namespace mapped_engine
