// ESRI shapefile reading for basemap linework: the main file (.shp) walked
// through its index (.shx), one record at a time, in index order.
//
// Every size and offset is checked against the two files before it is used,
// so a damaged or hostile pair ends in a ShapefileError, never in a read past
// the end or an allocation larger than the main file. Records must follow one
// another in the main file: an index that points twice at one record (or
// back into an earlier one) would let a small pair describe any number of
// points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.hpp"

namespace skarvel::render {

// Shape types of the format (the numbers are the file's own codes).
enum class ShapeType : std::int32_t {
  Null = 0,
  Point = 1,
  PolyLine = 3,
  Polygon = 5,
  MultiPoint = 8,
  PointZ = 11,
  PolyLineZ = 13,
  PolygonZ = 15,
  MultiPointZ = 18,
  PointM = 21,
  PolyLineM = 23,
  PolygonM = 25,
  MultiPointM = 28,
  MultiPatch = 31,
};

struct ShapePoint {
  double x = 0;
  double y = 0;
};

// One record. Polylines carry their parts and polygons their rings in
// `parts`; points and multipoints carry one part holding their points;
// multipatches and null shapes carry no parts.
struct ShapeRecord {
  ShapeType type = ShapeType::Null;
  std::vector<std::vector<ShapePoint>> parts;
};

// One record as it lies in the main file, checked as next() checks it: its
// part bounds lie inside its point list and every point of a part is
// finite. It reads the reader's mapping of the file, so it must not outlive
// the reader.
class ShapeRecordView {
 public:
  [[nodiscard]] ShapeType type() const noexcept { return type_; }
  [[nodiscard]] std::size_t part_count() const noexcept { return parts_; }
  [[nodiscard]] std::size_t point_count() const noexcept { return points_; }
  // Point k of the record's list, and the points [first, last) of a part.
  [[nodiscard]] ShapePoint point(std::size_t k) const noexcept;
  [[nodiscard]] std::pair<std::size_t, std::size_t> part_range(std::size_t part) const noexcept;

 private:
  friend class ShapefileReader;
  ShapeType type_ = ShapeType::Null;
  std::size_t parts_ = 0;
  std::size_t points_ = 0;
  // The part index list (multipart records only) and the point list.
  const std::byte* part_starts_ = nullptr;
  const std::byte* point_list_ = nullptr;
};

// Open: the main file or its index cannot be opened. Damaged: a header, the
// index or a record is malformed.
enum class ShapefileErrorKind : std::uint8_t { Open, Damaged };

struct ShapefileError {
  ShapefileErrorKind kind = ShapefileErrorKind::Damaged;
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

class ShapefileReader;

// Opens "x.shp" together with "x.shx" beside it, for a walk of its records
// in order. Both headers are checked here; records are checked as they are
// read.
std::expected<ShapefileReader, ShapefileError> load_shapefile_layer(const std::filesystem::path& shp_path);

class ShapefileReader {
 public:
  // The next record, none at the end, or the error that ends the walk.
  std::expected<std::optional<ShapeRecord>, ShapefileError> next();
  // The same walk without copying the points out: for readers that keep
  // them in a form of their own.
  std::expected<std::optional<ShapeRecordView>, ShapefileError> next_view();

  [[nodiscard]] std::size_t record_count() const noexcept { return count_; }

 private:
  friend std::expected<ShapefileReader, ShapefileError> load_shapefile_layer(const std::filesystem::path& shp_path);
  ShapefileReader(base::fs::MappedFile shp, base::fs::MappedFile shx, std::filesystem::path path, std::size_t count)
      : shp_(std::move(shp)), shx_(std::move(shx)), path_(std::move(path)), count_(count) {}
  base::fs::MappedFile shp_;
  base::fs::MappedFile shx_;
  std::filesystem::path path_;
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  // Where the next record may start: records follow one another in the
  // main file, so no byte of it is read as two records.
  std::uint64_t next_offset_ = 100;
};

}  // namespace skarvel::render
