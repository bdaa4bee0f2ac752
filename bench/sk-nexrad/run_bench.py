#!/usr/bin/python3
"""sk_nexrad benchmarks.
    run_bench.py SK_NEXRAD DATA_DIR [REPEATS]

Case decode: a generated volume of about 120 MB of message stream (100 LDM
blocks, 14 sweeps x 720 radials x 6 moments) under
`sk_nexrad decode --censor-flags` against
  - the python3 bz2 + numpy peer (peer.py), which builds the same planes (its
    payload digest must equal the pack's content_sha256), and
  - the floor: `lbzip2 -dc` of the same bzip2 blocks on all cores plus
    `sha256sum` of a payload of the pack's size.
Case verify: `sk_nexrad verify` of that pack against `sha256sum` of it.
Each command runs REPEATS times (default 3); the best wall time counts.
"""
import json
import os
import struct
import subprocess
import sys
import time

sk, data = sys.argv[1], sys.argv[2]
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
here = os.path.dirname(os.path.abspath(__file__))
generator = os.path.join(here, "..", "..", "components", "sk-nexrad", "tests", "data", "make_level2.py")
os.makedirs(data, exist_ok=True)
volume = os.path.join(data, "bench.ar2v")
if not os.path.exists(volume):
    subprocess.run(["/usr/bin/python3", generator, "bench", data], check=True)
moments = "REF,VEL,SW,ZDR,PHI,RHO"
pack = os.path.join(data, "bench.pack")


def best(cmd, shell=False):
    times, out = [], None
    for _ in range(repeats):
        t = time.monotonic()
        p = subprocess.run(cmd, shell=shell, capture_output=True, text=True)
        times.append(time.monotonic() - t)
        if p.returncode != 0:
            sys.exit(f"{cmd} failed: {p.stderr[-2000:]}")
        out = p.stdout
    return min(times), out


# The blocks as one multi-stream bzip2 file, and a payload of the pack's size.
raw = open(volume, "rb").read()
blocks = os.path.join(data, "blocks.bz2")
with open(blocks, "wb") as f:
    pos = 24
    while pos + 4 <= len(raw):
        n = abs(struct.unpack_from(">i", raw, pos)[0])
        f.write(raw[pos + 4:pos + 4 + n])
        pos += 4 + n

ours, record = best([sk, "decode", "--volume", volume, "--out", pack, "--censor-flags", "--moments", moments])
record = json.loads(record)
payload_bytes = record["pack"]["payload_bytes"]
payload = os.path.join(data, "payload.bin")
subprocess.run(f"tail -c {payload_bytes} {pack} > {payload}", shell=True, check=True)
peer, peer_out = best(["/usr/bin/python3", os.path.join(here, "peer.py"), volume, moments])
if peer_out.split()[0] != record["pack"]["content_sha256"]:
    sys.exit(f"the peer's planes differ: {peer_out.split()[0]} against {record['pack']['content_sha256']}")
floor, _ = best(f"lbzip2 -dc {blocks} > /dev/null && sha256sum {payload} > /dev/null", shell=True)
verify, _ = best([sk, "verify", "--volume", pack])
sha, _ = best(["sha256sum", pack])

print(f"volume {os.path.getsize(volume) / 1e6:.1f} MB on disk, pack {os.path.getsize(pack) / 1e6:.1f} MB "
      f"(payload {payload_bytes / 1e6:.1f} MB), {record['sweeps']} sweeps, {record['gates']} gate cells")
print(f"load: {open('/proc/loadavg').read().strip()}")
print(f"decode  sk_nexrad {ours:7.3f} s   peer {peer:7.3f} s   ratio {ours / peer:5.3f} (target <= 0.1)")
print(f"decode  sk_nexrad {ours:7.3f} s   floor {floor:7.3f} s  ratio {ours / floor:5.3f} (target <= 1.5)")
print(f"verify  sk_nexrad {verify:7.3f} s   sha256sum {sha:7.3f} s  ratio {verify / sha:5.3f} (target <= 1.3)")
