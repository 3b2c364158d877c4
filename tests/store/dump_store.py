"""Reads a Quenvale result store with h5py alone and prints its content as JSON.

Decoding follows docs/result_store.md: whole-number missing marker -2**63, NaN
for missing decimals, the single byte 0xFF for missing texts, index levels
named by the group attribute "index_levels", run metadata as JSON text in the
attribute "metadata" of data/SSA, checked against its CRC-32 in
"metadata_crc32". Reading the rows through HDF5 checks each chunk's Fletcher32
sum. The "layout" entry tells how the file is laid out: superblock version,
the filters of each rows dataset in order, and whether every text attribute
has a fixed length.
"""
import json
import math
import sys
import zlib

import h5py

MISSING_INT = -(2 ** 63)


def decode(kind, v):
    if kind == "int":
        v = int(v)
        return None if v == MISSING_INT else v
    if kind == "double":
        v = float(v)
        return None if math.isnan(v) else v
    raw = bytes(v)
    return None if raw == b"\xff" else raw.decode("utf-8")


def kind_of(dtype):
    if dtype.kind == "i":
        return "int"
    if dtype.kind == "f":
        return "double"
    if dtype.kind == "S":
        return "text"
    raise ValueError("unexpected field type %s" % dtype)


def fixed_texts(group):
    return all(not group.attrs.get_id(name).get_type().is_variable_str()
               for name in group.attrs if group.attrs.get_id(name).dtype.kind in "SOU")


def filters(group):
    if "table" not in group:
        return []
    plist = group["table"].id.get_create_plist()
    return [plist.get_filter(i)[0] for i in range(plist.get_nfilters())]


def table(group):
    levels = [x.decode() if isinstance(x, bytes) else str(x) for x in group.attrs["index_levels"]]
    out = {"index_levels": levels, "fields": [], "rows": []}
    if "table" in group:
        rows = group["table"][...]
        names = rows.dtype.names
        kinds = [kind_of(rows.dtype[n]) for n in names]
        out["fields"] = [[n, k] for n, k in zip(names, kinds)]
        out["rows"] = [[decode(k, row[n]) for n, k in zip(names, kinds)] for row in rows]
    return out


def main(path):
    with h5py.File(path, "r") as f:
        groups = list(f["data"].values()) + list(f["metadata"].values())
        result = {
            "data": [[key, table(g)] for key, g in f["data"].items()],
            "metadata": [[key, table(g)] for key, g in f["metadata"].items()],
            "attrs": {},
            "layout": {
                "superblock": f.id.get_create_plist().get_version()[0],
                "filters": sorted({tuple(filters(g)) for g in groups if "table" in g}),
                "fixed_texts": all(fixed_texts(g) for g in groups),
            },
        }
        raw = f["data/SSA"].attrs["metadata"]
        text = raw if isinstance(raw, bytes) else raw.encode("utf-8")
        if "metadata_crc32" in f["data/SSA"].attrs:
            result["layout"]["metadata_crc32_ok"] = int(f["data/SSA"].attrs["metadata_crc32"]) == zlib.crc32(text)
        attrs = json.loads(text)
        for key, value in attrs.items():
            if isinstance(value, str) and value[:1] in ("{", "["):
                value = json.loads(value)
            result["attrs"][key] = value
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1])
