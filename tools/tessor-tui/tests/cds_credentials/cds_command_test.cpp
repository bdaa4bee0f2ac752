// The CDS credential command against the runtime stand-in: replies, exit
// codes, size limits, the time-out (no child left behind) and the request
// bytes as Python's compact sorted JSON.
#include "tessor_tui/cds_credentials/cds_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "cds_support.hpp"
#include "test_support/processes.hpp"

namespace tessor_tui::cds_credentials {
namespace {

using testing::CdsStandIn;

std::string status_json(std::string_view changes) {
  return R"({"schema": "tessor.cds-credentials.v1", "path": "/p", "source": "file", "url": "https://u",
             "configured": true, "editable": true)" +
         std::string(changes) + "}";
}

TEST(CdsStatusReply, Checks) {
  const std::string bad_status = "Invalid CDS credential status.";
  struct Case {
    std::string reply;
    std::string error;  // empty: accepted
  };
  // Text that is not exactly one JSON value is a read failure, and another schema or a non-object
  // is an unsupported installation. After that come field errors. Lengths are tested on both sides
  // of their limits: a path of "/" plus 8191 letters is 8192 bytes and passes, one more fails; a
  // url passes at 2048 and fails at 2049. Control characters in a path are refused, U+0085
  // included.
  const std::vector<Case> cases = {
      {status_json(""), ""},
      {"  \n" + status_json(", \"extra\": [1]") + "\n ", ""},
      {"", "CDS credential status could not be read."},
      {status_json("") + " {}", "CDS credential status could not be read."},
      {R"({"schema": "tessor.cds-credentials.v2"})", "This Python installation does not support the CDS key panel."},
      {"[1]", "This Python installation does not support the CDS key panel."},
      {status_json(R"(, "source": "File")"), "Invalid CDS credential source."},
      {status_json(R"(, "source": "environment")"), ""},
      {status_json(R"(, "source": 3)"), bad_status},
      {status_json(R"(, "source": "file\t")"), bad_status},
      {status_json(", \"source\": \"" + std::string(33, 'f') + "\""), bad_status},
      {status_json(R"(, "configured": "true")"), bad_status},
      {R"({"schema": "tessor.cds-credentials.v1", "path": "/p", "source": "file", "url": "", "configured": true})",
       bad_status},
      {status_json(", \"path\": \"/" + std::string(8191, 'p') + "\""), ""},
      {status_json(", \"path\": \"/" + std::string(8192, 'p') + "\""), bad_status},
      {status_json(R"(, "path": "/a\tb")"), bad_status},
      {status_json(R"(, "path": "/a\u0085b")"), bad_status},
      {status_json(", \"url\": \"" + std::string(2048, 'u') + "\""), ""},
      {status_json(", \"url\": \"" + std::string(2049, 'u') + "\""), bad_status},
      {status_json(R"(, "url": null)"), bad_status},
  };
  for (const Case& c : cases) {
    const CdsResult got = parse_cds_status(c.reply);
    if (c.error.empty()) {
      // The streamed got.error() is evaluated only when the expectation fails, which is when the
      // result does hold an error.
      EXPECT_TRUE(got.has_value()) << c.reply.substr(0, 200) << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.reply.substr(0, 200);
      EXPECT_EQ(got.error(), c.error) << c.reply.substr(0, 200);
    }
  }
  // The last two fields are configured and editable, in that order: configured stays true from the
  // base reply, and editable is overridden to false.
  EXPECT_EQ(parse_cds_status(status_json(R"(, "editable": false, "source": "environment")")),
            (CdsStatus{"/p", "environment", "https://u", true, false}));
}

// The reader keeps one byte past the limit and drains the rest; a read
// error is handed over as its text.
TEST(CdsReplyReader, KeepsOneBytePastTheLimitOrTheReadError) {
  // Empty, short, exactly full and three times the read limit; the last one shows that the surplus
  // is drained.
  for (const std::size_t written : {std::size_t{0}, std::size_t{10}, kCdsReplyReadLimit, 3 * kCdsReplyReadLimit}) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto [sender, reply] = base::oneshot<CdsReply>();
    // The reader needs its own thread. A pipe holds a bounded amount, so the largest write would
    // block for good if nobody emptied it meanwhile.
    std::thread reader(cds_reply_reader, base::fs::Fd(p[0]), std::move(sender));
    const std::string bytes(written, 'x');
    for (std::size_t done = 0; done < bytes.size();) {
      // A write to a pipe may take only part of the bytes, so the loop goes on from where the last
      // one stopped.
      const ssize_t n = ::write(p[1], bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
    // The reader ends at end of file, which comes only once the write end is closed; joining
    // before the close would hang.
    reader.join();
    const auto got = reply.recv();
    // Two layers are checked: that the sender delivered anything at all, and that what it
    // delivered is bytes and not an error text.
    ASSERT_TRUE(got && *got) << written;
    EXPECT_EQ(got->value().size(), std::min(written, kCdsReplyReadLimit)) << written;
  }
  // A folder can be opened for reading, but read on it fails with EISDIR, number 21 on Linux. That
  // gives a dependable read error.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto [sender, reply] = base::oneshot<CdsReply>();
  // Called directly without a thread, as the first read fails at once and nothing has to be
  // written meanwhile.
  cds_reply_reader(base::fs::Fd(folder), std::move(sender));
  const auto got = reply.recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::unexpected(std::string("Is a directory (os error 21)")));
}

TEST(CdsRequest, CompactSortedText) {
  CdsSaveRequest request{"https://u/\"x\"", SecretText(std::string("k\\e\ty\x01\xC3\xA9"))};
  EXPECT_EQ(serialise_cds_request(request).view(), R"({"key":"k\\e\ty\u0001é","url":"https://u/\"x\""})");
}

TEST(CdsCommand, ReadAndSaveThroughTheStandIn) {
  CdsStandIn standin;
  // Without a save request the command reads the status.
  const CdsResult read = run_cds_credentials_command(CdsStandIn::python(), standin.folder(), std::nullopt);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (CdsStatus{"/home/operator/.cdsapirc", "file", "https://cds.example.invalid/api", false, true}));

  // Keys that need escaping arrive as Python's compact sorted JSON, only on
  // standard input.
  const std::vector<std::string> keys = {"",
                                         "12345:abcdef-0123",
                                         "quote\"back\\slash",
                                         "tab\tnl\nctl\x1f",
                                         "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 \xE2\x80\xA8",
                                         std::string(4096, 'k')};
  for (const std::string& key : keys) {
    CdsSaveRequest request{"https://cds.example.invalid/api", SecretText(std::string(key))};
    const CdsResult saved = run_cds_credentials_command(CdsStandIn::python(), standin.folder(), std::move(request));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->configured);
    // The run has ended by now, so the last recorded call is the save just made.
    const json::Value last = standin.calls().back();
    EXPECT_EQ(*last.find("save")->as_bool(), true);
    EXPECT_EQ(*last.find("stdin_is_compact_sorted")->as_bool(), true) << key;
    EXPECT_EQ(*last.find("key_sha256")->as_string(), base::sha256::hex(key));
    const json::Value& argv = *last.find("argv");
    // Comparing the whole argument list shows that the key is not passed on the command line,
    // where other processes could see it.
    EXPECT_EQ(argv, json::parse_value(R"(["cds-credentials", "--json", "--save"])").value());
  }
}

TEST(CdsCommand, FailuresGiveTheirMessages) {
  CdsStandIn standin;
  auto run_read = [&] { return run_cds_credentials_command(CdsStandIn::python(), standin.folder(), std::nullopt); };
  auto run_save = [&] {
    return run_cds_credentials_command(CdsStandIn::python(), standin.folder(),
                                       CdsSaveRequest{"https://u", SecretText(std::string("key"))});
  };
  // The same exit code gives a different message for a read and for a save.
  standin.script(R"({"exit_code": 3})");
  EXPECT_EQ(run_read().error(), "Could not read CDS settings. Check the Python setting (F9) and credential location.");
  EXPECT_EQ(run_save().error(), "Could not save the CDS key. Check the key, file access and environment overrides.");
  standin.script(R"({"silent": true})");
  EXPECT_EQ(run_read().error(), "CDS credential status could not be read.");
  // Well-formed JSON with another schema counts as an unsupported installation, not as an
  // unreadable reply.
  standin.script(R"({"raw": "{\"schema\": \"other\"}"})");
  EXPECT_EQ(run_read().error(), "This Python installation does not support the CDS key panel.");
  // 65536 bytes is the largest reply accepted and 65537 is refused. One MiB gives the same
  // message, so a child writing far past the limit neither blocks nor changes the outcome.
  standin.script(R"({"reply_bytes": 65536})");
  EXPECT_TRUE(run_read().has_value());
  standin.script(R"({"reply_bytes": 65537})");
  EXPECT_EQ(run_read().error(), "CDS credential status is too large.");
  standin.script(R"({"reply_bytes": 1048576})");
  EXPECT_EQ(run_read().error(), "CDS credential status is too large.");
  // A Python that does not exist fails before any child runs, and has its own message.
  EXPECT_EQ(run_cds_credentials_command(standin.folder() / "no-python", standin.folder(), std::nullopt).error(),
            "Could not open the CDS key service. Check the Python setting (F9).");
}

TEST(CdsCommand, TimeOutKillsTheChild) {
  CdsStandIn standin;
  standin.script(R"({"hang": true})");
  // The stand-in never ends by itself, so the short limit is reached
  // whatever the machine's load.
  CdsLimits limits;
  limits.deadline = std::chrono::milliseconds(2000);
  for (bool save : {false, true}) {
    // Built anew in each pass, because the command takes the request by move; it stays empty for
    // the read.
    std::optional<CdsSaveRequest> request;
    if (save) request = CdsSaveRequest{"https://u", SecretText(std::string("key"))};
    EXPECT_EQ(run_cds_credentials_command(CdsStandIn::python(), standin.folder(), std::move(request), limits).error(),
              "CDS credential operation timed out. Check the displayed file location.");
  }
  // Each child recorded its pid before it hung; none is left, not even a zombie.
  const auto calls = standin.calls();
  for (const json::Value& call : calls) {
    const auto pid = call.find("pid")->as_i64();
    ASSERT_TRUE(pid.has_value());
    EXPECT_FALSE(test_support::proc_stat(*pid).has_value()) << *pid;
  }
}

}  // namespace
}  // namespace tessor_tui::cds_credentials
