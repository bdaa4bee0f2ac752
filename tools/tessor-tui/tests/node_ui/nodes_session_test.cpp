// The Nodes panel in the controller program: the read-only capture of the
// "nodes" screen with its literal texts, a new user who adds, tests and
// removes a node profile in a real terminal through the job worker stand-in
// (tests/harness/nodes_check.py), and a node run opened in a read-only
// viewer down to one of its frames.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/proc.hpp"
#include "json/value.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "test_support/files.hpp"

namespace {

// The rows of a snapshot's cells document as text.
std::vector<std::string> snapshot_rows(const std::filesystem::path& cells) {
  const auto doc = json::parse_value(test_support::read_text(cells));
  EXPECT_TRUE(doc.has_value());
  std::map<std::uint64_t, std::map<std::uint64_t, std::string>> grid;
  if (doc) {
    for (const json::Value& c : *doc->at_or_null("cells").as_array()) {
      if (c.at_or_null("skip").as_bool() && *c.at_or_null("skip").as_bool()) continue;
      grid[*c.at_or_null("y").as_u64()][*c.at_or_null("x").as_u64()] = *c.at_or_null("symbol").as_string();
    }
  }
  std::vector<std::string> rows;
  for (const auto& [y, cells_of_row] : grid) {
    std::string row;
    for (const auto& [x, symbol] : cells_of_row) row += symbol;
    rows.push_back(std::move(row));
  }
  return rows;
}

// A store whose one node, "lab" (alice@lab, workspace /srv/ws), is active.
tessor_tui::remote::NodeStore lab_store() {
  tessor_tui::remote::NodeStore store;
  tessor_tui::remote::NodeProfile p = tessor_tui::remote::new_node_profile();
  p.id = "lab";
  p.host = "alice@lab";
  p.workspace = "/srv/ws";
  store.nodes = {p};
  store.active = "lab";
  return store;
}

TEST(NodesSnapshot, ShowsTheTargetListOfTheSavedNodes) {
  test_support::TempDir dir("tessor-nodes-snapshot");
  tessor_tui::remote::NodeStore store = lab_store();
  store.nodes[0].name = "Lab cluster";
  store.nodes[0].plot_label = "Storm set";
  store.nodes[0].plot_products = "wind10,t2,refl";
  dir.write("config/Tessor/nodes.json", tessor_tui::remote::node_store_text(store));
  const std::string command = "cd " + dir.path().string() + " && XDG_CONFIG_HOME=" + (dir / "config").string() + " " +
                              TESSOR_TUI_PROGRAM + " --snapshot " + (dir / "n.html").string() +
                              " --snapshot-screen nodes 2>&1";
  const auto r = test_support::run_command(command);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = snapshot_rows(dir / "n.cells.json");
  std::string screen;
  for (const std::string& row : rows) screen += row + "\n";
  for (const char* literal : {
           "\xE2\x95\xAD Nodes \xE2\x80\x94 target: Lab cluster \xC2\xB7 alice@lab \xE2\x94\x80",
           "Plots: Storm set \xC2\xB7 3 selected. Jobs continue on the node when this TUI closes.",
           "  Local computer",
           "> \xE2\x97\x8F Lab cluster  alice@lab",
           "Enter uses the highlighted target. L uses Local computer. Delete reviews removal of a saved connection;",
           "[Enter Use] [L Local computer] [N Add] [E Edit] [Delete Remove] [P Connect] [J Jobs] [S Review start] "
           "[B Plots]",
           "[R Reload] [Esc Close]",
       }) {
    EXPECT_NE(screen.find(literal), std::string::npos) << literal << "\n" << screen;
  }
}

// The saved selection of the active node as nodes.json holds it: the Nodes
// panel names the settings in force as Home does, and a text with an empty
// entry is refused as it stands, not read without the entry.
TEST(NodesSnapshot, NamesThePlotSelectionInForce) {
  struct Case {
    std::string products;  // the JSON value of plot_products
    std::string label;     // the plot text the Nodes panel and Home show
  };
  const std::string refusal = "Choose at least one product, or choose None. Empty list entries are not allowed.";
  const Case cases[] = {
      {R"("sbcape,mlcape")", "Custom \xC2\xB7 2 selected"},
      {R"(",,")", refusal},
      {R"("sbcape,,mlcape")", refusal},
      {"null", "General \xC2\xB7 24 selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.products);
    test_support::TempDir dir("tessor-nodes-plots");
    dir.write("config/Tessor/nodes.json",
              std::string(R"({"schema": "nimbra.tui.nodes.v1", "active": "lab", "nodes": [)"
                          R"({"id": "lab", "name": "Lab cluster", "host": "alice@lab", "python": "/usr/bin/python3",)"
                          R"( "workspace": "/srv/ws", "config": "", "output": "", "geography": "", "port": "",)"
                          R"( "identity": "", "ssh_config": "", "prepared": "", "duv_namelist": "", "last_job": null,)"
                          R"( "plot_label": null, "plot_products": )") +
                  c.products + "}]}");
    std::map<std::string, std::string> screens;
    for (const char* name : {"nodes", "home"}) {
      const auto r = test_support::run_command(
          "cd " + dir.path().string() + " && XDG_CONFIG_HOME=" + (dir / "config").string() + " " + TESSOR_TUI_PROGRAM +
          " --snapshot " + (dir / name).string() + ".html --snapshot-screen " + name + " 2>&1");
      ASSERT_EQ(r.status, 0) << r.out;
      for (const std::string& row : snapshot_rows(dir / (std::string(name) + ".cells.json")))
        screens[name] += row + "\n";
    }
    EXPECT_NE(screens["nodes"].find("Plots: " + c.label + ". Jobs continue on the node"), std::string::npos)
        << screens["nodes"];
    // Home's panel wraps the text after its first words.
    EXPECT_NE(screens["home"].find("Plots          : " + c.label.substr(0, 28)), std::string::npos) << screens["home"];
  }
}

TEST(NodesSnapshot, ABrokenStoreIsShownAsAttention) {
  test_support::TempDir dir("tessor-nodes-snapshot");
  dir.write("config/Tessor/nodes.json", "{\"schema\": \"nimbra.tui.nodes.v1\", \"nodes\": [\x01");
  const auto r = test_support::run_command(
      "cd " + dir.path().string() + " && XDG_CONFIG_HOME=" + (dir / "config").string() + " " + TESSOR_TUI_PROGRAM +
      " --snapshot " + (dir / "n.html").string() + " --snapshot-screen nodes 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string screen;
  for (const std::string& row : snapshot_rows(dir / "n.cells.json")) screen += row + "\n";
  EXPECT_NE(screen.find("Needs attention: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("target: Local computer"), std::string::npos) << screen;
  // The store's own notice: the error, the file and what to do about it.
  EXPECT_NE(screen.find("Node preferences: " + (dir / "config/Tessor/nodes.json").string()), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Correct the file, then return to Nodes and choose Reload."), std::string::npos) << screen;
}

// A file of a process's /proc folder; empty once the process is gone (a
// stream would throw when the process ends while it is read).
std::string read_process_file(const std::filesystem::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return got < 0 ? std::string() : text;
}

// The live processes whose /proc folder meets the condition.
template <class Condition>
std::vector<pid_t> processes_where(Condition condition) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (condition(std::filesystem::path("/proc") / name)) found.push_back(std::atoi(name.c_str()));
  }
  ::closedir(proc);
  return found;
}

// A working folder whose saved node "lab" is active, without a last job,
// and whose job worker stand-in follows the scenario given.
struct NodeFolder {
  test_support::TempDir dir{"tessor-node-exit"};
  std::string python = "/usr/bin/python3";  // the program the controller starts its workers with
  explicit NodeFolder(std::string_view scenario) {
    dir.write("config/Tessor/nodes.json", tessor_tui::remote::node_store_text(lab_store()));
    dir.write("scenario.json", scenario);
    dir.write("snap/.keep", "");
  }
  ~NodeFolder() {
    for (pid_t pid : processes_naming_folder()) ::kill(pid, SIGKILL);
  }
  // The controller's environment.
  std::vector<std::pair<std::string, std::string>> variables() const {
    return {{"XDG_CONFIG_HOME", (dir / "config").string()},
            {"PYTHONPATH", test_support::source_path("tools/tessor-tui/tests/stubs").string()},
            {"NIMBRA_TUI_PYTHON", python},
            {"TESSOR_NIMBRA_SCENARIO", (dir / "scenario.json").string()}};
  }
  // The same, as words for env(1).
  std::string environment() const {
    std::string words;
    for (const auto& [name, value] : variables()) words += (words.empty() ? "" : " ") + name + "=" + value;
    return words;
  }
  // The node request folders left in .tessor-tui.
  std::vector<std::string> request_folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir / ".tessor-tui", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("remote-")) names.push_back(name);
    }
    return names;
  }
  // Every live process whose command line names this folder (a worker
  // names its job folder).
  std::vector<pid_t> processes_naming_folder() const {
    return processes_where([&](const std::filesystem::path& process) {
      return read_process_file(process / "cmdline").find(dir.path().string()) != std::string::npos;
    });
  }
};

// Waits, up to a generous bound, for the condition.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The logs screen with a saved node active starts the node's job list as
// the view key does; the controller leaves right after drawing, and takes
// the request it started with it.
TEST(NodesExit, ASnapshotEndsTheNodeRequestItStarted) {
  NodeFolder node(R"({"tui_worker": {"start_timeout_seconds": 600}})");
  const auto r =
      test_support::run_command("cd " + node.dir.path().string() + " && env " + node.environment() + " " +
                                TESSOR_TUI_PROGRAM + " --snapshot snap/n-logs.html --snapshot-screen logs 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::is_directory(node.dir / ".tessor-tui")) << "the job list was started";
  EXPECT_EQ(node.request_folders(), std::vector<std::string>{});
  EXPECT_EQ(node.processes_naming_folder(), std::vector<pid_t>{});
}

// A hangup (the terminal closed) while a node probe hangs: the controller
// leaves by its normal way out and ends the probe's worker.
TEST(NodesExit, AHangupEndsAHangingProbeInTmux) {
  NodeFolder node(R"({"tui_worker": {"hang": true}})");
  const std::string socket = "tessor-node-exit-" + std::to_string(::getpid());
  const std::string tmux = "TMUX= tmux -L " + socket + " -f /dev/null ";
  const auto started = test_support::run_command(tmux + "new-session -d -x 120 -y 40 \"cd " + node.dir.path().string() +
                                                 " && exec env TERM=xterm-256color " + node.environment() + " " +
                                                 TESSOR_TUI_PROGRAM + " --connect-node\" 2>&1");
  ASSERT_EQ(started.status, 0) << started.out;
  const auto released = [&] {
    for (const std::string& name : node.request_folders())
      if (std::filesystem::exists(node.dir / ".tessor-tui" / name / "start")) return true;
    return false;
  };
  const bool probing = eventually(released);
  (void)test_support::run_command(tmux + "kill-server 2>&1");
  ASSERT_TRUE(probing) << "the probe's worker was released";
  EXPECT_TRUE(eventually([&] { return node.processes_naming_folder().empty() && node.request_folders().empty(); }))
      << node.processes_naming_folder().size() << " processes and " << node.request_folders().size()
      << " request folders left";
}

// A node worker that outlives a polite stop: it ignores SIGTERM from its
// first line, writes its process group to "group", reports ready and then
// waits for ever, released or not.
constexpr std::string_view kStubbornWorker = R"(#!/bin/sh
trap '' TERM
while [ "$#" -gt 0 ] && [ "$1" != --job-dir ]; do shift; done
echo $$ > "$2/group.tmp" && mv "$2/group.tmp" "$2/group"
: > "$2/ready"
while :; do sleep 1; done
)";

// The processes of the group that have not ended (zombies do not count).
std::vector<pid_t> live_group_members(pid_t group) {
  return processes_where([&](const std::filesystem::path& process) {
    // "pid (name) state parent group ...", the name in parentheses.
    const std::string stat = read_process_file(process / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    long member_of = 0;
    return fields >> state >> parent >> member_of && member_of == group && state != 'Z';
  });
}

// The group of the first request whose worker is ready.
std::optional<pid_t> ready_worker_group(const NodeFolder& node) {
  for (const std::string& name : node.request_folders()) {
    const std::filesystem::path folder = node.dir / ".tessor-tui" / name;
    std::error_code ec;
    if (!std::filesystem::exists(folder / "ready", ec)) continue;
    const int group = std::atoi(test_support::read_text(folder / "group").c_str());
    if (group > 0) return group;
  }
  return std::nullopt;
}

// However the controller is told to end while its node worker ignores the
// polite stop, by one signal (it leaves by its normal way out) or by a
// second one (it leaves at once), interactive or writing a snapshot: every
// process of the worker's group ends and the request's folder goes.
TEST(NodesExit, EverySignalEndsAWorkerThatIgnoresTheStop) {
  struct Row {
    const char* name;
    bool snapshot;
    std::vector<int> signals;
  };
  const Row rows[] = {
      {"a signal during a hanging probe", false, {SIGTERM}},
      {"a second signal during a hanging probe", false, {SIGTERM, SIGHUP}},
      {"a signal during a snapshot", true, {SIGTERM}},
      {"a second signal during a snapshot", true, {SIGTERM, SIGHUP}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    NodeFolder node("{}");
    node.dir.write("worker.sh", kStubbornWorker);
    std::filesystem::permissions(node.dir / "worker.sh", std::filesystem::perms::owner_all);
    node.python = (node.dir / "worker.sh").string();
    std::optional<pid_t> group;
    if (row.snapshot) {
      base::proc::Command c;
      c.argv = {
          TESSOR_TUI_PROGRAM,  "--snapshot", "snap/n.html", "--snapshot-screen", "logs", "--snapshot-width", "400",
          "--snapshot-height", "160"};
      c.cwd = node.dir.path();
      c.env = node.variables();
      c.stdout_mode = base::proc::Output::File;
      c.stderr_mode = base::proc::Output::File;
      c.output_file = node.dir / "controller.out";
      // The snapshot may end before its worker reached its first line, and
      // then ends it with the polite stop: another run, a few at most.
      int runs = 0;
      for (; runs < 5 && !group; ++runs) {
        auto controller = base::proc::spawn(c);
        ASSERT_TRUE(controller.has_value());
        ASSERT_TRUE(eventually([&] {
          group = ready_worker_group(node);
          return group.has_value() || controller->try_wait().has_value();
        }));
        if (!group) continue;
        for (int signo : row.signals) ::kill(controller->pid(), signo);
        const auto status = controller->wait_for(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << "the controller ended";
        EXPECT_EQ(status->signal, 0) << "the controller left by its own way out, status " << status->code << "\n"
                                     << test_support::read_text(node.dir / "controller.out");
      }
      ASSERT_TRUE(group.has_value()) << "a worker was ready while the snapshot ran, in " << runs << " runs\n"
                                     << test_support::read_text(node.dir / "controller.out");
    } else {
      const std::string tmux =
          "TMUX= tmux -L tessor-node-exit-" + std::to_string(::getpid()) + "-" + std::to_string(i) + " -f /dev/null ";
      const auto started = test_support::run_command(
          tmux + "new-session -d -x 120 -y 40 \"cd " + node.dir.path().string() + " && exec env TERM=xterm-256color " +
          node.environment() + " " + TESSOR_TUI_PROGRAM + " --connect-node\" 2>&1");
      ASSERT_EQ(started.status, 0) << started.out;
      const bool ready = eventually([&] { return (group = ready_worker_group(node)).has_value(); });
      const auto pane = test_support::run_command(tmux + "list-panes -F '#{pane_pid}' 2>&1");
      const pid_t controller = std::atoi(pane.out.c_str());
      if (ready && controller > 0)
        for (int signo : row.signals) ::kill(controller, signo);
      const bool ended = eventually([&] { return group && live_group_members(*group).empty(); });
      (void)test_support::run_command(tmux + "kill-server 2>&1");
      ASSERT_TRUE(ready) << "the probe's worker is ready";
      ASSERT_GT(controller, 0) << pane.out;
      EXPECT_TRUE(ended);
    }
    EXPECT_TRUE(eventually([&] { return live_group_members(*group).empty() && node.request_folders().empty(); }))
        << live_group_members(*group).size() << " processes of the worker's group and " << node.request_folders().size()
        << " request folders left";
    EXPECT_TRUE(std::filesystem::is_directory(node.dir / ".tessor-tui"));
  }
}

TEST(NodesSession, AddTestAndRemoveANodeInTmux) {
  const auto r = test_support::run_command(
      "/usr/bin/python3 -P " + test_support::source_path("tools/tessor-tui/tests/harness/nodes_check.py").string() +
      " " + TESSOR_TUI_PROGRAM + " " + test_support::source_path("tools/tessor-tui/tests/stubs").string() + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}

// The visual workspace stand-in lists a saved node's runs, opens one in a
// read-only viewer and has the viewer fetch a frame, all through the job
// worker stand-in's node requests (tests/harness/node_viewer_check.py).
TEST(NodesSession, OpensANodeRunsFrameInTmux) {
  const auto r = test_support::run_command(
      "/usr/bin/python3 -P " +
      test_support::source_path("tools/tessor-tui/tests/harness/node_viewer_check.py").string() + " " +
      TESSOR_TUI_PROGRAM + " " + test_support::source_path("tools/tessor-tui/tests/stubs").string() + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}

}  // namespace
