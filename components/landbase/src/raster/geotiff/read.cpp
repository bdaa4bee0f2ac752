// The GeoTIFF reader: one image file directory of a classic TIFF or
// BigTIFF in either byte order, single band, strips or tiles, none / LZW /
// deflate, the horizontal and floating-point predictors, georeferencing
// tags, GDAL_NODATA and the GeoKeys of the closed CRS inventory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/checked.hpp"
#include "base/result.hpp"
#include "codec/codec.hpp"
#include "landbase/pool.hpp"
#include "landbase/raster.hpp"

namespace landbase {

// The descriptor already held is closed before the new one is taken over, and the source is left
// with -1 so that its destructor closes nothing. Without the self-assignment test the handle would
// close its own file.
FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t sample_bytes(SampleType t) {
  switch (t) {
    case SampleType::U8:
      return 1;
    case SampleType::U16:
    case SampleType::I16:
      return 2;
    case SampleType::I32:
    case SampleType::F32:
      return 4;
    case SampleType::F64:
      return 8;
  }
  // Reached only by a value outside the enumeration; returning 1 keeps later divisions by the
  // sample size defined.
  return 1;
}

namespace {

// One directory entry with its value bytes still in the file's byte order; the readers below apply
// the byte order when they pick numbers out.
struct TagEntry {
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::vector<std::uint8_t> payload;
};
using TagDirectory = std::map<std::uint16_t, TagEntry>;

// Bytes per value for a TIFF field type. An unlisted type counts as one byte, so a directory with
// an unknown tag still loads, and int_list and double_tag pass over that tag.
std::uint64_t element_size(std::uint16_t type) {
  switch (type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 1;
  }
}

// Reads exactly out.size() bytes at offset; retries interrupted reads.
Result<void> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread leaves the descriptor's own position alone, so several pool tasks can read the same
    // file at once. It may return fewer bytes than asked for, hence the loop.
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(base::fs::os_error_text(errno));
    }
    // Zero means the end of the file came before the buffer was full; without this test the loop
    // would never end.
    if (n == 0) return io_failure("failed to fill whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Files up to this size are read whole, in one read: their directory, tag
// values and blocks then come from memory.
constexpr std::uint64_t kWholeFileBytes = std::uint64_t{64} << 10;
// Reads of a larger file's directory fill a window of this many bytes: the
// tag values usually sit next to the directory, so most come from memory.
constexpr std::uint64_t kDirectoryWindowBytes = std::uint64_t{16} << 10;

// The reads of a TIFF's header, directory and tag values. A read the
// buffered bytes cannot serve goes to the file, so the errors are those of
// read_at.
class TiffSource {
 public:
  TiffSource(int fd, std::uint64_t length, const std::vector<std::uint8_t>& image)
      : fd_(fd), length_(length), image_(image) {}

  // Serves a read from the whole-file image if there is one, then from the window, and only then
  // from the file, refilling the window on the way.
  Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Nothing to read (a directory of no entries) succeeds wherever it is.
    if (out.empty()) return {};
    if (!image_.empty()) {
      // The image is the entire file, so a range outside it cannot be satisfied by reading the
      // file again.
      if (!base::range_within(offset, out.size(), image_.size())) return io_failure("failed to fill whole buffer");
      std::memcpy(out.data(), image_.data() + offset, out.size());
      return {};
    }
    // The first comparison has to come first: the unsigned offset - base_ would wrap round for an
    // offset before the window.
    if (offset >= base_ && base::range_within(offset - base_, out.size(), window_.size())) {
      std::memcpy(out.data(), window_.data() + (offset - base_), out.size());
      return {};
    }
    // Reads as large as the window gain nothing from it, and ranges past the end go straight to
    // read_at so that it reports the failure.
    if (out.size() >= kDirectoryWindowBytes || offset >= length_ || length_ - offset < out.size())
      return read_at(fd_, offset, out);
    // The window starts at the requested offset and runs forward, cut short at the end of the
    // file.
    window_.resize(static_cast<std::size_t>(std::min(kDirectoryWindowBytes, length_ - offset)));
    base_ = offset;
    if (!read_at(fd_, offset, window_)) {
      // The window was resized before the read failed and holds no valid bytes; emptying it stops
      // later reads from hitting it. The request itself may still succeed, as it is shorter.
      window_.clear();
      return read_at(fd_, offset, out);
    }
    std::memcpy(out.data(), window_.data(), out.size());
    return {};
  }

 private:
  int fd_;
  std::uint64_t length_;
  // Held by reference, so the vector must outlive this object and keep its contents while reads go
  // on.
  const std::vector<std::uint8_t>& image_;
  std::uint64_t base_ = 0;
  std::vector<std::uint8_t> window_;
};

// Builds an unsigned number from n bytes, at most 8, in the file's order whatever the host's order
// is. Bytes 01 02 give 513 when little is set and 258 when it is not.
struct TiffEndian {
  bool little = true;
  [[nodiscard]] std::uint64_t get(const std::uint8_t* p, std::size_t n) const {
    std::uint64_t v = 0;
    if (little) {
      for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    } else {
      for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    }
    return v;
  }
};

// Integer view of a tag: empty when absent or of a non-integer type.
std::vector<std::uint64_t> int_list(const TagDirectory& dir, std::uint16_t tag, TiffEndian en) {
  std::vector<std::uint64_t> out;
  auto it = dir.find(tag);
  if (it == dir.end()) return out;
  std::size_t w = 0;
  switch (it->second.type) {
    case 1:
    case 2:
    case 6:
    case 7:
      w = 1;
      break;
    case 3:
    case 8:
      w = 2;
      break;
    case 4:
    case 9:
      w = 4;
      break;
    case 16:
    case 17:
      w = 8;
      break;
    default:
      return out;
  }
  const auto& p = it->second.payload;
  out.reserve(p.size() / w);
  for (std::size_t i = 0; i + w <= p.size(); i += w) out.push_back(en.get(p.data() + i, w));
  return out;
}
// Gives the first value of the tag. A missing, empty or non-integer tag all look alike here, and
// callers then use value_or for the TIFF default or refuse the file.
std::optional<std::uint64_t> int_scalar(const TagDirectory& dir, std::uint16_t tag, TiffEndian en) {
  auto v = int_list(dir, tag, en);
  if (v.empty()) return std::nullopt;
  return v.front();
}
// Rounds the count down, so a payload of 20 bytes yields two doubles.
std::vector<double> f64_payload(const std::vector<std::uint8_t>& p, TiffEndian en) {
  std::vector<double> out(p.size() / 8);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::bit_cast<double>(en.get(p.data() + 8 * i, 8));
  return out;
}
// Accepts only field type 12, DOUBLE; georeferencing stored in another type counts as absent.
std::optional<std::vector<double>> double_tag(const TagDirectory& dir, std::uint16_t tag, TiffEndian en) {
  auto it = dir.find(tag);
  if (it == dir.end() || it->second.type != 12) return std::nullopt;
  return f64_payload(it->second.payload, en);
}

// Decoded GeoKey directory. If a key repeats, the maps keep its last entry, while raster_type
// keeps the first.
struct GeoKeys {
  std::map<std::uint16_t, std::uint16_t> shorts;
  std::map<std::uint16_t, double> doubles;
  std::optional<std::uint16_t> raster_type;  // first 1025 short entry
};

// The directory is a list of 16-bit words: a four-word header whose last word is the key count,
// then four words per key (id, location, count, value). Missing or short directories give an empty
// result, not an error.
GeoKeys read_geokeys(const TagDirectory& dir, TiffEndian en) {
  GeoKeys k;
  auto it = dir.find(34735);
  if (it == dir.end()) return k;
  const auto& p = it->second.payload;
  std::vector<std::uint16_t> v(p.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(en.get(p.data() + 2 * i, 2));
  if (v.size() < 4) return k;
  std::vector<double> dbl;
  if (auto d = dir.find(34736); d != dir.end()) dbl = f64_payload(d->second.payload, en);
  const std::size_t n = v[3];
  // The second condition bounds the loop by the words present, so a declared count larger than the
  // payload only reads the complete entries.
  for (std::size_t i = 0; i < n && 7 + 4 * i < v.size(); ++i) {
    const std::uint16_t id = v[4 + 4 * i], loc = v[5 + 4 * i], count = v[6 + 4 * i], val = v[7 + 4 * i];
    // Location 0 means the value word is the value itself. Location 34736 makes it an index into
    // the double parameters; an index past their end leaves the key absent. Other locations, such
    // as text parameters, are skipped.
    if (loc == 0) {
      k.shorts[id] = val;
      if (id == 1025 && !k.raster_type) k.raster_type = val;
    } else if (loc == 34736 && count != 0 && val < dbl.size()) {
      k.doubles[id] = dbl[val];
    }
  }
  return k;
}

// Three outcomes: a CRS, an empty optional when the file names none (so that the caller's fallback
// can apply), or an error when it names one that is not supported.
Result<std::optional<RasterCrs>> crs_from_keys(const std::string& path, const GeoKeys& k) {
  auto s = [&](std::uint16_t id) -> std::optional<std::uint16_t> {
    auto it = k.shorts.find(id);
    if (it == k.shorts.end()) return std::nullopt;
    return it->second;
  };
  const auto model = s(1024).value_or(0);
  if (model == 0) return std::optional<RasterCrs>{};
  // For a geographic model the particular datum key is not looked at.
  if (model == 2) return std::optional<RasterCrs>{RasterCrs{RasterCrsKind::Geographic, {}, {}}};
  if (model != 1)
    return invalid(
        fmt::format("GeoTIFF {}: GTModelType {} is outside the substrate's closed CRS inventory", path, model));
  const auto pcs = s(3072);
  // EPSG:5070 is expanded into its parameters here, so it compares equal to a file that spells out
  // the same Albers values key by key.
  if (pcs && *pcs == 5070)
    return std::optional<RasterCrs>{RasterCrs{RasterCrsKind::AlbersEqualArea, {29.5, 45.5, 23.0, -96.0, 0.0, 0.0}, {}}};
  // 32767 is GeoTIFF's code for user-defined. It and an absent code go on to the individual
  // projection keys.
  if (pcs && *pcs != 32767)
    return invalid(
        fmt::format("GeoTIFF {}: projected CRS EPSG:{} is outside the substrate's closed CRS inventory", path, *pcs));
  const auto method = s(3075).value_or(0);
  if (method != 11)
    return invalid(
        fmt::format("GeoTIFF {}: user-defined projection method {} is outside the substrate's closed CRS inventory "
                    "(Albers equal area = 11)",
                    path, method));
  // Returns the first key present in the order given. Writers store the origin under
  // natural-origin, false-origin or centre keys, and the calls below try them in that order.
  auto first = [&](std::initializer_list<std::uint16_t> ids) -> std::optional<double> {
    for (auto id : ids)
      if (auto it = k.doubles.find(id); it != k.doubles.end()) return it->second;
    return std::nullopt;
  };
  AlbersParams a;
  auto lat1 = first({3078});
  if (!lat1) return invalid(fmt::format("GeoTIFF {}: Albers keys lack StdParallel1", path));
  auto lat2 = first({3079});
  if (!lat2) return invalid(fmt::format("GeoTIFF {}: Albers keys lack StdParallel2", path));
  auto lat0 = first({3081, 3085, 3089});
  if (!lat0) return invalid(fmt::format("GeoTIFF {}: Albers keys lack an origin latitude", path));
  auto lon0 = first({3080, 3084, 3088});
  if (!lon0) return invalid(fmt::format("GeoTIFF {}: Albers keys lack an origin longitude", path));
  a.lat_1 = *lat1;
  a.lat_2 = *lat2;
  a.lat_0 = *lat0;
  a.lon_0 = *lon0;
  // Offsets may be missing and then count as 0, unlike the parallels and the origin, without which
  // the projection is undefined.
  a.false_easting = first({3082, 3086}).value_or(0.0);
  a.false_northing = first({3083, 3087}).value_or(0.0);
  return std::optional<RasterCrs>{RasterCrs{RasterCrsKind::AlbersEqualArea, a, {}}};
}

// Parses the GDAL_NODATA text strictly: the whole trimmed text up to the first NUL must be a
// number, otherwise the file counts as having no nodata value. "-9999" and ".5" are accepted, "1e"
// and "12abc" are not.
std::optional<double> parse_nodata(const TagDirectory& dir) {
  auto it = dir.find(42113);
  if (it == dir.end()) return std::nullopt;
  const auto& p = it->second.payload;
  auto end = std::find(p.begin(), p.end(), std::uint8_t{0});
  std::string text(p.begin(), end);
  // Only ASCII is meaningful in a number; other valid UTF-8 fails to parse below.
  for (unsigned char c : text)
    if (c >= 0x80) return std::nullopt;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_ws(text.back())) text.pop_back();
  std::size_t b = 0;
  while (b < text.size() && is_ws(text[b])) ++b;
  text = text.substr(b);
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "nan") return std::nan("");
  if (text.empty()) return std::nullopt;
  // Decimal: optional sign, digits with optional fraction, optional exponent.
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Without digits the only accepted forms are inf and infinity with an optional sign. A lone sign
  // or dot ends here as no value.
  if (digits == 0) {
    if (text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0) == "inf" ||
        text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0) == "infinity")
      return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
  }
  if (i < text.size() && text[i] == 'e') {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t ed = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++ed;
    if (ed == 0) return std::nullopt;
    i = j;
  }
  if (i != text.size()) return std::nullopt;
  // strtod accepts more than this grammar, hexadecimal for example, so it runs only after the text
  // has passed the checks above.
  return std::strtod(text.c_str(), nullptr);
}

std::string payload_refusal(const std::string& path, const char* what, std::uint64_t count, std::uint64_t size,
                            std::uint64_t length) {
  return fmt::format("{}: TIFF {} declares {} values of {} bytes, which the {}-byte file cannot hold", path, what,
                     count, size, length);
}

}  // namespace

Result<GeoTiffFile> read_geotiff(const std::string& path) {
  // O_NONBLOCK: a FIFO in place of the file must not block the open (the
  // reader below then refuses it); reads of a regular file are unchanged.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Every failure to open, a refused permission included, is reported as missing, with the
  // system's reason in the message.
  if (fd < 0)
    return missing(fmt::format("high-resolution raster missing: {} ({})", path, base::fs::os_error_text(errno)));
  return read_geotiff_open(path, FileHandle(fd));
}

// Checks the header, loads one directory into memory, then derives the image layout, the
// transform, the nodata value and the CRS from it. No pixels are decoded here. The returned object
// owns the descriptor, which read_geotiff_window uses later; on an early error return it is closed
// with f.
Result<GeoTiffFile> read_geotiff_open(const std::string& path, FileHandle file) {
  GeoTiffFile f;
  f.path = path;
  f.file = std::move(file);
  const int fd = f.file.fd();
  struct stat st {};
  // Size and type are taken from the open descriptor, so they describe the file that will be read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return io_failure(base::fs::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return invalid(path + ": not a regular file");
  const std::uint64_t L = static_cast<std::uint64_t>(st.st_size);
  f.file_length = L;
  // An empty file leaves the image empty, so its header read goes to the file and fails there as
  // too short.
  if (L <= kWholeFileBytes) {
    f.image.resize(static_cast<std::size_t>(L));
    // A file that shrank since fstat is read piecewise, with the errors
    // that gives.
    if (!read_at(fd, 0, f.image)) f.image.clear();
  }
  TiffSource source(fd, L, f.image);

  std::array<std::uint8_t, 8> head{};
  TESSOR_TRY(source.read(0, head));
  // Both bytes must be the same letter: II for little-endian, MM for big-endian.
  if (head[0] != head[1] || (head[0] != 'I' && head[0] != 'M'))
    return invalid(fmt::format("{} is not a TIFF (byte-order mark [{}, {}])", path, head[0], head[1]));
  const TiffEndian en{head[0] == 'I'};
  f.little_endian = en.little;
  const auto version = en.get(head.data() + 2, 2);
  bool big = false;
  std::uint64_t ifd = 0;
  if (version == 42) {
    // Classic TIFF keeps a 4-byte directory offset at byte 4. BigTIFF uses bytes 4 to 5 for its
    // offset size and puts an 8-byte offset at byte 8, which is more.data() + 4.
    ifd = en.get(head.data() + 4, 4);
  } else if (version == 43) {
    std::array<std::uint8_t, 12> more{};
    TESSOR_TRY(source.read(4, more));
    const auto osz = en.get(more.data(), 2);
    if (osz != 8) return invalid(fmt::format("{}: BigTIFF offset size {} is not 8", path, osz));
    ifd = en.get(more.data() + 4, 8);
    big = true;
  } else {
    return invalid(fmt::format("{} is not a TIFF (magic {})", path, version));
  }
  // The classic and BigTIFF layouts differ only in these widths, and the single entry loop below
  // works from them.
  const std::size_t count_size = big ? 8 : 2;
  const std::uint64_t entry_size = big ? 20 : 12;
  const std::size_t value_size = big ? 8 : 4;
  std::array<std::uint8_t, 8> cbuf{};
  TESSOR_TRY(source.read(ifd, std::span(cbuf.data(), count_size)));
  const std::uint64_t n = en.get(cbuf.data(), count_size);
  // The entry count comes from the file, so the table size is computed with an overflow check and
  // held against the file length before it is allocated. 10 classic entries need 120 bytes.
  auto table = base::checked_mul(n, entry_size);
  if (!table || *table > L) return invalid(payload_refusal(path, "IFD entry table", n, entry_size, L));
  std::vector<std::uint8_t> entries(static_cast<std::size_t>(*table));
  TESSOR_TRY(source.read(ifd + count_size, entries));
  TagDirectory dir;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* e = entries.data() + i * entry_size;
    const auto tag = static_cast<std::uint16_t>(en.get(e, 2));
    const auto type = static_cast<std::uint16_t>(en.get(e + 2, 2));
    const std::uint64_t count = en.get(e + 4, big ? 8 : 4);
    // An entry is tag (2 bytes), type (2), count (4 or 8), then the value field, hence offset 8 or
    // 12.
    const std::uint8_t* value = e + (big ? 12 : 8);
    const std::uint64_t esz = element_size(type);
    auto psize = base::checked_mul(count, esz);
    // Each payload is limited by the file length before its vector is created, so a huge declared
    // count fails here and not in the allocator.
    if (!psize || *psize > L) return invalid(payload_refusal(path, "tag payload", count, esz, L));
    TagEntry t{type, count, std::vector<std::uint8_t>(static_cast<std::size_t>(*psize))};
    if (*psize == 0) {
      // An empty tag carries no value (and its payload has no storage).
    } else if (*psize <= value_size) {
      // A payload that fits the value field is stored in it; a larger one makes the field an
      // offset. In classic TIFF two SHORTs (4 bytes) are inline and three (6 bytes) are not.
      std::memcpy(t.payload.data(), value, static_cast<std::size_t>(*psize));
    } else {
      TESSOR_TRY(source.read(en.get(value, value_size), t.payload));
    }
    // A repeated tag overwrites the earlier one, so the last entry counts.
    dir[tag] = std::move(t);
  }

  // Image structure.
  const auto width = int_scalar(dir, 256, en);
  if (!width) return invalid(fmt::format("{}: TIFF has no ImageWidth", path));
  const auto height = int_scalar(dir, 257, en);
  if (!height) return invalid(fmt::format("{}: TIFF has no ImageLength", path));
  if (*width == 0 || *height == 0)
    return invalid(fmt::format("{}: TIFF declares a {}x{} image; the substrate reads rasters with at least one pixel",
                               path, *width, *height));
  f.width = *width;
  f.height = *height;
  const auto spp = int_scalar(dir, 277, en).value_or(1);
  if (spp != 1)
    return invalid(fmt::format("{}: {} samples per pixel; the substrate reads single-band rasters only", path, spp));
  // An absent BitsPerSample takes the TIFF default of 1, which matches no case below, so such a
  // file is refused.
  const auto bits = static_cast<std::uint16_t>(int_scalar(dir, 258, en).value_or(1));
  const auto format = static_cast<std::uint16_t>(int_scalar(dir, 339, en).value_or(1));
  if (bits == 8 && format == 1)
    f.sample_type = SampleType::U8;
  else if (bits == 16 && format == 1)
    f.sample_type = SampleType::U16;
  else if (bits == 16 && format == 2)
    f.sample_type = SampleType::I16;
  else if (bits == 32 && format == 2)
    f.sample_type = SampleType::I32;
  else if (bits == 32 && format == 3)
    f.sample_type = SampleType::F32;
  else if (bits == 64 && format == 3)
    f.sample_type = SampleType::F64;
  else
    return invalid(
        fmt::format("GeoTIFF {}: sample type ({} bits, SampleFormat {}) is outside the substrate's decode "
                    "envelope (u8/u16/i16/i32/f32/f64)",
                    path, bits, format));
  f.compression = static_cast<std::uint16_t>(int_scalar(dir, 259, en).value_or(1));
  // 8 and 32946 are two codes for the same deflate data and are treated alike throughout; 5 is LZW
  // and 1 is uncompressed.
  if (f.compression != 1 && f.compression != 5 && f.compression != 8 && f.compression != 32946)
    return invalid(
        fmt::format("{}: TIFF compression {} is outside the substrate's decode envelope (none, LZW, deflate)", path,
                    f.compression));
  f.predictor = static_cast<std::uint16_t>(int_scalar(dir, 317, en).value_or(1));
  if (f.predictor < 1 || f.predictor > 3)
    return invalid(fmt::format("{}: TIFF predictor {} is not none/horizontal/floating-point", path, f.predictor));
  const auto planar = int_scalar(dir, 284, en).value_or(1);
  if (planar != 1) return invalid(fmt::format("{}: planar configuration {} is not chunky", path, planar));
  // The presence of TileOffsets decides the layout; strip tags in the same directory are then not
  // consulted.
  f.tiled = dir.contains(324);
  if (f.tiled) {
    const auto tw = int_scalar(dir, 322, en);
    if (!tw) return invalid(fmt::format("{}: tiled TIFF lacks TileWidth", path));
    const auto tl = int_scalar(dir, 323, en);
    if (!tl) return invalid(fmt::format("{}: tiled TIFF lacks TileLength", path));
    f.block_width = *tw;
    f.block_height = *tl;
    f.block_offsets = int_list(dir, 324, en);
    f.block_byte_counts = int_list(dir, 325, en);
  } else {
    // Strips are handled as blocks of full image width. Without RowsPerStrip the whole image is
    // one strip.
    f.block_width = f.width;
    f.block_height = int_scalar(dir, 278, en).value_or(f.height);
    f.block_offsets = int_list(dir, 273, en);
    f.block_byte_counts = int_list(dir, 279, en);
  }
  // The window reader divides by both extents, so zero must be stopped here.
  if (f.block_width == 0 || f.block_height == 0)
    return invalid(fmt::format("{}: TIFF declares a {}x{} {} block; both extents must be positive", path, f.block_width,
                               f.block_height, f.tiled ? "tile" : "strip"));
  // Offsets and counts are indexed together later. Only their agreement is checked here; whether
  // there are enough blocks shows when a window touches them.
  if (f.block_offsets.empty() || f.block_offsets.size() != f.block_byte_counts.size())
    return invalid(fmt::format("{}: TIFF block offsets/counts are inconsistent ({} offsets, {} counts)", path,
                               f.block_offsets.size(), f.block_byte_counts.size()));

  // Georeferencing.
  if (auto t = double_tag(dir, 34264, en)) {
    // Entry 7 is the highest one used, so eight values are enough to build the transform.
    if (t->size() < 8)
      return invalid(fmt::format("{}: ModelTransformation carries {} values, expected 16", path, t->size()));
    const auto& m = *t;
    // The transform is stored as x = t0 col + t1 row + t2 and y = t3 col + t4 row + t5; the matrix
    // entries for height are skipped.
    f.transform = {m[0], m[1], m[3], m[4], m[5], m[7]};
  } else {
    const auto scale = double_tag(dir, 33550, en);
    if (!scale) return invalid(fmt::format("{}: GeoTIFF lacks both ModelPixelScale and ModelTransformation", path));
    const auto tie = double_tag(dir, 33922, en);
    if (!tie) return invalid(fmt::format("{}: GeoTIFF lacks ModelTiepoint", path));
    if (scale->size() < 2 || tie->size() < 6)
      return invalid(fmt::format("{}: GeoTIFF pixel scale/tiepoint are too short", path));
    const double sx = (*scale)[0], sy = (*scale)[1];
    const auto& tp = *tie;
    // The tiepoint links pixel (tp[0], tp[1]) to the point (tp[3], tp[4]), and rows run downwards,
    // hence -sy. With scale 30 and pixel (10, 20) at (500000, 4000000), the origin becomes x =
    // 500000 - 300 = 499700 and y = 4000000 + 600 = 4000600.
    f.transform = {sx, 0.0, tp[3] - tp[0] * sx, 0.0, -sy, tp[4] + tp[1] * sy};
  }
  const GeoKeys keys = read_geokeys(dir, en);
  // Value 2 means coordinates refer to pixel centres. Moving the origin back half a pixel makes
  // the transform refer to pixel corners in both cases. With 30 m pixels an origin of (500000,
  // 4000000) becomes (499985, 4000015).
  if (keys.raster_type && *keys.raster_type == 2) {
    auto& t = f.transform;
    t[2] -= (t[0] + t[1]) / 2;
    t[5] -= (t[3] + t[4]) / 2;
  }
  f.nodata = parse_nodata(dir);
  TESSOR_ASSIGN_OR_RETURN(auto crs, crs_from_keys(path, keys));
  // This may still be empty; read_whole then falls back on the caller's CRS.
  f.crs = crs;
  return f;
}

namespace {
// A large output is written once from front to back; asking for huge pages
// before its first touch saves most of the page faults. Only a hint: a
// refusal changes nothing.
void advise_huge_pages(void* p, std::size_t bytes) {
  constexpr std::size_t kMin = std::size_t{8} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < kMin) return;
  // The start is rounded up and the end down, so the advice covers only pages that lie wholly
  // inside the buffer, and madvise gets the page-aligned address it requires.
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

// Returns the window's samples as doubles in row-major order, neither masked nor scaled. It first
// checks each block the window touches, then decodes them in batches on the pool, each block
// writing its own cells of the output.
Result<std::vector<double>> read_geotiff_window(const GeoTiffFile& f, std::uint64_t col0, std::uint64_t row0,
                                                std::uint64_t cols, std::uint64_t rows) {
  // Checked additions keep a huge origin or size from wrapping round to a sum that seems to lie
  // inside the image.
  const auto ce = base::checked_add(col0, cols);
  const auto re = base::checked_add(row0, rows);
  if (!ce || !re || *ce > f.width || *re > f.height)
    return invalid(fmt::format("{}: window {},{} {}x{} leaves the {}x{} image", f.path, col0, row0, cols, rows, f.width,
                               f.height));
  const auto cells = base::checked_mul(cols, rows);
  // 2^31 doubles are 16 GiB, the largest window accepted.
  if (!cells || *cells > (std::uint64_t{1} << 31))
    return invalid(fmt::format("{}: window {}x{} holds more values than fit in memory", f.path, cols, rows));
  // Must come before the block arithmetic below, where row0 + rows - 1 would wrap for an empty
  // window at the origin.
  if (cols == 0 || rows == 0) return std::vector<double>{};
  const TiffEndian en{f.little_endian};
  const std::uint64_t bw = f.block_width, bh = f.block_height;
  const std::size_t sb = sample_bytes(f.sample_type);
  // Tiles per row of the image, rounded up: a width of 1000 with 256-wide tiles gives 4.
  const std::uint64_t across = f.tiled ? (f.width + bw - 1) / bw : 1;
  const auto block_bytes =
      base::checked_mul(bw, bh).and_then([&](std::uint64_t v) { return base::checked_mul<std::uint64_t>(v, sb); });
  if (!block_bytes || *block_bytes > (std::uint64_t{1} << 32))
    return invalid(fmt::format("{}: TIFF {}x{} block holds more bytes than fit in memory", f.path, bw, bh));
  // First and last block row, both inclusive. Rows 300 to 599 with 256-row blocks touch block rows
  // 1 and 2.
  const std::uint64_t br0 = row0 / bh, br1 = (row0 + rows - 1) / bh;
  const std::uint64_t bc0 = col0 / bw, bc1 = (col0 + cols - 1) / bw;
  const std::uint64_t per_row = bc1 - bc0 + 1;
  const auto nblocks = static_cast<std::size_t>((br1 - br0 + 1) * per_row);
  // Before anything is allocated, every block the window touches must be in
  // the block table and inside the file, and its stored bytes must be able
  // to give the block's samples: a small file cannot claim a large output.
  // The check stops at the first block beyond the table, so it costs no
  // more than the table the file holds.
  std::uint64_t stored = 0;
  for (std::size_t k = 0; k < nblocks; ++k) {
    const std::uint64_t br = br0 + k / per_row, bc = bc0 + k % per_row;
    const std::uint64_t index = bc + br * across;
    if (index >= f.block_offsets.size()) return invalid(fmt::format("{}: block index {} out of range", f.path, index));
    const std::uint64_t off = f.block_offsets[index], len = f.block_byte_counts[index];
    if (!base::range_within(off, len, f.file_length)) return io_failure("failed to fill whole buffer");
    // The last strip holds only the rows that remain, while tiles are stored at full size with
    // padding. For a height of 1000 and 300-row strips, strip 3 has 100 rows.
    const std::uint64_t block_rows = f.tiled ? bh : std::min(bh, f.height - br * bh);
    const std::uint64_t need = bw * block_rows * sb;
    // The most `len` stored bytes decode to: deflate expands at most
    // 1032-fold, and each LZW code (9 bits at least) gives one string of
    // fewer than 4096 bytes.
    std::uint64_t reachable = len;
    if (f.compression == 8 || f.compression == 32946) reachable = len * 1032 + 1024;
    if (f.compression == 5) reachable = (len * 8 / 9 + 1) * 4096;
    if (reachable < need) {
      if (f.compression == 1)
        return invalid(fmt::format("{}: block {} decoded to {} bytes, expected at least {}", f.path, index, len, need));
      return invalid(fmt::format("{}: compressed block {} of {} bytes cannot decode to the {} bytes of its samples",
                                 f.path, index, len, need));
    }
    // The table may list the same bytes many times, so the sum can exceed the file size; the clamp
    // keeps it from overflowing.
    stored = std::min(stored + len, std::uint64_t{1} << 62);
  }
  // The output grows as rows of blocks decode. It starts with what the
  // stored bytes vouch for at one byte per sample (the whole window when
  // the blocks are not compressed), or 4M values (32 MiB); a compressed window beyond
  // that doubles as its rows of blocks succeed, so a block that fails to
  // decode stops the read before the rest is allocated.
  const std::uint64_t total = *cells;
  constexpr std::uint64_t kFirstValues = std::uint64_t{4} << 20;
  std::vector<double> out;
  // Only reserves capacity; the batch loop does the resizing. The huge-page hint has to follow the
  // reserve at once, before the fresh memory is written.
  auto grow = [&](std::uint64_t values) -> Result<void> {
    try {
      out.reserve(static_cast<std::size_t>(values));
    } catch (const std::bad_alloc&) {
      return invalid(fmt::format("{}: window {}x{} holds more values than fit in memory", f.path, cols, rows));
    }
    advise_huge_pages(out.data(), out.capacity() * sizeof(double));
    return {};
  };
  // The first capacity never exceeds the window, so a small window is reserved exactly as needed.
  TESSOR_TRY(grow(std::min(total, std::max(kFirstValues, stored / sb))));
  // Buffers are reused from block to block within a run of blocks.
  struct Buffers {
    std::vector<std::uint8_t> raw, scratch;
  };
  // Decodes block k, counted row by row within the window's blocks: fetch, decompress, check the
  // length, undo the predictor, then copy the part that overlaps the window. It can run in
  // parallel because it writes only those cells and its caller supplies the buffers.
  auto decode = [&](std::size_t k, Buffers& buf) -> Result<void> {
    const std::uint64_t br = br0 + k / per_row, bc = bc0 + k % per_row;
    const std::uint64_t brow = br * bh;
    const std::uint64_t block_rows = f.tiled ? bh : std::min(bh, f.height - brow);
    std::vector<std::uint8_t>& raw = buf.raw;
    const std::uint64_t index = bc + br * across;
    if (index >= f.block_offsets.size()) return invalid(fmt::format("{}: block index {} out of range", f.path, index));
    const std::uint64_t off = f.block_offsets[index], len = f.block_byte_counts[index];
    if (!base::range_within(off, len, f.file_length)) return io_failure("failed to fill whole buffer");
    raw.resize(static_cast<std::size_t>(len));
    // The bytes are copied even when the file is in memory, because undoing the predictor changes
    // them in place and the image is shared by all tasks.
    if (!f.image.empty() && base::range_within(off, len, f.image.size()))
      std::copy_n(f.image.data() + off, raw.size(), raw.data());
    else
      TESSOR_TRY(read_at(f.file.fd(), off, raw));
    std::vector<std::uint8_t> decoded;
    std::uint8_t* data = raw.data();
    std::size_t size = raw.size();
    if (f.compression == 5) {
      // Output is capped at one full block, so surplus data at the end of the stream is dropped.
      auto d = tiff_lzw_decode(raw.data(), raw.size(), static_cast<std::size_t>(*block_bytes));
      if (!d) return invalid(fmt::format("{}: LZW block {} failed to decode: {}", f.path, index, d.error()));
      decoded = std::move(*d);
      data = decoded.data();
      size = decoded.size();
    } else if (f.compression == 8 || f.compression == 32946) {
      // Deflate expands at most 1032-fold, so the block limit never needs
      // to exceed what the stored bytes can produce.
      const std::uint64_t reachable = static_cast<std::uint64_t>(raw.size()) * 1032 + 1024;
      const auto ceiling = static_cast<std::size_t>(std::min(*block_bytes, reachable));
      // The scratch buffer only grows, so it may hold bytes of an earlier block past this block's
      // size; only the first *d bytes count.
      if (buf.scratch.size() < ceiling) buf.scratch.resize(ceiling);
      auto d = codec::zlib_inflate_into(std::as_bytes(std::span(raw)),
                                        std::as_writable_bytes(std::span(buf.scratch.data(), ceiling)));
      if (!d) {
        std::string reason;
        switch (d.error().kind) {
          case codec::CodecErrorKind::Truncated:
            reason = "Truncated input stream";
            break;
          case codec::CodecErrorKind::TooLarge:
            reason = "Output size exceeded the specified limit";
            break;
          case codec::CodecErrorKind::Internal:
            reason = "Invalid output buffer size";
            break;
          default:
            reason = d.error().text == "incorrect data check" ? "Adler32 checksum mismatch" : "Invalid input data";
        }
        return invalid(fmt::format("{}: deflate block {} failed to inflate: {}", f.path, index, reason));
      }
      data = buf.scratch.data();
      size = *d;
    } else if (f.compression != 1) {
      return invalid(fmt::format("{}: unsupported compression {}", f.path, f.compression));
    }
    const std::uint64_t need = bw * block_rows * sb;
    // The earlier test asked only whether the stored bytes could reach this length. Here the real
    // length is known, and the loops below rely on it when they index the data.
    if (size < need)
      return invalid(fmt::format("{}: block {} decoded to {} bytes, expected at least {}", f.path, index, size, need));
    const std::size_t row_bytes = static_cast<std::size_t>(bw * sb);
    if (f.predictor == 3) {
      std::vector<std::uint8_t> tmp(row_bytes);
      for (std::uint64_t r = 0; r < block_rows; ++r) {
        std::uint8_t* row = data + r * row_bytes;
        // Floating-point predictor: each row is a running byte sum, restarted at every row. After
        // it the row holds all most significant bytes first, then the next plane, and so on.
        for (std::size_t i = 1; i < row_bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
        for (std::size_t p = 0; p < sb; ++p) {
          // Sends plane p to its place in the file's byte order, as the samples are read with that
          // order later. For little-endian F32, plane 0 goes to byte 3 of each sample. The gather
          // needs a second buffer, since writing in place would overwrite planes still to be read.
          const std::size_t byte = f.little_endian ? sb - 1 - p : p;
          for (std::uint64_t c = 0; c < bw; ++c) tmp[c * sb + byte] = row[p * bw + c];
        }
        std::memcpy(row, tmp.data(), row_bytes);
      }
    } else if (f.predictor == 2) {
      // Differencing is undone on the samples' integer words, floating
      // point samples included.
      for (std::uint64_t r = 0; r < block_rows; ++r) {
        std::uint8_t* row = data + r * row_bytes;
        // The sum restarts at each row and wraps at the sample width. For U8, a stored 250
        // followed by 10 gives 260, masked to 4.
        std::uint64_t acc = 0;
        const std::uint64_t mask = sb == 8 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (8 * sb)) - 1);
        for (std::uint64_t c = 0; c < bw; ++c) {
          std::uint8_t* p = row + c * sb;
          acc = (acc + en.get(p, sb)) & mask;
          for (std::size_t i = 0; i < sb; ++i) {
            // The restored word goes back in the file's byte order, so the copy loop reads it the
            // same way as data without a predictor.
            const std::size_t shift = 8 * (f.little_endian ? i : sb - 1 - i);
            p[i] = static_cast<std::uint8_t>(acc >> shift);
          }
        }
      }
    }
    // Intersection of block, window and image in image coordinates. The image limits drop the
    // padding of tiles on the right and bottom edges.
    const std::uint64_t r_lo = std::max(row0, brow);
    const std::uint64_t r_hi = std::min({brow + block_rows, row0 + rows, f.height});
    const std::uint64_t c_lo = std::max(col0, bc * bw);
    const std::uint64_t c_hi = std::min({bc * bw + bw, col0 + cols, f.width});
    for (std::uint64_t r = r_lo; r < r_hi; ++r) {
      for (std::uint64_t c = c_lo; c < c_hi; ++c) {
        // The position within the block uses the full block width bw, as padded tile columns are
        // still present in the data.
        const std::uint8_t* p = data + ((r - brow) * bw + (c - bc * bw)) * sb;
        const std::uint64_t u = en.get(p, sb);
        double v = 0;
        // en.get returns raw unsigned bits; narrowing to the signed type first is what restores
        // the sign. For I16, 65535 becomes -1.
        switch (f.sample_type) {
          case SampleType::U8:
          case SampleType::U16:
            v = static_cast<double>(u);
            break;
          case SampleType::I16:
            v = static_cast<std::int16_t>(static_cast<std::uint16_t>(u));
            break;
          case SampleType::I32:
            v = static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
            break;
          case SampleType::F32:
            v = std::bit_cast<float>(static_cast<std::uint32_t>(u));
            break;
          case SampleType::F64:
            v = std::bit_cast<double>(u);
            break;
        }
        out[static_cast<std::size_t>((r - row0) * cols + (c - col0))] = v;
      }
    }
    return {};
  };
  // Blocks decode independently, each into its own part of the output, so
  // the blocks of a batch of block rows run on the pool; the first failing
  // block in file order reports.
  const auto window_rows_through = [&](std::uint64_t br) { return std::min(row0 + rows, (br + 1) * bh) - row0; };
  for (std::uint64_t b = br0; b <= br1;) {
    // The block rows that fit in the output's capacity; at least one.
    if (const std::uint64_t one = window_rows_through(b) * cols; one > out.capacity())
      TESSOR_TRY(grow(std::min(total, std::max<std::uint64_t>(one, 2 * out.capacity()))));
    // The batch takes further block rows while they fit the reserved capacity. It has at least
    // one, so the loop always advances.
    std::uint64_t e = b + 1;
    while (e <= br1 && window_rows_through(e) * cols <= out.capacity()) ++e;
    // Sized before the tasks start, because they write by index, and within the reserved capacity,
    // so the existing rows are not moved.
    out.resize(static_cast<std::size_t>(window_rows_through(e - 1) * cols), std::nan(""));
    const std::size_t first = static_cast<std::size_t>((b - br0) * per_row);
    const std::size_t count = static_cast<std::size_t>((e - b) * per_row);
    // About four runs per pool thread evens out blocks of unequal cost, and never more runs than
    // blocks.
    const std::size_t runs = std::min(count, pool().width() * 4);
    auto run = [&](std::size_t j) -> Result<void> {
      Buffers buf;
      // Splits the batch into adjoining ranges without gaps or overlap: 10 blocks in 4 runs give
      // 0-1, 2-4, 5-6 and 7-9. Neighbouring blocks then share one set of buffers.
      for (std::size_t k = j * count / runs; k < (j + 1) * count / runs; ++k) TESSOR_TRY(decode(first + k, buf));
      return {};
    };
    TESSOR_TRY(pool().try_for_each_index<LandbaseError>(runs, run));
    b = e;
  }
  return out;
}

namespace {
// Common path of the four public readers below. It takes the open result as it is, so a failed
// open is passed on here. The file's own CRS wins over the fallback, whereas a nodata override
// wins over the file's value. Neither masking nor scaling happens here.
Result<std::pair<Raster, std::optional<double>>> read_whole(Result<GeoTiffFile> f, const std::string& path,
                                                            const std::optional<RasterCrs>& crs_fallback,
                                                            std::optional<double> nodata_override) {
  TESSOR_TRY(f);
  TESSOR_ASSIGN_OR_RETURN(auto values, read_geotiff_window(*f, 0, 0, f->width, f->height));
  const auto crs = f->crs ? f->crs : crs_fallback;
  if (!crs) return invalid(fmt::format("raster {} has no CRS and declares no crs_override", path));
  Raster r{std::move(values), *crs, f->height, f->width, f->transform};
  return std::pair{std::move(r), nodata_override ? nodata_override : f->nodata};
}
}  // namespace

Result<Raster> read_geotiff_raster(const std::string& path, const std::optional<RasterCrs>& crs_fallback,
                                   std::optional<double> nodata_override, double scale_factor) {
  return read_geotiff_raster_open(path, read_geotiff(path), crs_fallback, nodata_override, scale_factor);
}

// Reads the raster, then turns nodata and non-finite samples into NaN and scales the rest. The
// nodata value itself is not returned, since NaN now marks those cells.
Result<Raster> read_geotiff_raster_open(const std::string& path, Result<GeoTiffFile> file,
                                        const std::optional<RasterCrs>& crs_fallback,
                                        std::optional<double> nodata_override, double scale_factor) {
  TESSOR_ASSIGN_OR_RETURN(auto w, read_whole(std::move(file), path, crs_fallback, nodata_override));
  auto& [r, nodata] = w;
  for (double& v : r.values) {
    // The comparison uses the stored value before scaling, because nodata is given in stored
    // units: with -9999 and a factor of 0.1 the test must see -9999, not -999.9. A nodata of NaN
    // equals nothing but is covered by isfinite.
    if (!std::isfinite(v) || (nodata && v == *nodata))
      v = std::nan("");
    else
      v *= scale_factor;
  }
  // r is a structured binding, which is not moved implicitly on return; without std::move the
  // whole value array would be copied.
  return std::move(r);
}

// Leaves nodata cells as stored and hands back the value that marks them, so the caller has to do
// the masking.
Result<std::pair<Raster, std::optional<double>>> read_geotiff_unmasked(const std::string& path,
                                                                       const std::optional<RasterCrs>& crs_fallback,
                                                                       std::optional<double> nodata_override) {
  return read_whole(read_geotiff(path), path, crs_fallback, nodata_override);
}

// For a caller that has already opened the file; path is used here only in the message about a
// missing CRS.
Result<std::pair<Raster, std::optional<double>>> read_geotiff_unmasked_open(
    const std::string& path, Result<GeoTiffFile> file, const std::optional<RasterCrs>& crs_fallback,
    std::optional<double> nodata_override) {
  return read_whole(std::move(file), path, crs_fallback, nodata_override);
}

}  // namespace landbase
