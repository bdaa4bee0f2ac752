#!/usr/bin/python3
"""The shared library's dynamic symbol table holds exactly the C interface:
the names declared in the public header, nothing else."""
import re
import subprocess
import sys

so, header = sys.argv[1], sys.argv[2]
declared = set(re.findall(r"NIMBRA_PREPROCESS_CPU_API\s+[\w\s\*]+?\b(nimbra_\w+)\s*\(", open(header).read()))
out = subprocess.run(["nm", "-D", "--defined-only", so], check=True, capture_output=True, text=True).stdout
exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
expected = {
    "nimbra_preprocess_cpu_abi_version", "nimbra_dealias_cost_abi_version", "nimbra_preprocess_cpu_source_rev",
    "nimbra_bridge_last_error", "nimbra_indexed_interp_f32", "nimbra_regular_interp_f32",
    "nimbra_regular_cyclic_bilinear_f32", "nimbra_wrf_vert_interp_f32", "nimbra_wrf_eta_f32",
    "nimbra_wrf_sfcprs3_from_f64", "nimbra_duv_intermediate_inventory", "nimbra_duv_intermediate_read",
    "nimbra_dealias_coarse_cost_f64",
}
ok = True
if exported != expected:
    print("exported names differ:", sorted(exported ^ expected))
    ok = False
if declared != expected:
    print("header declarations differ:", sorted(declared ^ expected))
    ok = False
print("1 passed, 0 failed" if ok else "0 passed, 1 failed")
sys.exit(0 if ok else 1)
