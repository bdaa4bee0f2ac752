#!/usr/bin/python3
"""Writes the seed bodies of the listing fuzz target with xml.etree: a
ListObjectsV2 page of bucket "bkt" under prefix "p/" (truncated, with
entity-escaped keys), a delimiter page, a complete empty page and an S3
error document.

usage: make_seeds.py   (writes the *.xml files next to this script)
"""
import os
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
NS = "http://s3.amazonaws.com/doc/2006-03-01/"


def page(name, contents, prefixes=(), truncated=False, token=None, delimiter=None):
    root = ET.Element("ListBucketResult", xmlns=NS)
    for tag, text in (("Name", "bkt"), ("Prefix", "p/"), ("KeyCount", str(len(contents) + len(prefixes))),
                      ("MaxKeys", "1000")):
        ET.SubElement(root, tag).text = text
    if delimiter:
        ET.SubElement(root, "Delimiter").text = delimiter
    ET.SubElement(root, "IsTruncated").text = "true" if truncated else "false"
    if token:
        ET.SubElement(root, "NextContinuationToken").text = token
    for key, size in contents:
        c = ET.SubElement(root, "Contents")
        ET.SubElement(c, "Key").text = key
        ET.SubElement(c, "LastModified").text = "2024-05-01T12:00:38.000Z"
        ET.SubElement(c, "ETag").text = '"9b2cf535f27731c974343645a3985328"'
        ET.SubElement(c, "ChecksumAlgorithm").text = "CRC32"
        ET.SubElement(c, "Size").text = str(size)
        ET.SubElement(c, "StorageClass").text = "STANDARD"
    for p in prefixes:
        ET.SubElement(ET.SubElement(root, "CommonPrefixes"), "Prefix").text = p
    ET.ElementTree(root).write(os.path.join(HERE, name), encoding="UTF-8", xml_declaration=True)


page("listing.xml", [("p/MRMS_a_20240501-120038.grib2.gz", 512000), ("p/a&b <c> \"d\" 'e'", 0)], truncated=True,
     token="1/Ab+cD==")
page("rolled.xml", [("p/x", 1)], prefixes=["p/2024/", "p/2025/"], delimiter="/")
page("empty.xml", [])
err = ET.Element("Error")
for tag, text in (("Code", "AccessDenied"), ("Message", "Access Denied"), ("RequestId", "R1")):
    ET.SubElement(err, tag).text = text
ET.ElementTree(err).write(os.path.join(HERE, "error.xml"), encoding="UTF-8", xml_declaration=True)
