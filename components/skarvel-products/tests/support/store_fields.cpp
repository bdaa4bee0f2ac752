/*
 * Turns render plans into the list of fields they need, then reads such fields for one hour of a
 * store on disk. The store is laid out as model folder, run folder, then one grid file beside the
 * hour files, and the model and run are recovered from the folder names. load_stored_derived_hour
 * first calls load_stored_hour with no selectors to settle the model, run and hour, and then opens
 * the same files for the derived grids and 10 m winds.
 */
#include "store_fields.hpp"

#include <algorithm>
#include <cstdio>

#include "base/result.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"

namespace skarvel::products::testing {

std::vector<FieldSelector> direct_plan_selectors(const std::vector<RecipeFetchPlan>& plans) {
  std::vector<FieldSelector> out;
  // Keeps the order of first appearance and drops repeats, so plans that share a field cause one
  // read.
  auto add = [&](const FieldSelector& s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  auto add_recipe = [&](const models::PlotRecipe& r) {
    for (const auto* f : {&r.fill})
      if (f->selector) add(*f->selector);
    // These three slots may be empty, unlike the fill, hence the extra test and the double
    // dereference.
    for (const auto* f : {&r.contour, &r.barb_u, &r.barb_v})
      if (*f && (*f)->selector) add(*(*f)->selector);
  };
  for (const RecipeFetchPlan& p : plans) {
    for (const FieldSelector& s : models::plan_selectors(p.plan)) add(s);
    if (p.recipe != nullptr) add_recipe(*p.recipe);
    static const char* const members[] = {"low_cloud_cover",  "middle_cloud_cover",        "high_cloud_cover",
                                          "categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets",
                                          "categorical_snow"};
    // Both composites add the selectors of the whole member list, so a cloud cover plan also asks
    // for the precipitation categories. An extra selector that the hour lacks costs nothing, as
    // load_stored_hour skips it.
    if (p.recipe != nullptr && (p.recipe->slug == "cloud_cover_levels" || p.recipe->slug == "precipitation_type")) {
      for (const char* m : members)
        if (const auto* r = models::find_plot_recipe(m)) add_recipe(*r);
    }
  }
  add(FieldSelector::surface(CanonicalField::Pressure));
  return out;
}

namespace {

// Directory iteration has no defined order, so the names are sorted to make the choice repeatable.
// A path that cannot be opened yields no entries and thus nullopt.
std::optional<std::filesystem::path> first_dir(const std::filesystem::path& p) {
  std::error_code ec;
  std::vector<std::filesystem::path> dirs;
  for (const auto& e : std::filesystem::directory_iterator(p, ec))
    if (e.is_directory()) dirs.push_back(e.path());
  if (dirs.empty()) return std::nullopt;
  std::sort(dirs.begin(), dirs.end());
  return dirs.front();
}

}  // namespace

std::expected<StoredHour, std::string> load_stored_hour(const std::filesystem::path& store_root,
                                                        const std::vector<FieldSelector>& selectors,
                                                        std::optional<std::uint16_t> forecast_hour) {
  auto model_dir = first_dir(store_root);
  if (!model_dir) return std::unexpected("no model folder under " + store_root.string());
  auto run_dir = first_dir(*model_dir);
  if (!run_dir) return std::unexpected("no run folder under " + model_dir->string());
  StoredHour out;
  auto model = parse_model_id(model_dir->filename().string());
  if (!model) return std::unexpected(model.error().message());
  out.model = *model;
  const std::string run = run_dir->filename().string();  // YYYYMMDD_HHz
  unsigned hh = 0;
  // The length is tested first, which keeps the offset of 9 inside the string: in 20240501_18z the
  // hour digits sit at positions 9 and 10.
  if (run.size() != 12 || std::sscanf(run.c_str() + 9, "%2uz", &hh) != 1 || hh > 23)
    return std::unexpected("run folder " + run + " is not YYYYMMDD_HHz");
  out.cycle_date = run.substr(0, 8);
  out.cycle_hour = static_cast<std::uint8_t>(hh);
  std::vector<std::filesystem::path> hours;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(*run_dir, ec))
    if (e.path().extension() == ".sks") hours.push_back(e.path());
  // The zero-padded names sort as text in the order of their hours: f002 comes before f010.
  std::sort(hours.begin(), hours.end());
  if (hours.empty()) return std::unexpected("no stored hour in " + run_dir->string());
  std::filesystem::path hour_path = hours.front();
  if (forecast_hour) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03u.sks", static_cast<unsigned>(*forecast_hour));
    if (std::filesystem::exists(*run_dir / name)) hour_path = *run_dir / name;
  }
  // Taken from the file chosen, not from the request, so a caller can see that the fallback was
  // used: f006.sks gives 6.
  out.forecast_hour = static_cast<std::uint16_t>(std::stoul(hour_path.stem().string().substr(1)));
  auto grid = sk_store::GridFile::open(*run_dir / "grid.skg");
  if (!grid) return std::unexpected(grid.error().message());
  auto hour = sk_store::HourReader::open(hour_path);
  if (!hour) return std::unexpected(hour.error().message());
  // A selector that cannot be read is left out of the map without an error; callers that need it
  // must look for it.
  for (const FieldSelector& s : selectors) {
    auto f = hour->read_selected_2d(*grid, s.key());
    if (f) out.fields.emplace(s, std::move(*f));
  }
  auto ext = finite_extent(grid->lat, grid->lon);
  if (!ext) return std::unexpected("the grid has no finite point");
  out.grid_bounds = *ext;
  return out;
}

std::expected<StoredDerivedHour, std::string> load_stored_derived_hour(const std::filesystem::path& store_root,
                                                                       std::optional<std::uint16_t> forecast_hour) {
  TESSOR_ASSIGN_OR_RETURN(auto probe, load_stored_hour(store_root, {}, forecast_hour));
  StoredDerivedHour out;
  out.model = probe.model;
  out.cycle_date = probe.cycle_date;
  out.cycle_hour = probe.cycle_hour;
  out.forecast_hour = probe.forecast_hour;
  out.grid_bounds = probe.grid_bounds;
  // Dereferenced without a test because the probe above has already found both folders by the same
  // rule.
  auto model_dir = first_dir(store_root);
  auto run_dir = first_dir(*model_dir);
  char name[16];
  // Uses the hour the probe settled on, which differs from the requested one after a fallback.
  std::snprintf(name, sizeof name, "f%03u.sks", static_cast<unsigned>(out.forecast_hour));
  auto grid = sk_store::GridFile::open(*run_dir / "grid.skg");
  if (!grid) return std::unexpected(grid.error().message());
  auto shape = GridShape::create(grid->nx, grid->ny);
  if (!shape) return std::unexpected(shape.error().message());
  auto g = LatLonGrid::create(*shape, grid->lat, grid->lon);
  if (!g) return std::unexpected(g.error().message());
  out.grid = std::move(*g);
  out.projection = grid->projection;
  auto hour = sk_store::HourReader::open(*run_dir / name);
  if (!hour) return std::unexpected(hour.error().message());
  auto to_f64 = [](const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); };
  std::vector<std::string> slugs = store_derived_recipe_slugs();
  for (std::string& h : heavy_derived_recipe_slugs()) slugs.push_back(std::move(h));
  for (const std::string& slug : slugs) {
    const auto* meta = hour->variable(slug);
    // A recipe the hour does not carry is skipped, but one that is listed and then fails to read
    // ends the load with an error.
    if (meta == nullptr) continue;
    auto values = hour->read_full_2d(slug);
    if (!values) return std::unexpected(values.error().message());
    out.grids.push_back(StoredRecipeGrid{slug, meta->units, to_f64(*values)});
  }
  auto u = hour->read_full_2d(FieldSelector::height_agl(CanonicalField::UWind, 10).key());
  auto v = hour->read_full_2d(FieldSelector::height_agl(CanonicalField::VWind, 10).key());
  // The winds are set as a pair or not at all.
  if (u && v) out.winds_10m = std::make_pair(to_f64(*u), to_f64(*v));
  return out;
}

}  // namespace skarvel::products::testing
