#!/usr/bin/python3
"""Writes fixtures in which one name is held twice where the format allows
it once: two links of one name in a group, two attributes of one name on
an object. h5py (the reference library) writes each twin with names that
differ in their last character, and the second name is then overwritten
with the first (the checksums of the version-2 metadata set right after).

  duplicate_names_latest.h5.gz    (libver latest)
    /dense_links     links g0..g4 and dense_twin_1 twice, in dense storage
    /compact_links   compact_twin_1 twice, as link messages
    /compact_attrs   attribute compact_attr_1 twice, in the object header
    /dense_attrs     attribute dense_attr_1 twice, in dense storage
    /data            a dataset with attribute data_attr_1 twice
    /clean           a group with one link and one attribute of each name
  duplicate_names_earliest.h5.gz  (libver earliest)
    /old_links       old_twin_1 twice in a symbol table
    /old_attrs       attribute old_attr_1 twice in a version-1 header

Run from this directory: /usr/bin/python3 make_duplicate_names.py
"""
import gzip
import os

import h5py
import numpy as np

from make_heap_fixtures import hdf5_library
from repair_checksums import repair

HERE = os.path.dirname(os.path.abspath(__file__))


def dense_group(f, name, links, attrs):
    """A group whose links (links) or attributes (attrs) go to dense storage
    from the first one."""
    lib, gcpl_class = hdf5_library()
    gcpl = lib.H5Pcreate(gcpl_class)
    assert gcpl >= 0
    if links:
        assert lib.H5Pset_link_phase_change(gcpl, 0, 0) >= 0
    if attrs:
        assert lib.H5Pset_attr_phase_change(gcpl, 0, 0) >= 0
    gid = lib.H5Gcreate2(f.id.id, name.encode(), 0, gcpl, 0)
    assert gid >= 0
    lib.H5Gclose(gid)
    lib.H5Pclose(gcpl)
    return f[name]


def twin(b, stem):
    """Overwrites the one occurrence of stem + "2" with stem + "1"."""
    second = (stem + "2").encode()
    assert b.count(second) == 1, (stem, b.count(second))
    at = b.find(second)
    b[at:at + len(second)] = (stem + "1").encode()


def twins(path, stems):
    """The bytes of the file at path, removed, with each stem's twin renamed."""
    with open(path, "rb") as fh:
        b = bytearray(fh.read())
    os.remove(path)
    for stem in stems:
        twin(b, stem)
    return bytes(b)


def save(name, b):
    with open(os.path.join(HERE, name + ".gz"), "wb") as fh:
        fh.write(gzip.compress(bytes(b), mtime=0))


def twin_links(g, stem):
    g.create_group(stem + "1")
    g.create_group(stem + "2")


def twin_attributes(obj, stem):
    obj.attrs[stem + "1"] = np.float64(1.0)
    obj.attrs[stem + "2"] = np.float64(2.0)


def latest(path):
    with h5py.File(path, "w", libver="latest") as f:
        g = dense_group(f, "dense_links", links=True, attrs=False)
        for i in range(5):
            g.create_group(f"g{i}")
        twin_links(g, "dense_twin_")
        twin_links(f.create_group("compact_links"), "compact_twin_")
        twin_attributes(f.create_group("compact_attrs"), "compact_attr_")
        twin_attributes(dense_group(f, "dense_attrs", links=False, attrs=True), "dense_attr_")
        twin_attributes(f.create_dataset("data", data=np.arange(4, dtype="<i4")), "data_attr_")
        g = f.create_group("clean")
        g.create_group("only")
        g.attrs["only"] = np.float64(1.0)
    return repair(twins(path, ("dense_twin_", "compact_twin_", "compact_attr_", "dense_attr_", "data_attr_")))


def earliest(path):
    with h5py.File(path, "w", libver="earliest") as f:
        twin_links(f.create_group("old_links"), "old_twin_")
        twin_attributes(f.create_group("old_attrs"), "old_attr_")
    return twins(path, ("old_twin_", "old_attr_"))


if __name__ == "__main__":
    save("duplicate_names_latest.h5", latest(os.path.join(HERE, "duplicate_names_latest.h5")))
    save("duplicate_names_earliest.h5", earliest(os.path.join(HERE, "duplicate_names_earliest.h5")))
