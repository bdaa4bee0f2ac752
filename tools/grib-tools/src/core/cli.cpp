// The gdt101_regrid command line: --contract, plan and apply.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/fs.hpp"
#include "base/memory/out_of_memory.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "gdt101/regrid.hpp"

namespace gdt101 {
namespace {

// Carries out the two commands. The plan command reads three coordinate fields, builds the
// stencils and stores them in a plan file; apply decodes such a file and runs the rows of a job
// list against it, one output file per row. Failures travel up as plain text in a Result, and
// run_gdt101_regrid puts the program name before them and returns 2. The plan is the link between
// the commands: its cell count, centre and grid identity are what each job's field is held
// against.
constexpr std::uint64_t kMaxPlanBytes = 134'217'728;
constexpr std::uint64_t kMaxJobBytes = 16'777'216;
constexpr std::uint64_t kMaxJobs = 10'000;
// In metres, the unit build_remap_stencils takes: 80 km.
constexpr double kSearchRadius = 80'000.0;

std::string usage() {
  return std::string(kContract) +
         "\nusage: gdt101_regrid plan LATITUDE LAT_SELECTOR LONGITUDE LON_SELECTOR LAND_FRACTION LAND_SELECTOR "
         "TARGET PLAN CYCLE CELLS CENTRE\n       gdt101_regrid apply PLAN JOBS\n       a SELECTOR is "
         "discipline,category,parameter,first_level_type,first_level_value,second_level_type,second_level_value";
}

// The --help text: the usage, then what each form does and the manual.
std::string help_text() {
  return usage() +
         "\n\n"
         "  --contract   print the contract name and exit\n"
         "  plan         read the latitude, longitude and land-fraction fields of a GRIB2 mesh (template 101)\n"
         "               and write the remap PLAN onto the TARGET grid (\"west south dx dy nx ny\", degrees);\n"
         "               CYCLE is YYYYMMDDHH, CELLS the mesh cell count, CENTRE the originating centre\n"
         "  apply        remap the mesh fields named by each row of the JOBS table (tab separated: input,\n"
         "               output, seven selector values, method, cycle, lead seconds) through PLAN, one\n"
         "               new GRIB2 file per row; methods: idw4, surface-idw4, nearest, soil-nearest,\n"
         "               seaice-nearest\n"
         "\n"
         "Outputs are created new and never replace a file.\n"
         "Manual: docs/gdt101_regrid.md\n";
}

std::string os_text(const base::fs::SysError& e) { return base::fs::os_error_text(e.code); }

// Reads a whole file of at most cap bytes; above it, `too_big`.
Result<std::vector<std::uint8_t>> read_capped(const std::string& path, std::uint64_t cap, const char* too_big) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(base::fs::os_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(std::string(too_big));
  auto bytes = base::fs::read_bounded(path, cap);
  if (!bytes) {
    // The size from stat can be out of date, or zero for a pipe, so the cap is applied again while
    // reading; both ways of exceeding it give the same text.
    if (bytes.error().code == EFBIG) return std::unexpected(std::string(too_big));
    return std::unexpected(os_text(bytes.error()));
  }
  std::vector<std::uint8_t> out(bytes->size());
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return out;
}

// Creates path new (never replacing) with the whole content, on stable
// storage, in a folder that is already there.
Result<void> create_new_file(const std::string& path, Bytes content) {
  auto r = base::fs::atomic_create_bytes(path, std::as_bytes(content));
  // The operating system's text is the whole message ("File exists (os
  // error 17)").
  if (!r) return std::unexpected(os_text(r.error()));
  return {};
}

// Needs all 12 arguments, a[0] being the command word; the caller checks the count. The numbers
// are parsed first, so a bad count or centre fails before a file is opened.
Result<void> run_plan(const std::vector<std::string>& a) {
  auto cells = parse_plain_u64(a[10]);
  if (!cells) return std::unexpected(std::string("invalid mesh cell count in remap job"));
  auto centre = parse_plain_u64(a[11]);
  if (!centre || *centre > 65535) return std::unexpected(std::string("invalid originating centre in remap job"));
  // A stencil names four donors, hence the lower bound; the upper one keeps cell indexes well
  // within the 32 bits a donor has.
  if (*cells < 4 || *cells > 20'000'000) {
    return std::unexpected(std::string("declared mesh cell count is outside the supported envelope"));
  }
  const auto c16 = static_cast<std::uint16_t>(*centre);
  NativeSourceField records[3];
  // File and selector alternate: k = 0, 1, 2 takes files a[1], a[3], a[5] and selectors a[2],
  // a[4], a[6], for latitude, longitude and land fraction. This order is relied on below. The lead
  // time passed is 0.
  for (int k = 0; k < 3; ++k) {
    TESSOR_ASSIGN_OR_RETURN(auto selector, split_selector_text(a[static_cast<std::size_t>(2 + 2 * k)]));
    TESSOR_ASSIGN_OR_RETURN(
        auto field, read_native_source_field(a[static_cast<std::size_t>(1 + 2 * k)], *cells, c16, selector, a[9], 0));
    records[k] = std::move(field);
  }
  TESSOR_TRY(check_coordinate_records(records[0], records[1], records[2]));
  auto text = base::fs::read_bounded_text(a[7], kMaxJobBytes);
  if (!text) return std::unexpected(os_text(text.error()));
  if (!base::utf8::is_valid(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  TESSOR_ASSIGN_OR_RETURN(auto target, parse_target_grid(*text));
  // The latitude record's grid identity goes into the plan, and run_job later compares each
  // field's identity with it.
  TESSOR_ASSIGN_OR_RETURN(auto plan, build_remap_stencils(records[0].values, records[1].values, records[2].values,
                                                          records[0].grid_identity, c16, target, kSearchRadius));
  TESSOR_ASSIGN_OR_RETURN(auto bytes, encode_remap_plan(plan));
  // Comes last, so a failure in an earlier step leaves no plan file behind.
  return create_new_file(a[8], bytes);
}

// Returns why the method is refused on this level type, or an empty text when it is admitted. Type
// 106 admits soil-nearest alone, and type 100 just idw4 and nearest; other types are not
// restricted here, so soil-nearest on type 1 passes.
std::string_view level_reason(std::uint8_t level_type, RemapMethod m) {
  if (level_type == 106 && m != RemapMethod::SoilNearest)
    return "a depth below the land surface is published on land only";
  if (level_type == 100 && m != RemapMethod::Idw4 && m != RemapMethod::Nearest) {
    return "an isobaric surface has no land/water class to restrict donors by";
  }
  return {};
}

// One row of the job list. `jobs_run` counts the jobs carried out so far;
// a row that would be job number max_jobs + 1 is refused once it has been
// read and checked, before its input is read or its output created.
Result<void> run_job(const RemapPlan& plan, std::string_view line, std::uint64_t& jobs_run, std::uint64_t max_jobs) {
  if (line.empty()) return std::unexpected(std::string("blank remap job row"));
  std::vector<std::string_view> cols;
  std::size_t start = 0;
  // Empty columns are kept, so two tabs in a row give an empty column between them and 11 tabs
  // always give 12 columns.
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      cols.push_back(line.substr(start));
      break;
    }
    cols.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  if (cols.size() != 12) {
    return std::unexpected(
        std::string("a remap job must have input, output, seven selector values, method, cycle and lead seconds"));
  }
  // Columns 2 to 8 are the seven selector values; the end iterator is exclusive. The count check
  // above must come first, or these iterators could run past the end.
  TESSOR_ASSIGN_OR_RETURN(auto selector, parse_field_selector({cols.begin() + 2, cols.begin() + 9}));
  TESSOR_ASSIGN_OR_RETURN(auto method, parse_remap_method(cols[9]));
  if (auto reason = level_reason(selector.first_level_type, method); !reason.empty()) {
    return std::unexpected(
        fmt::format("remap method {} cannot be used on level type {}: {}; declare a method the level admits", cols[9],
                    selector.first_level_type, reason));
  }
  auto lead = parse_plain_u64(cols[11]);
  if (!lead) return std::unexpected(std::string("invalid forecast seconds in remap job"));
  // Comes after the row's own checks, so a malformed row beyond the limit reports its own fault.
  // With max_jobs 2, a sound third row finds jobs_run at 2 and stops here.
  if (jobs_run >= max_jobs) return std::unexpected(std::string("too many remap jobs"));
  const std::string input(cols[0]);
  TESSOR_ASSIGN_OR_RETURN(auto field, read_native_source_field(input, plan.source_cell_count, plan.originating_centre,
                                                               selector, cols[10], *lead));
  // An equal cell count does not make it the same mesh. Donors are cell indexes, so on another
  // mesh they would silently pick values from the wrong places.
  if (field.grid_identity != plan.grid_identity) {
    return std::unexpected(std::string("native field grid identity/UUID does not match the remapping plan"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto values, apply_remap_stencils(plan, field.values, method));
  TESSOR_ASSIGN_OR_RETURN(auto message, encode_regional_grib2(field.message, plan.target, values));
  TESSOR_TRY(create_new_file(std::string(cols[1]), message));
  ++jobs_run;
  return {};
}

}  // namespace

// The first failing row ends the run, and the files written by the rows before it stay. Running
// the same list again then fails at its first row, whose output already exists.
Result<void> run_remap_jobs(const RemapPlan& plan, std::string_view text, std::uint64_t max_jobs) {
  // Rows: lines ended by a line feed; the last may lack it. A carriage
  // return is dropped only right before a line feed: one that ends a last
  // row without a line feed stays in its last column. Each row is checked
  // and run before the next one is looked at.
  std::uint64_t jobs_run = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view row = lf == std::string_view::npos ? text.substr(pos) : text.substr(pos, lf - pos);
    if (lf != std::string_view::npos && !row.empty() && row.back() == '\r') row.remove_suffix(1);
    // With a line feed at the very end, pos reaches text.size() and no further row is seen: "a\n"
    // is one row. "a\n\n" has a second, blank row, which run_job refuses.
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    if (!base::utf8::is_valid(row)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    TESSOR_TRY(run_job(plan, row, jobs_run, max_jobs));
  }
  // Reached with zero jobs just for an empty text, since any row either fails or is counted.
  if (jobs_run == 0) return std::unexpected(std::string("empty remap job list"));
  return {};
}

namespace {

Result<void> run_apply(const std::vector<std::string>& a) {
  TESSOR_ASSIGN_OR_RETURN(auto plan_bytes, read_capped(a[1], kMaxPlanBytes, "oversized remap plan file"));
  TESSOR_ASSIGN_OR_RETURN(auto plan, decode_remap_plan(plan_bytes));
  plan_bytes.clear();
  TESSOR_ASSIGN_OR_RETURN(auto jobs, read_capped(a[2], kMaxJobBytes, "oversized remap job list"));
  // The rows and columns are views into jobs, which therefore has to stay alive and unchanged
  // until the run returns.
  const std::string_view text(reinterpret_cast<const char*>(jobs.data()), jobs.size());
  return run_remap_jobs(plan, text, kMaxJobs);
}

}  // namespace

int run_gdt101_regrid(const std::vector<std::string>& args, std::string& out, std::string& err) {
  Result<void> r;
  // Help is given whatever arguments follow, while --contract counts only when alone; with more
  // arguments it falls through to the usage failure.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    out += help_text();
    return 0;
  }
  if (!args.empty() && args[0] == "--contract" && args.size() == 1) {
    out += std::string(kContract) + "\n";
    return 0;
  }
  // Memory that cannot be had ends the command as any failure does.
  const auto running = [&](Result<void> (*command)(const std::vector<std::string>&)) {
    // Uses args[0], so it may be called only where args is known not to be empty, as in the two
    // branches below.
    return base::catching_out_of_memory(
        "running the " + args[0] + " command", [&] { return command(args); }, [](std::string text) { return text; });
  };
  if (!args.empty() && args[0] == "plan") {
    // The count includes the command word: plan and its 11 operands.
    r = args.size() == 12
            ? running(run_plan)
            : std::unexpected(std::string("plan requires LATITUDE LAT_SELECTOR LONGITUDE LON_SELECTOR LAND_FRACTION "
                                          "LAND_SELECTOR TARGET.txt PLAN.bin CYCLE CELLS CENTRE"));
  } else if (!args.empty() && args[0] == "apply") {
    r = args.size() == 3 ? running(run_apply) : std::unexpected(std::string("apply requires PLAN.bin JOBS.tsv"));
  } else {
    r = std::unexpected(usage());
  }
  // A success adds nothing to out or err.
  if (r) return 0;
  err += "gdt101_regrid: " + r.error() + "\n";
  return 2;
}

}  // namespace gdt101
