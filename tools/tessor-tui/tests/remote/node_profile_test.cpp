// Node profiles: connection text and digest against Python's json and
// hashlib, the form checks and their order, and the form field updates.
#include "tessor_tui/remote/node_profile.hpp"

#include <gtest/gtest.h>

#include "json/value.hpp"
#include "tessor_tui/main/lists/node_identities.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::remote {
namespace {

// The smallest profile that passes the form checks without launch. Its remote configuration stays
// empty, so a launch check refuses it until a test sets one.
NodeProfile valid_profile() {
  NodeProfile p = new_node_profile();
  p.name = "Lab";
  p.host = "wx@lab";
  p.workspace = "/srv/weather";
  return p;
}

// Runs a Python script that prints one JSON line per generated profile, with the connection text
// and digest Python computed for it, and requires the same bytes from the C++ side.
TEST(NodeProfile, ConnectionTextAndIdentityMatchPython) {
  const std::string script = test_support::source_path("tools/tessor-tui/tests/remote/identity_oracle.py").string();
  // The -P option keeps the script's folder off Python's module path, so a neighbouring file
  // cannot stand in for a standard module.
  const auto r = test_support::run_command("/usr/bin/python3 -P '" + script + "' 10000 68");
  ASSERT_EQ(r.status, 0);
  std::vector<NodeProfile> profiles;
  std::vector<std::string> digests;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    const auto line = json::parse_value(std::string_view(r.out).substr(start, end - start));
    ASSERT_TRUE(line.has_value());
    start = end + 1;
    NodeProfile p = new_node_profile();
    p.id = *line->find("id")->as_string();
    p.name = *line->find("name")->as_string();
    // The six fields come in the order the connection text uses: host, python, workspace, port,
    // identity, ssh_config. Another order here would make the texts differ.
    const auto& f = *line->find("fields")->as_array();
    p.host = *f[0].as_string();
    p.python = *f[1].as_string();
    p.workspace = *f[2].as_string();
    p.port = *f[3].as_string();
    p.identity = *f[4].as_string();
    p.ssh_config = *f[5].as_string();
    // Set to a non-empty value on purpose: if the configuration ever entered the connection text
    // or its digest, the comparisons with Python would fail.
    p.config = "not part of the identity";
    // An assertion, so that a general mismatch stops at the first profile instead of being
    // reported thousands of times.
    ASSERT_EQ(node_connection_json(p), *line->find("text")->as_string());
    profiles.push_back(std::move(p));
    digests.push_back(*line->find("sha256")->as_string());
  }
  // Guards against a script that printed too little, which would leave the loops with few or no
  // lines to check.
  ASSERT_EQ(profiles.size(), 10000u);
  const std::vector<json::Value> identities = main::node_identity_list(profiles);
  ASSERT_EQ(identities.size(), profiles.size());
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const json::Value::Object& o = *identities[i].as_object();
    // Exactly four members, so a field added to the identity record has to be added here too.
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(*o.at("connection_sha256").as_string(), digests[i]);
    EXPECT_EQ(*o.at("kind").as_string(), "ssh");
    EXPECT_EQ(*o.at("name").as_string(), profiles[i].name);
    EXPECT_EQ(*o.at("node_id").as_string(), profiles[i].id);
  }
  EXPECT_TRUE(main::node_identity_list({}).empty());
}

TEST(NodeProfile, FreshProfile) {
  const NodeProfile p = new_node_profile();
  EXPECT_EQ(node_connection_json(p), R"(["","/usr/bin/python3","","","",""])");
  // The count is 2 brackets, 5 commas, 5 empty strings of 2 quotes each and the quoted
  // 16-character path: 2 + 5 + 10 + 18 = 35.
  EXPECT_EQ(node_connection_json(p).size(), 35u);
  EXPECT_EQ(p.name, "Linux node");
  EXPECT_TRUE(valid_node_id(p.id)) << p.id;
  EXPECT_FALSE(p.last_job || p.plot_label || p.plot_products);
  // With no output folder set, the workspace serves as the output root; a set folder replaces it,
  // as checked below.
  EXPECT_EQ(node_output_root(valid_profile()), "/srv/weather");
  NodeProfile out = valid_profile();
  out.output = "/data/out";
  EXPECT_EQ(node_output_root(out), "/data/out");
}

TEST(NodeProfile, NodeIds) {
  // 128 characters is the longest accepted id; the list below starts with the empty id and one of
  // 129.
  EXPECT_TRUE(valid_node_id(std::string(128, 'a')));
  // A space, a slash, a line feed and a non-ASCII letter are each refused, however short the id
  // is.
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("a/b"),
                                 std::string("a\nb"), std::string("n\xC3\xA9")}) {
    EXPECT_FALSE(valid_node_id(bad)) << bad;
  }
}

// A remembered job belongs to the connection it ran on, so the setter drops it when a connection
// field gets a new value. The steps run on one profile and depend on their order.
TEST(NodeProfile, FormFieldsClearTheLastJobOnlyWhenTheConnectionChanges) {
  NodeProfile p = valid_profile();
  p.last_job = "job-1";
  set_node_form_field(p, 0, "Other name");
  EXPECT_EQ(p.last_job, "job-1");
  // Writes the host the profile already has. The job survives because the setter goes by whether
  // the value changes, not by which field is written.
  set_node_form_field(p, 1, "wx@lab");
  EXPECT_EQ(p.last_job, "job-1");
  set_node_form_field(p, 4, "/srv/other.toml");
  EXPECT_EQ(p.last_job, "job-1");
  set_node_form_field(p, 12, "dropped");
  EXPECT_EQ(p.last_job, "job-1");
  set_node_form_field(p, 1, "wx@other");
  EXPECT_FALSE(p.last_job.has_value());
  EXPECT_EQ(p.host, "wx@other");
  // The host change above cleared the job, so it is set again; otherwise the last check would pass
  // without testing anything.
  p.last_job = "job-2";
  set_node_form_field(p, 7, "22");
  EXPECT_FALSE(p.last_job.has_value());
}

TEST(NodeProfile, ValidationMessagesInOrder) {
  const std::string host_message = "SSH host must be an SSH alias or user@host, without spaces or a leading dash.";
  // The shared ending of the messages for local files; rows put the field's label in front of it.
  const std::string relative_message =
      " must be an absolute path. A relative path resolves against the folder the terminal was opened in, so that "
      "folder could supply an SSH configuration whose ProxyCommand runs a local program when you connect.";
  struct Case {
    const char* what;
    // A plain function pointer, so the edits must be lambdas that capture nothing.
    void (*edit)(NodeProfile&);
    bool launch;
    std::string message;  // empty: passes
  };
  // Each row starts from the valid profile. Some pairs mark limits: "/" plus 4095 letters makes
  // 4096 and passes, one more is refused; port 65535 passes, 65536 does not. The 20-digit port is
  // too large for a 64-bit integer and must be refused, not wrapped. "..." is an ordinary folder
  // name, while ".." as a path part is refused. Blank and space checks go beyond ASCII: the blank
  // name ends in U+3000 and one host in U+00A0.
  const std::vector<Case> cases = {
      {"valid", [](NodeProfile&) {}, false, ""},
      {"blank name", [](NodeProfile& p) { p.name = " \t\xE3\x80\x80"; }, false, "Give this node a name."},
      {"leading blank name", [](NodeProfile& p) { p.name = " Lab"; }, false, ""},
      {"empty host", [](NodeProfile& p) { p.host.clear(); }, false, host_message},
      {"dash host", [](NodeProfile& p) { p.host = "-oProxyCommand=x"; }, false, host_message},
      {"space host", [](NodeProfile& p) { p.host = "wx@lab x"; }, false, host_message},
      {"tab host", [](NodeProfile& p) { p.host = "wx@lab\tx"; }, false, host_message},
      {"nbsp host", [](NodeProfile& p) { p.host = "wx@lab\xC2\xA0"; }, false, host_message},
      {"name line feed", [](NodeProfile& p) { p.name = "a\nb"; }, false,
       "Name is too long or contains a control character."},
      {"port line feed", [](NodeProfile& p) { p.port = "22\n"; }, false,
       "SSH port (optional) is too long or contains a control character."},
      {"4096 workspace", [](NodeProfile& p) { p.workspace = "/" + std::string(4095, 'w'); }, false, ""},
      {"4097 workspace", [](NodeProfile& p) { p.workspace = "/" + std::string(4096, 'w'); }, false,
       "Node workspace is too long or contains a control character."},
      {"C1 in duv", [](NodeProfile& p) { p.duv_namelist = "/a\xC2\x9F"; }, false,
       "DUV namelist on node (optional) is too long or contains a control character."},
      {"empty plots", [](NodeProfile& p) { p.plot_products = ""; }, false,
       "Saved node plot selection is invalid. Review Plots before launching."},
      {"plots", [](NodeProfile& p) { p.plot_products = "rain,dcape"; }, false, ""},
      {"relative python", [](NodeProfile& p) { p.python = "python3"; }, false,
       "Python on node must be an absolute Linux path, such as /srv/weather."},
      {"dotdot python", [](NodeProfile& p) { p.python = "/usr/../bin/python3"; }, false,
       "Python on node must be an absolute Linux path, such as /srv/weather."},
      {"backslash workspace", [](NodeProfile& p) { p.workspace = "/srv\\weather"; }, false,
       "Node workspace must be an absolute Linux path, such as /srv/weather."},
      {"three dots", [](NodeProfile& p) { p.workspace = "/srv/.../x//y/./"; }, false, ""},
      {"relative identity", [](NodeProfile& p) { p.identity = "keys/id_ed25519"; }, false,
       "Identity file on this computer" + relative_message},
      {"backslash identity", [](NodeProfile& p) { p.identity = "\\keys\\id"; }, false,
       "Identity file on this computer" + relative_message},
      {"drive identity", [](NodeProfile& p) { p.identity = "D:\\keys\\id"; }, false,
       "Identity file on this computer" + relative_message},
      {"absolute identity", [](NodeProfile& p) { p.identity = "/home/wx/.ssh/id"; }, false, ""},
      {"relative ssh config", [](NodeProfile& p) { p.ssh_config = "config"; }, false,
       "SSH config on this computer" + relative_message},
      {"port 22", [](NodeProfile& p) { p.port = "22"; }, false, ""},
      {"port +22", [](NodeProfile& p) { p.port = "+22"; }, false, ""},
      {"port 022", [](NodeProfile& p) { p.port = "022"; }, false, ""},
      {"port 65535", [](NodeProfile& p) { p.port = "65535"; }, false, ""},
      {"port 0", [](NodeProfile& p) { p.port = "0"; }, false, "SSH port must be between 1 and 65535."},
      {"port 65536", [](NodeProfile& p) { p.port = "65536"; }, false, "SSH port must be between 1 and 65535."},
      {"port -22", [](NodeProfile& p) { p.port = "-22"; }, false, "SSH port must be between 1 and 65535."},
      {"port blank", [](NodeProfile& p) { p.port = " 22"; }, false, "SSH port must be between 1 and 65535."},
      {"port letter", [](NodeProfile& p) { p.port = "22a"; }, false, "SSH port must be between 1 and 65535."},
      {"port ++", [](NodeProfile& p) { p.port = "++22"; }, false, "SSH port must be between 1 and 65535."},
      {"port huge", [](NodeProfile& p) { p.port = "99999999999999999999"; }, false,
       "SSH port must be between 1 and 65535."},
      {"empty config", [](NodeProfile&) {}, true,
       "Remote configuration must be an absolute Linux path, such as /srv/weather."},
      {"launch ok", [](NodeProfile& p) { p.config = "/srv/c.toml"; }, true, ""},
      {"launch relative output",
       [](NodeProfile& p) {
         // The configuration is filled in first because an empty one is refused at launch, and
         // that message would hide the one for the output folder.
         p.config = "/srv/c.toml";
         p.output = "out";
       },
       true, "Remote output folder must be an absolute Linux path, such as /srv/weather."},
      {"launch dotdot duv",
       [](NodeProfile& p) {
         // Filled in for the same reason. The path message names the field without "(optional)",
         // unlike the message for length and control characters.
         p.config = "/srv/c.toml";
         p.duv_namelist = "/a/../b";
       },
       true, "DUV namelist on node must be an absolute Linux path, such as /srv/weather."},
      {"relative output without launch", [](NodeProfile& p) { p.output = "out"; }, false, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy per row, so that one edit cannot carry over into the next.
    NodeProfile p = valid_profile();
    c.edit(p);
    const auto got = validate_node_form(p, c.launch);
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error();
    } else {
      // Must stop here on an unexpected pass, since error() below may be read only from a refusal.
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.message) << c.what;
    }
  }
}

TEST(NodeProfile, RemoveProfilesWithId) {
  // All three start as copies of one profile and so share its id until the next lines set their
  // own.
  std::vector<NodeProfile> profiles(3, valid_profile());
  profiles[0].id = "a";
  profiles[1].id = "b";
  profiles[2].id = "a";
  // An id that matches nothing leaves the list as it was.
  remove_profiles_with_id(profiles, "c");
  EXPECT_EQ(profiles.size(), 3u);
  // Both entries named "a" go, the first and the last, so the removal does not stop at its first
  // match.
  remove_profiles_with_id(profiles, "a");
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].id, "b");
}

}  // namespace
}  // namespace tessor_tui::remote
