// decode end to end on GRIB2 inputs made by ecCodes: the frameset checked
// with sha256sum, numpy and hashlib, and identical bytes at every width.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

#include "base/fs.hpp"
#include "test_support/program_run.hpp"
#include "test_support/threadless_child.hpp"

#include "../support/frame_fixtures.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// The default for run_decode_program. The factors in the numpy script, such as 1.5 and -0.1 for
// temperature, repeat those of this mapping, so the two have to change together.
const std::string kDecodeMapping = kWrfMapping;

// Runs decode with the given worker count; returns the exit status and the
// standard output.
std::pair<int, std::string> run_decode_program(const TempDir& dir, const std::string& output, int threads,
                                               const std::string& mapping_text = kDecodeMapping) {
  const auto mapping = dir.write("m.json", mapping_text).string();
  // The order of the list is the order of the frames. The script pairs the first frame with
  // decode_a.grib2 and the second with decode_b.grib2, and it takes the orography of both from
  // decode_a.grib2.
  const auto list =
      dir.write("list.txt", data_path("decode_a.grib2").string() + "\n" + data_path("decode_b.grib2").string() + "\n")
          .string();
  const auto out = (dir.path() / "stdout.txt").string();
  // The variable is set in front of the command, so it applies to this one run and leaves the
  // environment of the test process as it was. Standard error is not redirected and appears in the
  // test's own output.
  const std::string cmd = "NIMBRA_MAPPED_ENGINE_THREADS=" + std::to_string(threads) + " " + MAPPED_ENGINE_EXE +
                          " decode --mapping " + mapping + " --input-list " + list + " --output " + output + " > " +
                          out;
  const int rc = std::system(cmd.c_str());
  // A run ended by a signal has no exit status and is reported as -1, which no normal exit can
  // produce.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, test_support::read_text(out)};
}

// Rebuilds each field from the GRIB messages with numpy and compares bytes, so its operations
// follow the mapping's order, each scale and offset included even when they are 1.0 and 0.0.
// Dumping the parsed JSON again must give the same text, which fixes key order and indentation. A
// field's digest covers the type, the shape text and the data, parted by zero bytes, so equal data
// in another shape has another digest. The running offset proves that the fields lie end to end
// with no gap.
constexpr const char* kDecodeOracle = R"PY(
import hashlib, json, subprocess, sys
import numpy as np
import eccodes as ec
folder, data = open(sys.argv[1]).read().split()
text = open(folder + '/frames.json', encoding='utf-8').read()
h = json.loads(text)
print('layout', text == json.dumps(h, indent=2, sort_keys=True, ensure_ascii=False))
sha = subprocess.run(['sha256sum', folder + '/frames.f64'], capture_output=True, text=True).stdout.split()[0]
print('stream', sha == h['stream']['sha256'], h['stream']['bytes'])
def levels_of(path):
    out = {}
    with open(path, 'rb') as f:
        while True:
            m = ec.codes_grib_new_from_file(f)
            if m is None:
                break
            key = ec.codes_get(m, 'level') if ec.codes_get(m, 'parameterCategory') == 0 else 'orography'
            out[key] = ec.codes_get_values(m).reshape(3, 4)
            ec.codes_release(m)
    return out
orography = levels_of(data + '/decode_a.grib2')['orography']
def digest(a):
    shape = '[' + ', '.join(str(n) for n in a.shape) + ']'
    return hashlib.sha256(b'<f8\0' + shape.encode() + b'\0' + a.astype('<f8').tobytes()).hexdigest()
offset = 0
for frame, name in zip(h['frames'], ['decode_a.grib2', 'decode_b.grib2']):
    lv = levels_of(data + '/' + name)
    t = np.transpose(np.stack([lv[500], lv[850]], 0), (1, 2, 0)) * 1.5 + -0.1
    o = orography
    u = np.transpose(t * 0.5 + -100.0, (2, 0, 1))
    v = np.transpose(t * 0.25 + -50.0, (2, 0, 1))
    want = {
        'air_temperature': t, 'orography': o * 1.0 + 0.0, 'eastward_wind': u, 'northward_wind': v,
        'wind_speed': np.hypot(u, v) * 1.0 + 0.0, 'geopotential_height': (t / 9.81) * 1.0 + 0.0,
        'specific_humidity': t * 1e-5 + 0.0, 'air_pressure': np.transpose(t * 100.0 + 0.0, (2, 0, 1)),
        'air_temperature_2m': o * 1.0 + 200.0, 'eastward_wind_10m': o * 0.01 + 0.0,
        'northward_wind_10m': o * -0.01 + 0.0, 'land_fraction': o * 0.001 + 0.0, 'skin_temperature': o * 1.0 + 190.0,
        'soil_temperature': o * 1.0 + 180.0, 'volumetric_soil_moisture': o * 0.002 + 0.0,
        'specific_humidity_2m': o * 1e-4 + 0.0, 'surface_pressure': o * 1.0 + 90000.0, 'terrain_height': o * 1.0 + 0.0,
    }
    descriptors = frame['header']['fields']
    exact = len(descriptors) == len(frame['fields']) == len(want)
    for e, d in zip(frame['fields'], descriptors):
        a = np.fromfile(folder + '/frames.f64', dtype='<f8', count=e['length'] // 8, offset=e['offset']).reshape(e['shape'])
        exact = exact and e['offset'] == offset and e['name'] == d['canonical_name']
        exact = exact and digest(a) == e['sha256'] and d['data_reference'] == 'sha256:' + e['sha256']
        exact = exact and a.tobytes() == want[e['name']].astype('<f8').tobytes() and d['shape'] == e['shape']
        exact = exact and d['dimensions'] == e['axes'] and d['source_field'] == ';'.join(e['source_references'])
        offset += e['length']
    lead = descriptors[0]['time']['lead_seconds']
    print(frame['valid_time'], frame['header']['source_cycle'], lead, exact)
print('end', offset == h['stream']['bytes'])
)PY";

TEST(Decode, FramesetPassesTheNumpyAndHashlibChecks) {
  TempDir dir;
  const auto output = (dir.path() / "frames").string();
  const auto [status, out] = run_decode_program(dir, output, 3);
  ASSERT_EQ(status, 0) << out;
  const auto lines = lines_of(out);
  // The event lines are looked up by position, so their number is asserted before any of them is
  // indexed.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find("\"event\":\"assemble\""), std::string::npos);
  EXPECT_NE(lines[3].find("\"event\":\"receipt\",\"frames\":2,"), std::string::npos);
  // Each frame has seven fields of 2 x 3 x 4 values and eleven of 3 x 4, which makes 300 doubles
  // or 2400 bytes, and two frames make 4800.
  EXPECT_NE(lines[3].find("\"stream_bytes\":4800,\"subcommand\":\"decode\""), std::string::npos);
  const auto checks = lines_of(run_python(dir, kDecodeOracle, output + " " + std::string(tessor_test_data_dir)));
  // The second frame is valid six hours after the cycle, hence a lead of 21600 seconds. The
  // closing True on a frame's line covers the digests, offsets, axes, references and values of its
  // fields together.
  const std::vector<std::string> expected = {
      "layout True",
      "stream True 4800",
      "2024-05-01T00:00:00 2024-05-01T00:00:00+00:00 0 True",
      "2024-05-01T06:00:00 2024-05-01T00:00:00+00:00 21600 True",
      "end True",
  };
  EXPECT_EQ(checks, expected);
}

// Guards against results that depend on how the work is split or on the order in which workers
// finish.
TEST(Decode, IdenticalBytesAtEveryWidth) {
  TempDir dir;
  std::string first_stream, first_header;
  for (const int threads : {1, 3, 8}) {
    // Each width writes to a folder of its own, so equal headers also require that frames.json
    // holds nothing about the output path or the number of workers.
    const auto output = (dir.path() / ("w" + std::to_string(threads))).string();
    ASSERT_EQ(run_decode_program(dir, output, threads).first, 0);
    const std::string stream = test_support::read_text(output + "/frames.f64");
    const std::string header = test_support::read_text(output + "/frames.json");
    // The run with one worker comes first and becomes the reference for the wider ones.
    if (first_stream.empty()) {
      first_stream = stream;
      first_header = header;
    } else {
      EXPECT_EQ(stream, first_stream) << threads;
      EXPECT_EQ(header, first_header) << threads;
    }
  }
}

}  // namespace
}  // namespace mapped_engine

namespace mapped_engine {
namespace {

// Runs decode under the stand-in requester; returns its two lines (exit
// status and request count) and the engine's standard error.
// The window cuts fields laid out as vertical, y, x.
std::string window_mapping() {
  // Temperature laid out as (vertical, y, x); its copies read it that way.
  std::string text = wrf_mapping_with(R"("target_axes":["y","x","vertical"])", R"("target_axes":["vertical","y","x"])");
  // The 34 is the length of the searched text and has to change with it. The search goes on from
  // the place of the last replacement, and since the new text does not match the pattern, the loop
  // moves forward and ends.
  for (std::string::size_type at = 0;
       (at = text.find(R"("source_axes":["y","x","vertical"])", at)) != std::string::npos;)
    text.replace(at, 34, R"("source_axes":["vertical","y","x"])");
  return text;
}

// The requester starts the engine itself and speaks with it over the engine's standard streams, so
// the engine's exit status comes back as text in req.out and not as the status of this command.
// The mode picks the requester's behaviour and also names the error file.
std::pair<std::string, std::string> run_with_requester(const TempDir& dir, const std::string& mode,
                                                       const std::string& output) {
  const auto mapping = dir.write("m.json", window_mapping()).string();
  const auto list =
      dir.write("list.txt", data_path("decode_a.grib2").string() + "\n" + data_path("decode_b.grib2").string() + "\n")
          .string();
  const auto err = (dir.path() / (mode + ".err")).string();
  const std::string script = std::string(tessor_test_data_dir) + "/../engine/window_requester.py";
  const std::string cmd = "/usr/bin/python3 " + script + " " + mode + " " + MAPPED_ENGINE_EXE + " decode --mapping " +
                          mapping + " --input-list " + list + " --output " + output + " --atmospheric-window stdio > " +
                          (dir.path() / "req.out").string() + " 2> " + err;
  // This is the requester's own status, and it has to be zero even in the modes where the engine
  // refuses. Otherwise the two numbers in req.out mean nothing.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return {test_support::read_text(dir / "req.out"), test_support::read_text(err)};
}

// Prints each field's shape and, for a field that was cut, the shape it had before along with the
// rows of the window. The reshape raises an error when the stored length does not fit the stated
// shape, so the printed shapes are backed by the data.
constexpr const char* kWindowOracle = R"PY(
import hashlib, json, sys
import numpy as np
folder = open(sys.argv[1]).read().strip()
h = json.load(open(folder + '/frames.json'))
print(h['schema'])
for frame in h['frames']:
    for e in frame['fields']:
        a = np.fromfile(folder + '/frames.f64', dtype='<f8', count=e['length'] // 8, offset=e['offset']).reshape(e['shape'])
        if 'original' in e:
            o = e['original']
            print(e['name'], e['shape'], o['shape'], frame['atmospheric_window']['rows'])
        else:
            print(e['name'], e['shape'])
)PY";

TEST(DecodeWindow, FullAndWindowModesUnderTheStandIn) {
  TempDir dir;
  const auto plain = (dir.path() / "plain").string();
  // A run without any window gives the reference for both modes. It must use window_mapping too,
  // because the default mapping lays the fields out differently and the bytes could not be
  // compared.
  ASSERT_EQ(run_decode_program(dir, plain, 2, window_mapping()).first, 0);
  const auto full = (dir.path() / "full").string();
  const auto [full_out, full_err] = run_with_requester(dir, "full", full);
  EXPECT_EQ(full_out, "0 2\n") << full_err;
  // Asking for the full extent has to leave the stream byte for byte as it is without a window.
  EXPECT_EQ(test_support::read_text(plain + "/frames.f64"), test_support::read_text(full + "/frames.f64"));

  const auto cut = (dir.path() / "cut").string();
  const auto [cut_out, cut_err] = run_with_requester(dir, "window", cut);
  EXPECT_EQ(cut_out, "0 2\n") << cut_err;
  // The cut equals arr[:, 1:3, 1:3] of the complete field.
  const std::string whole = test_support::read_text(plain + "/frames.f64");
  const std::string part = test_support::read_text(cut + "/frames.f64");
  // The stream is nothing but consecutive doubles, so it can be read as an array from its first
  // byte. The indices below depend on air_temperature being the first field in both streams.
  const auto* w = reinterpret_cast<const double*>(whole.data());
  const auto* p = reinterpret_cast<const double*>(part.data());
  std::size_t at = 0;
  // The complete field is 2 x 3 x 4, so a cell sits at (level * 3 + row) * 4 + column. The first
  // value of the second level's cut, at row 1 and column 1, is element 17 of the whole and element
  // 4 of the cut.
  for (std::size_t l = 0; l < 2; ++l)
    for (std::size_t i = 1; i < 3; ++i)
      for (std::size_t j = 1; j < 3; ++j) EXPECT_EQ(p[at++], w[(l * 3 + i) * 4 + j]);
  const auto lines = lines_of(run_python(dir, kWindowOracle, cut));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "nimbra-mapped-windowed-frameset-v1");
  // The rows are half open: [1, 3] keeps rows 1 and 2, which is why three rows shrink to two while
  // the number of levels stays.
  EXPECT_EQ(lines[1], "air_temperature [2, 2, 2] [2, 3, 4] [1, 3]");
  // A surface field has no "original" entry and keeps its full shape. The wind, although it has
  // levels, stays whole too, so the frameset mixes cut and complete fields.
  EXPECT_EQ(lines[2], "orography [3, 4]");
  EXPECT_EQ(lines[3], "eastward_wind [2, 3, 4]");
}

// The requester misbehaves in one way per mode. Each time the engine must have sent a single
// request, exit with status 2 and name the fault.
TEST(DecodeWindow, RequesterFaultsAreRefused) {
  struct Case {
    std::string mode, message;
  };
  // The messages are searched for as parts of the error text, so some of them stop where details
  // of the particular reply would follow.
  const std::vector<Case> cases = {
      {"close", "atmospheric support requester closed before replying"},
      {"geometry", "atmospheric window response changed its source geometry identity"},
      {"absent", "window names absent canonical field cloud_ice_mixing_ratio"},
      {"outside", "window field terrain_height is outside the atmospheric regular-join inventory"},
      {"long", "invalid atmospheric support response: the reply line holds"},
      {"badjson", "invalid atmospheric support response: "},
      {"float", "atmospheric window rows needs two integers"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto output = (dir.path() / "out").string();
    const auto [out, err] = run_with_requester(dir, c.mode, output);
    EXPECT_EQ(out, "2 1\n") << c.mode << err;
    EXPECT_NE(err.find("\"class\":\"frame_invalid\""), std::string::npos) << c.mode << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.mode << err;
    // A refused exchange must not leave a header behind that a reader could take for a finished
    // frameset.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "frames.json")) << c.mode;
  }
}

// A standard stream that fails refuses the exchange with the system's own
// account of the failure.
TEST(DecodeWindow, BrokenStandardStreamsNameTheSystemError) {
  struct Case {
    std::string mode, requests, message;
  };
  // The request count tells which side broke. With a bad standard output no request reaches the
  // requester, so it counts 0. With a bad standard input the request has gone out and the reply is
  // what fails, so it counts 1. The system's wording is taken from os_error_text, not spelled out
  // here.
  const std::vector<Case> cases = {
      {"stdout-closed", "0", "cannot request atmospheric support: " + base::fs::os_error_text(EBADF)},
      {"stdout-broken", "0", "cannot request atmospheric support: " + base::fs::os_error_text(EPIPE)},
      {"stdin-closed", "1", "cannot read atmospheric support response: " + base::fs::os_error_text(EBADF)},
      {"utf8", "1", "cannot read atmospheric support response: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto [out, err] = run_with_requester(dir, c.mode, (dir.path() / "out").string());
    EXPECT_EQ(out, "2 " + c.requests + "\n") << c.mode << err;
    // The whole of standard error is compared, not a part of it, so nothing besides the one
    // refusal report may be printed.
    EXPECT_EQ(err, build_refusal_report(refuse_frame_invalid(c.message)) + "\n") << c.mode;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "frames.json")) << c.mode;
  }
}

// Run by a user of its own under a per-user process limit or an
// address-space limit, every subcommand that runs on the worker pool either
// writes its output or refuses, at every width: the process is never ended
// by the limit, and the thread scheduler never warns.
TEST(Decode, EndsInOrderUnderThreadAndMemoryLimits) {
  TempDir dir;
  // The program runs as another user, who has to be able to read the mapping and the list here and
  // create the output folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto mapping = dir.write("m.json", kDecodeMapping).string();
  const auto list =
      dir.write("list.txt", data_path("decode_a.grib2").string() + "\n" + data_path("decode_b.grib2").string() + "\n")
          .string();
  struct Limit {
    const char* what;
    test_support::ProgramLimit limit;
  };
  // On Linux the process limit counts threads as well, and it counts them per user, hence the need
  // for a user with nothing else running. The address-space limits strike at thread stacks and
  // buffers instead.
  const Limit limits[] = {
      {"6 processes", {RLIMIT_NPROC, 6}},
      {"12 processes", {RLIMIT_NPROC, 12}},
      {"14 processes", {RLIMIT_NPROC, 14}},
      {"300 MB of address space", {RLIMIT_AS, 300'000'000}},
      {"1 GB of address space", {RLIMIT_AS, 1'000'000'000}},
  };
  int run = 0;
  for (const char* threads : {"3", "12", "64"}) {
    for (const Limit& l : limits) {
      for (const char* sub : {"decode", "inventory"}) {
        SCOPED_TRACE(std::string(sub) + " with " + threads + " workers under " + l.what);
        // A fresh name for each run, so that a frames.json found afterwards cannot come from an
        // earlier combination.
        const std::string output = (dir.path() / ("out" + std::to_string(run++))).string();
        std::vector<std::string> args = {sub, "--input-list", list};
        // The inventory subcommand is given the input list alone; the mapping and the output
        // belong to decode.
        if (std::string_view(sub) == "decode") args.insert(args.end(), {"--mapping", mapping, "--output", output});
        test_support::ProgramSetup setup;
        setup.env = {std::string("NIMBRA_MAPPED_ENGINE_THREADS=") + threads};
        setup.cwd = dir.path();
        setup.limit = l.limit;
        const auto ran = test_support::run_program(MAPPED_ENGINE_EXE, args, setup);
        // Checked before the skip below, so even a run without the limit in force has to end
        // properly.
        ASSERT_TRUE(test_support::ended_in_order(ran));
        // The skip leaves the whole test at the first run where the limit could not be applied,
        // since a pass without it would say nothing about behaviour under the limit.
        if (!ran.limited) GTEST_SKIP() << "a run here cannot drop to a user of its own or lower its limit";
        // Success and refusal are both accepted, because how many threads fit under a limit
        // depends on the machine. A successful decode must have written its header, and anything
        // else must be status 2 with a refusal report.
        if (WEXITSTATUS(ran.status) == 0) {
          if (std::string_view(sub) == "decode") {
            EXPECT_TRUE(std::filesystem::exists(output + "/frames.json"));
          }
          continue;
        }
        EXPECT_EQ(WEXITSTATUS(ran.status), 2);
        EXPECT_NE(ran.err.find("\"schema\":\"nimbra-mapped-refusal-v1\""), std::string::npos) << ran.err;
      }
    }
  }
}

}  // namespace
}  // namespace mapped_engine
