#include "tessor_tui/local_progress/loader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "test_support/files.hpp"

namespace {

namespace lp = tessor_tui::local_progress;

class LocalJob : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "job");
    std::filesystem::create_directories(dir_ / "work");
    cwd_ = std::filesystem::canonical(dir_ / "work").string();
    test_support::write_text(dir_ / "work/storm.toml", "x = 1\n");
  }
  void write_records(const std::vector<std::string>& args, std::string_view process_cwd = "") {
    std::string command;
    for (const auto& a : args) command += (command.empty() ? "" : ", ") + fmt::format("\"{}\"", a);
    std::string cli;
    for (std::size_t i = 3; i < args.size(); ++i) cli += (cli.empty() ? "" : ", ") + fmt::format("\"{}\"", args[i]);
    test_support::write_text(dir_ / "job/job.json", fmt::format(R"({{"schema": "nimbra-tui-job-v1", "action": "go",
        "command": [{}], "cwd": "{}"}})",
                                                                command, cwd_));
    test_support::write_text(dir_ / "job/process.json", fmt::format(R"({{"schema": "nimbra-tui-process-v1",
        "pid": 4242, "cwd": "{}", "started_at": "2026-03-01T10:00:00Z", "cli_args": [{}]}})",
                                                                    process_cwd.empty() ? cwd_ : process_cwd, cli));
  }
  std::string load(const std::vector<std::string>& args) {
    auto r = lp::load_local_job(dir_ / "job", args);
    return r ? std::string("snapshot") : r.error();
  }

  test_support::TempDir dir_{"tessor-localjob"};
  std::string cwd_;
};

TEST_F(LocalJob, LaunchIdentityAndRoutes) {
  const std::vector<std::string> go = {"/usr/bin/python3", "-m", "nimbra.cli", "go", "storm.toml"};
  write_records(go);
  // storm-go does not exist: the default output folder's canonicalisation ends the load.
  EXPECT_EQ(load(go), fmt::format("{}/storm-go: No such file or directory (os error 2)", cwd_));
  std::filesystem::create_directories(dir_ / "work/storm-go");
  struct Case {
    std::vector<std::string> written, asked;
    std::string message;
  };
  const std::vector<std::string> four = {"/usr/bin/python3", "-m", "nimbra.cli", "go"};
  const std::vector<std::string> sim = {"/usr/bin/python3", "-m", "nimbra.cli", "sim", "storm.toml", "--config"};
  const std::vector<std::string> plot = {"/usr/bin/python3", "-m", "nimbra.cli", "plot", "x"};
  const std::vector<std::string> down = {"/usr/bin/python3", "-m", "nimbra.cli", "downscale", "a", "--out"};
  std::vector<std::string> other = go;
  other[4] = "other.toml";
  for (const Case& c : std::vector<Case>{
           {four, four, "The local process receipt does not match its launch command"},
           {go, other, "The local process receipt does not match its launch command"},
           {sim, sim, "This local route has not named its saved configuration"},
           {plot, plot, "This command is not a forecast run"},
           {down, down, "This downscale job has not named its output directory"},
       }) {
    write_records(c.written);
    EXPECT_EQ(load(c.asked), c.message) << c.asked[3];
  }
  std::vector<std::string> down_eq = down;
  down_eq[4] = "--out=storm-go";
  write_records(down_eq);
  EXPECT_EQ(load(down_eq), fmt::format("{}/storm-go/child.toml: No such file or directory (os error 2)", cwd_));
  write_records(go, "/");
  EXPECT_EQ(load(go), "The local process working directory changed");
  write_records(go, cwd_ + "/");
  EXPECT_NE(load(go), "The local process working directory changed");
}

TEST_F(LocalJob, CacheServesOneLoadFor500Milliseconds) {
  const std::vector<std::string> plot = {"/usr/bin/python3", "-m", "nimbra.cli", "plot", "x"};
  write_records(plot);
  lp::LocalProgressCache cache;
  EXPECT_EQ(cache.refresh(dir_ / "job", plot).error(), "This command is not a forecast run");
  std::filesystem::remove(dir_ / "job/job.json");
  // Within 500 ms the stored message is served without reading the folder again.
  EXPECT_EQ(cache.refresh(dir_ / "job", plot).error(), "This command is not a forecast run");
  // Other arguments always reload.
  auto other = plot;
  other[4] = "y";
  EXPECT_NE(cache.refresh(dir_ / "job", other).error(), "This command is not a forecast run");
  write_records(plot);
  std::filesystem::remove(dir_ / "job/job.json");
  EXPECT_NE(cache.refresh(dir_ / "job", plot).error(), "This command is not a forecast run");
  write_records(plot);
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  EXPECT_EQ(cache.refresh(dir_ / "job", plot).error(), "This command is not a forecast run");
}

TEST(PathListing, FoldersFirstThenLowerCaseNames) {
  test_support::TempDir d{"tessor-listing"};
  std::filesystem::create_directories(d / "Zeta");
  test_support::write_text(d / "alpha", "");
  test_support::write_text(d / "Beta", "");
  test_support::write_text(d / "beta2", "");
  std::vector<std::filesystem::path> paths = {d / "beta2", d / "alpha", d / "Zeta", d / "Beta"};
  std::ranges::sort(paths, lp::path_listing_order);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{d / "Zeta", d / "alpha", d / "Beta", d / "beta2"}));
}

}  // namespace
