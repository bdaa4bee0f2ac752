// The batch render pool over a store imported from the bundled sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "brindle_weather/batch_render.hpp"
#include "sk_reruraro/cli/batch_driver.hpp"
#include "sk_reruraro/process/run.hpp"
#include "test_support/affinity.hpp"
#include "test_support/shared_fixture.hpp"
#include "test_support/threadless_child.hpp"

namespace sk_reruraro {
namespace {

namespace fs = std::filesystem;
using namespace brindle_weather;

struct ImportedStore {
  fs::path root;   // this process's own folder: outputs and scratch stores
  fs::path store;  // the imported store, shared by the test processes
  std::string model;
  std::string run;
  std::string error;
};

// Imports the bundled sample into dir/S and records the run's model and name
// in dir/imported.txt.
std::expected<void, std::string> import_sample(const fs::path& sample, const fs::path& dir) {
  WrfProcessTask task = spawn_process_paths({sample}, dir / "S", WrfProcessOptions::defaults());
  while (auto msg = task.rx.recv()) {
    if (auto* done = std::get_if<WrfProcessDone>(&*msg)) {
      if (!done->result) return std::unexpected(done->result.error());
      std::ofstream out(dir / "imported.txt");
      out << done->result->model << "\n" << done->result->run << "\n";
      out.close();
      if (!out) return std::unexpected("cannot write " + (dir / "imported.txt").string());
      return {};
    }
  }
  return std::unexpected("the import ended without a result");
}

// The sample is imported once per build of this program and shared by its
// test processes; every process writes into a folder of its own.
const ImportedStore& imported_store() {
  static const ImportedStore store = [] {
    ImportedStore s;
    s.root = fs::temp_directory_path() / ("sk_reruraro_pool_" + std::to_string(::getpid()));
    fs::remove_all(s.root);
    fs::create_directories(s.root);
    const fs::path sample = fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";
    auto identity = test_support::file_identity(sample);
    if (!identity) {
      s.error = identity.error();
      return s;
    }
    auto shared = test_support::shared_fixture(fs::path(TESSOR_BINARY_DIR) / "sk_reruraro_pool_stores", "import-",
                                               fs::absolute(sample).string() + "|" + *identity + "|defaults",
                                               [&](const fs::path& dir) { return import_sample(sample, dir); });
    if (!shared) {
      s.error = shared.error();
      return s;
    }
    s.store = *shared / "S";
    std::ifstream in(*shared / "imported.txt");
    std::getline(in, s.model);
    std::getline(in, s.run);
    if (s.model.empty() || s.run.empty()) s.error = "no model and run in " + (*shared / "imported.txt").string();
    return s;
  }();
  // Removes this process's folder when the test program ends.
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  };
  static const Cleanup cleanup{store.root};
  return store;
}

BatchRenderRequest request_for(const std::string& products, const std::string& out) {
  const auto& s = imported_store();
  BatchRenderRequest r;
  r.store_root = s.store;
  r.model = s.model;
  r.run = s.run;
  r.product_selection = products;
  r.out_dir = s.root / out;
  r.max_hours = 256;
  r.max_per_hour_products = 32;
  r.max_product_hours = 512;
  r.width = 640;
  r.height = 480;
  r.max_pixels = 640u * 480u;
  r.max_width = 1920;
  r.max_height = 1440;
  r.all_hours = true;
  return r;
}

// The events as short texts.
struct Recorder {
  std::vector<std::string> events;
  std::vector<std::string> messages;  // of the skipped and failed items, in order
  BatchEventSink sink() {
    return [this](BatchRenderEvent e) {
      std::visit(
          [&](auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, BatchPlannedEvent>) {
              events.push_back("planned " + std::to_string(ev.planned));
            } else if constexpr (std::is_same_v<T, BatchHourStartedEvent>) {
              events.push_back("hour " + std::to_string(ev.position) + "/" + std::to_string(ev.hours) + " " +
                               std::to_string(ev.hour));
            } else if constexpr (std::is_same_v<T, BatchItemStartedEvent>) {
              events.push_back("start " + ev.slug + " " + std::to_string(ev.done));
            } else if constexpr (std::is_same_v<T, BatchItemRenderedEvent>) {
              events.push_back("rendered " + ev.slug + " " + std::to_string(ev.done));
            } else if constexpr (std::is_same_v<T, BatchItemSkippedEvent>) {
              events.push_back("skipped " + ev.slug + " " + std::to_string(ev.done));
              messages.push_back(ev.slug + ": " + ev.reason);
            } else if constexpr (std::is_same_v<T, BatchItemFailedEvent>) {
              events.push_back("failed " + ev.slug + " " + ev.message);
              messages.push_back(ev.slug + ": " + ev.message);
            } else if constexpr (std::is_same_v<T, BatchFinishedEvent>) {
              events.push_back("finished " + std::to_string(ev.summary.rendered) + " " +
                               std::to_string(ev.summary.skipped) + " " + std::to_string(ev.summary.failed) +
                               (ev.summary.cancelled ? " cancelled" : ""));
            }
          },
          e);
    };
  }
};

class BatchPoolOnStore : public testing::Test {
 protected:
  void SetUp() override {
    const auto& s = imported_store();
    ASSERT_TRUE(s.error.empty()) << s.error;
    ASSERT_FALSE(s.model.empty());
  }
};

TEST_F(BatchPoolOnStore, EventsInOrderAndRepeatsRenderedOnce) {
  Recorder rec;
  const std::atomic<bool> cancel{false};
  auto summary =
      run_batch_render_pool(request_for("2m_temperature,terrain_height,2m_temperature", "order"), cancel, rec.sink());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->planned, 6u);
  EXPECT_EQ(summary->rendered, 4u);
  EXPECT_EQ(summary->skipped, 2u);
  const std::vector<std::string> want{"planned 6",
                                      "hour 1/3 0",
                                      "start 2m_temperature 0",
                                      "rendered 2m_temperature 1",
                                      "start terrain_height 1",
                                      "rendered terrain_height 2",
                                      "hour 2/3 1",
                                      "start 2m_temperature 2",
                                      "rendered 2m_temperature 3",
                                      "start terrain_height 3",
                                      "skipped terrain_height 4",
                                      "hour 3/3 2",
                                      "start 2m_temperature 4",
                                      "rendered 2m_temperature 5",
                                      "start terrain_height 5",
                                      "skipped terrain_height 6",
                                      "finished 4 2 0"};
  EXPECT_EQ(rec.events, want);
  ASSERT_EQ(summary->outputs.size(), 4u);
  for (const auto& p : summary->outputs) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(BatchPoolOnStore, CallFailures) {
  struct Case {
    std::string products, model, run;
    std::string want;
  } cases[] = {
      {std::string(16385, 'a'), "nosuchmodel", "", "product selection exceeds the 16 KiB GUI request limit"},
      {"2m_temperature", "a/b", "", "store model must be one non-empty path component, got 'a/b'"},
      {"2m_temperature", "..", "", "store model must be one non-empty path component, got '..'"},
      {"2m_temperature", "", "/abs", "store model must be one non-empty path component, got ''"},
      {"2m_temperature", "wrf", "x\\y", "store run must be one non-empty path component, got 'x\\y'"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    auto r = request_for(c.products, "fail");
    r.model = c.model;
    if (!c.run.empty()) r.run = c.run;
    const std::atomic<bool> cancel{false};
    auto got = run_batch_render_pool(r, cancel, rec.sink());
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error(), c.want);
    EXPECT_TRUE(rec.events.empty());
  }
  // Exactly 16 KiB passes the size check (and fails later, on the names).
  Recorder rec;
  const std::atomic<bool> cancel{false};
  auto got = run_batch_render_pool(request_for(std::string(16384, 'a'), "fail"), cancel, rec.sink());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error(), "product selection exceeds the 16 KiB GUI request limit");
}

TEST_F(BatchPoolOnStore, OutputDirectoryUnderAFile) {
  const auto& s = imported_store();
  const fs::path blocker = s.root / "a_file";
  std::ofstream(blocker) << "x";
  auto r = request_for("2m_temperature", "unused");
  r.out_dir = blocker / "maps";
  Recorder rec;
  const std::atomic<bool> cancel{false};
  auto got = run_batch_render_pool(r, cancel, rec.sink());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "create output directory " + (blocker / "maps").string() + ": " + base::fs::os_error_text(ENOTDIR));
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(BatchPoolOnStore, HourNotStoredFailsItsItemsOnly) {
  auto r = request_for("2m_temperature,terrain_height", "missing_hour");
  r.all_hours = false;
  r.hour = 7;
  Recorder rec;
  const std::atomic<bool> cancel{false};
  auto got = run_batch_render_pool(r, cancel, rec.sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->failed, 2u);
  ASSERT_EQ(rec.events.size(), 7u);
  EXPECT_EQ(rec.events[1], "hour 1/1 7");
  EXPECT_EQ(rec.events[3].rfind("failed 2m_temperature open stored hour: ", 0), 0u) << rec.events[3];
  EXPECT_EQ(rec.events.back(), "finished 0 0 2");
}

// Windowed products come after all per-hour work, one anchor at a time: the
// anchor's items all start first, then their outcomes follow in list order,
// each skip and failure naming its anchor hour.
TEST_F(BatchPoolOnStore, WindowedAnchorsStartTheirItemsThenReportNamingTheAnchor) {
  Recorder rec;
  const std::atomic<bool> cancel{false};
  auto got = run_batch_render_pool(request_for("qpf_1h,qpf_total", "windowed"), cancel, rec.sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->planned, 6u);
  ASSERT_EQ(rec.events.size(), 17u);
  const std::vector<std::string> head{"planned 6",      "hour 1/3 0",        "hour 2/3 1",       "hour 3/3 2",
                                      "start qpf_1h 0", "start qpf_total 0", "skipped qpf_1h 1", "skipped qpf_total 2",
                                      "start qpf_1h 2", "start qpf_total 2"};
  EXPECT_EQ(std::vector<std::string>(rec.events.begin(), rec.events.begin() + 10), head);
  EXPECT_EQ(rec.events[12], "start qpf_1h 4");
  EXPECT_EQ(rec.events[13], "start qpf_total 4");
  ASSERT_GE(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[0],
            "qpf_1h: F000: 1-h QPF requires forecast hour >= 1 because HRRR APCP windows start at 0-1 h");
  EXPECT_EQ(rec.messages[1], "qpf_total: F000: total QPF requires forecast hour >= 1");

  // An anchor the run does not hold fails its windowed items, naming it.
  Recorder missing;
  auto r = request_for("qpf_1h", "windowed_missing");
  r.all_hours = false;
  r.hour = 7;
  got = run_batch_render_pool(r, cancel, missing.sink());
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(missing.events.size(), 5u);
  EXPECT_EQ(missing.events[2], "start qpf_1h 0");
  EXPECT_EQ(missing.events[3].rfind("failed qpf_1h open window anchor F007: ", 0), 0u) << missing.events[3];
  EXPECT_EQ(missing.events.back(), "finished 0 0 1");
}

TEST_F(BatchPoolOnStore, CancelledBeforeTheStart) {
  Recorder rec;
  const std::atomic<bool> cancel{true};
  auto got = run_batch_render_pool(request_for("2m_temperature", "cancelled"), cancel, rec.sink());
  ASSERT_TRUE(got);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"planned 3", "finished 0 0 0 cancelled"}));
}

TEST_F(BatchPoolOnStore, NoStoredHours) {
  const auto& s = imported_store();
  auto r = request_for("2m_temperature", "nohours");
  // A run whose manifest lists no hours: its run.json, with an empty hours
  // object, in a store of its own.
  const fs::path src = s.store / s.model / s.run;
  const fs::path dst = s.root / "S_empty" / s.model / s.run;
  fs::create_directories(dst);
  std::ifstream in(src / "run.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto at = text.find("\"hours\"");
  ASSERT_NE(at, std::string::npos);
  const auto open = text.find('{', at);
  int depth = 0;
  std::size_t close = open;
  for (; close < text.size(); ++close) {
    if (text[close] == '{') ++depth;
    if (text[close] == '}' && --depth == 0) break;
  }
  text = text.substr(0, open) + "{}" + text.substr(close + 1);
  std::ofstream(dst / "run.json") << text;
  r.store_root = s.root / "S_empty";
  Recorder rec;
  const std::atomic<bool> cancel{false};
  auto got = run_batch_render_pool(r, cancel, rec.sink());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "run " + s.model + "/" + s.run + " has no stored hours");
}

// The threads of this process, as the kernel counts them.
std::size_t process_threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// An environment variable set (or unset) for the scope's life; the value it
// had comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Two products of every stored hour, and the events of their batch up to
// the start of its second hour.
const std::string kTwoProducts = "2m_temperature,10m_wind_speed_and_direction";
std::vector<std::string> up_to_the_second_hour() {
  return {"planned 6",
          "hour 1/3 0",
          "start 2m_temperature 0",
          "rendered 2m_temperature 1",
          "start 10m_wind_speed_and_direction 1",
          "rendered 10m_wind_speed_and_direction 2",
          "hour 2/3 1"};
}

// An hour is opened after its HourStarted event, once the hour before it has
// been reported: a run manifest that is gone by then fails the items of that
// hour and of every later one, while the first hour renders.
TEST_F(BatchPoolOnStore, EachHourIsOpenedAtItsStart) {
  const auto& s = imported_store();
  const fs::path store = s.root / "S_opened";
  fs::remove_all(store);
  fs::copy(s.store, store, fs::copy_options::recursive);
  const fs::path manifest = store / s.model / s.run / "run.json";
  auto r = request_for(kTwoProducts, "opened");
  r.store_root = store;
  Recorder rec;
  const BatchEventSink record = rec.sink();
  const std::atomic<bool> cancel{false};
  auto got = run_batch_render_pool(r, cancel, [&](BatchRenderEvent e) {
    if (auto* h = std::get_if<BatchHourStartedEvent>(&e); h != nullptr && h->position == 2) {
      fs::rename(manifest, manifest.string() + ".gone");
    }
    record(std::move(e));
  });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->rendered, 2u);
  EXPECT_EQ(got->failed, 4u);
  ASSERT_EQ(rec.events.size(), 17u);
  EXPECT_EQ(std::vector<std::string>(rec.events.begin(), rec.events.begin() + 7), up_to_the_second_hour());
  for (const std::size_t at : {8u, 10u, 13u, 15u}) {
    EXPECT_NE(rec.events[at].find(" open stored hour: "), std::string::npos) << rec.events[at];
  }
  EXPECT_EQ(rec.events[11], "hour 3/3 2");
  EXPECT_EQ(rec.events.back(), "finished 2 0 4");
}

// A cancel raised when an hour starts stops the batch there: nothing of that
// hour or of a later one is drawn or reported.
TEST_F(BatchPoolOnStore, CancelRaisedAtAnHourStartDrawsNothingMore) {
  auto r = request_for(kTwoProducts, "cancel_at_hour");
  fs::remove_all(r.out_dir);
  Recorder rec;
  const BatchEventSink record = rec.sink();
  std::atomic<bool> cancel{false};
  auto got = run_batch_render_pool(r, cancel, [&](BatchRenderEvent e) {
    if (auto* h = std::get_if<BatchHourStartedEvent>(&e); h != nullptr && h->position == 2) cancel = true;
    record(std::move(e));
  });
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> want = up_to_the_second_hour();
  want.push_back("finished 2 0 0 cancelled");
  EXPECT_EQ(rec.events, want);
  std::vector<fs::path> drawn;
  for (const auto& entry : fs::directory_iterator(r.out_dir)) {
    if (entry.path().extension() == ".png") drawn.push_back(entry.path());
  }
  std::sort(drawn.begin(), drawn.end());
  std::vector<fs::path> reported = got->outputs;
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(drawn, reported);
}

// Without a second processor for an encoding beside the drawing, or with a
// single product an hour, there is no pool: the calling thread draws every
// map and no thread is started for the batch.
TEST_F(BatchPoolOnStore, WithoutRoomForASecondThreadNoThreadIsStarted) {
  struct Case {
    const char* what;
    const char* threads;  // SKARVEL_BATCH_RENDER_THREADS, or unset
    std::size_t cpus;     // the processors the caller keeps; 0: all
    std::string products;
  };
  const Case cases[] = {
      {"one worker asked for on one processor", "1", 1, kTwoProducts},
      {"one processor", nullptr, 1, kTwoProducts},
      {"one product", nullptr, 0, "2m_temperature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv batch_threads("SKARVEL_BATCH_RENDER_THREADS", c.threads);
    const ScopedEnv render_threads("SKARVEL_RENDER_THREADS", nullptr);
    std::optional<test_support::ScopedAffinity> affinity;
    if (c.cpus > 0) {
      affinity.emplace(c.cpus);
      if (!affinity->held()) continue;  // fewer processors than the case keeps
    }
    const std::atomic<bool> cancel{false};
    // A first batch starts what the process keeps for later ones (the
    // store's reading threads); the second is the one counted.
    auto warm = run_batch_render_pool(request_for(c.products, "no_pool"), cancel, [](BatchRenderEvent) {});
    ASSERT_TRUE(warm) << warm.error();
    const std::size_t before = process_threads();
    std::size_t most = 0;
    std::uint64_t rendered = 0;
    auto got = run_batch_render_pool(request_for(c.products, "no_pool"), cancel, [&](BatchRenderEvent e) {
      most = std::max(most, process_threads());
      if (std::holds_alternative<BatchItemRenderedEvent>(e)) ++rendered;
    });
    ASSERT_TRUE(got) << got.error();
    EXPECT_GT(rendered, 0u);
    EXPECT_EQ(most, before);
  }
}

// Where no thread can start, a pool of two or more workers fails the call
// after Planned with the system's text, and a width of one renders every
// item on the calling thread.
TEST_F(BatchPoolOnStore, PoolThreadsThatCannotStart) {
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  struct Case {
    const char* width;
    std::string error;  // empty: the run renders
  } cases[] = {
      {"3", "build the batch render worker pool: Resource temporarily unavailable (os error 11)"},
      {"2", "build the batch render worker pool: Resource temporarily unavailable (os error 11)"},
      {"1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const ScopedEnv threads("SKARVEL_BATCH_RENDER_THREADS", c.width);
    Recorder rec;
    const std::atomic<bool> cancel{false};
    auto got =
        run_batch_render_pool(request_for(kTwoProducts, std::string("threadless-") + c.width), cancel, rec.sink());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      // Held to an address space, the maps may not have the memory they
      // need: those are failures of the items, not of the call.
      if (!test_support::child_address_room()) {
        EXPECT_EQ(got->rendered, 6u);
      }
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(rec.events, std::vector<std::string>{"planned 6"});
  }
}

TEST_F(BatchPoolOnStore, PoolThreadsThatCannotStartInAChild) {
  EXPECT_TRUE(test_support::threadless_run_passed("BatchPoolOnStore.PoolThreadsThatCannotStart"));
  // Held to an address space with no room for a thread's stack, nor for the
  // pool of a width of one: its items render on the calling thread.
  EXPECT_TRUE(test_support::limited_run_passed("BatchPoolOnStore.PoolThreadsThatCannotStart",
                                               test_support::ChildLimit{0, std::size_t{3} << 20}));
}

}  // namespace
}  // namespace sk_reruraro
