/*
 * Checks two readers of a job folder. One decides from the action, the exit code and marks in
 * job.log whether the command was refused for lack of memory; the other hands out the path of a
 * recovery draft if both its record and the draft file hold up. The tests write the files by hand,
 * so no worker runs here.
 */
#include "tessor_tui/job/memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
using tessor_tui::job::detect_memory_refusal;
using tessor_tui::job::read_configuration_recovery;

TEST(MemoryRefusal, LogMarksByActionAndExitCode) {
  test_support::TempDir d{"tessor-memory"};
  const std::string go_verdict = "   go: memory -- peak 30 GiB EXCEEDS the 24 GiB budget\n";
  const std::string go_refusal = "nimbra go: this configuration will not fit: 30 GiB > 24 GiB\n";
  const std::string binding = "  BINDING PHASE: dynamics\n";
  const std::string warning = "WARNING: observed peak envelope 25 GiB exceeds the VRAM budget\n";
  const std::string event =
      R"({"schema": "tessor.configuration-error.v1", "kind": "memory", "created": false, "error": "too big"})";
  // For "go", code 2 is needed, and the verdict without the refusal is not enough. For "check",
  // code 4 with the binding phase and the warning is a refusal, but a lost blank in the warning
  // spoils it; code 1 also needs the budget line to fail, and a traceback, even spelled TraceBack,
  // rules it out. For "run", the event must say created false, and code 0 is no refusal.
  struct Case {
    std::string action;
    int code;
    std::string log;
    bool refused;
  };
  // In the last row the two marks are followed by 1000 newlines, so the last 1000 lines are all
  // empty.
  for (const Case& c : std::vector<Case>{
           {"go", 2, go_refusal + go_verdict, true},
           {"go", 2, go_verdict, false},
           {"go", 0, go_refusal + go_verdict, false},
           {"go", 1, go_refusal + go_verdict, false},
           {"check", 4, warning + binding, true},
           {"check", 4, binding + "WARNING: observed peak envelope 25 GiBexceeds the VRAM budget\n", false},
           {"check", 1, binding + warning + "nimbra memory preflight: FAIL (2 gates)\n alloc_fits_vram_budget: FAIL \n",
            true},
           {"check", 1, binding + warning + "nimbra memory preflight: FAIL (2 gates)\n", false},
           {"check", 1,
            binding + warning + "nimbra memory preflight: FAIL (2 gates)\nalloc_fits_vram_budget: FAIL\nTraceBack\n",
            false},
           {"run", 3, "noise\n" + event + "\n", true},
           {"run", 0, event + "\n", false},
           {"run", 3, R"({"schema": "tessor.configuration-error.v1", "kind": "memory", "created": true, "error": "x"})",
            false},
           // Marks beyond the last 1000 lines are not seen.
           {"go", 2, go_refusal + go_verdict + std::string(1000, '\n'), false},
       }) {
    test_support::write_text(d / "job.log", c.log);
    EXPECT_EQ(detect_memory_refusal(d.path(), c.action, c.code), c.refused) << c.action << " " << c.code << "\n"
                                                                            << c.log.substr(0, 200);
  }
  // Without a log there is no evidence, so the answer is no.
  fs::remove(d / "job.log");
  EXPECT_FALSE(detect_memory_refusal(d.path(), "go", 2));
}

TEST(MemoryRefusal, RecoveryDraftOnlyInsideTheJobFolder) {
  test_support::TempDir d{"tessor-recovery"};
  const fs::path folder = d / "configuration-recovery";
  fs::create_directories(folder);
  test_support::write_text(folder / "recovery.json",
                           R"({"schema": "tessor.configuration-recovery.v1", "status": "memory-refused"})");
  EXPECT_EQ(read_configuration_recovery(d.path(), true), std::nullopt);  // no draft
  fs::create_directories(folder / "draft.toml");
  EXPECT_EQ(read_configuration_recovery(d.path(), true), std::nullopt);  // a folder
  fs::remove(folder / "draft.toml");
  // The link's target is a regular file in the same folder, so the draft is refused for being a
  // link and not for where it leads.
  test_support::write_text(folder / "real.toml", "x = 1\n");
  fs::create_symlink(folder / "real.toml", folder / "draft.toml");
  EXPECT_EQ(read_configuration_recovery(d.path(), true), std::nullopt);  // a link
  fs::remove(folder / "draft.toml");
  test_support::write_text(folder / "draft.toml", "x = 1\n");
  EXPECT_EQ(read_configuration_recovery(d.path(), true), fs::canonical(folder / "draft.toml"));
  // Draft and record are unchanged here; the false flag alone withholds the path.
  EXPECT_EQ(read_configuration_recovery(d.path(), false), std::nullopt);
  test_support::write_text(folder / "recovery.json",
                           R"({"schema": "tessor.configuration-recovery.v1", "status": "refused"})");
  EXPECT_EQ(read_configuration_recovery(d.path(), true), std::nullopt);
  // At the cap and one byte over.
  const std::string head = R"({"schema": "tessor.configuration-recovery.v1", "status": "memory-refused", "pad": ")";
  // The two bytes taken off are the closing quote and brace, which brings the file to exactly
  // 65536.
  std::string at_cap = head + std::string(65'536 - head.size() - 2, 'x') + "\"}";
  test_support::write_text(folder / "recovery.json", at_cap);
  EXPECT_NE(read_configuration_recovery(d.path(), true), std::nullopt);
  // A trailing blank keeps the JSON valid, so the size alone causes the refusal.
  test_support::write_text(folder / "recovery.json", at_cap + " ");
  EXPECT_EQ(read_configuration_recovery(d.path(), true), std::nullopt);
}

}  // namespace
