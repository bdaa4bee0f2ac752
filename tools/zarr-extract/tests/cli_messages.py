#!/usr/bin/python3
"""sk_zarr usage and the tool's own messages, as one table, through the
program itself: exit status, the last standard-error line, an empty
standard output, and no output file left behind.

Usage: cli_messages.py SK_ZARR WORKDIR
"""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forcing_store  # noqa: E402

SK, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
forcing_store.write_v2("store.zarr")
os.makedirs("empty-folder")

BASE = {
    "store": "store.zarr", "times": ["2024-01-01T01:00:00"], "area": [-25, 340, 35, 30],
    "fields": [{"source": "t2m", "output": "t2m", "units": "K", "pressure": False}],
    "expected_levels_hpa": [1000, 850, 500],
}


def req(name, **changes):
    r = dict(BASE)
    r.update(changes)
    with open(name, "w") as f:
        json.dump(r, f)
    return name


EXTRACT_USAGE = "sk_zarr: usage: sk_zarr extract REQUEST.json OUTPUT.nc"
DUMP_USAGE = "sk_zarr: usage: sk_zarr dump-record FILE INDEX OUTDIR VARIABLE..."
field = lambda s, o, u="K", p=False: {"source": s, "output": o, "units": u, "pressure": p}  # noqa: E731
good = req("good.json")
subprocess.run([SK, "extract", good, "good.nc"], check=True, capture_output=True)
subprocess.run(["ncgen", "-k", "nc3", "-o", "plain.nc"], input="netcdf x { dimensions: d = 1; variables: int v(d); }",
               text=True, check=True)

cases = [
    ([], EXTRACT_USAGE),
    (["extract", good], EXTRACT_USAGE),
    (["extract", good, "a.nc", "b"], EXTRACT_USAGE),
    (["EXTRACT", good, "a.nc"], EXTRACT_USAGE),
    (["--help", "x"], EXTRACT_USAGE),
    (["dump-record"], DUMP_USAGE),
    (["dump-record", "good.nc", "0", "d"], DUMP_USAGE),
    (["extract", "absent.json", "a.nc"], "sk_zarr: No such file or directory (os error 2)"),
    (["extract", good, "empty-folder"], "sk_zarr: output already exists: empty-folder"),
    (["extract", req("nofields.json", fields=[], derived=[{"kind": "pressure_from_levels", "output": "p",
                                                           "units": "Pa"}]), "a.nc"],
     "sk_zarr: request needs times and fields"),
    (["extract", req("dup.json", fields=[field("t2m", "x"), field("d2m", "x")]), "a.nc"],
     "sk_zarr: ncsink schema: duplicate variable name 'x'"),
    (["extract", req("kind.json", derived=[{"kind": "magic", "output": "m", "units": "1"}]), "a.nc"],
     "sk_zarr: unknown native derivation magic"),
    (["extract", req("input.json", derived=[{"kind": "specific_humidity_from_dewpoint", "output": "q",
                                             "units": "1", "inputs": ["d", "t2m", "sp"]}]), "a.nc"],
     "sk_zarr: missing derivation input d"),
    (["extract", req("inputs3.json", derived=[{"kind": "specific_humidity_from_dewpoint", "output": "q",
                                               "units": "1"}]), "a.nc"],
     "sk_zarr: dewpoint humidity needs ordered dewpoint, temperature, pressure inputs"),
    (["extract", req("surface.json", fields=[field("t", "t", "K", True), field("t2m", "t2m"), field("sp", "sp", "Pa")],
                     derived=[{"kind": "specific_humidity_from_dewpoint", "output": "q", "units": "1",
                               "inputs": ["t", "t2m", "sp"]}]), "a.nc"],
     "sk_zarr: surface humidity inputs must be complete finite surface fields"),
    (["extract", req("order.json", times=["2024-01-01T02:00:00", "2024-01-01T01:00:00"]), "a.nc"],
     "sk_zarr: requested times must be unique and increasing"),
    (["extract", req("late.json", times=["2024-01-01T06:00:00"]), "a.nc"],
     "sk_zarr: requested time 2024-01-01 06:00:00 is outside the coverage this store declares, 2024-01-01 "
     "(valid_time_start) through 2024-01-01T05:00:00 (valid_time_stop_era5t). 2024-01-01T05:00:00 is the last hour "
     "of the preliminary ERA5T stream, which runs ahead of the finalized reanalysis ending 2024-01-01T03:00:00 "
     "(valid_time_stop). Request a time inside that window, or wait for the archive to publish the hour and fetch "
     "again."),
    (["extract", req("half.json", times=["2024-01-01T01:30:00"]), "a.nc"],
     "sk_zarr: requested time 2024-01-01 01:30:00 does not resolve to one source coordinate"),
    (["extract", req("levels.json", expected_levels_hpa=[1000, 850]), "a.nc"],
     "sk_zarr: source pressure levels differ from the declared complete inventory"),
    (["extract", req("area.json", area=[40, 0, 30, 10]), "a.nc"], "sk_zarr: invalid requested area"),
    (["extract", req("span.json", area=[0, 10, 10, 10]), "a.nc"], "sk_zarr: requested longitude span is empty"),
    (["extract", req("dims.json", fields=[field("t", "t")]), "a.nc"],
     "sk_zarr: t has unexpected dimension order [\"time\", \"level\", \"latitude\", \"longitude\"]"),
    (["extract", req("units.json", fields=[field("sp", "sp", "hPa")]), "a.nc"],
     "sk_zarr: sp: source units \"Pa\" disagree with declared units \"hPa\". This quantity reads [\"hpa\", "
     "\"millibar\", \"millibars\", \"mbar\", \"mb\"], after case folding, removing spaces, ^ and **, and reducing a "
     "Name(symbol) spelling to its symbol. Either the request declares the wrong quantity for this array, or the "
     "source publishes a spelling the \"hPa\" row does not carry yet -- add it to that row rather than relabeling "
     "the values."),
    (["extract", req("nostore.json", store="http://example.invalid/x"), "a.nc"], "sk_zarr: group metadata is missing"),
    (["extract", req("badurl.json", store="https://"), "a.nc"], "sk_zarr: base URL https:// is not valid"),
    (["extract", req("noarray.json", fields=[field("nothing", "n")]), "a.nc"], "sk_zarr: array metadata is missing"),
    (["dump-record", "plain.nc", "0", "d", "v"], "sk_zarr: native record read requires the regular forcing schema"),
    (["dump-record", "good.nc", "", "d", "t2m"], "sk_zarr: cannot parse integer from empty string"),
    (["dump-record", "good.nc", "-0", "d", "t2m"], "sk_zarr: invalid digit found in string"),
    (["dump-record", "good.nc", " 1", "d", "t2m"], "sk_zarr: invalid digit found in string"),
    (["dump-record", "good.nc", "18446744073709551616", "d", "t2m"],
     "sk_zarr: number too large to fit in target type"),
    (["dump-record", "good.nc", "5", "d5", "t2m"],
     "sk_zarr: invalid selection for t2m: index 5 is out of bounds for axis 0 with length 1"),
    (["dump-record", "good.nc", "0", "d6", "t2m", "nothing"], "sk_zarr: variable not found: nothing"),
    # The reader's I/O error carries the system's text alone.
    (["dump-record", "absent.nc", "0", "d", "t2m"],
     "sk_zarr: NetCDF read error: I/O error: No such file or directory (os error 2)"),
    (["dump-record", "empty-folder", "0", "d", "t2m"], "sk_zarr: NetCDF read error: I/O error: Is a directory (os error 21)"),
    (["dump-record", "good.nc/x.nc", "0", "d", "t2m"], "sk_zarr: NetCDF read error: I/O error: Not a directory (os error 20)"),
]
failures = 0
for args, expected in cases:
    p = subprocess.run([SK] + args, capture_output=True, text=True)
    lines = p.stderr.splitlines()
    last = lines[-1] if lines else ""
    ok = p.returncode == 1 and p.stdout == "" and (expected is None or last == expected) and not os.path.exists("a.nc")
    if not ok:
        failures += 1
        print(f"FAIL {args}: exit {p.returncode}, stdout {p.stdout!r}\n  got:  {last}\n  want: {expected}",
              file=sys.stderr)

# A failure after the file was begun: the writer's warning comes first and
# nothing is left at the output path.
p = subprocess.run([SK, "extract", "input.json", "a.nc"], capture_output=True, text=True)
lines = p.stderr.splitlines()
if not (len(lines) >= 2 and "finish" in lines[-2] and not os.path.exists("a.nc")):
    failures += 1
    print("FAIL writer warning before the failure line:", lines[-2:], file=sys.stderr)
# dump-record keeps files written before a failure and never overwrites.
if not os.path.exists("d6/variable-0000.bin"):
    failures += 1
    print("FAIL dump-record kept the first array file", file=sys.stderr)
p = subprocess.run([SK, "dump-record", "good.nc", "0", "d6", "t2m"], capture_output=True, text=True)
if p.returncode != 1 or not p.stderr.startswith("sk_zarr: File exists (os error 17)"):
    failures += 1
    print("FAIL dump-record over an existing file:", p.stderr, file=sys.stderr)

# A dump that fails while writing a variable's file (here the file size
# limit) leaves neither that file nor its temporary behind.


def small_file_limit():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))


p = subprocess.run([SK, "dump-record", "good.nc", "0", "d7", "t2m"], capture_output=True, text=True,
                   preexec_fn=small_file_limit)
left = sorted(os.listdir("d7")) if os.path.isdir("d7") else []
if p.returncode != 1 or p.stdout != "" or left:
    failures += 1
    print(f"FAIL dump-record failing mid-write: exit {p.returncode}, left {left}, stderr {p.stderr!r}",
          file=sys.stderr)

# A result line that cannot be written is a failure, not a success: exit 1
# and the reason on standard error.
with open("/dev/full", "w") as full:
    for args in (["extract", good, "full.nc"], ["dump-record", "good.nc", "0", "d8", "t2m"]):
        p = subprocess.run([SK] + args, stdout=full, stderr=subprocess.PIPE, text=True)
        want = "sk_zarr: cannot write the result to standard output: No space left on device (os error 28)"
        if p.returncode != 1 or p.stderr.splitlines()[-1:] != [want]:
            failures += 1
            print(f"FAIL {args} to a full standard output: exit {p.returncode}, stderr {p.stderr!r}",
                  file=sys.stderr)

if failures:
    sys.exit(1)
print(f"cli messages: {len(cases)} cases passed")
