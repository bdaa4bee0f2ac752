// The plot settings sidecar: reading, parsing, saving and copying.
#include "tessor_tui/plotsettings/sidecar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/files.hpp"

namespace tessor_tui::plotsettings {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The values travel in a file rather than on the command line, so quotes, backslashes and tabs
// need no shell escaping. That file is written with plot_settings_text, so its output must first
// parse as JSON before Python serializes the two values again.
std::string python_sidecar(const std::string& label, const std::string& products) {
  // Python's own JSON writer is the reference for the bytes.
  TempDir dir("plots-py");
  const auto in = dir.write("in.json", "[" + plot_settings_text({label, products}) + "]");
  const auto r = test_support::run_command(
      "/usr/bin/python3 -c 'import json,sys; "
      "l,p=json.load(open(sys.argv[1]))[0][\"label\"],json.load(open(sys.argv[1]))"
      "[0][\"products\"]; sys.stdout.write(json.dumps({\"schema\":\"nimbra-tui-plots-v1\",\"label\":l,\"products\":p},"
      "indent=2,sort_keys=True,ensure_ascii=False)+\"\\n\")' " +
      in.string());
  return r.out;
}

// Directory iteration has no defined order, so the names are sorted to compare them with a fixed
// list.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PlotSidecar, BytesMatchPythonsWriter) {
  EXPECT_EQ(plot_settings_text({"None", "none"}),
            "{\n  \"label\": \"None\",\n  \"products\": \"none\",\n  \"schema\": \"nimbra-tui-plots-v1\"\n}\n");
  // The labels cover non-ASCII characters, which must stay as plain UTF-8, then quotes, a
  // backslash and a tab, which need escapes, and the empty text.
  for (const std::string label : {"Custom",
                                  "Stra\xC3\x9F"
                                  "e \"quoted\" \\ \xE2\x80\x94",
                                  "tab\there", ""}) {
    EXPECT_EQ(plot_settings_text({label, "sbcape,var:SNOWH"}), python_sidecar(label, "sbcape,var:SNOWH")) << label;
  }
}

TEST(PlotSidecar, ReadAndParseTable) {
  TempDir dir("plots-read");
  const auto config = dir / "storm.toml";
  // The suffix is added to the whole file name, extension included.
  const auto sidecar = plot_sidecar_path(config);
  EXPECT_EQ(sidecar, dir / "storm.toml.tessor-plots.json");

  // A missing file is a success that holds an empty optional, so the outer result is checked first
  // and the inner one after it. load_plot_settings turns that absence into the default settings.
  auto absent = read_plot_sidecar(sidecar);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(*load_plot_settings(config), default_plot_settings());
  // A path through a regular file reads as absent too.
  auto through_file = read_plot_sidecar(dir.write("plain", "x") / "y.json");
  ASSERT_TRUE(through_file);
  EXPECT_FALSE(*through_file);

  // 65,536 bytes are read; one more is refused before reading.
  const std::string head = R"({"schema":"nimbra-tui-plots-v1","products":"sbcape","pad":")";
  // The 2 stands for the closing quote and brace, so the padding brings the text to exactly 64 *
  // 1024 = 65,536 bytes.
  const std::string fits = head + std::string(65'536 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), 65'536u);
  dir.write("storm.toml.tessor-plots.json", fits);
  auto read = read_plot_sidecar(sidecar);
  ASSERT_TRUE(read);
  EXPECT_EQ(**read, fits);
  // The unknown "pad" member is ignored, so the largest accepted file still loads.
  EXPECT_EQ(load_plot_settings(config)->products, "sbcape");
  // A trailing space keeps the JSON valid, which leaves the size as the one reason for refusal.
  dir.write("storm.toml.tessor-plots.json", fits + " ");
  EXPECT_EQ(read_plot_sidecar(sidecar).error(), "Plot settings exceed 64 KiB. Open the sidecar to correct it.");

  // These two bytes are not valid UTF-8, and the read itself fails instead of handing them on to
  // the parser.
  dir.write("storm.toml.tessor-plots.json", "\xFF\xFE");
  EXPECT_FALSE(read_plot_sidecar(sidecar));

  struct Case {
    std::string text;
    std::string result;  // products, or the error
    std::string label;
  };
  const std::string schema = "Unknown plot settings schema. Review Plots before launching.";
  // A label that is missing or not a string becomes "Custom", but an empty string is kept as it
  // is. An array at the root is reported as an unknown schema even when its element is valid.
  // Products follow the rules of validate_plot_selection, so " a , b " becomes "a,b" and
  // duplicates stay.
  const Case cases[] = {
      {R"({"schema":"nimbra-tui-plots-v1","products":" a , b ","label":"Mine"})", "a,b", "Mine"},
      {R"({"schema":"nimbra-tui-plots-v1","products":"a"})", "a", "Custom"},
      {R"({"schema":"nimbra-tui-plots-v1","products":"a","label":7})", "a", "Custom"},
      {R"({"schema":"nimbra-tui-plots-v1","products":"a","label":""})", "a", ""},
      {R"({"schema":"nimbra-tui-plots-v2","products":"a"})", schema, ""},
      {R"([{"schema":"nimbra-tui-plots-v1","products":"a"}])", schema, ""},
      {R"({"products":"a"})", schema, ""},
      {R"({"schema":"nimbra-tui-plots-v1","products":["a"]})", "Plot settings need a products string.", ""},
      {R"({"schema":"nimbra-tui-plots-v1","products":"all,sbcape"})",
       "All and None must stand alone. Choose individual products to customize the list.", ""},
      {R"({"schema":"nimbra-tui-plots-v1","products":"a,,b"})",
       "Choose at least one product, or choose None. Empty list entries are not allowed.", ""},
      {R"({"schema":"nimbra-tui-plots-v1","products":"var:SNOW,var:SNOW,x"})", "var:SNOW,var:SNOW,x", "Custom"},
  };
  // A row does not say whether it should succeed: its result text is compared with the products or
  // with the error, whichever came back. The label is compared on success only.
  for (const Case& c : cases) {
    auto got = parse_plot_settings(c.text);
    if (got) {
      EXPECT_EQ(got->products, c.result) << c.text;
      EXPECT_EQ(got->label, c.label) << c.text;
    } else {
      EXPECT_EQ(got.error(), c.result) << c.text;
    }
  }
  auto broken = parse_plot_settings("{\"schema\":");
  ASSERT_FALSE(broken);
  // Only the prefix is compared, which leaves the wording of the parser's detail open.
  EXPECT_TRUE(broken.error().starts_with("Invalid plot settings JSON: ")) << broken.error();
}

TEST(PlotSidecar, SaveChecksEditsElsewhere) {
  TempDir dir("plots-save");
  const auto config = dir / "storm.toml";
  const auto sidecar = plot_sidecar_path(config);
  const std::string changed = "Plot settings changed outside this dialog. Cancel and reopen Plots before saving.";

  // No sidecar: an expected text is refused, none is accepted.
  EXPECT_EQ(save_plot_settings(config, {"Custom", "a"}, std::string("A")).error(), changed);
  EXPECT_FALSE(fs::exists(sidecar));
  // Products are normalized before writing, so the space after the comma is gone from the saved
  // text.
  ASSERT_TRUE(save_plot_settings(config, {"Custom", "sbcape, mlcape"}, std::nullopt));
  const std::string saved = test_support::read_text(sidecar);
  EXPECT_EQ(saved, plot_settings_text({"Custom", "sbcape,mlcape"}));

  // A sidecar exists: it must equal the expected text byte for byte.
  EXPECT_EQ(save_plot_settings(config, {"Custom", "a"}, std::nullopt).error(), changed);
  // One extra space is enough for a refusal, since bytes are compared and not the settings they
  // stand for.
  EXPECT_EQ(save_plot_settings(config, {"Custom", "a"}, saved + " ").error(), changed);
  // "B" is not valid settings text. It can still be replaced once the caller expects exactly "B",
  // because the old content is compared without being parsed.
  test_support::write_text(sidecar, "B");
  EXPECT_EQ(save_plot_settings(config, {"Custom", "a"}, std::string("A")).error(), changed);
  EXPECT_EQ(test_support::read_text(sidecar), "B");
  ASSERT_TRUE(save_plot_settings(config, {"None", "none"}, std::string("B")));
  EXPECT_EQ(test_support::read_text(sidecar), plot_settings_text({"None", "none"}));

  // Invalid products are refused before anything is written.
  const std::string before = test_support::read_text(sidecar);
  // The expected text matches the file here, so the refusal can come only from the empty entry in
  // "a,,b".
  EXPECT_EQ(save_plot_settings(config, {"Custom", "a,,b"}, before).error(),
            "Choose at least one product, or choose None. Empty list entries are not allowed.");
  EXPECT_EQ(test_support::read_text(sidecar), before);
  // The sidecar is the only name in the folder, so the saves and refusals above left no temporary
  // file behind.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"storm.toml.tessor-plots.json"}));

  // A folder that cannot be written: the old sidecar stays, no temporary is left.
  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0555);
    // Mode 0555 forbids creating files in the folder. Root is not bound by it, hence the user
    // check around this block.
    auto failed = save_plot_settings(config, {"Custom", "x"}, before);
    ::chmod(dir.path().c_str(), 0755);
    // The mode is restored before this assertion, which returns from the test on failure and would
    // otherwise leave TempDir with a folder it cannot empty.
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Could not save plot settings " + sidecar.string() + ": Permission denied"))
        << failed.error();
    EXPECT_EQ(test_support::read_text(sidecar), before);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"storm.toml.tessor-plots.json"}));
  }
}

TEST(PlotSidecar, CopyOnSaveAs) {
  TempDir dir("plots-copy");
  const auto a = dir / "a.toml";
  const auto b = dir / "b.toml";
  const auto c = dir / "c.toml";
  // Without a sidecar nothing is written.
  ASSERT_TRUE(copy_plot_settings(a, b));
  EXPECT_FALSE(fs::exists(plot_sidecar_path(b)));

  // The source is deliberately not in normal form: it has spaces, an extra member and no label, so
  // a rewritten copy differs from a byte copy.
  dir.write("a.toml.tessor-plots.json", R"({"schema":"nimbra-tui-plots-v1","products":" x , y ","extra":1})");
  // Copying onto the source itself counts as success, even when the path is spelled with an extra
  // "." in it.
  ASSERT_TRUE(copy_plot_settings(a, dir.path() / "." / "a.toml"));  // the same path component by component
  ASSERT_TRUE(copy_plot_settings(a, a));
  ASSERT_TRUE(copy_plot_settings(a, b));
  // The copy is parsed and written anew: the products are trimmed, "extra" is dropped and the
  // missing label becomes "Custom".
  EXPECT_EQ(test_support::read_text(plot_sidecar_path(b)), plot_settings_text({"Custom", "x,y"}));

  // A sidecar already at the new path stays untouched.
  dir.write("c.toml.tessor-plots.json", "mine");
  // The call succeeds although "mine" is not valid settings text, so an existing target is neither
  // replaced nor a cause of failure.
  ASSERT_TRUE(copy_plot_settings(a, c));
  EXPECT_EQ(test_support::read_text(plot_sidecar_path(c)), "mine");

  dir.write("a.toml.tessor-plots.json", R"({"schema":"other"})");
  // A source that does not parse fails the copy with the parser's own message, so the caller can
  // show it unchanged.
  EXPECT_EQ(copy_plot_settings(a, dir / "d.toml").error(),
            "Unknown plot settings schema. Review Plots before launching.");
}

}  // namespace
}  // namespace tessor_tui::plotsettings
