#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "sk_netcdf/cli.hpp"

namespace sk_netcdf {
namespace {

struct Recorder {
  std::vector<std::string> calls;
  DumpOptions dump;
  Commands commands() {
    Commands c;
    c.inventory = [this](const std::string& f, std::string& out) -> std::optional<std::string> {
      calls.push_back("inventory " + f);
      out = "{}\n";
      return std::nullopt;
    };
    c.dump = [this](const DumpOptions& o) -> std::optional<std::string> {
      calls.push_back("dump");
      dump = o;
      return std::nullopt;
    };
    c.recover_wrf_soil = [this](const std::string& a, const std::string& b, const std::string& c2,
                                const std::string& d) -> std::optional<std::string> {
      calls.push_back("recover " + a + " " + b + " " + c2 + " " + d);
      return std::string("boom");
    };
    return c;
  }
};

ToolOutcome run(std::vector<std::string> args, Recorder& r) { return netcdf_tool_main(args, r.commands()); }

TEST(Cli, UsageIs987BytesOf15Lines) {
  // The size is fixed to the byte, so any edit to the usage text has to change this number too.
  EXPECT_EQ(usage_text().size(), 987u);
  EXPECT_EQ(std::count(usage_text().begin(), usage_text().end(), '\n'), 15);
  EXPECT_NE(usage_text().find("survive.  This\n"), std::string_view::npos);
}

TEST(Cli, AbiLineBytes) {
  EXPECT_EQ(abi_line(),
            "nimbra-sk-netcdf-inventory-v1\tformat\tdimensions\tglobal_attributes\tvariables\t"
            "nimbra-sk-netcdf-dump-v1\tvariables\tfilename\tshape\ttimes\tdtype\t<f8\t|S1\t"
            "water_layer_conversion\tsource_soil_recovery\n");
  Recorder r;
  // Words after --abi are ignored, as they are after -h and --help.
  auto o = run({"--abi", "extra"}, r);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, abi_line());
  EXPECT_EQ(o.err, "");
}

TEST(Cli, HelpAndNoArguments) {
  Recorder r;
  auto none = run({}, r);
  // Without arguments the usage is an error: status 2, on the error stream. When asked for, it
  // goes to standard output with status 0 and the manual's name added.
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, usage_text());
  for (const char* h : {"-h", "--help"}) {
    auto o = run({h, "more", "words"}, r);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::string(usage_text()) + "\nManual: docs/sk_netcdf.md\n");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_TRUE(r.calls.empty());
}

TEST(Cli, RefusalTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Cases with two faults fix the order of the checks: water conversion with --raw is refused
  // before the bad scale "abc", and "abc" before the missing output folder and variable. Text that
  // is no number, such as "1 " with its trailing space, has another message than nan, -inf or
  // 1e999, which are read as numbers but are not finite.
  const std::vector<Case> cases = {
      {{"inventory"}, "inventory takes exactly one FILE"},
      {{"inventory", "a", "b"}, "inventory takes exactly one FILE"},
      {{"inventory", "--raw", "a"}, "inventory takes exactly one FILE"},
      {{"recover-wrf-soil", "a", "b", "c"}, "recover-wrf-soil takes WRFINPUT MET_EM AUTHORITY_JSON OUTPUT_DIR"},
      {{"dump", "f", "o"}, "dump takes FILE, OUTPUT_DIR and at least one VARIABLE"},
      {{"dump", "--raw", "--water-layer-thickness=T", "--unit-scale=abc", "f", "o", "v"},
       "layer water conversion requires CF masking and unpacking"},
      {{"dump", "--no-mask", "--water-layer-thickness=", "f", "o", "v"},
       "layer water conversion requires CF masking and unpacking"},
      {{"dump", "--unit-scale=abc", "f", "o", "v"}, "unit transform must be finite numbers"},
      {{"dump", "--unit-offset=1 ", "f", "o", "v"}, "unit transform must be finite numbers"},
      {{"dump", "--unit-scale=nan", "f", "o", "v"},
       "unit transform must have a finite nonzero scale and finite offset"},
      {{"dump", "--unit-scale=0", "f", "o", "v"}, "unit transform must have a finite nonzero scale and finite offset"},
      {{"dump", "--unit-scale=1e999", "f", "o", "v"},
       "unit transform must have a finite nonzero scale and finite offset"},
      {{"dump", "--unit-offset=-inf", "f", "o", "v"},
       "unit transform must have a finite nonzero scale and finite offset"},
      {{"dump", "--unit-scale=abc", "f"}, "unit transform must be finite numbers"},
  };
  for (const auto& c : cases) {
    // A fresh Recorder for each case, so the check for no calls cannot be affected by an earlier
    // one.
    Recorder r;
    auto o = run(c.args, r);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "sk_netcdf: " + c.message + "\n");
    EXPECT_TRUE(r.calls.empty());
  }
}

TEST(Cli, UnknownSubcommandShowsUsageAndEmptyLine) {
  Recorder r;
  // Subcommand names are case-sensitive: "Inventory" is not "inventory".
  auto o = run({"Inventory", "x"}, r);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "sk_netcdf: unknown subcommand Inventory\n" + std::string(usage_text()) + "\n");
}

TEST(Cli, DumpParsing) {
  Recorder r;
  // Options may stand between the positional words. --raw turns off masking and unpacking
  // together; --no-mask below turns off masking alone.
  auto o = run({"dump", "f.nc", "--raw", "out", "a", "b"}, r);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(r.dump.file, "f.nc");
  EXPECT_EQ(r.dump.output_dir, "out");
  EXPECT_EQ(r.dump.variables, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(r.dump.mask);
  EXPECT_FALSE(r.dump.unpack);

  // The last --unit-scale wins, and a variable named twice is kept twice.
  run({"dump", "--no-mask", "--unit-scale=2", "--unit-scale=3", "--unit-offset=-1", "f", "o", "v", "v"}, r);
  EXPECT_FALSE(r.dump.mask);
  EXPECT_TRUE(r.dump.unpack);
  EXPECT_EQ(r.dump.unit_transform.scale, 3.0);
  EXPECT_EQ(r.dump.unit_transform.offset, -1.0);
  EXPECT_EQ(r.dump.variables.size(), 2u);

  // Unlike the scale, the first --water-layer-thickness wins, so X is dropped. An option given
  // with nothing after "=" still counts as given.
  run({"dump", "--water-layer-thickness=", "--water-layer-thickness=X", "--unit-scale", "o", "v"}, r);
  ASSERT_TRUE(r.dump.water_layer_thickness.has_value());
  EXPECT_EQ(*r.dump.water_layer_thickness, "");
  EXPECT_EQ(r.dump.file, "--unit-scale");  // unknown words are positional
  EXPECT_TRUE(r.dump.mask);

  run({"dump", "--unit-scale=-2.5e0", "f", "o", "v"}, r);
  EXPECT_EQ(r.dump.unit_transform.scale, -2.5);
}

TEST(Cli, CommandErrorsPassUnchanged) {
  Recorder r;
  auto o = run({"recover-wrf-soil", "w", "m", "a", "o"}, r);
  EXPECT_EQ(o.status, 2);
  // The command's text gets only the program prefix and a newline, and its failure becomes status
  // 2.
  EXPECT_EQ(o.err, "sk_netcdf: boom\n");
  EXPECT_EQ(r.calls, (std::vector<std::string>{"recover w m a o"}));
  auto inv = run({"inventory", "x.nc"}, r);
  EXPECT_EQ(inv.status, 0);
  EXPECT_EQ(inv.out, "{}\n");
}

TEST(Cli, MemoryTheMachineCannotGiveIsTheCommandsFailure) {
  // In a child allowed 64 MiB more address space than it maps, a command
  // that needs 256 MiB fails like any other: status 2 and one line.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // The first field of statm is the size of the address space in pages; times the page size it
    // is in bytes, and 64UL << 20 adds the 64 MiB. A fixed limit could lie below what the process
    // already maps.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64UL << 20);
    const rlimit lim{limit, limit};
    // _exit ends the child without running exit handlers or flushing stream buffers copied from
    // the test process. Status 3 sets a limit that could not be applied apart from a wrong
    // outcome, which is 1.
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(3);
    Commands c;
    c.inventory = [](const std::string&, std::string& out) -> std::optional<std::string> {
      // 256 MiB cannot fit under the limit, so this throws std::bad_alloc inside the command, and
      // netcdf_tool_main has to turn it into an outcome.
      std::vector<char> planes(256UL << 20, 'x');
      out.assign(planes.begin(), planes.begin() + 3);
      return std::nullopt;
    };
    const auto o = netcdf_tool_main(std::vector<std::string>{"inventory", "x.nc"}, c);
    ::_exit(o.status == 2 && o.out.empty() && o.err == "sk_netcdf: out of memory while running the inventory command\n"
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace sk_netcdf
