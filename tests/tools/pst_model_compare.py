#!/usr/bin/python3
"""Compares messages written as .msg with the same messages in the PST writer's model, and a store
written from the model with the model.

Usage: pst_model_compare.py DIR, or pst_model_compare.py --pst FILE FOLDER DIR.
DIR holds pairs NAME.msg and NAME.json: the .msg is read with
olefile (olefile_dump.py beside this script); the JSON is the model as the test wrote it:
{"props": {"TTTTTTTT": "<hex of the value's bytes>", ...}, "recipients": [{"props": ...}, ...],
"attachments": [{"props": ..., "embedded": {...}}, ...]}. Each model value is decoded as olefile
decodes the .msg's, and the two must hold the same tags with the same values, the same rows and
the same attachments, recursively, bar the bodies: the .msg's RTF (made from the mail's HTML or
text) is not in the model, which names the text as the mail's own body where it has no HTML.
The .msg's object property of an attached message (3701000D) is the compound file's own: the
store writes its own reference.
With --pst, FILE is read with python3-pypff (libpff): the messages of the folder named FOLDER
under the top folder, in order, against the models NAME.json in name order: every property of
each message, attachment and attached message as the store holds it must be the model's, bar
those the store adds (sizes, the attachment's reference to its message) and the read flag it
sets, the values a store works out whenever an item is opened (left out) and the subject in the
form a store keeps it (behind its prefix marker). This pypff gives no access to recipient rows nor
into attached messages; pffexport and readpst read those.
Prints one line per difference and exits 1 when there is one.
"""
import hashlib
import json
import os
import struct
import sys

import olefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import olefile_dump  # noqa: E402

CONTAINER_ONLY = {"3701000D"}
# An empty attachment's data: the model keeps the empty value for the store, where readers list
# an attachment by it; a .msg keeps no zero-length stream.
ATTACH_DATA = "37010102"
# The RTF a .msg holds is made from the mail's HTML or text, marked in sync; a store keeps received
# mail as its text and HTML alone, as Outlook's stores do, so the model has none.
MSG_ONLY = {"10090102", "0E1F000B"}
# Without RTF, the model names the text as the mail's own body (PidTagNativeBody 1); the .msg
# leaves that to its RTF.
NATIVE_BODY = "10160003"


def model_value(key, hexbytes):
    raw = bytes.fromhex(hexbytes)
    ptype = int(key, 16) & 0xFFFF
    if ptype == olefile_dump.PT_UNICODE:
        return raw.decode("utf-16-le", errors="replace")
    if ptype == olefile_dump.PT_STRING8:
        return raw.decode("latin-1")
    if ptype == olefile_dump.PT_BINARY:
        return {"size": len(raw), "sha256": hashlib.sha256(raw).hexdigest(), "hex": raw[:512].hex()}
    if ptype == olefile_dump.PT_INT16:
        return struct.unpack_from("<h", raw.ljust(2, b"\0"))[0]
    if ptype == olefile_dump.PT_INT32:
        return struct.unpack_from("<i", raw.ljust(4, b"\0"))[0]
    if ptype == olefile_dump.PT_BOOL:
        return bool(raw[0]) if raw else None
    if ptype in (olefile_dump.PT_INT64, olefile_dump.PT_SYSTIME):
        return struct.unpack_from("<q", raw.ljust(8, b"\0"))[0]
    return {"raw": raw.hex()}


def short(v):
    s = json.dumps(v, ensure_ascii=False)
    return s if len(s) <= 120 else s[:117] + "..."


def compare(where, msg, model, out):
    mprops = {k: v for k, v in msg["props"].items() if k not in CONTAINER_ONLY}
    dprops = {k: model_value(k, v) for k, v in model["props"].items()}
    for k in sorted(set(mprops) | set(dprops)):
        if k not in dprops:
            if k in MSG_ONLY:
                continue
            out.append("%s: %s only in the .msg: %s" % (where, k, short(mprops[k])))
        elif k not in mprops:
            if k == ATTACH_DATA and dprops[k]["size"] == 0:
                continue
            if k == NATIVE_BODY and dprops[k] == 1:
                continue
            out.append("%s: %s only in the model: %s" % (where, k, short(dprops[k])))
        elif mprops[k] != dprops[k]:
            out.append("%s: %s differs: .msg %s, model %s" % (where, k, short(mprops[k]),
                                                              short(dprops[k])))
    for kind in ("recipients", "attachments"):
        a, b = msg.get(kind, []), model.get(kind, [])
        if len(a) != len(b):
            out.append("%s: %d %s in the .msg, %d in the model" % (where, len(a), kind, len(b)))
            continue
        for i, (x, y) in enumerate(zip(a, b)):
            compare("%s/%s[%d]" % (where, kind, i), x, y, out)
            if kind == "attachments":
                if ("embedded" in x) != ("embedded" in y):
                    out.append("%s/attachments[%d]: attached message in only one" % (where, i))
                elif "embedded" in x:
                    compare("%s/attachments[%d]/message" % (where, i), x["embedded"],
                            y["embedded"], out)


STORE_ADDED = {"0E080003", "0E200003", "3701000D"}
MESSAGE_FLAGS = "0E070003"
MSGFLAG_READ = 0x01
# What a store works out whenever an item is opened and Outlook's stores keep on none of their
# items, per kind of object: left out of the store whatever the model holds.
COMPUTED_ON_OPEN = {
    "message": {"0FF40003", "0FF70003", "340D0003", "0FFE0003"},
    "attachment": {"0FF70003", "340D0003", "0FFE0003", "0E210003", "0FF90102"},
}
# Every message of a store has its status (0) and its To line (empty without To recipients).
MESSAGE_DEFAULTS = {"0E170003": struct.pack("<I", 0), "0E04001F": b""}
SUBJECT, SUBJECT_PREFIX = "0037001F", "003D001F"


def stored_subject(subject, prefix):
    """PidTagSubject as a store keeps it: U+0001, then the prefix's length plus one, then the
    subject."""
    units = len(prefix) // 2 if prefix and subject.startswith(prefix) else 0
    return struct.pack("<HH", 1, units + 1) + subject


def entries_of(item):
    out = {}
    if item.number_of_record_sets:
        for e in item.get_record_set(0).entries:
            out["%04X%04X" % (e.entry_type, e.value_type)] = bytes(e.data or b"")
    return out


def compare_item(where, item, model, out, kind):
    stored = entries_of(item)
    wanted = {k: bytes.fromhex(v) for k, v in model["props"].items()
              if k not in COMPUTED_ON_OPEN.get(kind, ())}
    if kind == "message":
        for k, v in MESSAGE_DEFAULTS.items():
            wanted.setdefault(k, v)
        if SUBJECT in wanted:
            wanted[SUBJECT] = stored_subject(wanted[SUBJECT], wanted.get(SUBJECT_PREFIX))
    if MESSAGE_FLAGS in wanted and MESSAGE_FLAGS in stored:
        # The store sets the read flag from the message's state in its folder.
        flags = struct.unpack("<I", wanted[MESSAGE_FLAGS])[0] | MSGFLAG_READ
        wanted[MESSAGE_FLAGS] = struct.pack("<I", flags)
        stored[MESSAGE_FLAGS] = struct.pack(
            "<I", struct.unpack("<I", stored[MESSAGE_FLAGS][:4])[0] | MSGFLAG_READ)
    for k in sorted(set(stored) | set(wanted)):
        if k in STORE_ADDED and k not in wanted:
            continue
        a, b = stored.get(k), wanted.get(k)
        if a is None:
            out.append("%s: %s missing from the store" % (where, k))
        elif b is None:
            out.append("%s: %s only in the store: %s" % (where, k, short(a.hex())))
        elif a != b:
            out.append("%s: %s differs: store %s, model %s" % (where, k, short(a.hex()),
                                                              short(b.hex())))


def compare_message(where, m, model, out):
    compare_item(where, m, model, out, "message")
    atts = model.get("attachments", [])
    if m.number_of_attachments != len(atts):
        out.append("%s: %d attachments in the store, %d in the model" % (
            where, m.number_of_attachments, len(atts)))
        return
    for i, att in enumerate(atts):
        a = m.get_attachment(i)
        compare_item("%s/attachments[%d]" % (where, i), a, att, out, "attachment")
        # This pypff gives no way into an attached message; where a later one does, it is
        # compared too.
        if "embedded" in att and a.number_of_sub_items:
            compare_message("%s/attachments[%d]/message" % (where, i), a.get_sub_item(0),
                                att["embedded"], out)


def compare_store(path, folder_name, folder):
    import pypff
    names = sorted(n[:-5] for n in os.listdir(folder) if n.endswith(".json"))
    f = pypff.file()
    f.open(path)
    root = f.get_root_folder()
    top = None
    for i in range(root.number_of_sub_folders):
        if root.get_sub_folder(i).name == "Top of Personal Folders":
            top = root.get_sub_folder(i)
    target = None
    for i in range(top.number_of_sub_folders if top else 0):
        if top.get_sub_folder(i).name == folder_name:
            target = top.get_sub_folder(i)
    problems = []
    if target is None:
        problems.append("no folder %r under the top folder" % folder_name)
    elif target.number_of_sub_messages != len(names):
        problems.append("%d messages in the store, %d models" % (target.number_of_sub_messages,
                                                                 len(names)))
    else:
        for i, name in enumerate(names):
            with open(os.path.join(folder, name + ".json"), encoding="utf-8") as j:
                model = json.load(j)
            compare_message(name, target.get_sub_message(i), model, problems)
    f.close()
    for p in problems:
        print(p)
    print("%d messages compared, %d differences" % (len(names), len(problems)))
    sys.exit(1 if problems else 0)


def main():
    if sys.argv[1] == "--pst":
        compare_store(sys.argv[2], sys.argv[3], sys.argv[4])
    folder = sys.argv[1]
    problems = []
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".msg"))
    for name in names:
        ole = olefile.OleFileIO(os.path.join(folder, name + ".msg"))
        msg = olefile_dump.read_message(ole, [], 32)
        ole.close()
        with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
            model = json.load(f)
        compare(name, msg, model, problems)
    for p in problems:
        print(p)
    print("%d messages compared, %d differences" % (len(names), len(problems)))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
