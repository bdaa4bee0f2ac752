/*
 * Exercises the saved node profile store against real files in a temporary folder: where its path
 * comes from, what reading refuses, the exact bytes a save writes, and how the in-memory state
 * behaves when a save fails. A NodeState carries the store, the bytes last loaded or written, an
 * optional load notice, a pending request and the session log. An edit, removal or change of
 * active node goes through a save that compares the file with those remembered bytes, so most
 * tests open a state first, change the file or the state, then check both sides.
 */
#include "tessor_tui/remote/node_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace remote = tessor_tui::remote;
using remote::NodeProfile;

// Builds a profile that passes the save checks, so a test can change one field and know that this
// field caused the result. Different ids or hosts give distinct nodes.
NodeProfile profile(std::string id, std::string host = "alice@hpc") {
  NodeProfile p;
  p.id = std::move(id);
  // The bytes are UTF-8 for an accented name. They must reach the file unescaped, which the
  // comparison with Python's output checks.
  p.name = "Cluster \xc3\xa9t\xc3\xa9";
  p.host = std::move(host);
  p.python = "/usr/bin/python3";
  p.workspace = "/srv/ws";
  p.config = "/srv/ws/storm.toml";
  p.port = "22";
  return p;
}

// A valid store document with one node whose members can be overridden.
std::string store_doc(std::string_view node_members = "", std::string_view top = "") {
  // Text in `top` must end with a comma, since it lands between the schema and the node list. Text
  // in `node_members` must begin with one, since it follows the last member. A member given there
  // may repeat an earlier one: `, "port": 22` leaves two ports in the node, and the test rows
  // expect the second to count.
  return std::string(R"({"schema": "nimbra.tui.nodes.v1", )") + std::string(top) +
         R"("nodes": [{"id": "n1", "name": "A", "host": "h", "python": "/p", "workspace": "/w", "config": "",
          "output": "", "geography": "", "port": "", "identity": "", "ssh_config": "")" +
         std::string(node_members) + "}]}";
}

// Inside these tests the plain name NodeStore means this fixture, so the store type has to be
// written as remote::NodeStore.
class NodeStore : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  // Neither cfg nor Tessor exists when a test begins, so a first save here also has to create the
  // folders.
  fs::path store_path() const { return dir_.path() / "cfg/Tessor/nodes.json"; }
};

TEST_F(NodeStore, LocationFromTheEnvironment) {
  struct Row {
    const char* name;
    remote::NodeStoreEnvironment env;
    // Joined to the temporary folder before comparing, so "work/.tessor-nodes.json" stands for the
    // file in the working folder given to node_store_path.
    std::string expected;  // relative to the temp dir
    bool notice;
  };
  const std::string base = dir_.path().string();
  // The rows go down the order of choice: an absolute XDG folder, then an absolute home, then the
  // working folder. A relative value counts as absent, and only the last choice sets the notice.
  const Row rows[] = {
      {"xdg", {base + "/xdg", base + "/home"}, "xdg/Tessor/nodes.json", false},
      {"relative xdg falls back to home", {"xdg", base + "/home"}, "home/.config/Tessor/nodes.json", false},
      {"home only", {std::nullopt, base + "/home"}, "home/.config/Tessor/nodes.json", false},
      {"relative home", {std::nullopt, "home"}, "work/.tessor-nodes.json", true},
      {"nothing", {std::nullopt, std::nullopt}, "work/.tessor-nodes.json", true},
  };
  for (const Row& row : rows) {
    const remote::NodeState state = remote::node_store_path(dir_.path() / "work", row.env);
    EXPECT_EQ(state.path, dir_.path() / row.expected) << row.name;
    EXPECT_EQ(state.load_notice.has_value(), row.notice) << row.name;
    if (row.notice) {
      EXPECT_EQ(*state.load_notice, remote::kNodeStoreNoHome);
    }
    EXPECT_TRUE(state.store.nodes.empty());
    EXPECT_FALSE(state.store.loaded_bytes);
    EXPECT_FALSE(state.pending);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "xdg")) << "nothing is created at start-up";
}

TEST_F(NodeStore, NoHomeNoticeBlocksUntilReload) {
  // An empty environment gives the fallback path in the temporary folder together with the notice.
  // The three calls below must each return that notice as their error instead of writing.
  remote::NodeState state = remote::node_store_path(dir_.path(), {});
  EXPECT_EQ(remote::set_active_node(state, std::nullopt).error(), remote::kNodeStoreNoHome);
  EXPECT_EQ(remote::edit_node_profile(state, profile("n1")).error(), remote::kNodeStoreNoHome);
  EXPECT_EQ(remote::remove_node_profile(state, "n1"), std::string(remote::kNodeStoreNoHome));
  // The successful reload lifts the block: the same edit that was refused above now goes through
  // and creates the fallback file.
  ASSERT_TRUE(remote::reload_node_profiles(state));  // a missing file is an empty store
  ASSERT_TRUE(remote::edit_node_profile(state, profile("n1")));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / ".tessor-nodes.json"));
}

TEST_F(NodeStore, ReadRefusals) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;  // empty: loads
  };
  // Trailing spaces are legal JSON whitespace, so the padding brings the document to exactly
  // kNodeStoreBytes without changing its content. One more space then tests the limit alone.
  const std::string exact = store_doc() + std::string(remote::kNodeStoreBytes - store_doc().size(), ' ');
  const Row rows[] = {
      {"exactly 1 MiB", exact, ""},
      {"one byte more", exact + " ", "Node preferences exceed 1 MiB."},
      {"not JSON", "{\"schema\": ", "Invalid node preferences: "},
      {"later schema", R"({"schema": "nimbra.tui.nodes.v2", "nodes": []})",
       "Unknown node preferences format; the file was preserved."},
      {"array", "[]", "Unknown node preferences format; the file was preserved."},
      {"no node list", R"({"schema": "nimbra.tui.nodes.v1", "nodes": {}})", "Node preferences have no node list."},
      {"port as number", store_doc(R"(, "port": 22)"), "Saved node has no valid port."},
      {"node not an object", R"({"schema": "nimbra.tui.nodes.v1", "nodes": [3]})", "Saved node has no valid id."},
      {"prepared number", store_doc(R"(, "prepared": 1)"),
       "Saved node has no valid prepared; its preferences were preserved."},
      {"plot label bool", store_doc(R"(, "plot_label": true)"),
       "Saved node has no valid plot_label; its preferences were preserved."},
      {"last job space", store_doc(R"(, "last_job": "a b")"), std::string(remote::kInvalidJobId)},
      {"last job number", store_doc(R"(, "last_job": 7)"), "Saved node job ID is invalid."},
      {"129-byte id", store_doc(R"(, "id": ")" + std::string(129, 'x') + "\""), std::string(remote::kInvalidJobId)},
      {"form check", store_doc(R"(, "python": "python3")"),
       "Python on node must be an absolute Linux path, such as /srv/weather."},
      {"unknown active", store_doc("", R"("active": "n2", )"), "The selected saved node does not exist."},
      {"active number", store_doc("", R"("active": 1, )"), "The selected saved node does not exist."},
      {"active null", store_doc("", R"("active": null, )"), ""},
      {"legacy null", store_doc("", R"("legacy_imports": null, )"), "Invalid legacy profile import record."},
      {"legacy number entry", store_doc("", R"("legacy_imports": ["a", 1], )"),
       "Invalid legacy profile import record."},
      {"duplicate ids",
       R"({"schema": "nimbra.tui.nodes.v1", "nodes": [)" +
           std::string(R"({"id": "n1", "name": "A", "host": "h", "python": "/p", "workspace": "/w", "config": "",
          "output": "", "geography": "", "port": "", "identity": "", "ssh_config": ""})") +
           "," +
           R"({"id": "n1", "name": "B", "host": "h", "python": "/p", "workspace": "/w", "config": "",
          "output": "", "geography": "", "port": "", "identity": "", "ssh_config": ""}]})",
       "Saved node IDs are duplicated."},
  };
  for (const Row& row : rows) {
    test_support::write_text(store_path(), row.text);
    // Each row replaces the same file and reads it afresh, so no state passes from one row to the
    // next.
    auto store = remote::read_node_store(store_path());
    if (row.message.empty()) {
      ASSERT_TRUE(store) << row.name << ": " << store.error();
      // The remembered bytes are the raw text, padding included, not a new rendering of the parsed
      // store. Later saves compare the file with them.
      EXPECT_EQ(store->loaded_bytes, row.text) << row.name;
    } else {
      ASSERT_FALSE(store) << row.name;
      EXPECT_EQ(store.error().substr(0, row.message.size()), row.message) << row.name;
      // A message ending in a space is a prefix, because the parser's own detail follows it, as in
      // "Invalid node preferences: ". Other messages must match in full.
      if (row.message.back() != ' ') {
        EXPECT_EQ(store.error(), row.message) << row.name;
      }
    }
  }
  // A FIFO in the store's place is refused at once, not waited on.
  fs::remove(store_path());
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened it
  // plainly would hang this test rather than fail it.
  ASSERT_EQ(::mkfifo(store_path().c_str(), 0600), 0);
  auto fifo = remote::read_node_store(store_path());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Cannot read node preferences: not a regular file");
  // The FIFO has to go before the next write, since opening it for writing would wait for a
  // reader.
  fs::remove(store_path());
  // A failed load never overwrites the file.
  const std::string later = R"({"schema": "nimbra.tui.nodes.v2", "nodes": []})";
  test_support::write_text(store_path(), later);
  // Opening reports the bad file through load_notice and still returns a state. The edit that
  // follows must fail and leave the text untouched.
  remote::NodeState state = remote::open_node_store(store_path());
  ASSERT_TRUE(state.load_notice);
  EXPECT_FALSE(remote::edit_node_profile(state, profile("n1")));
  EXPECT_EQ(test_support::read_text(store_path()), later);
}

TEST_F(NodeStore, WrittenBytesMatchPythonJson) {
  remote::NodeState state = remote::open_node_store(store_path());
  ASSERT_FALSE(state.load_notice);
  NodeProfile a = profile("n1");
  a.last_job = "job_7";
  // The quotes and the backslash make the writer escape characters inside a string.
  a.plot_products = "t2,\"wind\"\\";
  ASSERT_TRUE(remote::edit_node_profile(state, a));
  // Added after "n1" although it sorts before it, so the read-back below can tell file order from
  // sorted order.
  ASSERT_TRUE(remote::edit_node_profile(state, profile("n0", "bob@gpu")));
  // Changed directly in memory, which writes nothing. The set_active_node call below saves the
  // whole store and so carries these entries to disk.
  state.store.legacy_imports = {"old \xe6\x97\xa5", "x"};
  ASSERT_TRUE(remote::set_active_node(state, "n0"));

  const std::string written = test_support::read_text(store_path());
  // After a save the remembered bytes are the ones just written, which lets the next save from
  // this state pass its comparison.
  EXPECT_EQ(state.store.loaded_bytes, written);
  // Python parses the file and prints it again with sorted keys, two-space indent and raw UTF-8.
  // Equal text therefore pins spacing, key order, escaping and the final newline at once.
  const auto py = test_support::run_command(
      "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
      "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False)+\"\\n\")' '" +
      store_path().string() + "'");
  ASSERT_EQ(py.status, 0);
  EXPECT_EQ(written, py.out);
  EXPECT_LT(written.find("\"duv_namelist\""), written.find("\"workspace\"")) << "members in true byte order";
  // An unset optional is written as null rather than left out.
  EXPECT_NE(written.find("\"plot_label\": null"), std::string::npos);

  // Read back: the same store, file order kept.
  auto again = remote::read_node_store(store_path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, state.store);
  ASSERT_EQ(again->nodes.size(), 2u);
  EXPECT_EQ(again->nodes[0].id, "n1");

  // Missing prepared and duv_namelist load empty and are written as "".
  test_support::write_text(store_path(), store_doc(R"(, "extra": {"deep": 1})", R"("unknown": 1, )"));
  ASSERT_TRUE(remote::reload_node_profiles(state));
  // Setting the active node forces a rewrite from memory. The unknown members were accepted by the
  // reload but are not kept, so they disappear here.
  ASSERT_TRUE(remote::set_active_node(state, "n1"));
  const std::string rewritten = test_support::read_text(store_path());
  EXPECT_NE(rewritten.find("\"prepared\": \"\""), std::string::npos);
  EXPECT_EQ(rewritten.find("extra"), std::string::npos);
  EXPECT_EQ(rewritten.find("unknown"), std::string::npos);
  EXPECT_TRUE(rewritten.ends_with("}\n") && !rewritten.ends_with("\n\n"));
  for (const auto& e : fs::directory_iterator(store_path().parent_path()))
    EXPECT_EQ(e.path().filename(), "nodes.json") << "no temporary file is left";
}

// Both states open before the file exists, so both remember no bytes. Each save by one of them
// makes the other out of date.
TEST_F(NodeStore, TwoControllersOnOneStore) {
  remote::NodeState first = remote::open_node_store(store_path());
  remote::NodeState second = remote::open_node_store(store_path());
  ASSERT_TRUE(remote::edit_node_profile(first, profile("n1")));
  ASSERT_TRUE(remote::edit_node_profile(first, profile("n2")));  // a second save compares with its own text

  // The second state expects no file, but the first has since written one with n1 and n2. Saving
  // now would lose those nodes, so it is refused.
  const auto refused = remote::edit_node_profile(second, profile("n3"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Node preferences changed outside this window. Reload Nodes before saving.");
  EXPECT_TRUE(second.store.nodes.empty()) << "a failed save puts the store back";
  EXPECT_FALSE(second.store.loaded_bytes);
  ASSERT_TRUE(remote::reload_node_profiles(second));
  ASSERT_TRUE(remote::edit_node_profile(second, profile("n3")));
  // The roles are now swapped: the file holds n3 as well, while the first state still remembers
  // the text from its own last save.
  EXPECT_EQ(remote::set_active_node(first, "n1").error(), remote::kNodeStoreChangedOutside);
  EXPECT_EQ(first.store.active, std::nullopt);

  // Deleted or grown past 1 MiB outside: changed as well.
  fs::remove(store_path());
  // A missing file counts as a change here because this state remembers bytes. For a state that
  // remembers none, a missing file is what it expects.
  EXPECT_EQ(remote::set_active_node(second, "n1").error(), remote::kNodeStoreChangedOutside);
  test_support::write_text(store_path(), std::string(remote::kNodeStoreBytes + 10, ' '));
  EXPECT_EQ(remote::set_active_node(second, "n1").error(), remote::kNodeStoreChangedOutside);

  // A failed reload keeps the store and its bytes.
  const remote::NodeStore kept = second.store;
  // The file still holds the oversized run of spaces written above, so this reload fails.
  EXPECT_FALSE(remote::reload_node_profiles(second));
  EXPECT_EQ(second.store, kept);
}

TEST_F(NodeStore, SaveRefusalsAndFailedWrite) {
  remote::NodeStore store;
  store.nodes = {profile("n1")};
  store.active = "n9";
  // This store never went through a load, so the refusals below come from checking its content,
  // starting with an active id that matches no node.
  EXPECT_EQ(remote::save_node_profiles(store, store_path()).error(), "The selected node does not exist.");
  store.active.reset();
  store.nodes[0].name = " ";
  EXPECT_EQ(remote::save_node_profiles(store, store_path()).error(), "Give this node a name.");
  store.nodes[0].name = "A";
  // What reading would refuse is never written.
  store.nodes[0].id = "../n1";
  EXPECT_EQ(remote::save_node_profiles(store, store_path()).error(), remote::kInvalidJobId);
  store.nodes[0].id = "n1";
  store.nodes[0].last_job = "j 1";
  EXPECT_EQ(remote::save_node_profiles(store, store_path()).error(), remote::kInvalidJobId);
  store.nodes[0].last_job.reset();
  // The refusals above happen before anything touches the disk, so not even an empty file is left.
  EXPECT_FALSE(fs::exists(store_path()));
  EXPECT_EQ(remote::save_node_profiles(store, "nodes.json").error(), "Node preferences need a parent folder.");

  // The parent cannot be made: the system's text, nothing written.
  test_support::write_text(dir_.path() / "file", "x");
  // "file" is a regular file, so no folder can be created beneath it and the system reports the
  // error.
  const auto failed = remote::save_node_profiles(store, dir_.path() / "file/sub/nodes.json");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
  EXPECT_FALSE(store.loaded_bytes);

  // A folder in the store's place cannot be verified: nothing written.
  fs::create_directories(dir_.path() / "dir/nodes.json");
  store.loaded_bytes.reset();
  // The path exists but is a folder, so its bytes cannot be read for the comparison. That is
  // reported as its own error, not as an outside change.
  const auto not_verified = remote::save_node_profiles(store, dir_.path() / "dir/nodes.json");
  ASSERT_FALSE(not_verified);
  EXPECT_TRUE(not_verified.error().starts_with("Cannot verify node preferences before saving: "))
      << not_verified.error();
  EXPECT_FALSE(store.loaded_bytes);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path() / "dir")) ++entries;
  // The one entry is the nodes.json folder itself; a second would be a leftover temporary file.
  EXPECT_EQ(entries, 1u);
}

TEST_F(NodeStore, SessionResetsAndRollback) {
  remote::NodeState state = remote::open_node_store(store_path());
  ASSERT_TRUE(remote::edit_node_profile(state, profile("n1")));
  ASSERT_TRUE(remote::edit_node_profile(state, profile("n2", "bob@gpu")));
  ASSERT_TRUE(remote::set_active_node(state, "n1"));
  // Refills the log before a check, so that a reset can be seen as the text becoming empty.
  const auto touched = [&] {
    state.session.log_text = "tail";
    state.session.log_complete = true;
  };
  struct Row {
    const char* name;
    NodeProfile edit;
    bool resets;
  };
  NodeProfile renamed = profile("n1");
  renamed.name = "Renamed";
  NodeProfile moved = profile("n1", "carol@other");
  NodeProfile other = profile("n2", "dave@x");
  // Copied from `moved` so that, when its row runs after the host row, last_job is the only
  // difference from the saved profile. The rows build on each other and their order matters.
  NodeProfile with_job = moved;
  with_job.last_job = "j1";
  for (const Row& row : {Row{"name only", renamed, false}, Row{"host", moved, true}, Row{"other node", other, false},
                         Row{"last job", with_job, true}}) {
    touched();
    ASSERT_TRUE(remote::edit_node_profile(state, row.edit)) << row.name;
    EXPECT_EQ(state.session.log_text.empty(), row.resets) << row.name;
  }

  // select_remote_job resets log paging only for another job.
  touched();
  // The last row above already stored "j1" for the active node, so choosing it again changes
  // nothing. Choosing "j2" clears log_complete but keeps the text.
  EXPECT_EQ(remote::select_remote_job(state, "j1"), std::nullopt);
  EXPECT_TRUE(state.session.log_complete);
  EXPECT_EQ(remote::select_remote_job(state, "j2"), std::nullopt);
  EXPECT_FALSE(state.session.log_complete);
  EXPECT_EQ(state.session.log_text, "tail");
  EXPECT_EQ(remote::select_remote_job(state, "j 2"), std::string(remote::kInvalidJobId));

  // Removing the active node clears the active id; a failed save restores both.
  const std::string saved = *state.store.loaded_bytes;
  // One added space leaves the JSON equal but the bytes different, which is enough for the save to
  // be refused.
  test_support::write_text(store_path(), saved + " ");
  EXPECT_EQ(remote::remove_node_profile(state, "n1"), std::string(remote::kNodeStoreChangedOutside));
  EXPECT_EQ(state.store.active, "n1");
  EXPECT_EQ(state.store.nodes.size(), 2u);
  // Putting the exact bytes back makes the state current again without a reload.
  test_support::write_text(store_path(), saved);
  EXPECT_EQ(remote::remove_node_profile(state, "n9"), "That node profile no longer exists. Reload Nodes.");
  EXPECT_EQ(remote::remove_node_profile(state, "n1"), std::nullopt);
  EXPECT_EQ(state.store.active, std::nullopt);
  EXPECT_EQ(remote::active_node_profile(state.store), nullptr);
  EXPECT_EQ(remote::select_remote_job(state, "j1"), "Choose a node first.");
  // Set directly in memory, since a save would refuse an active id that has no node.
  state.store.active = "gone";
  EXPECT_EQ(remote::select_remote_job(state, "j1"), "The selected node no longer exists.");
}

TEST_F(NodeStore, RefusedWhileARequestIsInFlight) {
  remote::NodeState state = remote::open_node_store(store_path());
  ASSERT_TRUE(remote::edit_node_profile(state, profile("n1")));
  // A default request is enough: the calls below are refused because one is present, whatever it
  // holds.
  state.pending.emplace();
  EXPECT_EQ(remote::reload_node_profiles(state).error(),
            "Wait for the current node request before reloading profiles.");
  EXPECT_EQ(remote::set_active_node(state, "n1").error(), "Wait for the current node request before changing target.");
  EXPECT_EQ(remote::edit_node_profile(state, profile("n1")).error(),
            "Wait for the current node request before editing its target.");
  EXPECT_EQ(remote::remove_node_profile(state, "n1"), "Wait for the current node request before removing its profile.");
  EXPECT_EQ(remote::select_remote_job(state, "j1"), "Wait for the current node request before choosing another job.");
}

}  // namespace
