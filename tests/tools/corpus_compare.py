#!/usr/bin/python3
"""Checks that converted .msg files hold what their source .eml files hold.

Each source message is parsed here with Python's email package (nothing shared with the
converter), and each .msg is read back by three readers that are not ours:

  olefile     the compound file opened with python3-olefile, properties read from the
              property streams and the __substg1.0_ streams directly;
  msgconvert  Debian's msgconvert turns the .msg back into MIME, parsed again with Python;
  poi         Apache POI's HSMF, through tests/tools/PoiMsgDump.java (one JVM for all files).

Fields compared per reader: subject, sender (From address), date (to the second), recipients
(sets of addresses per To/Cc/Bcc), text body (whitespace normalised; when the source has only
HTML, that some text exists), HTML body (whitespace normalised), attachment names (multiset)
and attachment bytes (multiset of SHA-256).

How the source is read (the usual conventions of mail readers, written down here):
  - the body is the first entity that is not a file; in multipart/alternative the first plain
    text and the last HTML; in multipart/related its root; a part is a file when declared an
    attachment or when it has a file name; every other leaf (and every attached message,
    whole) is an attachment;
  - charset labels as the WHATWG Encoding Standard reads them (ISO-8859-1 is windows-1252,
    GB2312 is GBK...); 8-bit text that is not valid UTF-8 is windows-1252;
  - a UTF-8 byte order mark and blank lines before the header block are skipped, and so are
    lines in it that are neither a field nor a continuation when a field follows them; else
    (and always in a message without a single empty line) the first such line starts the body,
    as does a boundary line of the block's own multipart; "Name :" is read as "Name:";
  - where no part is the body, or the body is blank, the text before the first part (the
    preamble) is, unless it is only the usual notice that the message is in MIME format (short,
    and speaking of MIME);
  - parts whose bytes Python cannot decode (base64 of impossible length) match any bytes.
Without a Date header the expected date is the topmost dated Received line's, else any time at
all (the converter then takes the source file's). A signed message is stored as Outlook keeps
it, the signed entity as one multipart/signed attachment: the attachments compared are the
parts inside that entity, and part by part each of them must keep its exact bytes, at every
depth. Attached messages are named by their subject, so they are matched
by kind, not by name. Reader specifics: POI decodes PidTagHtml with a guessed charset, so
only the presence of the HTML body is compared there.

Usage:
  corpus_compare.py [--jobs N] [--classpath CP] [--poi-source FILE] SOURCE.eml OUT.msg ...
  corpus_compare.py --pairs FILE        (one "SOURCE<TAB>MSG" pair per line)

Prints one JSON object: the number of files, per reader the files it opened and per field
the match count, the files a reader could not open, and every mismatch as
{file, reader, field, expected, got}.
"""
import argparse
import base64
import codecs
import concurrent.futures
import datetime
import email
import email.errors
import email.header
import email.message
import email.policy
import email.utils
import hashlib
import html
import json
import os
import quopri
import re
import struct
import subprocess
import sys
import unicodedata

import olefile

FIELDS = ["subject", "sender", "date", "recipients", "text", "html", "attachment_names",
          "attachment_bytes"]
READERS = ["olefile", "msgconvert", "poi"]

JARS = ["poi.jar", "poi-scratchpad.jar", "commons-collections4.jar", "commons-math3.jar",
        "commons-compress.jar"]
DEFAULT_CLASSPATH = ":".join(os.path.join("/usr/share/java", j) for j in JARS)

# ------------------------------------------------------------------------------------------
# Normalisation shared by every comparison


def norm_text(value):
    """Unicode NFC, line ends and runs of blanks folded to one space, trimmed."""
    if value is None:
        return ""
    value = unicodedata.normalize("NFC", value).replace("\x00", "")
    return re.sub(r"\s+", " ", value).strip()


def norm_address(value):
    return (value or "").strip().strip("<>").strip().lower()


def clean_file_name(name):
    """A file name as a file system accepts it: control characters and "/:<>|\\ removed."""
    if not name:
        return ""
    name = "".join(c for c in name if ord(c) >= 0x20 and ord(c) != 0x7F and c not in '"/:<>|\\')
    return unicodedata.normalize("NFC", name.strip())


def visible_text(markup):
    """Roughly what a browser shows of an HTML document (enough to tell whether there is any)."""
    markup = re.sub(r"(?is)<(script|style|head)\b.*?</\1\s*>", " ", markup or "")
    markup = re.sub(r"(?s)<!--.*?-->", " ", markup)
    markup = re.sub(r"(?s)<[^>]*>", " ", markup)
    return norm_text(html.unescape(markup))


def short(value, limit=300):
    text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False, sort_keys=True)
    # Undecodable header bytes come back from the email package as lone surrogates.
    text = text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return text if len(text) <= limit else text[:limit] + "..."


# ------------------------------------------------------------------------------------------
# A MIME message read with Python's email package


# Charset labels as browsers and mail readers interpret them (the WHATWG Encoding Standard):
# ISO-8859-1 and US-ASCII mean windows-1252, GB2312 means GBK, and so on.
CHARSET_ALIASES = {
    "us-ascii": "cp1252", "ascii": "cp1252", "iso-8859-1": "cp1252", "iso8859-1": "cp1252",
    "latin1": "cp1252", "latin-1": "cp1252", "iso_8859-1": "cp1252", "windows-1252": "cp1252",
    "iso-8859-9": "cp1254", "iso-8859-11": "cp874", "tis-620": "cp874",
    "gb2312": "gb18030", "gbk": "gb18030", "x-gbk": "gb18030", "cp936": "gb18030",
    "shift_jis": "cp932", "shift-jis": "cp932", "sjis": "cp932", "x-sjis": "cp932",
    "euc-kr": "cp949", "ks_c_5601-1987": "cp949", "big5": "big5hkscs",
    "iso-8859-8-i": "iso8859_8", "iso-8859-6-i": "iso8859_6", "iso-8859-6-e": "iso8859_6",
    "iso-8859-8-e": "iso8859_8",
}


def decode_cp1252(data):
    """windows-1252 with its five unassigned bytes kept as the same code points."""
    return "".join(bytes([b]).decode("cp1252", errors="ignore") or chr(b) for b in data)


def _cp1252_fallback(error):
    return decode_cp1252(error.object[error.start:error.end]), error.end


codecs.register_error("cp1252fallback", _cp1252_fallback)


def decode_bytes(data, charset):
    """Text in its declared charset. Text labelled UTF-8, ASCII or Latin-1 is read as UTF-8
    where the bytes are valid UTF-8 and as windows-1252 where not (8-bit text without a true
    label mostly is one of the two); text in another charset is read in that charset, with
    replacement marks for the bytes that are not valid there."""
    label = (charset or "us-ascii").strip().strip('"').lower()
    codec = CHARSET_ALIASES.get(label, label)
    if codec in ("cp1252", "utf-8", "utf8"):
        return data.decode("utf-8", errors="cp1252fallback")
    try:
        return data.decode(codec)
    except LookupError:
        return data.decode("utf-8", errors="cp1252fallback")
    except UnicodeDecodeError:
        pass
    # The label does not fit the bytes: UTF-8 text sent under another label reads as UTF-8.
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode(codec, errors="replace")


ENCODED_WORD = re.compile(r"=\?([^?\s]+)\?([bBqQ])\?([^?]*)\?=")


def decode_words(text):
    """RFC 2047 encoded words decoded, the blanks between two adjacent words dropped."""
    out, last, previous_encoded = [], 0, False
    for match in ENCODED_WORD.finditer(text):
        between = text[last:match.start()]
        if not (previous_encoded and not between.strip()):
            out.append(between)
        try:
            [(raw, charset)] = email.header.decode_header(match.group(0))
            out.append(decode_bytes(raw, charset))
        except Exception:
            out.append(match.group(0))
        last, previous_encoded = match.end(), True
    out.append(text[last:])
    return "".join(out)


def repair_header(value):
    """The email package keeps undecodable 8-bit header bytes as lone surrogates; read each run
    of them as UTF-8 when valid, else as windows-1252."""
    if value is None or not re.search("[\udc80-\udcff]", value):
        return value

    def fix(match):
        raw = match.group(0).encode("utf-8", "surrogateescape")
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            return decode_cp1252(raw)
    return re.sub("[\udc80-\udcff]+", fix, value)


def raw_file_name(part):
    """The file name of a part read from its raw headers, 8-bit bytes repaired first."""
    probe = email.message.Message()
    for key, value in part.raw_items():
        if key.lower() in ("content-disposition", "content-type"):
            probe[key] = repair_header(re.sub(r"\r?\n(?=[ \t])", "", str(value)))
    return probe.get_filename()


HEADER_LINE = re.compile(rb"^([\x21-\x39\x3B-\x7E]+)[ \t]*:")


def own_boundary(fields):
    """The boundary parameter of the last Content-Type among the header lines, or None."""
    text = re.sub(rb"\r?\n[ \t]+", b" ", b"\n".join(fields))
    found = re.findall(rb'(?im)^content-type[ \t]*:[^\n]*?boundary[ \t]*=[ \t]*"?([^";\r\n]+)',
                       text)
    return found[-1].strip() if found else None


def is_boundary_line(bare, fields):
    boundary = own_boundary(fields) if bare.startswith(b"--") else None
    return boundary is not None and bare.rstrip(b" \t") in (b"--" + boundary,
                                                          b"--" + boundary + b"--")


def clean_header_block(data):
    """Blank lines in front of the header block are dropped, and inside it the lines that are
    neither a field nor a continuation when a field follows them before the empty line (mail
    readers skip them); otherwise the first such line starts the body, as it does when it is a
    boundary line of the block's own multipart. "Name :" (obsolete syntax) becomes "Name:"."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    data = data.lstrip(b"\r\n")
    lines = data.split(b"\n")
    # Without a single empty line, the first line that is neither a field nor a continuation
    # starts the body.
    no_empty_line = all(line.rstrip(b"\r") != b"" for line in lines[:-1])

    def field_follows(start, fields):
        for following in lines[start:]:
            bare = following.rstrip(b"\r")
            if bare == b"" or is_boundary_line(bare, fields):
                return False
            if following[:1] in (b" ", b"\t"):
                continue
            if HEADER_LINE.match(following):
                return True
        return False

    out = []
    for index, line in enumerate(lines):
        bare = line.rstrip(b"\r")
        if bare == b"":
            out.extend(lines[index:])
            break
        if index == 0 and bare.startswith(b"From "):
            out.append(line)
            continue
        if line[:1] in (b" ", b"\t"):
            following = lines[index + 1].rstrip(b"\r") if index + 1 < len(lines) else b""
            if (not bare.strip() and following.strip() and following[:1] not in (b" ", b"\t")
                    and not HEADER_LINE.match(following)):
                # A line of blanks before a line that is neither a field nor a continuation: the
                # header block ends there, and that line is the body's first.
                out.append(b"")
                out.extend(lines[index + 1:])
                break
            if out:
                out.append(line)
            continue
        boundary_line = is_boundary_line(bare, out)
        match = None if boundary_line else HEADER_LINE.match(line)
        if not match:
            if out and (no_empty_line or boundary_line or not field_follows(index + 1, out)):
                out.append(b"")
                out.extend(lines[index:])
                break
            continue
        out.append(match.group(1) + b":" + line[match.end():])
    return b"\n".join(out)


class MimeView:
    """What a MIME message holds, as the fields compared here."""

    def __init__(self, data, skip_rtf_alternatives=False):
        self.skip_rtf = skip_rtf_alternatives
        data = clean_header_block(data)
        self.msg = email.message_from_bytes(data, policy=email.policy.default)
        self.compat = None  # same bytes parsed with the lenient compat32 policy, on demand
        self.data = data
        self.subject = self.header_text("Subject")
        self.from_addresses = self.addresses("From")
        self.sender_addresses = self.addresses("Sender")
        self.to = self.addresses("To")
        self.cc = self.addresses("Cc")
        self.bcc = self.addresses("Bcc")
        self.date = self.date_seconds()
        self.received_date = self.delivery_received_seconds()
        text_part, html_part = self.choose_body(self.msg)
        self.text = self.part_text(text_part) if text_part is not None else None
        self.html = self.part_text(html_part) if html_part is not None else None
        if not (self.text or "").strip() and not (self.html or "").strip():
            preamble = readable_preamble(self.msg)
            if preamble is not None:
                self.text, self.html = preamble, None
        self.compat_parts = dict(zip((id(p) for p in self.msg.walk()), self.compat_msg().walk()))
        self.attachments = []
        self.collect(self.msg, {id(text_part), id(html_part)}, in_alternative=False)

    # Headers --------------------------------------------------------------------------------

    def compat_msg(self):
        if self.compat is None:
            self.compat = email.message_from_bytes(self.data, policy=email.policy.compat32)
        return self.compat

    def raw_header(self, name):
        """The header's value as stored by the lenient parser (8-bit bytes as surrogates)."""
        for key, value in self.compat_msg().raw_items():
            if key.lower() == name.lower():
                return re.sub(r"\r?\n(?=[ \t])", "", str(value))
        return None

    def header_text(self, name):
        try:
            value = self.msg[name]
            value = None if value is None else str(value)
        except Exception:  # a header the modern parser cannot take apart
            value = "\ufffd"
        if value is not None and "\ufffd" in value:
            # 8-bit bytes the modern parser replaced: read them from the raw value instead.
            raw = self.raw_header(name)
            if raw is not None:
                value = decode_words(repair_header(raw)).strip()
        return value

    def addresses(self, name):
        """(display name, address) of every mailbox in the header, groups flattened."""
        try:
            header = self.msg[name]
            if header is None:
                return []
            return [(repair_header(a.display_name), repair_header(a.addr_spec))
                    for a in header.addresses]
        except Exception:
            raw = self.compat_msg().get_all(name) or []
            out = []
            for display, addr in email.utils.getaddresses([str(r) for r in raw]):
                try:
                    display = str(email.header.make_header(email.header.decode_header(display)))
                except Exception:
                    pass
                out.append((repair_header(display), repair_header(addr)))
            return out

    def date_seconds(self):
        try:
            header = self.msg["Date"]
            when = header.datetime if header is not None else None
        except Exception:
            when = None
        if when is None:
            try:
                raw = self.compat_msg()["Date"]
                when = email.utils.parsedate_to_datetime(str(raw)) if raw else None
            except Exception:
                when = None
        if when is None:
            return None
        if when.tzinfo is None:
            when = when.replace(tzinfo=datetime.timezone.utc)
        return int(when.timestamp())

    def delivery_received_seconds(self):
        """The date that ends the topmost Received line (after its last ';') that has a readable
        one: the last hop's, where the mail was delivered; or None."""
        for raw in self.compat_msg().get_all("Received") or []:
            text = re.sub(r"\s+", " ", str(raw))
            if ";" not in text:
                continue
            stamp = re.sub(r"\([^)]*\)", "", text.rsplit(";", 1)[1]).strip()
            try:
                when = email.utils.parsedate_to_datetime(stamp)
            except Exception:
                continue
            if when is None:
                continue
            if when.tzinfo is None:
                when = when.replace(tzinfo=datetime.timezone.utc)
            seconds = int(when.timestamp())
            if seconds > 0:
                return seconds
        return None

    # Structure ------------------------------------------------------------------------------

    @staticmethod
    def is_file(part):
        """Declared an attachment, or carrying a file name."""
        try:
            kind = part.get_content_disposition()
        except Exception:  # a header the modern parser cannot take apart: read its first word
            raw = dict((k.lower(), v) for k, v in part.raw_items()).get("content-disposition", "")
            kind = str(raw).split(";")[0].strip().lower()
        if kind == "attachment":
            return True
        try:
            return bool(part.get_filename())
        except Exception:
            return False

    @staticmethod
    def kind(part):
        try:
            return part.get_content_type().lower()
        except Exception:
            return "text/plain"

    def related_root(self, part):
        children = part.get_payload() if isinstance(part.get_payload(), list) else []
        if not children:
            return None
        start = part.get_param("start")
        if start:
            wanted = str(start).strip().strip("<>")
            for child in children:
                cid = str(child.get("Content-ID") or "").strip().strip("<>")
                if cid and cid == wanted:
                    return child
        return children[0]

    def choose_body(self, part):
        """(text part, html part): the first entity that is not a file; in an alternative the
        first plain text and the last HTML; in a related group its root."""
        kind = self.kind(part)
        if kind == "text/plain" and not self.is_file(part):
            return part, None
        if kind == "text/html" and not self.is_file(part):
            return None, part
        if kind.startswith("multipart/") and not isinstance(part.get_payload(), list):
            # A multipart whose parts cannot be found: its text is what there is to show.
            if str(part.get_payload() or "").strip() and not self.is_file(part):
                return part, None
            return None, None
        if not kind.startswith("multipart/"):
            return None, None
        children = part.get_payload()
        if kind == "multipart/related":
            root = self.related_root(part)
            return self.choose_body(root) if root is not None else (None, None)
        if kind == "multipart/signed":
            return self.choose_body(children[0]) if children else (None, None)
        if kind == "multipart/alternative":
            text = markup = None
            for child in children:
                t, h = self.choose_body(child)
                if h is not None:
                    markup = h
                if t is not None and text is None:
                    text = t
            return text, markup
        for child in children:
            t, h = self.choose_body(child)
            if t is not None or h is not None:
                return t, h
        return None, None

    def collect(self, part, bodies, in_alternative):
        """Every entity that is not a chosen body, in document order; attached messages whole."""
        kind = self.kind(part)
        if id(part) in bodies:
            return
        if kind == "message/rfc822":
            self.attachments.append(self.attachment(part, embedded=True))
            return
        if kind.startswith("multipart/") and isinstance(part.get_payload(), list):
            for child in part.get_payload():
                self.collect(child, bodies, in_alternative or kind == "multipart/alternative")
            return
        if kind.startswith("multipart/") and not str(part.get_payload() or "").strip():
            return  # a multipart whose boundary never appears, with nothing in it
        if kind == "multipart/signed" and self.is_file(part) and isinstance(part.get_payload(), str):
            # A signed message as Outlook keeps it: the whole signed entity as one attachment.
            # The parts inside it are what the source holds.
            entity = part.get_payload().encode("utf-8", "surrogateescape")
            self.attachments.extend(signed_entity_attachments(entity))
            return
        if self.skip_rtf and in_alternative and kind == "application/rtf" and not self.is_file(part):
            return  # msgconvert adds the RTF body as an alternative of the text
        self.attachments.append(self.attachment(part, embedded=False))

    def attachment(self, part, embedded):
        try:
            name = part.get_filename()
        except Exception:
            name = "\ufffd"
        name = repair_header(name)
        if name and "\ufffd" in name and id(part) in self.compat_parts:
            # 8-bit bytes the modern parser replaced: read them from the lenient parse.
            try:
                raw = raw_file_name(self.compat_parts[id(part)])
                name = decode_words(raw) if raw else name
            except Exception:
                pass
        name = clean_file_name(name) or None
        digest = None
        if not embedded:
            try:
                payload = part.get_payload(decode=True)
            except Exception:
                payload = None
            undecodable = any(isinstance(d, email.errors.InvalidBase64LengthDefect)
                              for d in part.defects)
            if isinstance(payload, bytes) and not undecodable:
                digest = hashlib.sha256(payload).hexdigest()
        return {"name": name, "sha256": digest, "embedded": embedded}

    @staticmethod
    def part_text(part):
        payload = part.get_payload(decode=True) or b""
        try:
            charset = part.get_content_charset()
        except Exception:
            charset = None
        return decode_bytes(payload, charset)


def readable_preamble(message):
    """The text before the first part of a multipart message, unless it is only the usual
    notice that the message is in MIME format ("This is a multi-part message in MIME format.")."""
    if not isinstance(message.get_payload(), list) or not message.preamble:
        return None
    text = repair_header(message.preamble)
    if not text.strip():
        return None
    if len(text.strip()) <= 400 and "mime" in text.lower():
        return None
    return text


def signed_entity_attachments(entity):
    """The attachments inside a signed entity (its signature among them), read as the source
    is read: the body parts of the signed content are not attachments."""
    return MimeView(entity).attachments


# ------------------------------------------------------------------------------------------
# Reader 1: the compound file through olefile

# PidTagInternetCodepage values and the codecs that read them.
CODEPAGE_CODECS = {
    65001: "utf-8", 20127: "ascii", 28591: "latin-1", 28592: "iso8859_2", 28593: "iso8859_3",
    28594: "iso8859_4", 28595: "iso8859_5", 28596: "iso8859_6", 28597: "iso8859_7",
    28598: "iso8859_8", 28599: "iso8859_9", 28603: "iso8859_13", 28605: "iso8859_15",
    20866: "koi8_r", 21866: "koi8_u", 936: "gbk", 54936: "gb18030", 950: "cp950", 932: "cp932",
    51932: "euc_jp", 50220: "iso2022_jp", 949: "cp949", 51949: "euc_kr", 874: "cp874",
}

PT_UNICODE, PT_STRING8, PT_BINARY, PT_SYSTIME, PT_INT32 = 0x001F, 0x001E, 0x0102, 0x0040, 0x0003
FILETIME_UNIX_DIFF = 116444736000000000


class OleMessage:
    def __init__(self, ole, base, header_size):
        self.ole = ole
        self.base = base
        stream = ole.openstream(base + ["__properties_version1.0"]).read()
        self.fixed = {}
        for off in range(header_size, len(stream) - 15, 16):
            tag = struct.unpack_from("<I", stream, off)[0]
            self.fixed[tag] = stream[off + 8:off + 16]

    def stream(self, tag):
        path = self.base + ["__substg1.0_%08X" % tag]
        return self.ole.openstream(path).read() if self.ole.exists("/".join(path)) else None

    def string(self, prop_id):
        data = self.stream((prop_id << 16) | PT_UNICODE)
        if data is not None:
            return data.decode("utf-16-le", errors="replace").rstrip("\x00")
        data = self.stream((prop_id << 16) | PT_STRING8)
        if data is not None:
            return data.decode("cp1252", errors="replace").rstrip("\x00")
        return None

    def int32(self, prop_id):
        raw = self.fixed.get((prop_id << 16) | PT_INT32)
        return struct.unpack_from("<i", raw)[0] if raw else None

    def time(self, prop_id):
        raw = self.fixed.get((prop_id << 16) | PT_SYSTIME)
        if raw is None:
            return None
        return (struct.unpack_from("<q", raw)[0] - FILETIME_UNIX_DIFF) // 10_000_000

    def children(self, prefix):
        names = set()
        depth = len(self.base)
        for entry in self.ole.listdir(streams=True, storages=True):
            if entry[:depth] == self.base and len(entry) > depth and entry[depth].startswith(prefix):
                names.add(entry[depth])
        return sorted(names)


def read_olefile(path):
    ole = olefile.OleFileIO(path)
    try:
        m = OleMessage(ole, [], 32)
        sender = m.string(0x5D02) or m.string(0x0065) or m.string(0x5D01) or m.string(0x0C1F)
        sender_name = m.string(0x0042) or m.string(0x0C1A)
        recipients = {"to": [], "cc": [], "bcc": []}
        for name in m.children("__recip_version1.0_#"):
            r = OleMessage(ole, [name], 8)
            kind = {1: "to", 2: "cc", 3: "bcc"}.get(r.int32(0x0C15), "to")
            recipients[kind].append((r.string(0x3001), r.string(0x39FE) or r.string(0x3003)))
        html_bytes = m.stream((0x1013 << 16) | PT_BINARY)
        markup = None
        if html_bytes is not None:
            codepage = m.int32(0x3FDE) or 65001
            codec = CODEPAGE_CODECS.get(codepage, "cp%d" % codepage)
            try:
                markup = html_bytes.decode(codec, errors="replace")
            except LookupError:
                markup = html_bytes.decode("utf-8", errors="replace")
        attachments = []
        for name in m.children("__attach_version1.0_#"):
            a = OleMessage(ole, [name], 8)
            embedded = ole.exists(name + "/__substg1.0_3701000D")
            data = a.stream((0x3701 << 16) | PT_BINARY)
            if data is not None and (a.string(0x370E) or "").lower() == "multipart/signed":
                attachments.extend(signed_entity_attachments(data))
                continue
            attachments.append({
                "name": a.string(0x3707) or a.string(0x3704) or a.string(0x3001),
                "sha256": hashlib.sha256(data).hexdigest() if data is not None else None,
                "embedded": embedded,
            })
        return {
            "subject": m.string(0x0037),
            "sender": (sender_name, sender),
            "sender_alternates": [],
            "date": m.time(0x0039),
            "recipients": recipients,
            "text": m.string(0x1000),
            "html": markup,
            "attachments": attachments,
        }
    finally:
        ole.close()


# ------------------------------------------------------------------------------------------
# Reader 2: msgconvert back to MIME


def read_msgconvert(path):
    result = subprocess.run(["msgconvert", "--outfile", "-", path], capture_output=True,
                            timeout=300)
    if result.returncode != 0 or not result.stdout:
        raise RuntimeError("msgconvert exit %d: %s" % (result.returncode,
                                                       result.stderr.decode("utf-8", "replace")[-500:]))
    view = MimeView(result.stdout, skip_rtf_alternatives=True)
    return {
        "subject": view.subject,
        "sender": view.from_addresses[0] if view.from_addresses else (None, None),
        "sender_alternates": [],
        "date": view.date,
        "recipients": {"to": view.to, "cc": view.cc, "bcc": view.bcc},
        "text": view.text,
        "html": view.html,
        "attachments": view.attachments,
    }


# ------------------------------------------------------------------------------------------
# Reader 3: Apache POI


def read_poi_all(paths, classpath, source):
    """One JVM for every file; a dict path -> reading (or an exception object)."""
    out = {}
    if not paths:
        return out
    result = subprocess.run(["java", "-cp", classpath, source] + list(paths), capture_output=True,
                            timeout=1800)
    lines = [l for l in result.stdout.decode("utf-8", "replace").splitlines() if l.startswith("{")]
    by_file = {}
    for line in lines:
        try:
            record = json.loads(line)
        except ValueError:
            continue
        by_file[record.get("file")] = record
    for path in paths:
        record = by_file.get(path)
        if record is None:
            out[path] = RuntimeError("POI printed nothing for this file (exit %d): %s" % (
                result.returncode, result.stderr.decode("utf-8", "replace")[-500:]))
        elif not record.get("ok"):
            out[path] = RuntimeError(record.get("error", "POI failed"))
        else:
            out[path] = poi_reading(record)
    return out


def poi_reading(r):
    recipients = {"to": [], "cc": [], "bcc": []}
    for rec in r.get("recipients", []):
        kind = {1: "to", 2: "cc", 3: "bcc"}.get(rec.get("type"), "to")
        recipients[kind].append((rec.get("name"), rec.get("smtp") or rec.get("email")))
    attachments = []
    for a in r.get("attachments", []):
        if (a.get("mime_tag") or "").lower() == "multipart/signed" and a.get("data_base64"):
            attachments.extend(signed_entity_attachments(base64.b64decode(a["data_base64"])))
            continue
        attachments.append({"name": a.get("long_name") or a.get("short_name"),
                            "sha256": a.get("sha256"), "embedded": bool(a.get("embedded"))})
    return {
        "subject": r.get("subject"),
        "sender": (r.get("from"), r.get("from_email")),
        # POI shows the sending mailbox (PidTagSender*), which is the Sender header when one
        # differs from From.
        "sender_alternates": ["sender-header"],
        "date": r.get("date"),
        "recipients": recipients,
        "text": r.get("text"),
        "html": "(present)" if r.get("html_present") else None,
        "attachments": attachments,
    }


# ------------------------------------------------------------------------------------------
# Comparison


def address_sets(recipients):
    return {kind: sorted({norm_address(a) for _, a in recipients.get(kind, []) if norm_address(a)})
            for kind in ("to", "cc", "bcc")}


def mailbox_key(mailbox):
    name, address = mailbox
    return norm_address(address) or norm_text(name).lower()


def compare_attachment_names(expected, got):
    """Named expected attachments must appear by name; unnamed ones only need a counterpart.
    Attached messages are named by their subject (as Outlook keeps them), so each one only needs
    an attached message as its counterpart."""
    embedded_ok = (sum(1 for a in expected if a["embedded"]) ==
                   sum(1 for a in got if a.get("embedded")))
    expected = [a for a in expected if not a["embedded"]]
    got = [a for a in got if not a.get("embedded")]
    got_names = [clean_file_name(a.get("name")) for a in got]
    missing = []
    for a in expected:
        if a["name"] is None:
            continue
        if a["name"] in got_names:
            got_names.remove(a["name"])
        else:
            missing.append(a["name"])
    unnamed = sum(1 for a in expected if a["name"] is None)
    ok = not missing and len(got_names) == unnamed and embedded_ok
    return ok, sorted(a["name"] or "?" for a in expected), sorted(clean_file_name(a.get("name")) or "?"
                                                                 for a in got)


def compare(expected, got, reader):
    """Field -> (matches, expected, got)."""
    results = {}
    results["subject"] = (norm_text(expected.subject) == norm_text(got["subject"]),
                          norm_text(expected.subject), norm_text(got["subject"]))

    want = mailbox_key(expected.from_addresses[0]) if expected.from_addresses else ""
    have = mailbox_key(got["sender"])
    acceptable = {want}
    if "sender-header" in got["sender_alternates"] and expected.sender_addresses:
        acceptable.add(mailbox_key(expected.sender_addresses[0]))
    results["sender"] = (have in acceptable, want, have)

    # Without a Date header the item is dated by its topmost dated Received line; without that, by
    # the source file's time, which must then be there (any time is accepted).
    if expected.date is not None:
        results["date"] = (expected.date == got["date"], expected.date, got["date"])
    elif reader == "msgconvert" and expected.raw_header("Date") is not None:
        # msgconvert prints the source's own Date header, which Python cannot read either.
        results["date"] = (True, "(the source's unreadable Date header)", got["date"])
    elif expected.received_date is not None:
        results["date"] = (expected.received_date == got["date"], expected.received_date,
                           got["date"])
    else:
        results["date"] = (got["date"] is not None, "(some time)", got["date"])

    want_r = address_sets({"to": expected.to, "cc": expected.cc, "bcc": expected.bcc})
    have_r = address_sets(got["recipients"])
    results["recipients"] = (want_r == have_r, want_r, have_r)

    have_text = norm_text(got["text"])
    if expected.text is not None:
        want_text = norm_text(expected.text)
        results["text"] = (want_text == have_text, want_text, have_text)
    elif norm_text(expected.html):
        # Only HTML in the source: a text rendering must exist when the page shows any text.
        needs_text = bool(visible_text(expected.html))
        results["text"] = (bool(have_text) or not needs_text,
                           "(some text)" if needs_text else "(any)", have_text)
    else:
        results["text"] = (have_text == "", "", have_text)

    # An empty HTML part is no HTML body.
    want_html = norm_text(expected.html) or None
    have_html = norm_text(got["html"]) or None
    if want_html is None:
        results["html"] = (not have_html, None, have_html)
    elif reader == "poi":
        # POI decodes PidTagHtml with a charset it guesses from the headers, not with
        # PidTagInternetCodepage; only whether the HTML body is there is compared.
        results["html"] = (have_html is not None, "(present)", "(present)" if have_html else None)
    else:
        results["html"] = (want_html == have_html, want_html, have_html)

    ok, want_names, have_names = compare_attachment_names(expected.attachments, got["attachments"])
    results["attachment_names"] = (ok, want_names, have_names)

    want_hashes = sorted(a["sha256"] for a in expected.attachments if a["sha256"])
    wildcards = sum(1 for a in expected.attachments if not a["sha256"] and not a["embedded"])
    have_hashes = sorted(a["sha256"] for a in got["attachments"] if a.get("sha256"))
    leftover = list(have_hashes)
    missing = []
    for h in want_hashes:
        if h in leftover:
            leftover.remove(h)
        else:
            missing.append(h)
    # Parts Python cannot decode to bytes (delivery reports) may match any leftover data.
    bytes_ok = not missing and len(leftover) <= wildcards
    results["attachment_bytes"] = (bytes_ok, want_hashes, have_hashes)
    return results

# ------------------------------------------------------------------------------------------
# Part by part: every leaf of the source found in the .msg (read with olefile)


def read_ole_tree(path):
    """Bodies and attachments of a .msg, attached messages read the same way inside."""
    ole = olefile.OleFileIO(path)
    try:
        return ole_content(ole, [], 32)
    finally:
        ole.close()


RTF_PRELUDE = (b"{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
               b"\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier"
               b"{\\colortbl\\red0\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i"
               b"\\u\\tab\\tx")


def decompress_rtf(data):
    """PidTagRtfCompressed back to RTF: a 16-byte header, then LZ77 tokens over a 4096-byte ring
    that starts with the fixed prelude."""
    if len(data) < 16:
        return b""
    raw_size, kind = struct.unpack_from("<I", data, 4)[0], data[8:12]
    if kind == b"MELA":
        return data[16:16 + raw_size]
    ring = bytearray(4096)
    ring[:len(RTF_PRELUDE)] = RTF_PRELUDE
    write = len(RTF_PRELUDE)
    out = bytearray()
    i = 16
    while i < len(data):
        control = data[i]
        i += 1
        for bit in range(8):
            if i >= len(data):
                return bytes(out)
            if control >> bit & 1:
                if i + 1 >= len(data):
                    return bytes(out)
                token = data[i] << 8 | data[i + 1]
                i += 2
                offset, length = token >> 4, (token & 0xF) + 2
                if offset == write:
                    return bytes(out)
                for k in range(length):
                    byte = ring[(offset + k) % 4096]
                    out.append(byte)
                    ring[write] = byte
                    write = (write + 1) % 4096
            else:
                out.append(data[i])
                ring[write] = data[i]
                write = (write + 1) % 4096
                i += 1
    return bytes(out)


def html_from_rtf(rtf):
    """The HTML encapsulated in RTF: the text of the {\\*\\htmltag} groups, where every byte of
    the HTML is kept (escaped characters, \\'xx bytes in the document's code page, \\uN)."""
    codepage = re.search(rb"\\ansicpg(\d+)", rtf)
    codec = CODEPAGE_CODECS.get(int(codepage.group(1)), "cp%s" % codepage.group(1).decode()) \
        if codepage else "cp1252"
    groups = [False]
    html_out, pending = [], bytearray()

    def flush():
        if pending:
            try:
                html_out.append(pending.decode(codec, errors="replace"))
            except LookupError:
                html_out.append(pending.decode("cp1252", errors="replace"))
            pending.clear()

    i, n = 0, len(rtf)
    while i < n:
        c = rtf[i:i + 1]
        if c == b"{":
            groups.append(groups[-1])
            i += 1
        elif c == b"}":
            if len(groups) > 1:
                groups.pop()
            i += 1
        elif c == b"\\":
            nxt = rtf[i + 1:i + 2]
            if nxt in (b"\\", b"{", b"}"):
                if groups[-1]:
                    pending.extend(nxt)
                i += 2
            elif nxt == b"'":
                if groups[-1]:
                    pending.append(int(rtf[i + 2:i + 4] or b"3f", 16))
                i += 4
            else:
                m = re.match(rb"\\([a-zA-Z]+)(-?\d+)? ?", rtf[i:i + 40])
                if not m:
                    i += 2
                    continue
                word, number = m.group(1), m.group(2)
                i += m.end()
                if word == b"htmltag":
                    groups[-1] = True
                elif groups[-1] and word == b"u" and number is not None:
                    flush()
                    html_out.append(chr(int(number) % 65536))
                    if rtf[i:i + 1] == b"\\" and rtf[i + 1:i + 2] == b"'":
                        i += 4
                    elif rtf[i:i + 1] not in (b"\\", b"{", b"}"):
                        i += 1
                elif groups[-1] and word == b"par":
                    pending.extend(b"\r\n")
                elif groups[-1] and word == b"tab":
                    pending.extend(b"\t")
        elif c in (b"\r", b"\n"):
            i += 1
        else:
            if groups[-1]:
                pending.extend(c)
            i += 1
    flush()
    return "".join(html_out)


def ole_content(ole, base, header_size):
    """The bodies and attachments of one message level. Its HTML is read both from PidTagHtml
    and from the HTML encapsulated in the compressed RTF; "html_disagrees" tells when the two
    are not the same text."""
    m = OleMessage(ole, base, header_size)
    markup = None
    html_bytes = m.stream((0x1013 << 16) | PT_BINARY)
    if html_bytes is not None:
        codepage = m.int32(0x3FDE) or 65001
        try:
            markup = html_bytes.decode(CODEPAGE_CODECS.get(codepage, "cp%d" % codepage),
                                       errors="replace")
        except LookupError:
            markup = html_bytes.decode("utf-8", errors="replace")
    rtf = m.stream((0x1009 << 16) | PT_BINARY)
    rtf_markup = html_from_rtf(decompress_rtf(rtf)) or None if rtf else None
    html_disagrees = (markup is not None and rtf_markup is not None and
                      norm_text(markup) != norm_text(rtf_markup))
    if markup is None:
        markup = rtf_markup
    attachments = []
    for name in m.children("__attach_version1.0_#"):
        a = OleMessage(ole, base + [name], 8)
        inner = base + [name, "__substg1.0_3701000D"]
        if ole.exists("/".join(inner)):
            attachments.append({"embedded": ole_content(ole, inner, 24), "data": None})
            continue
        data = a.stream((0x3701 << 16) | PT_BINARY) or b""
        if (a.string(0x370E) or "").lower() == "multipart/signed":
            # The signed entity as one attachment: each of its leaves counts as kept.
            entity = email.message_from_bytes(data, policy=email.policy.default)
            for _, leaf in leaf_parts(entity):
                try:
                    payload = leaf.get_payload(decode=True)
                except Exception:
                    payload = None
                if isinstance(payload, bytes) and payload:
                    attachments.append({"embedded": None, "data": payload})
                    if MimeView.kind(leaf).startswith("text/"):
                        text = part_text(leaf)
                        attachments.append({"embedded": None, "data": text.encode("utf-8")})
        attachments.append({"embedded": None, "data": data})
    return {"text": m.string(0x1000) or "", "html": markup or "", "attachments": attachments,
            "html_disagrees": html_disagrees}


def attachment_texts(content):
    """The data of each file attachment read as text (UTF-8, else windows-1252), normalised."""
    return [norm_text(a["data"].decode("utf-8", errors="cp1252fallback"))
            for a in content["attachments"] if a["data"] is not None]


def source_message(part):
    """The message inside a message/rfc822 part, read as the top level is read: blank lines in
    front of its header block skipped, content without any header taken as its body."""
    payload = part.get_payload()
    inner = payload[0] if isinstance(payload, list) and payload else None
    if inner is None:
        raw = part.get_payload(decode=True) or b""
        return email.message_from_bytes(clean_header_block(raw), policy=email.policy.default)
    if not list(inner.keys()) and not inner.is_multipart():
        body = inner.get_payload(decode=True) or b""
        encoding = str(part.get("Content-Transfer-Encoding", "")).strip().lower()
        if encoding in ("base64", "quoted-printable"):
            # An attached message sent encoded: its decoded bytes are the message.
            decoded = (base64.b64decode(body + b"===", validate=False) if encoding == "base64"
                       else quopri.decodestring(body))
            return email.message_from_bytes(clean_header_block(decoded), policy=email.policy.default)
        if body.lstrip(b"\r\n") != body and HEADER_LINE.match(body.lstrip(b"\r\n")):
            return email.message_from_bytes(clean_header_block(body), policy=email.policy.default)
    return inner


def leaf_parts(message, path="1"):
    """(path, part) of every entity that is no container, attached messages included."""
    payload = message.get_payload()
    kind = MimeView.kind(message)
    if kind.startswith("multipart/") and isinstance(payload, list):
        for index, child in enumerate(payload, 1):
            yield from leaf_parts(child, "%s.%d" % (path, index))
        return
    yield path, message


def signed_leaf_paths(message, path="1", inside=False):
    """The paths of the leaves inside a multipart/signed entity: their bytes are signed, so they
    must be kept exactly (their text alone is not enough)."""
    payload = message.get_payload()
    kind = MimeView.kind(message)
    if kind.startswith("multipart/") and isinstance(payload, list):
        for index, child in enumerate(payload, 1):
            yield from signed_leaf_paths(child, "%s.%d" % (path, index),
                                         inside or kind == "multipart/signed")
        return
    if inside:
        yield path


def part_text(part):
    try:
        return MimeView.part_text(part)
    except Exception:
        return ""


def missing_parts(source, content, path="1"):
    """Every leaf of the source message not found in the .msg content, as (path, what)."""
    missing = []
    if content.get("html_disagrees"):
        missing.append((path, "the HTML in PidTagHtml and in the compressed RTF differ"))
    used_embedded = set()
    data_hashes = [hashlib.sha256(a["data"]).hexdigest() for a in content["attachments"]
                   if a["data"] is not None]
    texts = None
    body_text, body_html = norm_text(content["text"]), norm_text(content["html"])
    visible_body_html = visible_text(content["html"])
    signed = set(signed_leaf_paths(source, path))
    for where, part in leaf_parts(source, path):
        kind = MimeView.kind(part)
        if kind == "message/rfc822":
            inner = source_message(part)
            best = None
            for index, a in enumerate(content["attachments"]):
                if a["embedded"] is None or index in used_embedded:
                    continue
                lost = missing_parts(inner, a["embedded"], where)
                if not lost:
                    used_embedded.add(index)
                    best = []
                    break
                if best is None or len(lost) < len(best):
                    best = lost
            if best is None:
                missing.append((where, "attached message not found"))
            elif best:
                missing.extend(best)
            continue
        if kind.startswith("message/") and isinstance(part.get_payload(), list):
            # Delivery and disposition reports: blocks of fields, kept as a text attachment.
            wanted = norm_text(b"\n".join(p.as_bytes() for p in part.get_payload())
                               .decode("utf-8", errors="cp1252fallback"))
            texts = attachment_texts(content) if texts is None else texts
            if wanted and not any(wanted in t for t in texts):
                missing.append((where, kind + " not found in any attachment"))
            continue
        textual = kind.startswith("text/") or kind.startswith("multipart/")
        try:
            payload = part.get_payload(decode=True)
        except Exception:
            payload = None
        if any(isinstance(d, email.errors.InvalidBase64LengthDefect) for d in part.defects):
            continue  # bytes Python cannot decode: nothing to compare with
        if not isinstance(payload, bytes):
            payload = str(part.get_payload() or "").encode("utf-8", "surrogateescape")
        if not payload:
            continue  # an empty part: the .msg stores no data for it
        if hashlib.sha256(payload).hexdigest() in data_hashes:
            continue
        if where in signed:
            missing.append((where, "%s, %d bytes, signed, not found with its exact bytes"
                            % (kind, len(payload))))
            continue
        if not textual:
            missing.append((where, "%s, %d bytes, not found as any attachment's data"
                            % (kind, len(payload))))
            continue
        wanted = norm_text(part_text(part))
        if not wanted:
            continue
        if kind == "text/html":
            # The stored HTML names the charset its bytes are in, so its meta tag may read
            # differently from the source's; everything else must be there.
            if wanted in body_html or (visible_text(part_text(part)) and
                                       visible_text(part_text(part)) in visible_body_html):
                continue
        elif wanted in body_text:
            continue
        texts = attachment_texts(content) if texts is None else texts
        if any(wanted in t for t in texts):
            continue
        missing.append((where, "%s text not found in the bodies or any attachment: %s"
                        % (kind, short(wanted, 120))))
    return missing



def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", help="file with one SOURCE<TAB>MSG pair per line")
    parser.add_argument("--jobs", type=int, default=2, help="msgconvert processes at a time")
    parser.add_argument("--classpath", default=DEFAULT_CLASSPATH)
    parser.add_argument("--poi-source",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "PoiMsgDump.java"))
    parser.add_argument("--readers", default=",".join(READERS))
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    pairs = []
    if args.pairs:
        with open(args.pairs, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line:
                    source, msg = line.split("\t")
                    pairs.append((source, msg))
    if len(args.files) % 2:
        parser.error("files come in pairs: SOURCE.eml OUT.msg")
    pairs += list(zip(args.files[0::2], args.files[1::2]))
    readers = [r for r in args.readers.split(",") if r]

    summary = {
        "files": len(pairs),
        "readers": {r: {"opened": 0, "fields": {f: 0 for f in FIELDS}} for r in readers},
        "source_failures": [],
        "open_failures": [],
        "mismatches": [],
        "parts": {"files": 0, "files_without_loss": 0, "leaves": 0},
        "lost_parts": [],
    }

    readings = {r: {} for r in readers}
    msgs = [m for _, m in pairs]
    if "poi" in readers:
        readings["poi"] = read_poi_all(msgs, args.classpath, args.poi_source)

    def guarded(function, path):
        try:
            return function(path)
        except Exception as e:  # reported as a file the reader could not open
            return e

    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        if "msgconvert" in readers:
            for path, reading in zip(msgs, pool.map(lambda p: guarded(read_msgconvert, p), msgs)):
                readings["msgconvert"][path] = reading
    if "olefile" in readers:
        for path in msgs:
            readings["olefile"][path] = guarded(read_olefile, path)

    for source, msg in pairs:
        try:
            with open(source, "rb") as f:
                expected = MimeView(f.read())
        except Exception as e:
            summary["source_failures"].append({"file": source, "error": repr(e)})
            continue
        try:
            tree = read_ole_tree(msg)
        except Exception:
            tree = None  # reported as an open failure by the readers below
        if tree is not None:
            lost = missing_parts(expected.msg, tree)
            summary["parts"]["files"] += 1
            summary["parts"]["leaves"] += sum(1 for _ in leaf_parts(expected.msg))
            summary["parts"]["files_without_loss"] += 0 if lost else 1
            for where, what in lost:
                summary["lost_parts"].append({"file": source, "part": where, "what": what})
        for reader in readers:
            got = readings[reader].get(msg)
            if isinstance(got, Exception) or got is None:
                summary["open_failures"].append({"file": source, "msg": msg, "reader": reader,
                                                 "error": str(got)})
                continue
            summary["readers"][reader]["opened"] += 1
            for field, (ok, want, have) in compare(expected, got, reader).items():
                if ok:
                    summary["readers"][reader]["fields"][field] += 1
                else:
                    summary["mismatches"].append({"file": source, "reader": reader, "field": field,
                                                  "expected": short(want), "got": short(have)})
    json.dump(summary, sys.stdout, ensure_ascii=True, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
