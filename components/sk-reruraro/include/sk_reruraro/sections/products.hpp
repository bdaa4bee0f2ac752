// Vertical cross-sections drawn straight from WRF output: the time records of
// the inputs, the frame texts, the height ladder, the placement of sample
// points in the curvilinear grid, the term evaluation on the ladder and the
// drawing of every section product to a PNG file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvent/file.hpp"
#include "sk_reruraro/sections/section.hpp"
#include "skarvel_cross_section/path.hpp"
#include "skarvel_cross_section/section.hpp"

namespace sk_reruraro {

// One forecast time of one input.
struct TimeRecord {
  std::filesystem::path path;
  std::uint64_t time_index = 0;
  std::int64_t valid_time = 0;  // UTC seconds since 1970
};

// The time texts of one drawn record.
struct FrameLabels {
  std::string init_date;   // YYYYMMDD
  std::string init_hour;   // plain integer
  std::string init_label;  // "MM/DD HHZ"
  std::string lead_label;  // "+HHH:MM"
  std::string valid_label;
  std::string valid_stem;
  std::int64_t lead_hours = 0;
};
FrameLabels frame_labels(std::int64_t init_time, std::int64_t valid_time);

// 0, 100, 200, ... metres up to the top.
std::vector<double> height_ladder(double top_km);

// One line to draw in the current frame.
struct SectionItem {
  std::optional<std::string> label;
  SectionPoint start;
  SectionPoint end;
  std::string suffix;  // "" for the main line, "_across" for the across line
};

// The four bilinear corners of a sample point: (i, j), (i+1, j), (i, j+1),
// (i+1, j+1) as (cell index, weight).
struct PointWeights {
  bool inside = false;
  std::array<std::pair<std::uint64_t, double>, 4> corners{};
  double fi = 0.0;  // fractional grid position
  double fj = 0.0;
};

// Places (lat, lon) in a curvilinear grid given by its XLAT and XLONG planes
// (nx fastest). Points beyond half a cell outside the grid are outside.
PointWeights locate_section_point(const std::vector<double>& xlat, const std::vector<double>& xlong, std::uint64_t nx,
                                  std::uint64_t ny, double lat, double lon);

// The same placement for the points of one line in order: each search
// starts from the previous point's nearest cell and skips the tiles of the
// grid that cannot hold one as near, so the answer equals the full scan's.
class SectionLocator {
 public:
  SectionLocator(const std::vector<double>& xlat, const std::vector<double>& xlong, std::uint64_t nx, std::uint64_t ny);
  PointWeights locate(double lat, double lon);

 private:
  const std::vector<double>* xlat_;
  const std::vector<double>* xlong_;
  std::uint64_t nx_ = 0;
  std::uint64_t ny_ = 0;
  static constexpr std::uint64_t kTile = 16;
  struct Tile {
    double lat_low = 0.0, lat_high = 0.0, lon_low = 0.0, lon_high = 0.0;
    bool prunable = true;  // every cell finite
    bool lon_bounded = false;
  };
  std::uint64_t tiles_x_ = 0;
  std::uint64_t tiles_y_ = 0;
  std::vector<Tile> tiles_;
  std::vector<bool> skip_;
  std::optional<std::uint64_t> hint_;
};

// A 3-D field as read: level-major planes of `stride` cells.
struct RawField {
  std::vector<double> values;
  std::string units;
  std::uint64_t levels = 0;
};

// Fields read once per frame and line.
using FieldCache = std::map<std::string, RawField>;

struct SectionGrid {
  std::vector<skarvel::section::SectionSample> samples;
  std::vector<PointWeights> weights;
  RawField height;
  std::uint64_t stride = 0;  // nx * ny
  std::vector<double> ladder;
  std::vector<double> terrain_m;     // NaN outside
  std::vector<float> temperature_c;  // on the ladder, level-major
};

struct SectionValues {
  std::vector<float> values;  // level-major: level * points + point
  std::string units;
  std::string label;
  bool log = false;
  float log_floor = 0.0f;
};

std::expected<RawField, std::string> read_section_field(const morvent::WrfFile& file, std::string_view name,
                                                        std::uint64_t time_index);
std::vector<float> interpolate_to_ladder(const SectionGrid& grid, const RawField& field);
std::expected<SectionValues, std::string> evaluate_section_term(const SectionTerm& term, const SectionGrid& grid,
                                                                FieldCache& cache, const morvent::WrfFile& file,
                                                                std::uint64_t time_index);

// Field kind of a name, 0 (counts) to 7 (other), and of several names.
int section_field_kind(std::string_view name);
int section_term_kind(const std::vector<std::string>& names);

// The colour range of a fill over its finite values: 0 to 1 without any;
// symmetric about 0 for vertical motion (kind 3); min to max(max, min + 1)
// on a log scale; otherwise 0 to the maximum (0 to 1 when that is 0) when
// the minimum is not below 0, min to max when it is, min to min + 1 for a
// flat field.
std::pair<float, float> section_fill_range(const std::vector<float>& values, int kind, bool log);

// The fill palette of a field kind, 24 colours: the map products' default
// ramp made opaque for counts (kind 0), else the section palette of the kind
// (10 liquid, 11 frozen, 8 vertical motion, 0 temperature, 7 moisture, 12
// the rest).
std::vector<std::uint32_t> kind_palette(int kind);

// The first three colours of a palette of more than two fade in (alpha 0,
// a third, two thirds), so that trace amounts melt into the plot; vertical
// motion (kind 3) keeps its palette opaque, since both its ends are strong
// values.
void fade_in_low_end(std::vector<std::uint32_t>& colors, int kind);

// What the section run takes from the command line.
struct SectionRunContext {
  std::vector<std::filesystem::path> inputs;
  std::optional<std::uint64_t> frames;
  std::filesystem::path out_dir;
  SectionLine line;
  IsothermSetting isotherms;
  double top_km = 14.0;
  std::optional<double> reference_km;
  std::optional<double> across_km;
  std::uint32_t width = 1200;
  std::uint32_t height = 600;
  std::string domain = "native_grid";
  std::string source_label;
};

// The frame state one product draws into.
struct SectionFrame {
  const SectionRunContext* context = nullptr;
  FrameLabels labels;
  std::vector<SectionItem> items;
  std::optional<double> across_km;  // taken by the first product whose fill evaluates
};

// Draws one product on item `item_index` of the frame; the written path.
std::expected<std::filesystem::path, std::string> render_section_product(
    const SectionProduct& product, const SectionGrid& grid, FieldCache& cache, const morvent::WrfFile& file,
    std::uint64_t time_index, SectionFrame& frame, std::size_t item_index, const std::string& record_name);

// RENDERED {name} {path} on standard output, or FAILED {name} {message} on
// standard error.
void print_section_outcome(const std::string& name, const std::expected<std::filesystem::path, std::string>& outcome);

// Every product on every chosen frame and item: (rendered, failed), or the
// message that ended the run.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> render_section_products(
    const std::vector<SectionProduct>& products, const SectionRunContext& context);

}  // namespace sk_reruraro
