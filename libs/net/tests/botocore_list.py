#!/usr/bin/python3
"""Compares a listing with botocore's: botocore_list.py ENDPOINT CA BUCKET PREFIX DELIMITER OURS.json

Lists BUCKET/PREFIX through botocore's ListObjectsV2 paginator (unsigned
requests, endpoint_url ENDPOINT, TLS trusted through CA) and compares keys
(in order), sizes, LastModified instants and common prefixes with OURS.json
({"objects": [[key, size, last_modified], ...], "prefixes": [...]}).
Prints "SAME n m" or the first difference.
"""
import datetime
import json
import sys

import botocore.session
from botocore import UNSIGNED
from botocore.config import Config

endpoint, ca, bucket, prefix, delimiter, ours_path = sys.argv[1:7]
client = botocore.session.get_session().create_client(
    "s3", region_name="us-east-1", endpoint_url=endpoint, verify=ca if endpoint.startswith("https") else False,
    config=Config(signature_version=UNSIGNED, retries={"max_attempts": 1}))
args = {"Bucket": bucket, "Prefix": prefix}
if delimiter:
    args["Delimiter"] = delimiter
theirs, their_prefixes = [], []
for page in client.get_paginator("list_objects_v2").paginate(**args):
    theirs += [(o["Key"], o["Size"], o["LastModified"]) for o in page.get("Contents", [])]
    their_prefixes += [p["Prefix"] for p in page.get("CommonPrefixes", [])]
ours = json.load(open(ours_path, encoding="utf-8"))


def instant(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


if len(ours["objects"]) != len(theirs):
    print(f"COUNT {len(ours['objects'])} != {len(theirs)}")
    sys.exit(1)
for (k, size, lm), (tk, tsize, tlm) in zip(ours["objects"], theirs):
    if k != tk or size != tsize or instant(lm) != tlm:
        print(f"DIFF {k!r} {size} {lm} != {tk!r} {tsize} {tlm}")
        sys.exit(1)
if ours["prefixes"] != their_prefixes:
    print(f"PREFIXES {ours['prefixes']} != {their_prefixes}")
    sys.exit(1)
print(f"SAME {len(theirs)} {len(their_prefixes)}")
