// grib2_lister: dumps chosen GRIB2 fields to raw little-endian f64 files
// with a metadata table.
#include "gdt101/lister.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/memory/out_of_memory.hpp"
#include "base/num.hpp"
#include "packel/unpack.hpp"

namespace gdt101 {
namespace {

constexpr const char* kHeader =
    "index\tdiscipline\tcategory\tparameter\tcenter\tsubcenter\tmaster_table_version\tlocal_table_version\t"
    "level_type\tlevel_value\tsecond_level_type\tsecond_level_value\tmember\tpdt\tdrt\tnx\tny\tscan_mode\tbitmap\t"
    "count\tfinite\tmissing\tminimum\tmaximum\tfilename\n";

// Message: a check of the lister itself; Io: the output folder or a value
// file; Grib: the input file cannot be mapped or indexed.
enum class FailureKind : std::uint8_t { Message, Io, Grib };

// A failure: its text is already in its debug form.
struct Failure {
  FailureKind kind = FailureKind::Message;
  std::string debug;
  [[nodiscard]] std::string message() const { return debug; }
};

Failure message(const std::string& text) { return {FailureKind::Message, base::debug_quote(text)}; }

std::expected<std::size_t, std::string> parse_index(const std::string& text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  // Every digit is checked before overflow is reported, so "9…9x" names the
  // bad digit rather than the size.
  std::optional<std::size_t> v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    if (v) v = base::checked_mul(*v, std::size_t{10});
    if (v) v = base::checked_add(*v, static_cast<std::size_t>(c - '0'));
  }
  if (!v) return std::unexpected(std::string("number too large to fit in target type"));
  return *v;
}

// A grid count as listed: "-" when the message leaves it missing (all ones,
// as reduced grids leave the points along a parallel).
std::string grid_count(std::uint32_t n, bool missing) {
  return missing || n == 0xFFFFFFFFu ? std::string("-") : std::to_string(n);
}

std::string row(std::size_t index, const packel::Grib2Message& m, std::uint64_t count, std::uint64_t finite,
                double minimum, double maximum, const std::string& filename) {
  using base::num::display_float;
  const auto& p = m.product;
  return fmt::format(
      "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t0x{:02x}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n",
      index, m.discipline, p.parameter_category, p.parameter_number, m.center, m.subcenter, m.master_table_version,
      m.local_table_version, p.level_type, display_float(p.level_value), p.second_level_type,
      display_float(p.second_level_value), p.member ? std::to_string(*p.member) : std::string("-"), p.pdt,
      m.data_representation.drt, grid_count(m.grid.nx, m.grid.is_reduced), grid_count(m.grid.ny, false),
      m.grid.scan_mode, m.bitmap ? "true" : "false", count, finite, count - finite, display_float(minimum),
      display_float(maximum), filename);
}

Failure io_failure(const base::fs::SysError& e) { return {FailureKind::Io, packel::debug_sys_error(e)}; }

// Lets the kernel drop the mapped pages of a field's data once it is copied
// out (they are file pages: a later read maps them again).
void release_pages(packel::Bytes file, const packel::Grib2FieldLocation& at) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (at.data_size == 0 || page == 0) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(file.data() + at.data_offset);
  const auto end = begin + at.data_size;
  const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::expected<void, Failure> run(const std::vector<std::string>& args, std::string& table,
                                 std::filesystem::path& table_path, std::vector<base::SignalLeftover>& unfinished) {
  if (args.empty()) return std::unexpected(message("usage: grib2_lister INPUT.grib2 OUTPUT_DIR INDEX [INDEX ...]"));
  if (args.size() < 2) return std::unexpected(message("missing OUTPUT_DIR"));
  std::vector<std::size_t> indexes;
  for (std::size_t k = 2; k < args.size(); ++k) {
    auto i = parse_index(args[k]);
    if (!i) return std::unexpected(message("invalid field index " + base::debug_quote(args[k]) + ": " + i.error()));
    indexes.push_back(*i);
  }
  if (indexes.empty()) return std::unexpected(message("at least one field index is required"));
  const std::string& dir = args[1];
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    return std::unexpected(message("refusing to overwrite existing output " + base::debug_quote(dir)));
  }
  if (::mkdir(dir.c_str(), 0777) != 0) {
    const int e = errno;
    return std::unexpected(io_failure({e, base::fs::os_error_text(e)}));
  }
  // The folder is this run's own: until metadata.tsv is in it, a signal that
  // ends the program removes the folder with the field files written so far.
  unfinished.emplace_back(dir, base::SignalLeftover::Kind::Folder);
  // The whole file is checked and indexed first (a malformed envelope
  // anywhere fails before any field is written); then the fields are
  // decoded and written one at a time, so memory holds one field, not the
  // file's payloads.
  auto mapped = base::fs::MappedFile::open(args[0]);
  if (!mapped)
    return std::unexpected(
        Failure{FailureKind::Grib, packel::debug_grib_error(packel::GribError::from_io(mapped.error()))});
  const packel::Bytes file(reinterpret_cast<const std::uint8_t*>(mapped->bytes().data()), mapped->size());
  auto messages = packel::index_grib2_messages(file);
  if (!messages) return std::unexpected(Failure{FailureKind::Grib, packel::debug_grib_error(messages.error())});
  table = kHeader;
  table_path = std::filesystem::path(dir) / "metadata.tsv";
  std::set<std::size_t> written;
  for (std::size_t index : indexes) {
    if (index >= messages->size()) {
      return std::unexpected(
          message(fmt::format("field index {} is out of range for {} parsed fields", index, messages->size())));
    }
    const packel::Grib2Message m = packel::load_grib2_message(file, (*messages)[index]);
    release_pages(file, (*messages)[index]);
    auto values = packel::unpack_grib2_values(m);
    if (!values) {
      return std::unexpected(message(fmt::format("field {} failed to decode: {}", index, values.error().message())));
    }
    const std::string filename = fmt::format("field-{:04}.f64le", index);
    std::uint64_t finite = 0;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    static_assert(std::endian::native == std::endian::little, "value files are written in host order");
    for (std::size_t k = 0; k < values->size(); ++k) {
      const double v = (*values)[k];
      if (std::isfinite(v)) {
        ++finite;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
      }
    }
    if (finite == 0) minimum = maximum = std::numeric_limits<double>::quiet_NaN();
    // A repeated index rewrites identical bytes; the file written first stays.
    if (written.insert(index).second) {
      unfinished.emplace_back(std::filesystem::path(dir) / filename);
      auto w = base::fs::atomic_create_bytes(std::filesystem::path(dir) / filename, std::as_bytes(std::span(*values)));
      if (!w) return std::unexpected(io_failure(w.error()));
    }
    table += row(index, m, values->size(), finite, minimum, maximum, filename);
  }
  return {};
}

}  // namespace

std::optional<std::string> grib2_lister_help(const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "--help" && args[0] != "-h")) return std::nullopt;
  return std::string(
      "usage: grib2_lister INPUT.grib2 OUTPUT_DIR INDEX [INDEX ...]\n"
      "\n"
      "Decodes the GRIB2 fields of INPUT.grib2 at the given zero-based INDEXes (file order) into\n"
      "OUTPUT_DIR, which must not exist: one field-NNNN.f64le file of little-endian doubles per field\n"
      "(missing points are NaN) and metadata.tsv with one row per requested index.\n"
      "\n"
      "Manual: docs/grib2_lister.md\n");
}

int run_grib2_lister(const std::vector<std::string>& args, std::string& err) {
  std::string table;
  std::filesystem::path table_path;
  std::vector<base::SignalLeftover> unfinished;
  // Memory that cannot be had ends the run as any failure does.
  auto r = base::catching_out_of_memory(
      "decoding the requested fields", [&] { return run(args, table, table_path, unfinished); },
      [](std::string text) { return message(text); });
  // The table holds the header and every finished row, whatever happened.
  if (!table_path.empty()) {
    auto w = base::fs::atomic_create_bytes(table_path, std::as_bytes(std::span(table.data(), table.size())));
    if (!w && r) r = std::unexpected(io_failure(w.error()));
  }
  unfinished.clear();
  if (r) return 0;
  err += "Error: " + r.error().message() + "\n";
  return 1;
}

}  // namespace gdt101
