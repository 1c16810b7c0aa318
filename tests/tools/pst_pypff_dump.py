#!/usr/bin/python3
"""Independent reader for the tests: opens a PST with python3-pypff (libpff) and prints it as one
JSON object: the store's name, and the folder tree with, per folder, its name, item count, unread
count and its messages (subject, sender name and address, the To line, plain-text and HTML
bodies, attachments with size and SHA-256, embedded messages). This version of pypff gives no access to
recipient rows; pffexport and readpst read those.

With --props (pst_pypff_dump.py --props FILE), each folder, message and attachment also lists
every property it holds as "props": tag (8 hex digits) to the value's bytes in hex, or "(N bytes)"
for a value longer than 256 bytes. With --flat (pst_pypff_dump.py --flat FILE) it prints those
properties alone, one "PLACE TAG VALUE" line each: PLACE is a folder's path of names below the
root ("Top of Personal Folders/Inbox"), a message's as its folder's and its number from 1
(".../Inbox/2"), an attachment's as its message's and "a" with its number (".../Inbox/2/a1").
"""
import hashlib
import json
import sys

import pypff


def text(v):
    if v is None:
        return None
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    return v


def entry_value(item, tag):
    """The value of property `tag` (id << 16 | type) of an item's first record set, or None."""
    for rs in range(item.number_of_record_sets):
        for e in item.get_record_set(rs).entries:
            if ((e.entry_type << 16) | e.value_type) == tag:
                if e.value_type in (0x1F, 0x1E):
                    return e.data_as_string
                if e.value_type == 0x3:
                    return e.data_as_integer
                return e.data
    return None


WITH_PROPS = False


def props_of(item):
    out = {}
    for rs in range(item.number_of_record_sets):
        for e in item.get_record_set(rs).entries:
            data = bytes(e.data or b"")
            out.setdefault("%04X%04X" % (e.entry_type, e.value_type),
                           data.hex() if len(data) <= 256 else "(%d bytes)" % len(data))
    return out


def message(m):
    out = {
        "subject": text(m.subject),
        "sender": text(m.sender_name),
        "sender_email": entry_value(m, 0x0C1F001F),
        "body": text(m.plain_text_body),
        "html": text(m.html_body),
        "flags": entry_value(m, 0x0E070003),
        "display_to": entry_value(m, 0x0E04001F),
        "attachments": [],
    }
    for i in range(m.number_of_attachments):
        a = m.get_attachment(i)
        att = {"name": entry_value(a, 0x3707001F) or entry_value(a, 0x3704001F) or
               entry_value(a, 0x3001001F),
               "method": entry_value(a, 0x37050003)}
        size = a.get_size()
        if att["method"] == 5:
            att["embedded"] = message(a.get_sub_item(0)) if a.number_of_sub_items else None
        else:
            data = a.read_buffer(size) if size else b""
            att["size"] = len(data)
            att["sha256"] = hashlib.sha256(data).hexdigest()
        if WITH_PROPS:
            att["props"] = props_of(a)
        out["attachments"].append(att)
    if WITH_PROPS:
        out["props"] = props_of(m)
    return out


def folder(f):
    out = {"name": text(f.name), "count": f.number_of_sub_messages,
           "unread": entry_value(f, 0x36030003), "messages": [], "folders": []}
    for i in range(f.number_of_sub_messages):
        out["messages"].append(message(f.get_sub_message(i)))
    for i in range(f.number_of_sub_folders):
        out["folders"].append(folder(f.get_sub_folder(i)))
    if WITH_PROPS:
        out["props"] = props_of(f)
    return out


def flat(f, path):
    for tag, value in props_of(f).items():
        print(path, tag, value)
    for i in range(f.number_of_sub_messages):
        m = f.get_sub_message(i)
        where = "%s/%d" % (path, i + 1)
        for tag, value in props_of(m).items():
            print(where, tag, value)
        for j in range(m.number_of_attachments):
            for tag, value in props_of(m.get_attachment(j)).items():
                print("%s/a%d" % (where, j + 1), tag, value)
    for i in range(f.number_of_sub_folders):
        sub = f.get_sub_folder(i)
        flat(sub, (path + "/" if path else "") + (text(sub.name) or ""))


def main():
    global WITH_PROPS
    args = sys.argv[1:]
    WITH_PROPS = "--props" in args
    f = pypff.file()
    f.open([a for a in args if not a.startswith("--")][0])
    if "--flat" in args:
        flat(f.get_root_folder(), "")
        f.close()
        return
    store = f.get_message_store()
    print(json.dumps({"store": entry_value(store, 0x3001001F),
                      "root": folder(f.get_root_folder())}))
    f.close()


if __name__ == "__main__":
    main()
