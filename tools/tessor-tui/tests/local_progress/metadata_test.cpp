/*
 * Checks the readers and comparisons that decide whether files in a run folder belong to a given
 * launch. The fixture makes one stamped run folder; tests write pointers, manifests, events and
 * receipts into or beside it and look at the parsed result or the refusal. The run pointer leads
 * to a run, the manifest ties it to a pid and a start time, and the configuration receipt and
 * progress record are held against that manifest. The event tests also fix the byte and count
 * limits of the two read modes, and the last test covers the rules for plain numbers.
 */
#include "tessor_tui/local_progress/metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "test_support/files.hpp"

namespace {

namespace lp = tessor_tui::local_progress;

class RunFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "out/run-20260301-100000Z/sub");
    // The path is resolved so that the prefix comparisons below do not fail when the temporary
    // folder is reached through a symbolic link.
    run_ = std::filesystem::canonical(dir_ / "out/run-20260301-100000Z");
    dir_.write("outside.json", "{}");
  }
  [[nodiscard]] std::string in_run(std::string_view rel) const { return (run_ / rel).string(); }

  // Gives a manifest that fits the fixture unless an argument says otherwise: outputs_dir defaults
  // to the run folder and plan_sha256 to 64 lower-case hex digits. The extra text is pasted in
  // before the closing brace, so it has to begin with a comma.
  std::string manifest(std::string_view extra = "", std::string_view outputs = "",
                       std::string_view plan = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef") {
    return fmt::format(
        R"({{"schema": "nimbra.run-manifest.v1", "pid": 4242, "started_at_utc": "2026-03-01T10:00:00Z",
            "run_dir": "{0}", "outputs_dir": "{1}", "plan_sha256": "{2}", "run_id": "r1",
            "events_path": "{0}/events.jsonl"{3}}})",
        run_.string(), outputs.empty() ? run_.string() : std::string(outputs), plan, extra);
  }

  test_support::TempDir dir_{"tessor-run"};
  std::filesystem::path run_;
};

TEST_F(RunFolder, MetadataPathsStayInsideTheRun) {
  dir_.write("out/run-20260301-100000Z/events.jsonl", "");
  // Both links lie in the run folder by name, but what counts is where they lead: escape.json
  // resolves to a file outside and is refused, alias.jsonl resolves to events.jsonl inside and is
  // accepted.
  std::filesystem::create_symlink(dir_ / "outside.json", run_ / "escape.json");
  std::filesystem::create_symlink(run_ / "events.jsonl", run_ / "sub/alias.jsonl");
  const std::string traversal = "Native metadata path must be absolute without traversal";
  const std::string outside = "Native metadata is outside this run";
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  // A .. is refused even where the path would end up inside the run. The last row is a sibling
  // that does not exist and merely shares the run folder's text as a prefix. Its error text equals
  // neither constant, which sends it to the last branch below, where the start of the system's
  // message is checked.
  const Case cases[] = {
      {in_run("events.jsonl"), ""},
      {in_run("sub/alias.jsonl"), ""},
      {run_.string(), ""},
      {"events.jsonl", traversal},
      {in_run("sub/../events.jsonl"), traversal},
      {in_run("escape.json"), outside},
      {(dir_ / "outside.json").string(), outside},
      {run_.string() + "-other", in_run("-other")},
  };
  for (const auto& c : cases) {
    const auto got = lp::check_native_metadata_path(c.path, run_);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_TRUE(got->string().starts_with(run_.string()));
    } else if (c.error == traversal || c.error == outside) {
      EXPECT_EQ(got, std::unexpected(c.error)) << c.path;
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.path + ": No such file")) << got.error();
    }
  }
}

TEST_F(RunFolder, RunPointerGrammar) {
  const auto out = std::filesystem::canonical(dir_ / "out");
  // After run- comes a date of eight digits and a time of six with Z. An _i stamp and a number
  // after a hyphen may follow, in that order.
  for (const char* name : {"run-20260301-100000Z", "run-20260301-100000Z_i202603011200Z", "run-20260301-100000Z-12",
                           "run-20260301-100000Z_i202603011200Z-3"}) {
    EXPECT_TRUE(lp::is_stamped_run_name(name)) << name;
  }
  // Each name breaks one part: no digits after the hyphen, no Z, a date of seven digits, a capital
  // R, a short _i stamp, a trailing letter, and nothing at all.
  for (const char* name : {"run-20260301-100000Z-", "run-20260301-100000", "run-2026031-100000Z",
                           "Run-20260301-100000Z", "run-20260301-100000Z_i2026Z", "run-20260301-100000Zx", ""}) {
    EXPECT_FALSE(lp::is_stamped_run_name(name)) << name;
  }
  const auto pointer = [&] { return lp::read_native_run_pointer(out); };
  // A folder without a pointer file is no failure: the outer result holds a value and the optional
  // inside it is empty. Callers have to tell that apart from an error.
  ASSERT_TRUE(pointer());
  EXPECT_FALSE(*pointer());
  dir_.write("out/latest-run.txt", "\n\n  run-20260301-100000Z \n\n");
  ASSERT_TRUE(pointer() && *pointer());
  EXPECT_EQ(**pointer(), run_);
  // The name has 20 bytes and the line feed and 236 spaces bring it to 257. The size is judged
  // before blanks are dropped, as the name alone would be accepted.
  dir_.write("out/latest-run.txt", "run-20260301-100000Z\n" + std::string(236, ' '));  // 257 bytes
  EXPECT_EQ(pointer().error(), (out / "latest-run.txt").string() + " exceeds the progress metadata limit");
  dir_.write("out/latest-run.txt", "run-20260301-100000Z\xff");
  EXPECT_EQ(pointer().error(), "Native run pointer is not UTF-8");
  dir_.write("out/latest-run.txt", "run-20260301-100001Z");
  EXPECT_FALSE(pointer());  // names no existing run
}

std::string event(std::uint64_t seq, std::string_view extra = "") {
  return fmt::format(R"({{"sequence": {}, "schema_version": "nimbra.run-plan.event.v1"{}}})", seq, extra) + "\n";
}

TEST_F(RunFolder, EventsAreStrictAndBounded) {
  const auto path = run_ / "events.jsonl";
  const auto write = [&](const std::string& text) { test_support::write_text(path, text); };
  // The third line breaks off without its line feed, as when the file is read in the middle of a
  // write. It is left out without an error, and the two whole events are kept.
  write(event(1) + event(2) + R"({"sequence": 3, "schema_version": "nimb)");
  auto got = lp::read_native_events(path, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 2U);

  struct Case {
    std::string text;
    std::string error;
  };
  // Sequences must start above 0 and rise from line to line, and 2.0 does not count as an integer.
  // One bad line that ends in a line feed fails the whole read, even after a good one. In the last
  // row the padding alone has 131,072 bytes, so the whole line goes over the cap.
  const Case cases[] = {
      {event(1) + event(1), "Native event sequence moved backward"},
      {event(0), "Native event sequence moved backward"},
      {event(2) + event(1), "Native event sequence moved backward"},
      {event(1) + "{\"sequence\": 2.0, \"schema_version\": \"nimbra.run-plan.event.v1\"}\n",
       "Native event sequence moved backward"},
      {event(1) + "not json\n", "Native progress event is not JSON"},
      {R"({"sequence": 1, "schema_version": "other"})"
       "\n",
       "Unknown native progress event schema"},
      {event(1, fmt::format(R"(, "pad": "{}")", std::string(131'072, 'x'))),
       "Native progress event exceeds its byte limit"},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(lp::read_native_events(path, true), std::unexpected(c.error)) << c.text.substr(0, 80);
  }

  // Full mode stops after 64 events; tail mode drops the first line of its
  // window even when it is complete.
  std::string many;
  std::uint64_t seq = 0;
  while (many.size() < 2'000'000) many += event(++seq, R"(, "event": "fetch_progress", "bytes": 12345678)");
  write(many);
  auto full = lp::read_native_events(path, false);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 64U);
  auto tail = lp::read_native_events(path, true);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->back().sequence, seq);
  // The expected count is worked out separately: take the last 524,288 bytes, skip to just after
  // the first line feed and count the line feeds that are left.
  const std::string window = many.substr(many.size() - 524'288);
  const auto first_complete = window.substr(window.find('\n') + 1);
  EXPECT_EQ(tail->size(), static_cast<std::size_t>(std::count(first_complete.begin(), first_complete.end(), '\n')));
}

// Lines of every size up to the cap, across the places where the file is
// read piece by piece (64 KiB from the window's start): each is read whole,
// the cap holds wherever a line falls, and both modes stop where they should.
TEST_F(RunFolder, EventsAcrossReadPieces) {
  const auto path = run_ / "events.jsonl";
  const auto write = [&](const std::string& text) { test_support::write_text(path, text); };
  // An event line of exactly `bytes` bytes (line feed included) when that
  // is more than the line without a message text.
  const auto sized = [](std::uint64_t seq, std::size_t bytes) {
    std::string line = event(seq, R"(, "message": ")");
    line.resize(line.size() - 2);  // without "}\n"
    const std::size_t fixed = line.size() + 3;
    return line + std::string(bytes > fixed ? bytes - fixed : 0, 'm') + "\"}\n";
  };
  const auto message_size = [](const lp::ProgressEvent& e) {
    const std::string* m = e.text(lp::EventField::Message);
    return m != nullptr ? m->size() : std::string::npos;
  };
  constexpr std::size_t kPiece = 65'536;

  // Growing lines, then lines ending exactly at, just before and just after
  // a piece boundary, then one of the cap itself.
  std::string text;
  std::vector<std::size_t> messages;
  std::uint64_t seq = 0;
  const auto add = [&](std::size_t bytes) {
    const std::string line = sized(++seq, bytes);
    ASSERT_EQ(line.size(), bytes);
    text += line;
    messages.push_back(bytes - sized(seq, 0).size());
  };
  for (std::size_t i = 0; i < 15; ++i) add(100 + i * 977);
  // Gives the bytes left to the next multiple of 65,536, or one piece more when fewer than 500 are
  // left, since a very short remainder cannot hold an event.
  const auto to_boundary = [&] {
    const std::size_t d = (text.size() / kPiece + 1) * kPiece - text.size();
    return d < 500 ? d + kPiece : d;
  };
  // The 15 lines add up to 104,085 bytes, so 26,987 more end exactly at 131,072. The next two
  // lines end at 196,607 and 262,145, one byte before and one byte after a boundary.
  add(to_boundary());
  add(to_boundary() - 1);
  add(to_boundary() + 1);
  add(lp::kEventLineCap);
  add(200);
  // The file must fit in the tail window, or its first lines would be dropped and the counts below
  // would not match.
  ASSERT_LT(text.size(), lp::kEventsTailWindow);
  write(text);
  auto all = lp::read_native_events(path, true);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ((*all)[i].sequence, i + 1);
    EXPECT_EQ(message_size((*all)[i]), messages[i]) << i;
  }

  // The tail window starts inside a long line, which is dropped.
  seq = 0;
  // The second line runs from byte 300 to byte 120,300. The loop below stops about 60,000 bytes
  // short of a full window after that, so the window starts some 61,000 bytes into the file,
  // inside the second line, and event 3 is the first one kept.
  text = sized(1, 300) + sized(2, 120'000);
  seq = 2;
  const std::size_t first_kept = text.size();
  while (text.size() < first_kept + lp::kEventsTailWindow - 60'000) text += sized(++seq, 1'000);
  write(text);
  auto tail = lp::read_native_events(path, true);
  ASSERT_TRUE(tail) << tail.error();
  ASSERT_FALSE(tail->empty());
  EXPECT_EQ(tail->front().sequence, 3U);
  EXPECT_EQ(tail->back().sequence, seq);

  struct Case {
    std::string text;
    bool tail;
    std::string error;   // empty: read
    std::size_t events;  // when read
  };
  const std::string partial = event(9).substr(0, 30);
  // A line of 131,072 bytes with its line feed is accepted and one of 131,073 is refused. Where
  // substr is used on a sized line, it takes off just the line feed, and then no length is an
  // error. In the last row the cut line starts after 70,000 bytes, beyond the first piece of
  // 65,536.
  const Case cases[] = {
      {sized(1, 131'072), true, "", 1},
      {sized(1, 131'073), true, "Native progress event exceeds its byte limit", 0},
      {sized(1, 300) + sized(2, 131'073), false, "Native progress event exceeds its byte limit", 0},
      {sized(1, 300) + sized(2, 300'000), false, "Native progress event exceeds its byte limit", 0},
      // A last line without its line feed is still being written, at any
      // length: the read ends there and keeps the events before it.
      {sized(1, 300) + sized(2, 131'073).substr(0, 131'072), true, "", 1},
      {sized(1, 300) + sized(2, 131'074).substr(0, 131'073), true, "", 1},
      {sized(1, 300) + sized(2, 300'000).substr(0, 299'999), false, "", 1},
      {sized(1, 300) + sized(2, 300).substr(0, 299) + std::string(400'000, 'x'), true, "", 1},
      {sized(1, 70'000) + partial, false, "", 1},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto got = lp::read_native_events(path, c.tail);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->size(), c.events) << c.text.size();
    } else {
      EXPECT_EQ(got, std::unexpected(c.error)) << c.text.size();
    }
  }

  // Full mode reads 64 events and nothing after them, even a bad line.
  std::string full;
  // These lines make 640,000 bytes, well within the 1 MiB window, so it is the number of events
  // that ends the read.
  for (std::uint64_t n = 1; n <= 64; ++n) full += sized(n, 10'000);
  write(full + "not json\n");
  auto first = lp::read_native_events(path, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 64U);
  EXPECT_EQ(first->back().sequence, 64U);
  // Its window ends at 1 MiB: a line crossing it is a line being written.
  std::string long_lines;
  std::uint64_t s = 0;
  while (long_lines.size() + 100'000 < lp::kEventsFullWindow) long_lines += sized(++s, 100'000);
  // Ten lines of 100,000 bytes fit below 1,048,576 and the eleventh crosses it. The bad line after
  // it is not reached, and the read gives 10 events.
  write(long_lines + sized(s + 1, 100'000) + "not json\n");
  auto cut = lp::read_native_events(path, false);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->size(), s);
}

TEST_F(RunFolder, ManifestBelongsToTheLaunch) {
  // 2026-03-01T10:00:00Z in Unix milliseconds, the start time that manifest() writes.
  const auto start = *std::optional<std::int64_t>(1'772'359'200'000);
  const auto write = [&](const std::string& text) { test_support::write_text(run_ / "run-manifest.json", text); };
  write(manifest());
  auto ok = lp::read_native_run_manifest(run_, 4242, start, false, 0);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->started_ms, start);

  const std::string foreign = "Native manifest does not belong to this launcher's process and output";
  // One value is off in each call: another pid, a launch 1 ms later than the manifest's start and,
  // with the flag set, a last argument 1 ms before that start.
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4243, start, false, 0).error(), foreign);
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start + 1, false, 0).error(), foreign);
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start, true, start - 1).error(), foreign);
  // An outputs_dir inside the run is still refused if it is not the run folder itself. So is a
  // plan digest with upper-case letters.
  write(manifest("", in_run("sub")));
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start, false, 0).error(), foreign);
  write(manifest("", "", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start, false, 0).error(), foreign);
  write(R"({"schema": "nimbra.run-manifest.v1", "started_at_utc": "2026-03-01T10:00:00"})");
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start, false, 0).error(), foreign);
  // 2026 is no leap year, so 29 February does not exist. The object has no schema, pid or folder
  // either, yet the timestamp is what gets reported, so it is judged before them.
  write(R"({"started_at_utc": "2026-02-29T10:00:00Z"})");
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start, false, 0).error(),
            "Invalid calendar timestamp in native metadata");
  write(R"({"started_at_utc": "a\u0007b"})");
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start, false, 0).error(), "Missing native started_at_utc");
  write("{");
  EXPECT_EQ(lp::read_native_run_manifest(run_, 4242, start, false, 0).error(), "Native manifest is not JSON");
}

TEST_F(RunFolder, ConfigurationReceiptProgressRecordAndWorkerReceipt) {
  const auto config = dir_.write("case.toml", "x = 1\n");
  const std::string digest(64, 'a');
  const auto doc = *json::parse_value(manifest());
  // The receipt is the resolved_plan event. It is emitted 500 ms after the start time and names
  // both the digest and the source of the configuration.
  const std::string resolved =
      event(1, R"(, "event": "stage_started")") +
      event(
          2,
          fmt::format(
              R"(, "event": "resolved_plan", "emitted_unix_ms": 1772359200500, "config_sha256": "{}", "config_source": "{}")",
              digest, config.string()));
  // An events file without that event means waiting, which has its own message and so differs from
  // a run with the wrong setup.
  test_support::write_text(run_ / "events.jsonl", event(1));
  EXPECT_EQ(lp::check_configuration_receipt(doc, run_, 0, config, digest),
            std::unexpected(std::string("Waiting for the native configuration receipt")));
  test_support::write_text(run_ / "events.jsonl", resolved);
  EXPECT_TRUE(lp::check_configuration_receipt(doc, run_, 1'772'359'200'000, config, digest));
  const std::string mismatch = "Native configuration receipt does not match this job's saved setup";
  // With the start at 1772359200501 the event lies 1 ms before it and does not count for this
  // launch.
  EXPECT_EQ(lp::check_configuration_receipt(doc, run_, 1'772'359'200'501, config, digest).error(), mismatch);
  EXPECT_EQ(lp::check_configuration_receipt(doc, run_, 0, config, std::string(64, 'b')).error(), mismatch);

  const std::int64_t start = 1'772'359'200'000;
  const auto record = [&](std::string_view started, std::string_view updated) {
    return std::optional(*json::parse_value(fmt::format(
        R"({{"schema": "nimbra.run-progress/v1", "run_id": "r1", "pid": 4242, "config_digest": "{}", "started_at_utc": "{}", "updated_at_utc": "{}"}})",
        digest, started, updated)));
  };
  // The accepted record starts at the manifest's time and is updated later. The refusals then
  // change one thing at a time: a start 1 ms later, an update before the start, another pid from
  // the caller, and no record at all.
  EXPECT_TRUE(
      lp::check_run_progress_record(record("2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z"), doc, 4242, digest, start));
  EXPECT_FALSE(lp::check_run_progress_record(record("2026-03-01T10:00:00.001Z", "2026-03-01T10:05:00Z"), doc, 4242,
                                             digest, start));
  EXPECT_FALSE(
      lp::check_run_progress_record(record("2026-03-01T10:00:00Z", "2026-03-01T09:59:59Z"), doc, 4242, digest, start));
  EXPECT_FALSE(
      lp::check_run_progress_record(record("2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z"), doc, 4243, digest, start));
  EXPECT_FALSE(lp::check_run_progress_record(std::nullopt, doc, 4242, digest, start));

  const auto process = *json::parse_value(R"({"cli_args": ["go", "--config", "a.toml"], "pid": 77})");
  const auto receipt = [](std::string_view body) { return std::optional(*json::parse_value(body)); };
  // The ended_at text has a space and no zone and is still read as UTC, giving the same
  // milliseconds as start.
  auto kept = lp::check_worker_receipt(
      receipt(
          R"({"schema": "nimbra-tui-result-v1", "pid": 77, "cli_args": ["go", "--config", "a.toml"], "ended_at": "2026-03-01 10:00:00"})"),
      77, process);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ended_ms, start);
  EXPECT_FALSE(lp::check_worker_receipt(
      receipt(R"({"schema": "nimbra-tui-result-v1", "pid": 78, "cli_args": ["go", "--config", "a.toml"]})"), 77,
      process));
  EXPECT_FALSE(lp::check_worker_receipt(
      receipt(R"({"schema": "nimbra-tui-result-v1", "pid": 77, "cli_args": ["go", "--config"]})"), 77, process));
  // An unreadable end time does not spoil the receipt, which is kept without ended_ms. A different
  // pid or a shorter cli_args list, as in the two calls above, does.
  auto open_ended = lp::check_worker_receipt(
      receipt(
          R"({"schema": "nimbra-tui-result-v1", "pid": 77, "cli_args": ["go", "--config", "a.toml"], "ended_at": "soon"})"),
      77, process);
  ASSERT_TRUE(open_ended);
  EXPECT_FALSE(open_ended->ended_ms);
}

TEST(NumberRules, FiniteAndCounts) {
  std::vector<json::Value> keep;
  const auto v = [&](std::string_view t) -> const json::Value& { return keep.emplace_back(*json::parse_value(t)); };
  // The lambda hands out references into the vector, and growing past the reserve would move the
  // elements and leave those references dangling. The seven values parsed below fit in 16.
  keep.reserve(16);
  // Minus zero passes because it compares equal to zero. A number inside a string and a null
  // pointer are refused without an error.
  EXPECT_TRUE(lp::is_nonnegative_finite(&v("-0.0")));
  EXPECT_TRUE(lp::is_nonnegative_finite(&v("3")));
  EXPECT_FALSE(lp::is_nonnegative_finite(&v("-1")));
  EXPECT_FALSE(lp::is_nonnegative_finite(&v("\"1\"")));
  EXPECT_FALSE(lp::is_nonnegative_finite(nullptr));
  // The largest signed 64-bit value is refused and the one just below it is accepted. A number
  // written with a fraction is no count, even 12.0.
  EXPECT_EQ(lp::count_value(&v("9223372036854775806")), 9'223'372'036'854'775'806ULL);
  EXPECT_FALSE(lp::count_value(&v("9223372036854775807")));
  EXPECT_FALSE(lp::count_value(&v("12.0")));
}

}  // namespace
