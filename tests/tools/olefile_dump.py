#!/usr/bin/python3
"""Independent reader for the tests: opens a .msg with olefile and prints what it holds as JSON.

Output: the compound-file header fields, the root class id, every storage and stream, whether
the siblings of every storage are ordered as MS-CFB requires (length, then upper-case UTF-16),
and the message decoded from its property streams: top-level properties by tag, recipients,
attachments (with size and SHA-256 of their data) and embedded messages, recursively.
"""
import hashlib
import json
import struct
import sys

import olefile

PT_INT16, PT_INT32, PT_BOOL, PT_OBJECT = 0x0002, 0x0003, 0x000B, 0x000D
PT_INT64, PT_STRING8, PT_UNICODE, PT_SYSTIME, PT_BINARY = 0x0014, 0x001E, 0x001F, 0x0040, 0x0102
NOSTREAM = 0xFFFFFFFF


def cfb_key(name):
    units = name.encode("utf-16-le")
    upper = name.upper().encode("utf-16-le")
    return (len(units) // 2, [upper[i] | (upper[i + 1] << 8) for i in range(0, len(upper), 2)])


def header_info(path):
    with open(path, "rb") as f:
        h = f.read(512)
    return {
        "minor": struct.unpack_from("<H", h, 0x18)[0],
        "major": struct.unpack_from("<H", h, 0x1A)[0],
        "sector_shift": struct.unpack_from("<H", h, 0x1E)[0],
        "mini_sector_shift": struct.unpack_from("<H", h, 0x20)[0],
        "num_dir_sectors": struct.unpack_from("<I", h, 0x28)[0],
        "mini_cutoff": struct.unpack_from("<I", h, 0x38)[0],
    }


def in_order(ole, sid, out, guard):
    """Walks one storage's sibling tree (left, node, right) as it is stored on disk."""
    if sid == NOSTREAM:
        return
    if sid in guard or sid >= len(ole.direntries):
        raise ValueError("directory tree loops or points outside the directory")
    guard.add(sid)
    entry = ole.direntries[sid]
    in_order(ole, entry.sid_left, out, guard)
    out.append(entry)
    in_order(ole, entry.sid_right, out, guard)


def check_order(ole):
    problems = []

    def visit(entry, path):
        kids = []
        in_order(ole, entry.sid_child, kids, set())
        names = [k.name for k in kids]
        for a, b in zip(names, names[1:]):
            if not cfb_key(a) < cfb_key(b):
                problems.append("%s: %r before %r" % (path or "/", a, b))
        for k in kids:
            if k.entry_type == olefile.STGTY_STORAGE:
                visit(k, path + "/" + k.name)

    visit(ole.root, "")
    return problems


def value_of(ole, base, tag, raw):
    ptype = tag & 0xFFFF
    if ptype in (PT_UNICODE, PT_STRING8, PT_BINARY):
        name = base + ["__substg1.0_%08X" % tag]
        if not ole.exists("/".join(name)):
            return {"missing": True}
        data = ole.openstream(name).read()
        if ptype == PT_UNICODE:
            return data.decode("utf-16-le", errors="replace")
        if ptype == PT_STRING8:
            return data.decode("latin-1")
        return {"size": len(data), "sha256": hashlib.sha256(data).hexdigest(), "hex": data[:512].hex()}
    if ptype == PT_INT16:
        return struct.unpack_from("<h", raw)[0]
    if ptype == PT_INT32:
        return struct.unpack_from("<i", raw)[0]
    if ptype == PT_BOOL:
        return bool(raw[0])
    if ptype in (PT_INT64, PT_SYSTIME):
        return struct.unpack_from("<q", raw)[0]
    if ptype == PT_OBJECT:
        size, reserved = struct.unpack_from("<II", raw)
        return {"object_size": size, "reserved": reserved}
    return {"raw": raw.hex()}


def read_props(ole, base, header_size):
    data = ole.openstream(base + ["__properties_version1.0"]).read()
    header = data[:header_size]
    props, sizes, flags = {}, {}, {}
    for off in range(header_size, len(data) - 15, 16):
        tag, flag = struct.unpack_from("<II", data, off)
        raw = data[off + 8:off + 16]
        key = "%08X" % tag
        props[key] = value_of(ole, base, tag, raw)
        flags[key] = flag
        if (tag & 0xFFFF) in (PT_UNICODE, PT_STRING8, PT_BINARY, PT_OBJECT):
            sizes[key] = struct.unpack_from("<I", raw)[0]
    info = {"props": props, "sizes": sizes, "flags": flags, "stream_size": len(data)}
    if header_size >= 24:
        nr, na, rc, ac = struct.unpack_from("<IIII", header, 8)
        info.update(next_recipient_id=nr, next_attachment_id=na, recipient_count=rc,
                    attachment_count=ac)
    return info


def children(ole, base, prefix):
    names = set()
    for entry in ole.listdir(streams=True, storages=True):
        if entry[:len(base)] == base and len(entry) > len(base) and entry[len(base)].startswith(prefix):
            names.add(entry[len(base)])
    return sorted(names)


def read_message(ole, base, header_size):
    msg = read_props(ole, base, header_size)
    msg["recipients"] = [read_props(ole, base + [name], 8)
                         for name in children(ole, base, "__recip_version1.0_#")]
    attachments = []
    for name in children(ole, base, "__attach_version1.0_#"):
        att = read_props(ole, base + [name], 8)
        inner = base + [name, "__substg1.0_3701000D"]
        if ole.exists("/".join(inner)):
            att["embedded_clsid"] = ole.getclsid("/".join(inner))
            att["embedded"] = read_message(ole, inner, 24)
            att["embedded_has_nameid"] = ole.exists("/".join(inner + ["__nameid_version1.0"]))
        attachments.append(att)
    msg["attachments"] = attachments
    return msg


def main():
    path = sys.argv[1]
    ole = olefile.OleFileIO(path)
    streams, storages = [], []
    for entry in ole.listdir(streams=True, storages=False):
        streams.append({"path": "/".join(entry), "size": ole.get_size("/".join(entry))})
    for entry in ole.listdir(streams=False, storages=True):
        storages.append({"path": "/".join(entry), "clsid": ole.getclsid("/".join(entry))})
    result = {
        "header": header_info(path),
        "root_clsid": ole.root.clsid,
        "streams": streams,
        "storages": storages,
        "order_problems": check_order(ole),
        "message": read_message(ole, [], 32),
    }
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
