#!/usr/bin/python3
"""Independent reader for the tests: opens any compound file with olefile (strict: every defect
olefile can name is an error) and prints what it holds as JSON.

Output: the header fields (with the FAT and DIFAT sector counts), the root class id, every stream (path, size, SHA-256) and storage
(path, class id, modification time as FILETIME), the sibling-order problems of every storage,
and the red-black problems of every sibling tree (red root, red node with a red child, paths
with different numbers of black nodes).
"""
import hashlib
import json
import os
import struct
import sys

import olefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from olefile_dump import NOSTREAM, check_order, header_info  # noqa: E402

RED = 0


def black_height(ole, sid, where, problems):
    """Black nodes on every path below `sid`, or None when the paths differ."""
    if sid == NOSTREAM:
        return 0
    entry = ole.direntries[sid]
    for kid in (entry.sid_left, entry.sid_right):
        if entry.color == RED and kid != NOSTREAM and ole.direntries[kid].color == RED:
            problems.append("%s: red %r has a red child" % (where, entry.name))
    left = black_height(ole, entry.sid_left, where, problems)
    right = black_height(ole, entry.sid_right, where, problems)
    if left is None or right is None:
        return None
    if left != right:
        problems.append("%s: black heights %d and %d below %r" % (where, left, right, entry.name))
        return None
    return left + (0 if entry.color == RED else 1)


def check_red_black(ole):
    problems = []

    def visit(entry, path):
        where = path or "/"
        if entry.sid_child != NOSTREAM:
            if ole.direntries[entry.sid_child].color == RED:
                problems.append("%s: the root of the sibling tree is red" % where)
            black_height(ole, entry.sid_child, where, problems)
        for kid in entry.kids:
            if kid.entry_type == olefile.STGTY_STORAGE:
                visit(kid, path + "/" + kid.name)

    visit(ole.root, "")
    return problems


def main():
    path = sys.argv[1]
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_POTENTIAL)
    streams, storages = [], []
    for entry in ole.listdir(streams=True, storages=False):
        name = "/".join(entry)
        data = ole.openstream(name).read()
        streams.append({"path": name, "size": ole.get_size(name), "read": len(data),
                        "sha256": hashlib.sha256(data).hexdigest()})
    for entry in ole.listdir(streams=False, storages=True):
        name = "/".join(entry)
        sid = ole._find(name)
        storages.append({"path": name, "clsid": ole.getclsid(name),
                         "modified": str(ole.direntries[sid].modifyTime)})
    header = header_info(path)
    with open(path, "rb") as f:
        raw = f.read(0x4C)
    header["fat_sectors"] = struct.unpack_from("<I", raw, 0x2C)[0]
    header["difat_sectors"] = struct.unpack_from("<I", raw, 0x48)[0]
    result = {
        "header": header,
        "root_clsid": ole.root.clsid,
        "streams": streams,
        "storages": storages,
        "order_problems": check_order(ole),
        "red_black_problems": check_red_black(ole),
    }
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
