// The product catalogue: reply interpretation, the query child (through the
// runtime stand-in), starting and collecting queries, and the picker list.
#include "tessor_tui/plotsettings/catalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "json/value.hpp"
#include "../support/stub_worker.hpp"
#include "json/writer.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::plotsettings {
namespace {

using Names = std::vector<std::string>;
using test_support::TempDir;

// Fixes how a reply text turns into either a product list or one error text, without starting a
// child process.
TEST(CatalogReplies, InterpretationTable) {
  struct Case {
    std::string out;
    std::string result;  // products joined with ",", or the error
    bool ok;
  };
  // The first row shows sorting and removal of duplicates: sbcape, mlcape, sbcape becomes
  // mlcape,sbcape, and the extra key is ignored. The next rows give the order of precedence: a
  // parse warning beats an error, and an error beats the products. An error that is not text, such
  // as 3, is passed over. One entry without a name fails the whole catalogue rather than being
  // skipped.
  const Case cases[] = {
      {R"({"products":[{"name":"sbcape"},{"name":"mlcape"},{"name":"sbcape","x":1}]})", "mlcape,sbcape", true},
      {R"({"parse_warning":"old renderer","products":[{"name":"a"}],"error":"e"})", "old renderer", false},
      {R"({"error":"no renderer","products":[{"name":"a"}]})", "no renderer", false},
      {R"({"error":3,"products":[{"name":"a"}]})", "a", true},
      {R"({"products":[]})", "The installed renderer returned an empty product catalog.", false},
      {R"({"products":[{"name":"a"},{"title":"b"}]})", "Catalog entry has no product name.", false},
      {R"({"products":[{"name":"a"},"b"]})", "Catalog entry has no product name.", false},
      {R"([])", "The installed renderer returned no product catalog. Check the installation.", false},
      {R"({"products":{"name":"a"}})", "The installed renderer returned no product catalog. Check the installation.",
       false},
  };
  for (const Case& c : cases) {
    const CatalogReply r = interpret_catalog_output(c.out);
    if (c.ok) {
      // This must be an ASSERT, because the loop below dereferences the products and they hold no
      // value after a failure.
      ASSERT_TRUE(r.products) << c.out << ": " << r.products.error();
      std::string joined;
      for (const auto& p : *r.products) joined += (joined.empty() ? "" : ",") + p;
      EXPECT_EQ(joined, c.result) << c.out;
    } else {
      ASSERT_FALSE(r.products) << c.out;
      EXPECT_EQ(r.products.error(), c.result) << c.out;
    }
  }
  const CatalogReply invalid = interpret_catalog_output("not json");
  ASSERT_FALSE(invalid.products);
  // Only the prefix is compared, because the rest is detail from the JSON parser.
  EXPECT_TRUE(invalid.products.error().starts_with("Invalid catalog response: ")) << invalid.products.error();

  // Availability keeps text reasons only, cleaned; the basis is read even
  // when the products failed.
  const CatalogReply r = interpret_catalog_output(
      "{\"parse_warning\":\"w\",\"preset_availability\":{\"a\":\"no\\u0007 field\\tx\",\"b\":3},"
      "\"preset_availability_basis\":\"line\\r\\none\\u009b\"}");
  // The BEL character is removed from the reason while the tab stays, and the entry for "b" is
  // dropped because its value is a number.
  EXPECT_EQ(r.availability, (UnavailableProducts{{"a", "no field\tx"}}));
  // The carriage return and the C1 control U+009B go, the line feed stays.
  EXPECT_EQ(r.basis, "line\none");
}

class CatalogChild : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PYTHONPATH", testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
    ::setenv("TESSOR_NIMBRA_RECORD", (dir_ / "record.jsonl").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TESSOR_NIMBRA_SCENARIO");
    ::unsetenv("TESSOR_NIMBRA_RECORD");
  }
  // Rewrites the scenario before each query, so one test can run many cases in the same directory.
  // The section is pasted in as raw JSON and must be a complete JSON value, or the scenario file
  // itself becomes unreadable.
  CatalogReply run(std::string_view section, CatalogLimits limits = {}) {
    dir_.write("scenario.json", "{\"tui_products\": " + std::string(section) + "}");
    return query_product_catalog("/usr/bin/python3", dir_.path(), limits);
  }
  TempDir dir_{"plots-catalog"};
};

TEST_F(CatalogChild, AnswersAndFailures) {
  CatalogReply ok = run("{}");
  ASSERT_TRUE(ok.products) << ok.products.error();
  EXPECT_EQ(*ok.products, (Names{"composite_reflectivity", "mlcape", "sbcape", "srh_0_1km"}));
  EXPECT_EQ(ok.basis, "installed renderer 2.7.5 and saved history fields");
  EXPECT_EQ(ok.availability.size(), 2u);
  // The whole file is parsed as a single JSON value, so it is read here, after the first query and
  // before the table below starts more children.
  const auto record = json::parse_value(test_support::read_text(dir_ / "record.jsonl"));
  ASSERT_TRUE(record);
  EXPECT_EQ(json::to_text(*record->find("argv")), R"(["--catalog"])");
  // The temporary directory may be reached through a symbolic link, while the child reports its
  // resolved working directory, so the expected path is made canonical first.
  EXPECT_EQ(*record->find("cwd")->as_string(), std::filesystem::canonical(dir_.path()).string());
  EXPECT_EQ(*record->find("env")->find("NIMBRA_NO_LOCAL_GPU")->as_string(), "1");

  struct Case {
    std::string section;
    std::string error;  // exact, or a prefix when it ends with "*"
  };
  // Error output is trimmed, and a traceback is cut down to its last line. Output of blanks only
  // counts as none, so the exit status is named instead. When no exit code is given, the reply
  // itself is judged, and its errors come through without the "Plot catalog failed" prefix.
  const Case cases[] = {
      {R"({"exit_code": 2, "stderr": "  boom \n"})", "Plot catalog failed: boom"},
      {R"({"exit_code": 1, "stderr": "Traceback (most recent call last):\n  File \"x.py\"\nImportError: no renderer\n"})",
       "Plot catalog failed: ImportError: no renderer"},
      {R"({"exit_code": 1, "stderr": "bad \u00ff"})", "Plot catalog failed: bad \xC3\xBF"},
      {R"({"exit_code": 3})", "Plot catalog failed: exited with status 3 and wrote no error output."},
      {R"({"exit_code": 1, "stderr": " \n\t\n"})", "Plot catalog failed: exited with status 1 and wrote no error output."},
      {R"({"stdout": "{\"products\": ["})", "Invalid catalog response: *"},
      {R"({"stdout": ""})", "Invalid catalog response: *"},
      {R"({"reply": {"products": [], "error": "renderer missing"}})", "renderer missing"},
      {R"({"oversize_bytes": 65537})", "Invalid catalog response: the reply exceeds 0 MiB.*"},
  };
  CatalogLimits small;
  // One byte below the 65,537 that the oversize case sends, so that case just exceeds the limit.
  // The message gives the limit in whole MiB, and 65,536 bytes round down to the expected 0.
  small.stdout_bytes = 65'536;
  for (const Case& c : cases) {
    const CatalogReply r = run(c.section, small);
    ASSERT_FALSE(r.products) << c.section;
    if (c.error.ends_with('*')) {
      // The trailing star only marks a prefix match, so it is cut off before comparing.
      EXPECT_TRUE(r.products.error().starts_with(c.error.substr(0, c.error.size() - 1))) << r.products.error();
    } else {
      EXPECT_EQ(r.products.error(), c.error) << c.section;
    }
  }
  // A reply at the limit is read whole.
  small.stdout_bytes = 65'537;
  EXPECT_TRUE(run(R"({"oversize_bytes": 65537})", small).products);

  // An interpreter that cannot be started gives a different opening text from a child that ran and
  // failed. The ending comes from the system's own error text, so only its start is compared.
  const CatalogReply missing = query_product_catalog(dir_ / "no-such-python", dir_.path());
  ASSERT_FALSE(missing.products);
  EXPECT_TRUE(missing.products.error().starts_with("Cannot load the installed plot catalog: No such file"))
      << missing.products.error();
}

TEST_F(CatalogChild, StoppedAfterTheTimeLimit) {
  CatalogLimits quick;
  // The limit is 1.5 s, yet the message says 1 s: it gives whole seconds, rounded down.
  quick.time_limit = std::chrono::milliseconds(1500);
  const CatalogReply r = run(R"({"hang": true})", quick);
  ASSERT_FALSE(r.products);
  EXPECT_EQ(r.products.error(), "Plot catalog did not answer within 1 s and was stopped. Reopen Plots to retry.");
}

TEST(CatalogState, StartAndCollect) {
  ProductCatalog catalog;
  poll_product_catalog(catalog);  // idle: nothing happens
  EXPECT_FALSE(catalog.loading);

  int started = 0;
  // The worker blocks on this promise until the test sets a value. That makes the loading state
  // last as long as the checks need, with no dependence on timing.
  std::promise<CatalogReply> gate;
  // A shared future can be copied into the callable and read from its const call operator. A plain
  // std::future allows neither.
  std::shared_future<CatalogReply> released = gate.get_future().share();
  const CatalogQuery held = [released](const std::filesystem::path&, const std::filesystem::path&) {
    return released.get();
  };
  const auto counted = [&started, &held](const std::filesystem::path& i, const std::filesystem::path& w) {
    return held(i, w);
  };
  ++started;
  start_product_catalog_query(catalog, "/usr/bin/python3", "/tmp", counted);
  EXPECT_TRUE(catalog.loading);
  ASSERT_TRUE(catalog.receiver);
  // The same interpreter while loading, also written differently: nothing new.
  const base::OneShot<CatalogReply>* first = &*catalog.receiver;
  start_product_catalog_query(catalog, "/usr/bin/python3", "/tmp", counted);
  start_product_catalog_query(catalog, "/usr//bin/python3", "/tmp", counted);
  EXPECT_EQ(&*catalog.receiver, first);
  // Polling before the answer is there must return at once and leave the query running.
  poll_product_catalog(catalog);
  EXPECT_TRUE(catalog.loading);

  CatalogReply failed;
  failed.products = std::unexpected(std::string("renderer missing"));
  // The basis is filled although the products failed, to show that collecting a failure still
  // takes it over.
  failed.basis = "basis";
  gate.set_value(failed);
  // The answer comes from another thread, so the test polls for it. At most 2000 rounds of 5 ms
  // give about 10 s before the check below fails, and the loop ends as soon as the query is
  // collected.
  for (int i = 0; i < 2000 && catalog.loading; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    poll_product_catalog(catalog);
  }
  ASSERT_FALSE(catalog.loading);
  // Collecting releases the receiver together with the loading flag, which leaves the catalogue
  // ready for another start.
  EXPECT_FALSE(catalog.receiver);
  EXPECT_EQ(catalog.error, "renderer missing");
  EXPECT_EQ(catalog.basis, "basis");
  EXPECT_TRUE(catalog.products.empty());

  // After a failure the next opening asks again; a loaded catalogue is kept
  // until the interpreter changes.
  const CatalogQuery loaded = [](const std::filesystem::path&, const std::filesystem::path&) {
    CatalogReply r;
    r.products = Names{"sbcape"};
    return r;
  };
  start_product_catalog_query(catalog, "/usr/bin/python3", "/tmp", loaded);
  EXPECT_TRUE(catalog.loading);
  // The old error is cleared when the new query starts, not when its answer arrives, so a retry
  // does not show a stale failure.
  EXPECT_FALSE(catalog.error);
  for (int i = 0; i < 2000 && catalog.loading; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    poll_product_catalog(catalog);
  }
  EXPECT_EQ(catalog.products, Names{"sbcape"});
  start_product_catalog_query(catalog, "/usr/bin/python3", "/tmp", loaded);
  // The products are already loaded for this interpreter, so no query starts.
  EXPECT_FALSE(catalog.loading);
  start_product_catalog_query(catalog, "/opt/python3", "/tmp", loaded);
  EXPECT_TRUE(catalog.loading);
  // A different interpreter drops the old products right away. Keeping them until the answer came
  // would offer products of another installation.
  EXPECT_TRUE(catalog.products.empty());

  // A worker that ended without sending.
  ProductCatalog lost;
  // Builds by hand the state of a running query, then destroys the sender unused. Polling must
  // notice the closed channel and end with a fixed error, or the dialog would show loading
  // forever.
  auto [tx, rx] = base::oneshot<CatalogReply>();
  lost.receiver.emplace(std::move(rx));
  lost.loading = true;
  { auto dropped = std::move(tx); }
  poll_product_catalog(lost);
  EXPECT_FALSE(lost.loading);
  EXPECT_EQ(lost.error, std::string(kCatalogQueryLost));
  EXPECT_EQ(started, 1);
}

// The list merges current entries, stored variables and the catalogue, sorted and without
// duplicates: "zeta, sbcape ,zeta" gives zeta once, and the blanks are trimmed. Current entries
// stay in the list even when no catalogue can confirm them.
TEST(CatalogState, PickerProducts) {
  ProductCatalog catalog;
  // Loading or failed: the current entries and the presets' stored variables.
  EXPECT_EQ(picker_products("zeta, sbcape ,zeta", "", catalog), (Names{"sbcape", "var:SNOW", "var:SNOWH", "zeta"}));
  EXPECT_EQ(picker_products("all", "", catalog), (Names{"all", "var:SNOW", "var:SNOWH"}));
  catalog.products = {"mlcape", "sbcape", "sbcin", "srh_0_1km"};
  // The search ignores case: "CAPE" finds mlcape and sbcape but not sbcin.
  EXPECT_EQ(picker_products("", "CAPE", catalog), (Names{"mlcape", "sbcape"}));
  // "helicity" does not occur in the selector srh_0_1km, so the search must look at more than the
  // selectors.
  EXPECT_EQ(picker_products("", "helicity", catalog), Names{"srh_0_1km"});
  // Stored variables are searched as well, although the loaded catalogue does not list them.
  EXPECT_EQ(picker_products("", "snow depth", catalog), Names{"var:SNOWH"});
  EXPECT_TRUE(picker_products("", "nothing", catalog).empty());
}

}  // namespace
}  // namespace tessor_tui::plotsettings
