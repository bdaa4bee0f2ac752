#!/usr/bin/python3
"""sk_nexrad benchmark, case live:

  live_bench.py SK_NEXRAD OBS_STANDIN DATA_DIR [REPEATS]

A real-time chunk bucket of one volume of 200 chunks of 1 MiB each (chunk 1
opens with an Archive-II volume header), served by obs-standin over TLS.
`sk_nexrad live-fetch --no-cache --out` (8 download threads, every file
written through a temporary file, flushed and renamed) against
`curl --parallel --parallel-max 8` of the same 200 URLs into files followed
by `sync` of those files, in the same run. Each side runs REPEATS times
(default 3) into fresh folders; the median wall time counts. Target: ratio
<= 1.2. Prints both times, the ratio and the load average.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sk, standin_exe, data = (os.path.abspath(a) for a in sys.argv[1:4])
repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
BUCKET = "unidata-nexrad-level2-chunks"
CHUNKS, SIZE = 200, 1 << 20
root = os.path.join(data, "root")
keys = [f"KTLX/100/20240601-120000-{n:03d}-{'S' if n == 1 else 'E' if n == CHUNKS else 'I'}"
        for n in range(1, CHUNKS + 1)]
marker = os.path.join(root, ".complete")
if not os.path.exists(marker):
    for n, key in enumerate(keys, start=1):
        path = os.path.join(root, BUCKET, *key.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        body = os.urandom(SIZE)
        if n == 1:
            body = b"AR2V0006.100" + body[12:]
        with open(path, "wb") as f:
            f.write(body)
    open(marker, "w").close()
# The stand-in lists file times as LastModified; chunks older than half an
# hour would be refused as a stale feed, so a kept bucket is made current.
for key in keys:
    os.utime(os.path.join(root, BUCKET, *key.split("/")))

standin = subprocess.Popen([standin_exe, "--root", root, "--work", os.path.join(data, "standin"), "--log",
                            os.devnull], stdout=subprocess.PIPE, text=True)
lines = [standin.stdout.readline().strip() for _ in range(3)]
endpoint, ca_file = lines[1].split()[1], lines[2].split()[1]
env = dict(os.environ, NIMBRA_OBS_S3_ENDPOINT=endpoint, NIMBRA_HTTPS_CA_FILE=ca_file)
for v in ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
    env.pop(v, None)


def fresh(name):
    path = os.path.join(data, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def ours():
    out, cache = fresh("out"), fresh("cache")
    t = time.perf_counter()
    subprocess.run([sk, "live-fetch", "--site", "KTLX", "--no-cache", "--out", out, "--cache", cache], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


def peer():
    out = fresh("curl")
    args = ["curl", "--silent", "--fail", "--parallel", "--parallel-max", "8", "--cacert", ca_file]
    files = []
    for n, key in enumerate(keys):
        files.append(os.path.join(out, f"{n:03d}"))
        args += ["-o", files[-1], f"{endpoint}/{BUCKET}/{key}"]
    t = time.perf_counter()
    subprocess.run(args, env=env, check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["sync", *files], check=True)
    return time.perf_counter() - t


try:
    ours(), peer()  # warm-up: page cache and the stand-in's threads
    a = statistics.median(ours() for _ in range(repeats))
    b = statistics.median(peer() for _ in range(repeats))
    load = os.getloadavg()
    print(f"live: sk_nexrad live-fetch {a:.3f} s, curl --parallel-max 8 + sync {b:.3f} s, ratio {a / b:.2f} "
          f"(target <= 1.2); load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cpus", flush=True)
finally:
    standin.kill()
    standin.wait()
    for name in ("out", "cache", "curl"):
        shutil.rmtree(os.path.join(data, name), ignore_errors=True)
