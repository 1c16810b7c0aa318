#!/usr/bin/python3
"""Checks that a PST written from e-mail messages holds, message by message, what the .msg file of
the same message holds, as three readers that are not ours give the PST back:

  pypff      python3-pypff (libpff): the folder tree, every property of a message and of its
             attachments, attachment data, attached messages;
  pffexport  pff-tools: the store exported as folders of files (pffexport -f all), read here;
  readpst    pst-utils: every message written back as a MIME file (readpst -e -8), parsed with
             Python's email package.

The .msg of each message is read with python3-olefile (property streams read directly).

Compared per message: subject, sender (display name and address), recipients (per To, Cc and
Bcc: display names and addresses), submit and delivery times (to the second), the plain-text body,
the HTML body, the RTF body (none in the store: the .msg's is made from the mail's HTML or text,
which the store keeps alone, as Outlook's stores keep received mail) and the attachments
(names and SHA-256 of their bytes; attached messages by their own subject, sender, bodies and
attachments, recursively). Per reader the folder tree below the store's top folder and the number
of messages in each folder are compared too. A field a reader cannot give back is listed under
"not_given" for that reader and not compared there; see READER_LIMITS.

Part by part: every leaf MIME part of the source .eml is looked for in what each reader gives
back of the message, as corpus_compare.missing_parts looks for it in the .msg; a part the .msg
keeps and the PST (as that reader reads it) does not is reported as lost.

Usage:
  pst_corpus_compare.py --pst FILE --pairs FILE [--readers pypff,pffexport,readpst] [--work DIR]
pairs: one "FOLDER<TAB>SOURCE.eml<TAB>OUT.msg" line per message, FOLDER the message's folder below
the store's top folder ("/" between levels), in the order the messages were written.

Prints one JSON object: messages, folders expected, per reader whether it opened the store, the
folders it lists, per field the matching messages, what it does not give, and the lists
folder_mismatches, unmatched, mismatches and lost_parts.
"""
import argparse
import base64
import datetime
import email
import email.policy
import email.utils
import glob
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import olefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_compare as cc  # noqa: E402

FIELDS = ["subject", "sender", "recipients", "submit_time", "delivery_time", "text", "html",
          "rtf", "attachments"]
READERS = ["pypff", "pffexport", "readpst"]

# What a reader cannot give back, and what is compared instead (reported with the results).
READER_LIMITS = {
    "pypff": {
        "recipients": "this pypff gives no recipient rows; compared instead: the To, Cc and Bcc "
                      "display lines of the message (PidTagDisplayTo, -Cc, -Bcc)",
        "attached messages": "this pypff gives no way into an attached message (also on Outlook's "
                             "own files); compared instead: that the attachment is one",
    },
    "pffexport": {},
    "readpst": {
        "delivery_time": "readpst writes the message's Date only",
        "headers": "readpst writes the stored Internet headers of a message where it has them, "
                   "in place of its subject, sender, To, Cc and date; compared there: those "
                   "header fields against the .msg's stored headers",
        "recipients": "readpst writes display lines, not addresses, where it builds the header "
                      "itself, and Bcc as X-libpst-forensic-bcc (the Bcc display line)",
    },
}
# Fields a reader does not give at all (the others are compared, some in the form noted above).
NOT_COMPARED = {"readpst": {"delivery_time"}}

FILETIME_UNIX_DIFF = 116444736000000000
PT_UNICODE, PT_STRING8, PT_BINARY, PT_INT32, PT_SYSTIME = 0x001F, 0x001E, 0x0102, 0x0003, 0x0040
UNREACHABLE = "(attached message the reader gives no way into)"


def digest(data):
    return hashlib.sha256(data).hexdigest() if data is not None else None


def clean(value):
    """A string property as readers give it: trailing NULs dropped; None stays None."""
    if value is None:
        return None
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    return value.rstrip("\x00")


def new_message():
    return {"subject": None, "sender": None, "recipients": None, "display": None,
            "submit_time": None, "delivery_time": None, "text": None, "html": None, "rtf": None,
            "codepage": None, "headers": None, "attachments": []}


# ------------------------------------------------------------------------------------------
# The .msg side (olefile)


def msg_message(ole, base, header_size):
    m = cc.OleMessage(ole, base, header_size)
    out = new_message()
    out["subject"] = clean(m.string(0x0037))
    out["sender"] = [clean(m.string(0x0042)), clean(m.string(0x0065)), clean(m.string(0x0C1A)),
                     clean(m.string(0x0C1F))]
    recipients = []
    for name in m.children("__recip_version1.0_#"):
        r = cc.OleMessage(ole, base + [name], 8)
        recipients.append({"type": {1: "to", 2: "cc", 3: "bcc"}.get(r.int32(0x0C15), "?"),
                           "name": clean(r.string(0x3001)),
                           "address": clean(r.string(0x39FE) or r.string(0x3003))})
    out["recipients"] = recipients
    out["display"] = [clean(m.string(0x0E04)), clean(m.string(0x0E03)), clean(m.string(0x0E02))]
    out["submit_time"] = m.time(0x0039)
    out["delivery_time"] = m.time(0x0E06)
    out["text"] = clean(m.string(0x1000))
    out["html"] = m.stream((0x1013 << 16) | PT_BINARY)
    out["codepage"] = m.int32(0x3FDE)
    out["headers"] = clean(m.string(0x007D))
    rtf = m.stream((0x1009 << 16) | PT_BINARY)
    out["rtf"] = cc.decompress_rtf(rtf) if rtf is not None else None
    for name in m.children("__attach_version1.0_#"):
        a = cc.OleMessage(ole, base + [name], 8)
        inner = base + [name, "__substg1.0_3701000D"]
        att = {"name": clean(a.string(0x3707) or a.string(0x3704)),
               "display_name": clean(a.string(0x3001)),
               "mime": clean(a.string(0x370E)), "data": None, "embedded": None}
        if ole.exists("/".join(inner)):
            att["embedded"] = msg_message(ole, inner, 24)
        else:
            att["data"] = a.stream((0x3701 << 16) | PT_BINARY)
        out["attachments"].append(att)
    return out


def read_msg(path):
    ole = olefile.OleFileIO(path)
    try:
        return msg_message(ole, [], 32)
    finally:
        ole.close()


# ------------------------------------------------------------------------------------------
# Reader 1: python3-pypff


def pypff_entries(item):
    """Property tag -> entry of an item's first record set."""
    out = {}
    if item.number_of_record_sets:
        for e in item.get_record_set(0).entries:
            out.setdefault((e.entry_type << 16) | e.value_type, e)
    return out


def pypff_string(entries, prop_id):
    """A string property from its stored bytes (this pypff's own conversion to UTF-8 garbles
    characters outside the Basic Multilingual Plane)."""
    e = entries.get((prop_id << 16) | PT_UNICODE)
    if e is not None:
        return clean((e.data or b"").decode("utf-16-le", "replace"))
    e = entries.get((prop_id << 16) | PT_STRING8)
    if e is not None:
        return clean((e.data or b"").decode("cp1252", "replace"))
    return None


def pypff_subject(entries):
    """PidTagSubject as a store keeps it: behind U+0001 and a character giving the length of its
    prefix, read from the third character on (MS-PST's subject handling)."""
    subject = pypff_string(entries, 0x0037)
    if subject is not None and subject.startswith("\x01"):
        return subject[2:]
    return subject


def pypff_int(entries, prop_id):
    e = entries.get((prop_id << 16) | PT_INT32)
    return e.data_as_integer if e is not None else None


def pypff_time(entries, prop_id):
    e = entries.get((prop_id << 16) | PT_SYSTIME)
    if e is None or e.data is None:
        return None
    return (struct.unpack_from("<q", e.data)[0] - FILETIME_UNIX_DIFF) // 10_000_000


def pypff_message(m):
    entries = pypff_entries(m)
    out = new_message()
    out["subject"] = pypff_subject(entries)
    out["sender"] = [pypff_string(entries, i) for i in (0x0042, 0x0065, 0x0C1A, 0x0C1F)]
    out["display"] = [pypff_string(entries, i) for i in (0x0E04, 0x0E03, 0x0E02)]
    out["submit_time"] = pypff_time(entries, 0x0039)
    out["delivery_time"] = pypff_time(entries, 0x0E06)
    out["text"] = pypff_string(entries, 0x1000)
    out["html"] = m.html_body
    out["rtf"] = m.rtf_body
    if out["rtf"] is not None and out["rtf"].endswith(b"\x00"):
        out["rtf"] = out["rtf"][:-1]  # libpff ends the RTF it gives with a NUL byte
    out["codepage"] = pypff_int(entries, 0x3FDE)
    for i in range(m.number_of_attachments):
        a = m.get_attachment(i)
        ae = pypff_entries(a)
        att = {"name": pypff_string(ae, 0x3707) or pypff_string(ae, 0x3704),
               "mime": pypff_string(ae, 0x370E), "data": None, "embedded": None}
        if pypff_int(ae, 0x3705) == 5:
            att["embedded"] = (pypff_message(a.get_sub_item(0)) if a.number_of_sub_items
                               else UNREACHABLE)
        else:
            try:
                size = a.get_size()
            except OSError:
                size = None  # no data property: pypff cannot size it
            att["data"] = a.read_buffer(size) if size else None if size is None else b""
        out["attachments"].append(att)
    return out


def pypff_folder(f, path, folders, messages):
    folders[path] = f.number_of_sub_messages
    messages[path] = [pypff_message(f.get_sub_message(i)) for i in range(f.number_of_sub_messages)]
    for i in range(f.number_of_sub_folders):
        sub = f.get_sub_folder(i)
        pypff_folder(sub, (path + "/" if path else "") + clean(sub.name), folders, messages)


def read_pypff(pst, work):
    import pypff
    f = pypff.file()
    f.open(pst)
    try:
        root = f.get_root_folder()
        subs = [root.get_sub_folder(i) for i in range(root.number_of_sub_folders)]
        top = find_top([(clean(s.name), s) for s in subs])
        folders, messages = {}, {}
        pypff_folder(top, "", folders, messages)
        return folders, messages
    finally:
        f.close()


def find_top(named):
    """The store's top folder among the root's subfolders ("Top of ...")."""
    for name, value in named:
        if name and name.startswith("Top of "):
            return value
    raise RuntimeError("no top folder among %r" % [n for n, _ in named])


# ------------------------------------------------------------------------------------------
# Reader 2: pffexport


def run(command, timeout=1800):
    result = subprocess.run(command, capture_output=True, timeout=timeout)
    return result.returncode, result.stdout.decode("utf-8", "replace"), \
        result.stderr.decode("utf-8", "replace")


def read_text_file(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    return data.decode("utf-8", "replace")


def export_fields(path):
    """"Name:<tabs>value" lines of a pffexport text file as a dict (first value per name)."""
    out = {}
    if not os.path.exists(path):
        return out
    for line in read_text_file(path).splitlines():
        m = re.match(r"^([^:\t][^:]*?):\t+(.*)$", line)
        if m:
            out.setdefault(m.group(1).strip(), m.group(2))
    return out


EXPORT_TIME = re.compile(r"(\w{3}) (\d\d), (\d{4}) (\d\d):(\d\d):(\d\d)(?:\.\d+)? UTC")


def export_time(value):
    m = EXPORT_TIME.search(value or "")
    if not m:
        return None
    month = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
             "Dec"].index(m.group(1)) + 1
    when = datetime.datetime(int(m.group(3)), month, int(m.group(2)), int(m.group(4)),
                             int(m.group(5)), int(m.group(6)), tzinfo=datetime.timezone.utc)
    return int(when.timestamp())


def export_recipients(path):
    """Recipients.txt: blocks of "Name:<tab>value" lines, one block per recipient."""
    if not os.path.exists(path):
        return []
    out, current = [], {}
    for line in read_text_file(path).splitlines() + [""]:
        m = re.match(r"^([^:\t][^:]*?):\t+(.*)$", line)
        if m:
            current.setdefault(m.group(1).strip(), m.group(2))
        elif current:
            out.append(current)
            current = {}
    recipients = []
    for r in out:
        kind = (r.get("Recipient type") or "").strip().lower()
        recipients.append({"type": {"to": "to", "cc": "cc", "bcc": "bcc"}.get(kind, kind or "?"),
                           "name": clean(r.get("Display name") or r.get("Recipient display name")),
                           "address": clean(r.get("Email address"))})
    return recipients


def export_message(folder):
    out = new_message()
    headers = export_fields(os.path.join(folder, "OutlookHeaders.txt"))
    out["subject"] = clean(headers.get("Subject"))
    out["sender"] = [clean(headers.get(k)) for k in (
        "Sent representing name", "Sent representing email address", "Sender name",
        "Sender email address")]
    out["submit_time"] = export_time(headers.get("Client submit time"))
    out["delivery_time"] = export_time(headers.get("Delivery time"))
    out["recipients"] = export_recipients(os.path.join(folder, "Recipients.txt"))
    body = os.path.join(folder, "Message.txt")
    out["text"] = clean(read_text_file(body)) if os.path.exists(body) else None
    for name, key in (("Message.html", "html"), ("Message.rtf", "rtf")):
        if os.path.exists(os.path.join(folder, name)):
            with open(os.path.join(folder, name), "rb") as f:
                out[key] = f.read()
    if out["rtf"] is not None and out["rtf"].endswith(b"\x00"):
        out["rtf"] = out["rtf"][:-1]  # pffexport ends the RTF it writes with a NUL byte
    attachments_dir = os.path.join(folder, "Attachments")
    if os.path.isdir(attachments_dir):
        for name in sorted(os.listdir(attachments_dir), key=export_order):
            path = os.path.join(attachments_dir, name)
            if os.path.isdir(path):
                inner = [os.path.join(path, n) for n in sorted(os.listdir(path))
                         if os.path.isdir(os.path.join(path, n))]
                out["attachments"].append({"name": None, "mime": None, "data": None,
                                           "embedded": export_message(inner[0]) if inner
                                           else UNREACHABLE})
            else:
                with open(path, "rb") as f:
                    data = f.read()
                # Files are saved as "<number>_<name>", or "Attachment<number>" without a name.
                named = re.match(r"^\d+_(.*)$", name, re.S)
                out["attachments"].append({"name": named.group(1) if named else None,
                                           "mime": None, "data": data, "embedded": None})
    return out


def export_order(name):
    m = re.match(r"^(\d+)_", name) or re.match(r"^Attachment(\d+)$", name)
    return (int(m.group(1)) if m else 0, name)


def item_order(name):
    m = re.search(r"(\d+)$", name)
    return int(m.group(1)) if m else 0


def export_folder(path, rel, folders, messages):
    items = [n for n in os.listdir(path) if os.path.isdir(os.path.join(path, n))]
    message_dirs = sorted((n for n in items if re.fullmatch(r"(Message|Item)\d{5}", n)),
                          key=item_order)
    messages[rel] = [export_message(os.path.join(path, n)) for n in message_dirs]
    folders[rel] = len(message_dirs)
    for n in sorted(set(items) - set(message_dirs)):
        export_folder(os.path.join(path, n), (rel + "/" if rel else "") + n, folders, messages)


def read_pffexport(pst, work):
    target = os.path.join(work, "pffexport")
    code, out, err = run(["pffexport", "-q", "-f", "all", "-m", "items", "-t", target, pst])
    if code != 0:
        raise RuntimeError("pffexport exit %d: %s" % (code, (err or out)[-500:]))
    root = target + ".export"
    tops = [n for n in os.listdir(root) if n.startswith("Top of ")]
    if len(tops) != 1:
        raise RuntimeError("pffexport: no single top folder in %r" % os.listdir(root))
    folders, messages = {}, {}
    export_folder(os.path.join(root, tops[0]), "", folders, messages)
    return folders, messages


# ------------------------------------------------------------------------------------------
# Reader 3: readpst


def decoded_header(value):
    if value is None:
        return None
    try:
        return str(email.header.make_header(email.header.decode_header(str(value))))
    except Exception:
        return str(value)


def header_fields(msg):
    """The fields readpst takes from a message's header block: subject, sender, To, Cc and
    date, each read the same way on both sides."""
    def text(name):
        value = msg.get(name)
        return cc.norm_text(decoded_header(value)) if value is not None else None

    sender = None
    try:
        header = msg.get("From")
        if header is not None and header.addresses:
            a = header.addresses[0]
            sender = [a.display_name or "", (a.addr_spec or "").lower()]
    except Exception:
        sender = None
    if sender is None and msg.get("From") is not None:
        sender = [text("From") or "", ""]
    date = None
    if msg.get("Date") is not None:
        try:
            date = int(email.utils.parsedate_to_datetime(str(msg.get("Date"))).timestamp())
        except Exception:
            date = "(unreadable) " + (text("Date") or "")
    return {"subject": text("Subject"), "sender": sender, "to": text("To"), "cc": text("Cc"),
            "date": date}


def parse_mime(data):
    """A MIME message as mail readers take it: lines in the header block that are neither a
    field nor a continuation skipped (readpst writes stored headers as they are)."""
    data = cc.clean_header_block(data)
    try:
        return email.message_from_bytes(data, policy=email.policy.default)
    except Exception:
        return email.message_from_bytes(data, policy=email.policy.compat32)


# readpst writes an attached message with a ">From " line before its header; Python would read
# that line as the start of its body (and garble its 8-bit text), so it is taken off first.
QUOTED_FROM = re.compile(rb"(?im)(^content-type:\s*message/rfc822[^\n]*\n(?:[^\n]+\n)*\n)>From [^\n]*\n")


def readpst_message(data):
    return readpst_view(parse_mime(QUOTED_FROM.sub(rb"\1", data)))


def readpst_view(msg):
    out = new_message()
    fields = header_fields(msg)
    out["readpst"] = fields
    out["subject"] = fields["subject"]
    out["submit_time"] = fields["date"]
    bcc = msg.get("X-libpst-forensic-bcc")
    out["bcc"] = cc.norm_text(decoded_header(bcc)) if bcc is not None else None
    collect_readpst_parts(msg, out)
    return out


def inner_message(part):
    """An attached message as readpst writes it: a ">From " line before its header, which
    Python then reads as the start of its body; that line is taken off and the rest read."""
    payload = part.get_payload()
    inner = payload[0] if isinstance(payload, list) and payload else None
    if inner is None:
        return readpst_message(part.get_payload(decode=True) or b"")
    if list(inner.keys()):
        return readpst_view(inner)
    data = str(inner.get_payload()).encode("utf-8", "surrogateescape")
    return readpst_message(re.sub(rb"^\s*>?From [^\n]*\n", b"", data, count=1))


def collect_readpst_parts(part, out):
    kind = part.get_content_type().lower()
    if kind == "message/rfc822":
        out["attachments"].append({"name": None, "mime": kind, "data": None,
                                   "embedded": inner_message(part)})
        return
    if kind.startswith("message/"):
        # A report (message/delivery-status...): Python reads its body as blocks of fields, so
        # its bytes are taken from the part as written.
        body = part.as_bytes().replace(b"\r\n", b"\n").partition(b"\n\n")[2]
        encoding = str(part.get("Content-Transfer-Encoding", "")).strip().lower()
        data = base64.b64decode(body) if encoding == "base64" else body
        out["attachments"].append({"name": part.get_filename(), "mime": kind, "data": data,
                                   "embedded": None})
        return
    if part.is_multipart():
        for child in part.get_payload():
            collect_readpst_parts(child, out)
        return
    try:
        data = part.get_payload(decode=True)
    except Exception:
        data = None
    data = data if data is not None else b""
    try:
        name = part.get_filename()
    except Exception:
        name = None
    disposition = (part.get_content_disposition() or "").lower()
    if name is None and disposition != "attachment" and kind in ("text/plain", "text/html"):
        charset = part.get_content_charset() or "utf-8"
        if kind == "text/plain" and out["text"] is None:
            out["text"] = clean(cc.decode_bytes(data, charset))
            return
        if kind == "text/html" and out["html"] is None:
            out["html"] = data
            out["html_charset"] = charset
            return
    if name == "rtf-body.rtf" and kind == "application/rtf" and out["rtf"] is None:
        out["rtf"] = data
        return
    out["attachments"].append({"name": name, "mime": kind, "data": data, "embedded": None})


def read_readpst(pst, work):
    target = os.path.join(work, "readpst")
    os.makedirs(target, exist_ok=True)
    code, out, err = run(["readpst", "-q", "-e", "-8", "-j", "0", "-o", target, pst])
    if code != 0:
        raise RuntimeError("readpst exit %d: %s" % (code, (err or out)[-500:]))
    roots = [n for n in os.listdir(target) if os.path.isdir(os.path.join(target, n))]
    if len(roots) != 1:
        raise RuntimeError("readpst: no single store folder in %r" % os.listdir(target))
    folders, messages = {}, {}

    def walk(path, rel):
        files = sorted((n for n in os.listdir(path) if re.fullmatch(r"\d+\.eml", n)),
                       key=lambda n: int(n.split(".")[0]))
        folders[rel] = len(files)
        messages[rel] = []
        for n in files:
            with open(os.path.join(path, n), "rb") as f:
                messages[rel].append(readpst_message(f.read()))
        for n in sorted(os.listdir(path)):
            if os.path.isdir(os.path.join(path, n)):
                walk(os.path.join(path, n), (rel + "/" if rel else "") + n)

    walk(os.path.join(target, roots[0]), "")
    return folders, messages


# ------------------------------------------------------------------------------------------
# Comparison


def html_text(message):
    """The HTML body as text: its bytes in the message's code page (or the charset a reader
    gave them in)."""
    data = message.get("html")
    if data is None:
        return None
    if isinstance(data, str):
        return data
    charset = message.get("html_charset")
    if charset:
        return cc.decode_bytes(data, charset)
    if message.get("codepage") is None:
        # A reader that does not give the code page: the charset the page names.
        named = re.search(rb"(?i)<meta[^>]*charset=[\"']?([-\w:.]+)", data[:4096])
        if named:
            return cc.decode_bytes(data, named.group(1).decode("ascii"))
    codepage = message.get("codepage") or 65001
    try:
        return data.decode(cc.CODEPAGE_CODECS.get(codepage, "cp%d" % codepage), "replace")
    except LookupError:
        return data.decode("utf-8", "replace")


def lines(text):
    return (text or "").replace("\r\n", "\n")


def readpst_expected(message):
    """What readpst shows of a .msg's message in its header: each field from the stored Internet
    headers where they hold it, else from the properties (readpst adds those it misses)."""
    stored = {}
    # readpst writes the stored header block in place of its own where it finds the usual
    # fields in it ("From:", "To:", "Subject:", "Date:").
    if message["headers"] and re.search(r"(?im)^(from|to|subject|date):", message["headers"]):
        head = message["headers"].split("\r\n\r\n")[0].split("\n\n")[0]
        stored = header_fields(parse_mime((head + "\r\n\r\n").encode("utf-8", "replace")))
    display = [cc.norm_text(d) if d else None for d in message["display"] or [None] * 3]
    sender = message["sender"] or [None] * 4
    own = {"subject": cc.norm_text(message["subject"]) if message["subject"] else None,
           # readpst names a message without any sender MAILER-DAEMON.
           "sender": [sender[0] or "", (sender[1] or "").lower()] if sender[0] or sender[1]
           else ["", "mailer-daemon"],
           "to": display[0], "cc": display[1], "date": message["submit_time"]}
    shown = {k: stored.get(k) if stored.get(k) is not None else own[k] for k in own}
    shown["bcc"] = display[2]
    return shown


def value(message, field, reader, side):
    """A field in the form compared for `reader`; `side` is "msg" for the .msg's reading and
    "pst" for the reader's."""
    if reader == "readpst" and field in ("subject", "sender", "recipients", "submit_time"):
        shown = readpst_expected(message) if side == "msg" else dict(
            message["readpst"], bcc=message["bcc"])
        if field == "recipients":
            return {"to": shown["to"] or "", "cc": shown["cc"] or "", "bcc": shown["bcc"] or ""}
        if field == "subject":
            return shown["subject"] or ""
        if field == "sender":
            return shown["sender"] or ["", ""]
        return shown["date"]
    if field == "subject":
        return message["subject"] or ""
    if field == "sender":
        return [v or "" for v in message["sender"] or [None] * 4]
    if field == "recipients":
        if reader == "pypff":
            return [v or "" for v in message["display"] or [None] * 3]
        return sorted([r["type"], r["name"] or "", (r["address"] or "").lower()]
                      for r in message["recipients"] or [])
    if field in ("submit_time", "delivery_time"):
        return message[field]
    if field == "text":
        return lines(message["text"]) if reader == "readpst" else (message["text"] or "")
    if field == "html":
        if reader == "readpst":
            return lines(html_text(message)) or None
        return digest(message["html"]) if message["html"] else None
    if field == "rtf":
        # The .msg's RTF is made from the mail's HTML or text; a store keeps received mail as its
        # text and HTML alone, as Outlook's stores do: no RTF is expected there.
        if side == "msg":
            return None
        return digest(message["rtf"]) if message["rtf"] else None
    if field == "attachments":
        return sorted((attachment_key(a, reader, side) for a in message["attachments"]),
                      key=lambda k: json.dumps(k, sort_keys=True))
    raise KeyError(field)


def attachment_key(a, reader, side):
    if a["embedded"] is not None:
        inner = a["embedded"]
        if inner == UNREACHABLE or (side == "msg" and reader == "pypff"):
            return {"message": UNREACHABLE}
        return {"message": {f: value(inner, f, reader, side) for f in FIELDS
                            if f not in NOT_COMPARED.get(reader, ())}}
    name = a["name"] or ""
    if reader == "pffexport" and side == "msg" and not name:
        name = "Attachment.txt"  # the name pffexport saves an attachment without one under
    if reader == "readpst" and side == "msg":
        name = a.get("display_name") or name  # readpst names a file by its display name
    return {"name": name, "sha256": digest(a["data"] or b"")}


def borrow_code_pages(got, want):
    """Where a reader does not give a message's code page (pffexport), its HTML bytes, compared
    byte for byte with the .msg's under "html", are read in the .msg's code page."""
    if got.get("codepage") is None and got.get("html_charset") is None and \
            got.get("html") == want.get("html"):
        got["codepage"] = want.get("codepage")
    inner_got = [a["embedded"] for a in got["attachments"] if isinstance(a["embedded"], dict)]
    inner_want = [a["embedded"] for a in want["attachments"] if a["embedded"] is not None]
    if len(inner_got) == len(inner_want):
        for g, w in zip(inner_got, inner_want):
            borrow_code_pages(g, w)


def lost_parts(source, content):
    return {where: what for where, what in cc.missing_parts(source, content)}


def content_tree(message):
    """A message as corpus_compare.missing_parts takes it: its bodies, and its attachments' data
    (a signed entity's leaves among them) or attached messages."""
    attachments = []
    for a in message["attachments"]:
        if a["embedded"] == UNREACHABLE:
            continue
        if a["embedded"] is not None:
            attachments.append({"embedded": content_tree(a["embedded"]), "data": None})
            continue
        data = a["data"] or b""
        if (a.get("mime") or "").lower() == "multipart/signed" or \
                re.match(rb"(?is)^(?:[\x21-\x7e]+:[^\n]*\n)*?content-type:\s*multipart/signed",
                         data[:4096]):
            entity = email.message_from_bytes(data, policy=email.policy.default)
            for _, leaf in cc.leaf_parts(entity):
                try:
                    payload = leaf.get_payload(decode=True)
                except Exception:
                    payload = None
                if isinstance(payload, bytes) and payload:
                    attachments.append({"embedded": None, "data": payload})
                    if cc.MimeView.kind(leaf).startswith("text/"):
                        attachments.append({"embedded": None,
                                            "data": cc.part_text(leaf).encode("utf-8")})
        attachments.append({"embedded": None, "data": data})
    rtf_html = cc.html_from_rtf(message["rtf"]) if message.get("rtf") else None
    return {"text": message["text"] or "", "html": html_text(message) or rtf_html or "",
            "attachments": attachments, "html_disagrees": False}


def match(expected, got, reader):
    """Pairs each expected message with one the reader gave: in order when there are as many and
    most subjects agree so, else each with the one left that agrees in most of subject, date,
    text and sender."""
    weights = (("subject", 8), ("submit_time", 4), ("text", 2), ("sender", 1))

    def keys(message, side):
        return [json.dumps(value(message, f, reader, side), sort_keys=True) for f, _ in weights]

    want = [keys(e, "msg") for e in expected]
    have = [keys(g, "pst") for g in got]
    # The readers list a folder's messages in the order they were written; a few subjects a
    # reader shows differently do not change that.
    if len(want) == len(have) and 2 * sum(w[0] == h[0] for w, h in zip(want, have)) > len(want):
        return list(zip(range(len(want)), range(len(have))))
    left = list(range(len(have)))
    pairs = []
    for i, w in enumerate(want):
        if not left:
            break
        best = max(left, key=lambda j: sum(weight for k, (_, weight) in enumerate(weights)
                                           if w[k] == have[j][k]))
        left.remove(best)
        pairs.append((i, best))
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pst", required=True)
    parser.add_argument("--pairs", required=True)
    parser.add_argument("--readers", default=",".join(READERS))
    parser.add_argument("--work", help="folder for the readers' exports (kept)")
    args = parser.parse_args()
    readers = [r for r in args.readers.split(",") if r]

    entries = []  # (folder, source, msg)
    with open(args.pairs, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                entries.append(tuple(line.split("\t")))
    by_folder = {}
    for folder, source, msg in entries:
        by_folder.setdefault(folder, []).append((source, msg))

    summary = {"messages": len(entries),
               "folders": {k: len(v) for k, v in sorted(by_folder.items())},
               "readers": {}, "folder_mismatches": [], "unmatched": [], "mismatches": [],
               "lost_parts": [], "source_failures": []}

    expected = {}
    sources = {}
    msg_losses = {}
    for folder, source, msg in entries:
        expected[msg] = read_msg(msg)
        try:
            with open(source, "rb") as f:
                sources[msg] = cc.MimeView(f.read()).msg
            msg_losses[msg] = lost_parts(sources[msg], cc.read_ole_tree(msg))
        except Exception as e:
            summary["source_failures"].append({"file": source, "error": repr(e)})

    work = args.work or tempfile.mkdtemp(prefix="pst-compare-")
    os.makedirs(work, exist_ok=True)
    try:
        for reader in readers:
            limits = READER_LIMITS.get(reader, {})
            info = {"opened": False, "error": None, "folders": {}, "matched": 0,
                    "fields": {f: 0 for f in FIELDS if f not in NOT_COMPARED.get(reader, ())},
                    "not_given": limits,
                    "parts": {"messages": 0, "without_loss": 0}}
            summary["readers"][reader] = info
            try:
                folders, messages = {"pypff": read_pypff, "pffexport": read_pffexport,
                                     "readpst": read_readpst}[reader](args.pst, work)
            except Exception as e:
                info["error"] = repr(e)
                continue
            info["opened"] = True
            info["folders"] = folders
            # Folders the run made (and their counts); any other folder must be empty.
            for folder, count in folders.items():
                want = len(by_folder.get(folder, []))
                if count != want and not (folder == "" and folder not in by_folder):
                    summary["folder_mismatches"].append(
                        {"reader": reader, "folder": folder, "expected": want, "got": count})
            for folder in by_folder:
                if folder not in folders:
                    summary["folder_mismatches"].append(
                        {"reader": reader, "folder": folder, "expected": len(by_folder[folder]),
                         "got": None})
            for folder, pairs in by_folder.items():
                got = messages.get(folder, [])
                want = [expected[msg] for _, msg in pairs]
                matched = match(want, got, reader)
                for i in set(range(len(pairs))) - {i for i, _ in matched}:
                    summary["unmatched"].append({"reader": reader, "file": pairs[i][0]})
                for i, j in matched:
                    source, msg = pairs[i]
                    info["matched"] += 1
                    for field in info["fields"]:
                        want_value = value(want[i], field, reader, "msg")
                        have_value = value(got[j], field, reader, "pst")
                        if want_value == have_value:
                            info["fields"][field] += 1
                        else:
                            summary["mismatches"].append(
                                {"file": source, "reader": reader, "field": field,
                                 "expected": cc.short(want_value, 600),
                                 "got": cc.short(have_value, 600)})
                    if msg in sources:
                        borrow_code_pages(got[j], want[i])
                        lost = lost_parts(sources[msg], content_tree(got[j]))
                        info["parts"]["messages"] += 1
                        new = {w: what for w, what in lost.items() if w not in msg_losses[msg]}
                        if any(a["embedded"] == UNREACHABLE for a in got[j]["attachments"]):
                            # Parts inside attached messages the reader cannot open are not
                            # judged here (the other readers do).
                            inside = [w for w, part in cc.leaf_parts(sources[msg])
                                      if cc.MimeView.kind(part) == "message/rfc822"]
                            new = {w: what for w, what in new.items()
                                   if not any(w == p or w.startswith(p + ".") for p in inside)}
                        info["parts"]["without_loss"] += 0 if new else 1
                        for where, what in sorted(new.items()):
                            summary["lost_parts"].append(
                                {"file": source, "reader": reader, "part": where, "what": what})
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    json.dump(summary, sys.stdout, ensure_ascii=True, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
