// dump-record: one record of a regular-forcing file as raw little-endian
// float64 arrays, one new file per named variable, each published whole.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "json/writer.hpp"
#include "velloq/velloq.hpp"
#include "zarr_extract/commands.hpp"
#include "zarr_extract/forcing_file.hpp"

namespace zarr_extract {

namespace {

// Reads decimal digits with at most one leading "+", so "+5" is 5, while "-1" and a lone "+" are
// refused.
std::expected<std::uint64_t, ToolError> parse_index(const std::string& text) {
  if (text.empty())
    return std::unexpected(ToolError{ToolError::Kind::IntegerText, "cannot parse integer from empty string"});
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(ToolError{ToolError::Kind::IntegerText, "invalid digit found in string"});
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::unexpected(ToolError{ToolError::Kind::IntegerText, "invalid digit found in string"});
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether v * 10 + d still fits. For the 20-digit maximum ending in
    // 5, v equals the limit and passes; a final 6 lowers the limit by one and sets the flag.
    // Scanning goes on, so a bad character further along is reported rather than the overflow.
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    v = v * 10 + d;
  }
  if (overflow)
    return std::unexpected(ToolError{ToolError::Kind::IntegerText, "number too large to fit in target type"});
  return v;
}

// Files are numbered by position in the argument list, so a variable's name never becomes part of
// a path and one listed twice gets two files. The first is variable-0000.bin.
std::string array_file_name(std::size_t i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "variable-%04zu.bin", i);
  return buf;
}

}  // namespace

std::expected<void, ToolError> run_dump_record(const std::string& file, const std::string& index_text,
                                               const std::string& outdir, const std::vector<std::string>& variables) {
  auto nc = velloq::open(file);
  if (!nc) return std::unexpected(from_access(nc.error()));
  const auto attr = nc->attribute("tessor_regular_forcing_schema");
  const auto text = attr ? attr->as_string() : std::nullopt;
  // A missing attribute, one that is not text and a different schema name are refused alike,
  // before the index is parsed or a folder is made.
  if (!text || *text != kForcingSchema) {
    return std::unexpected(tool_error_from_text("native record read requires the regular forcing schema"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto index, parse_index(index_text));
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) return std::unexpected(from_io(base::fs::SysError{ec.value(), ec.message()}));
  if (!std::filesystem::is_directory(outdir, ec)) return std::unexpected(from_io(base::fs::SysError{ENOTDIR, ""}));

  json::Writer doc(json::Layout::Compact);
  doc.begin_object();
  doc.key("schema");
  doc.string("tessor.regular-forcing-record.v1");
  doc.key("index");
  doc.u64(index);
  doc.key("variables");
  doc.begin_array();
  // Variables are finished one at a time. If a later one fails, the files already committed stay,
  // but no description is printed, because that happens after the loop.
  for (std::size_t i = 0; i < variables.size(); ++i) {
    auto data = nc->read_array_f64_record_or_all(variables[i], index);
    if (!data) return std::unexpected(from_access(data.error()));
    const std::string name = array_file_name(i);
    // Each file is written under a temporary name and renamed onto a free
    // name only: a failed write leaves no partial file, and an existing file
    // of that name is never replaced ("File exists (os error 17)").
    auto out = base::fs::AtomicFileWriter::open(std::filesystem::path(outdir) / name, base::fs::Parents::Create);
    if (!out) return std::unexpected(from_io(out.error()));
    std::vector<std::byte> buf;
    buf.reserve(8192);
    for (double v : data->values()) {
      // Shifting the bit pattern out low byte first gives little-endian files on any host: 1.0 is
      // written as 00 00 00 00 00 00 F0 3F.
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, 8);
      for (int b = 0; b < 8; ++b) buf.push_back(static_cast<std::byte>(bits >> (8 * b)));
      // 8192 is a multiple of 8, so the buffer hits this size exactly after 1024 values; a size
      // that is not a multiple would never match.
      if (buf.size() == 8192) {
        if (auto w = out->write(buf); !w) return std::unexpected(from_io(w.error()));
        buf.clear();
      }
    }
    // Writes the remainder, which is empty when the value count is a multiple of 1024.
    if (auto w = out->write(buf); !w) return std::unexpected(from_io(w.error()));
    if (auto c = out->commit(false); !c) return std::unexpected(from_io(c.error()));
    doc.begin_object();
    doc.key("name");
    doc.string(variables[i]);
    doc.key("file");
    doc.string(name);
    doc.key("shape");
    doc.begin_array();
    // The file is a flat run of values, so a reader needs this shape to rebuild the array.
    for (auto s : data->shape()) doc.u64(s);
    doc.end_array();
    doc.key("dtype");
    doc.string("<f8");
    doc.end_object();
  }
  doc.end_array();
  doc.end_object();
  return write_result_line(doc.take());
}

}  // namespace zarr_extract
