"""Writes a show reply whose `case` object is about 2 MB: nested objects,
lists of objects and lists of scalars, as a large catalog case might hold.
    case_detail_make.py OUT.json"""
import json
import random
import sys

rng = random.Random(68)
case = {"id": "C2MB", "title": "Derecho with every note", "summary": "A long-lived bow echo.", "synthetic": False,
        "source_options": [{"id": f"opt-{i}", "source": "era5", "cycle_utc": f"2020-08-{i % 28 + 1:02}T00"}
                           for i in range(200)]}
stations = []
# The length of json.dumps(stations), kept as stations are added ("[", "]"
# and ", " between elements), instead of dumping the growing list each time.
dumped = 2
while dumped < 1_200_000:
    n = len(stations)
    stations.append({"station_id": f"K{n:05}", "elevation_m": rng.randint(0, 3000),
                     "lat": round(rng.uniform(25, 50), 4), "lon": round(rng.uniform(-125, -65), 4),
                     "variables": ["t2", "td2", "u10", "v10", "mslp"][: rng.randint(1, 5)],
                     "notes": None if n % 3 else "hourly METAR with special reports"})
    dumped += len(json.dumps(stations[-1])) + (2 if n else 0)
case["observations"] = {"network": "ASOS", "stations": stations}
case["research_notes"] = [" ".join(rng.choice(["storm", "outflow", "shear", "cold pool", "rear inflow", "jet"])
                                   for _ in range(40)) for _ in range(2500)]
json.dump({"case": case}, open(sys.argv[1], "w"), indent=1)
