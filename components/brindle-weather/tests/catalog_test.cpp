// The renderable catalogue and the run manifest queries over small stores.
#include <gtest/gtest.h>

#include <algorithm>

#include "brindle_weather/renderable_catalog.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "store_fixture.hpp"

namespace brindle_weather {
namespace {

using testing::ScratchDir;

// Writes small stores into a scratch directory, inspects them and checks which products are
// offered, of which kind, in what order and with which report lines. Catalogue tests go through
// inspect, which collects catalogue and lines, and then find_product, a linear search by slug. The
// pointer it returns aims into the catalogue passed in, so that catalogue must outlive it; null
// means the slug is not offered. The remaining tests call the run manifest queries and the name
// check directly. Each test that needs a store has its own directory, so no state passes between
// them.
const RenderableProduct* find_product(const RenderableCatalog& c, std::string_view slug) {
  for (const auto& p : c.products)
    if (p.slug == slug) return &p;
  return nullptr;
}

// Keeps the report lines in the order the callback received them. The catalogue stays
// default-built when inspection fails.
struct Inspected {
  RenderableCatalog catalog;
  std::vector<std::string> lines;
};

// The failure check is non-fatal, so a refused inspection is recorded and an empty catalogue comes
// back; the caller then stops at its own null check. Each line is copied into an owned string, so
// nothing depends on how long the viewed text lives.
Inspected inspect(const std::filesystem::path& root, std::uint16_t slot = 0, const std::string& run = "20240501_12z") {
  Inspected out;
  auto c =
      inspect_renderable_products(root, "wrf", run, slot, [&](std::string_view line) { out.lines.emplace_back(line); });
  EXPECT_TRUE(c) << (c ? "" : c.error());
  if (c) out.catalog = std::move(*c);
  return out;
}

TEST(RenderableCatalog, SoleFieldsOfRecipesAreNotOfferedTwice) {
  ScratchDir dir;
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240501_12z", 0,
                                      {{"temperature_2m", testing::t2m(), "K"},
                                       {"dewpoint_2m", testing::td2m(), "K"},
                                       {"mslp", testing::mslp(), "Pa", 101000.0f},
                                       {"u_10m", testing::u10(), "m/s", 3.0f},
                                       {"v_10m", testing::v10(), "m/s", -2.0f}}),
            "");
  const Inspected got = inspect(dir.path());
  const RenderableProduct* t = find_product(got.catalog, "2m_temperature");
  // Fatal on null because the pointer is dereferenced straight after.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, RenderableKind::Direct);
  EXPECT_EQ(t->store_fields, std::vector<std::string>{"temperature_2m"});
  // A direct product reports no units of its own, although its plane was stored with K.
  EXPECT_EQ(t->units, std::nullopt);
  const RenderableProduct* tw = find_product(got.catalog, "2m_temperature_10m_winds");
  ASSERT_NE(tw, nullptr);
  // Four of the five stored planes feed this product. The vectors are compared in order, so a
  // change in the field sequence fails as well as a missing field.
  EXPECT_EQ(tw->store_fields, (std::vector<std::string>{"temperature_2m", "mslp", "u_10m", "v_10m"}));
  // A recipe needing an unstored plane is left out.
  EXPECT_EQ(find_product(got.catalog, "500mb_height_winds"), nullptr);
  // Planes read only together with others keep their generic entries.
  const RenderableProduct* u = find_product(got.catalog, "var:u_10m");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->kind, RenderableKind::Generic);
  EXPECT_EQ(u->units, "m/s");
  // This plane alone is the whole input of 2m_temperature, so a generic entry would offer the same
  // picture twice. The wind component above is only one input of several and keeps its entry.
  EXPECT_EQ(find_product(got.catalog, "var:temperature_2m"), nullptr);
  EXPECT_EQ(find_product(got.catalog, "var:dewpoint_2m"), nullptr);
  // A report line has three tab-separated parts: tag, plane name and reason. The search accepts
  // the line at any position, so neither the order nor further lines matter here.
  EXPECT_NE(std::find(got.lines.begin(), got.lines.end(),
                      "GENERIC_EXCLUDED\ttemperature_2m\talready rendered by a named product using exactly this "
                      "stored grid"),
            got.lines.end());
  EXPECT_NE(std::find(got.lines.begin(), got.lines.end(),
                      "GENERIC_EXCLUDED\tdewpoint_2m\talready rendered by a named product using exactly this stored "
                      "grid"),
            got.lines.end());
  EXPECT_EQ(got.catalog.stored_hours, std::vector<std::uint16_t>{0});
  // One stored slot: no windowed products.
  for (const auto& p : got.catalog.products) EXPECT_NE(p.kind, RenderableKind::Windowed) << p.slug;
  // Ordered by kind, then slug bytes; slugs unique.
  for (std::size_t i = 1; i < got.catalog.products.size(); ++i) {
    // Neighbours are enough to prove the whole order. The comparison is strict, so two equal slugs
    // of one kind fail it, and the kinds rank by the values of their enumerators.
    const auto& a = got.catalog.products[i - 1];
    const auto& b = got.catalog.products[i];
    EXPECT_TRUE(a.kind < b.kind || (a.kind == b.kind && a.slug < b.slug)) << a.slug << " / " << b.slug;
  }
}

TEST(RenderableCatalog, DerivedPlanesByClassAndUnsafeNamesExcluded) {
  ScratchDir dir;
  // The second braced list holds derived planes, given only by name and units, without a selector.
  // The first list holds three names that break the request rules in different ways: a control
  // character, a trailing blank and a comma.
  ASSERT_EQ(testing::write_store_hour(
                dir.path(), "wrf", "20240501_12z", 0,
                {{"name with tab\there", testing::td2m(), "K"},
                 {"trailing blank ", testing::u10(), "m/s"},
                 {"a,b", testing::v10(), "m/s"}},
                {{"sbcape", "J/kg"}, {"sbecape", "J/kg"}, {"not_a_recipe", "1"}, {"Snow Depth (m)", "m"}}),
            "");
  const Inspected got = inspect(dir.path());
  const RenderableProduct* sb = find_product(got.catalog, "sbcape");
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sb->kind, RenderableKind::Derived);
  // Derived products do report the units of their stored plane, unlike the direct product in the
  // test above.
  EXPECT_EQ(sb->units, "J/kg");
  EXPECT_EQ(sb->store_fields, std::vector<std::string>{"sbcape"});
  const RenderableProduct* sbe = find_product(got.catalog, "sbecape");
  ASSERT_NE(sbe, nullptr);
  // Both planes are stored in the same way and with the same units; only the product name makes
  // this one heavy and sbcape derived.
  EXPECT_EQ(sbe->kind, RenderableKind::Heavy);
  EXPECT_EQ(find_product(got.catalog, "not_a_recipe"), nullptr);
  // A derived plane outside the recipe table is still a generic plane.
  EXPECT_NE(find_product(got.catalog, "var:not_a_recipe"), nullptr);
  EXPECT_EQ(find_product(got.catalog, "var:sbcape"), nullptr);
  // Blanks and brackets inside a name are accepted; the refused name below has its blank at the
  // end.
  EXPECT_NE(find_product(got.catalog, "var:Snow Depth (m)"), nullptr);
  // The tab inside the first name is written as a backslash and a t in both places, so a reader
  // splitting the line at tabs still finds three parts.
  const std::vector<std::string> expected = {
      "GENERIC_EXCLUDED\tname with tab\\there\tname is not request-safe: generic store variable name is not "
      "request-safe: \"name with tab\\there\"",
      "GENERIC_EXCLUDED\ttrailing blank \tname is not request-safe: generic store variable name is not request-safe: "
      "\"trailing blank \"",
      "GENERIC_EXCLUDED\ta,b\tname is not request-safe: generic store variable name is not request-safe: \"a,b\"",
  };
  for (const std::string& line : expected)
    EXPECT_NE(std::find(got.lines.begin(), got.lines.end(), line), got.lines.end()) << line;
}

TEST(RenderableCatalog, WindowedProductsNeedTwoHourIndexedSlots) {
  ScratchDir dir;
  const std::vector<testing::PlaneSpec> planes = {{"temperature_2m", testing::t2m(), "K"}};
  // Written in the order 5, 0, 3 so that the ascending list expected below shows the slots are
  // sorted, not listed as they were added.
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240501_12z", 5, planes), "");
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240501_12z", 0, planes), "");
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240501_12z", 3, planes), "");
  auto slots = stored_run_slots(dir.path(), "wrf", "20240501_12z");
  ASSERT_TRUE(slots);
  EXPECT_EQ(*slots, (std::vector<std::uint16_t>{0, 3, 5}));
  EXPECT_EQ(run_allows_windowed_products(dir.path(), "wrf", "20240501_12z"), true);
  const Inspected got = inspect(dir.path(), 3);
  const auto windowed = std::count_if(got.catalog.products.begin(), got.catalog.products.end(),
                                      [](const RenderableProduct& p) { return p.kind == RenderableKind::Windowed; });
  // An exact count: adding or dropping a windowed product changes it and must be matched here.
  EXPECT_EQ(windowed, 49);
  EXPECT_NE(find_product(got.catalog, "qpf_1h"), nullptr);
  // Windowed is the last kind in the catalogue order, so the final entry must be one.
  EXPECT_EQ(got.catalog.products.back().kind, RenderableKind::Windowed);

  // An exact-time run offers none, whatever its slot count.
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240502_00z", 0, planes, {},
                                      sk_store::SksExactTime::create(0, 1714608000)),
            "");
  // Slot 1 lies 900 seconds after slot 0, a quarter of an hour, so slot numbers in this run do not
  // count hours. Two slots are stored, which rules out the slot count as the cause of the answer.
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240502_00z", 1, planes, {},
                                      sk_store::SksExactTime::create(900, 1714608900)),
            "");
  EXPECT_EQ(run_allows_windowed_products(dir.path(), "wrf", "20240502_00z"), false);
  // A single slot offers none either.
  ASSERT_EQ(testing::write_store_hour(dir.path(), "wrf", "20240503_00z", 0, planes), "");
  EXPECT_EQ(run_allows_windowed_products(dir.path(), "wrf", "20240503_00z"), false);
}

TEST(RenderableCatalog, RefusalsAreTexts) {
  ScratchDir dir;
  struct Case {
    std::string model, run, text;
  };
  // The first cases fail on the component rule. The last one passes it and fails on disk, so its
  // text holds the canonical root: the message prints the resolved path, which differs if the
  // scratch directory is reached through a link.
  const std::vector<Case> cases = {
      {"", "r", "store model must be one non-empty path component, got ''"},
      {".", "r", "store model must be one non-empty path component, got '.'"},
      {"wrf", "a/b", "store run must be one non-empty path component, got 'a/b'"},
      {"wrf", "20240501_12z",
       "cannot resolve run directory " + (std::filesystem::canonical(dir.path()) / "wrf" / "20240501_12z").string() +
           ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto r = inspect_renderable_products(dir.path(), c.model, c.run, 0, [](std::string_view) {});
    ASSERT_FALSE(r) << c.model << "/" << c.run;
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(GenericStoreName, RefusalTexts) {
  struct Case {
    std::string name;
    // No value means the name must be accepted.
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"T2", std::nullopt},
      {"Snow Depth (m)", std::nullopt},
      {"it's", std::nullopt},
      {std::string(512, 'a'), std::nullopt},
      {"", "generic store product must name a variable after 'var:'"},
      {std::string(513, 'a'), "generic store variable name exceeds 512 bytes"},
      {" T2", "generic store variable name is not request-safe: \" T2\""},
      {"T2\n", "generic store variable name is not request-safe: \"T2\\n\""},
      {"a,b", "generic store variable name is not request-safe: \"a,b\""},
      {"q\"\\\r\x01", "generic store variable name is not request-safe: \"q\\\"\\\\\\r\\u{1}\""},
      {std::string("nul\0x", 5), "generic store variable name is not request-safe: \"nul\\0x\""},
      {"x\x7f", "generic store variable name is not request-safe: \"x\\u{7f}\""},
      {"x\xc2\x85y", "generic store variable name is not request-safe: \"x\\u{85}y\""},
  };
  for (const Case& c : cases) {
    auto r = check_generic_store_name(c.name);
    if (!c.text) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.text);
    }
  }
}

}  // namespace
}  // namespace brindle_weather
