/*
 * Pins the model catalogue as a table addressed by id, and the wording of the errors that name its
 * models. Lookups accept a raw byte or a ModelId and return references, so comparing addresses
 * proves that two lookups reach the same row. The limit checks read sources, cycle hours and
 * forecast range through those references, while the error cases build values with named
 * constructors and compare their text forms.
 */
#include "skarvel/models/model_catalog.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace skarvel::models {
namespace {

// Stops the build, not just a test run, when ModelError no longer satisfies base::ErrorRecord.
static_assert(base::ErrorRecord<ModelError>);

TEST(ModelCatalog, IndexesByModelAndFallsBackToWrf) {
  // Each id from 0 to 23 must find a row carrying that same id, so reordering the enum or the
  // table fails here.
  for (std::uint8_t i = 0; i < 24; ++i) EXPECT_EQ(static_cast<std::uint8_t>(model_descriptor(i).model), i);
  // Byte 200 has no row of its own and resolves to row 23 itself, not to a copy.
  EXPECT_EQ(&model_descriptor(std::uint8_t{23}), &model_descriptor(std::uint8_t{200}));
  EXPECT_EQ(model_descriptor(std::uint8_t{200}).model, ModelId::WrfGdex);
  EXPECT_EQ(model_descriptor(std::uint8_t{22}).model, ModelId::RrfsFireWx);
  EXPECT_EQ(&model_descriptor(ModelId::Gfs), &model_descriptor(ModelId::Gfs));
}

TEST(ModelCatalog, SourcesAndLimits) {
  const ModelDescriptor& hrrr = model_descriptor(ModelId::Hrrr);
  ASSERT_EQ(hrrr.sources.size(), 4u);
  EXPECT_EQ(hrrr.sources[0].source, SourceId::Nomads);
  EXPECT_EQ(hrrr.sources[0].retention_hours, 48u);
  for (const ModelSource& s : hrrr.sources) EXPECT_EQ(s.has_idx, s.source != SourceId::Azure);
  // Priority is one-based and follows list order: index 0 has priority 1, index 3 has priority 4.
  for (std::size_t i = 0; i < hrrr.sources.size(); ++i) EXPECT_EQ(hrrr.sources[i].priority, i + 1);
  EXPECT_EQ(hrrr.cycle_hours.size(), 24u);
  EXPECT_EQ(model_descriptor(ModelId::Rtma).max_forecast_hour, 0);
  EXPECT_EQ(model_descriptor(ModelId::Urma).max_forecast_hour, 0);
  EXPECT_EQ(model_descriptor(ModelId::Gdas).max_forecast_hour, 9);
  EXPECT_EQ(model_descriptor(ModelId::Sref).cycle_hours[0], 3);
  for (std::uint8_t i = 0; i < 24; ++i) {
    const ModelDescriptor& d = model_descriptor(i);
    EXPECT_EQ(d.dataset_kind, d.model == ModelId::WrfGdex ? 2 : 0);
    EXPECT_FALSE(d.sources.empty());
  }
  // Primary sources by feed.
  EXPECT_EQ(model_descriptor(ModelId::Aifs).sources[0].source, SourceId::Ecmwf);
  EXPECT_EQ(model_descriptor(ModelId::Rrfs).sources[0].source, SourceId::Aws);
  EXPECT_EQ(model_descriptor(ModelId::Refs).sources[0].source, SourceId::Aws);
  EXPECT_EQ(model_descriptor(ModelId::WrfGdex).sources[0].source, SourceId::Gdex);
  EXPECT_TRUE(model_descriptor(ModelId::Href).ensemble);
  EXPECT_FALSE(model_descriptor(ModelId::Gfs).ensemble);
}

TEST(ModelError, DisplayTexts) {
  struct Case {
    ModelError e;
    const char* text;
  };
  const Case cases[] = {
      {ModelError::unsupported_product(ModelId::Gfs, "x"), "unsupported product 'x' for model 'gfs'"},
      {ModelError::unsupported_forecast_hour(ModelId::Gfs, 7, 6, "x"),
       "unsupported forecast hour '7' for model 'gfs' cycle '06z': x"},
      {ModelError::unknown_plot_recipe("nope"), "unknown plot recipe 'nope'"},
      {ModelError::unsupported_plot_recipe(ModelId::HrrrAk, "2m_temperature", "why"),
       "plot recipe '2m_temperature' is not supported for model 'hrrr-ak': why"},
      {ModelError::no_available_run(ModelId::RrfsFireWx),
       "no working source found for model 'rrfs-firewx' while probing latest availability"},
      {ModelError::from_core(SkarvelError::invalid_grid_shape(0, 3)), "invalid grid shape: nx=0, ny=3"},
  };
  // The free formatter and message() must give identical text, so callers may use either.
  for (const Case& c : cases) {
    EXPECT_EQ(fmt_model_error(c.e), c.text);
    EXPECT_EQ(c.e.message(), c.text);
  }
  EXPECT_EQ(ModelError::unsupported_forecast_hour(ModelId::Gfs, 7, 6, "x").debug(),
            "UnsupportedForecastHour { model: gfs, forecast_hour: 7, cycle_hour: 6, reason: \"x\" }");
  // A quote inside a string field comes out with a backslash, which keeps the end of the quoted
  // debug value unambiguous.
  EXPECT_EQ(ModelError::unknown_plot_recipe("a\"b").debug(), "UnknownPlotRecipe { slug: \"a\\\"b\" }");
}

}  // namespace
}  // namespace skarvel::models
