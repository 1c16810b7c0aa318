#!/usr/bin/python3
"""Writes the files shipped beside the program into resources/.

  HAND-M.CUR             the hand pointer shown over push buttons (Windows cursor file, 32x32)
  drag.ico               the pointer shown on the list while an entry is dragged (icon file, 32x32)
  brindlemoor-vantix.png the application icon (256x256)
  Samples/*.eml          example messages for "Load Sample/Example Files"

Standard library only, and deterministic: running it again gives the same bytes.
Usage: /usr/bin/python3 scripts/make-resources.py [output folder]
"""

import base64
import math
import pathlib
import struct
import sys
import zlib

# --------------------------------------------------------------------------------------------
# Pictures


def png_bytes(width, height, rgba_rows):
    """A PNG of 8-bit RGBA pixels; rgba_rows holds height rows of width (r, g, b, a) tuples."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rgba_rows:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def icon_file(rgba_rows, kind, hotspot=(0, 0)):
    """One 32-bit image in the icon (kind 1) or cursor (kind 2) container: a directory entry, a
    BITMAPINFOHEADER of doubled height, the bottom-up BGRA pixels and the 1-bit AND mask."""
    height = len(rgba_rows)
    width = len(rgba_rows[0])
    pixels = bytearray()
    for row in reversed(rgba_rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rgba_rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:  # transparent where the AND mask keeps the screen
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    if kind == 2:
        planes_or_x, bits_or_y = hotspot
    else:
        planes_or_x, bits_or_y = 1, 32
    directory = struct.pack("<HHH", 0, kind, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, planes_or_x, bits_or_y, len(image), 6 + 16)
    return directory + entry + image


def from_art(art, palette, size=32, offset=(0, 0)):
    """Pixel art: one character per pixel, looked up in palette; '.' is transparent."""
    rows = [[(0, 0, 0, 0)] * size for _ in range(size)]
    ox, oy = offset
    for y, line in enumerate(art):
        for x, ch in enumerate(line):
            if ch != ".":
                rows[oy + y][ox + x] = palette[ch]
    return rows


BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)

# A pointing hand; the hot spot is the tip of the index finger.
HAND = [
    ".....XX..........",
    "....XooX.........",
    "....XooX.........",
    "....XooX.........",
    "....XooX.........",
    "....XooXXX.......",
    "....XooXooXXX....",
    "....XooXooXooXX..",
    ".XX.XooXooXooXoX.",
    "XooXXooooooooXooX",
    "XoooXoooooooooooX",
    ".XooooooooooooooX",
    "..XoooooooooooooX",
    "..XooooooooooooX.",
    "...XoooooooooooX.",
    "...XooooooooooX..",
    "....XoooooooooX..",
    "....XoooooooooX..",
    ".....XoooooooX...",
    ".....XXXXXXXXX...",
]
HAND_OFFSET = (6, 1)
HAND_HOTSPOT = (HAND_OFFSET[0] + 5, HAND_OFFSET[1])

# The arrow with a list row hanging from it: an entry being moved up or down the list.
DRAG = [
    "X...............................",
    "XX..............................",
    "XoX.............................",
    "XooX............................",
    "XoooX...........................",
    "XooooX..........................",
    "XoooooX.........................",
    "XooooooX........................",
    "XoooooooX.......................",
    "XooooooooX......................",
    "XoooooXXXXX.....................",
    "XooXooX.........................",
    "XoX.XooX............b...........",
    "XX..XooX...........bbb..........",
    "X....XooX.........bbbbb.........",
    ".....XooX...........b...........",
    "......XX............b...........",
    "....................b...........",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXXX..",
    "...XoooooooooooooooooooooooooX..",
    "...XooggggggggggggggggggggoooX..",
    "...XoooooooooooooooooooooooooX..",
    "...XoogggggggggggggggooooooooX..",
    "...XoooooooooooooooooooooooooX..",
    "...XXXXXXXXXXXXXXXXXXXXXXXXXXX..",
    "....................b...........",
    "....................b...........",
    "..................bbbbb.........",
    "...................bbb..........",
    "....................b...........",
    "................................",
    "................................",
]
DRAG_PALETTE = {"X": BLACK, "o": WHITE, "g": (110, 110, 110, 255), "b": (24, 96, 160, 255)}


# A small scene renderer for the application icon and the sample pictures: shapes painted in
# order, each pixel averaged over a grid of samples.

def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, points):
    inside = False
    n = len(points)
    for i in range(n):
        xa, ya = points[i]
        xb, yb = points[(i + 1) % n]
        if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
            inside = not inside
    return inside


def near_segment(x, y, xa, ya, xb, yb, half_width):
    dx, dy = xb - xa, yb - ya
    t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / float(dx * dx + dy * dy)))
    px, py = xa + t * dx, ya + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def render(width, height, layers, samples=4):
    """layers: (bounding box, test(x, y) -> bool, colour(x, y) -> (r, g, b, a)) painted in order."""
    rows = []
    step = 1.0 / samples
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                y = py + (sy + 0.5) * step
                for sx in range(samples):
                    x = px + (sx + 0.5) * step
                    colour = (0, 0, 0, 0)
                    for (bx0, by0, bx1, by1), test, paint in layers:
                        if bx0 <= x <= bx1 and by0 <= y <= by1 and test(x, y):
                            colour = paint(x, y)
                    a = colour[3] / 255.0
                    acc[0] += colour[0] * a
                    acc[1] += colour[1] * a
                    acc[2] += colour[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                            round(alpha * 255)))
        rows.append(row)
    return rows


def solid(colour):
    return lambda x, y: colour


def vertical_gradient(top, bottom, y0, y1):
    def paint(x, y):
        t = min(1.0, max(0.0, (y - y0) / float(y1 - y0)))
        return tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,)
    return paint


def application_icon():
    size = 256
    teal_top, teal_bottom = (32, 122, 140), (13, 59, 79)
    envelope = (40, 58, 168, 146)
    page = (132, 100, 216, 222)
    fold = 24
    ex0, ey0, ex1, ey1 = envelope
    px0, py0, px1, py1 = page
    badge_x, badge_y, badge_r = 136, 150, 30
    layers = [
        ((8, 8, 248, 248), lambda x, y: inside_rounded_rect(x, y, 8, 8, 248, 248, 48),
         vertical_gradient(teal_top, teal_bottom, 8, 248)),
        # The envelope: body, then the flap's edges.
        (envelope, lambda x, y: inside_rounded_rect(x, y, ex0, ey0, ex1, ey1, 8), solid((250, 250, 246, 255))),
        (envelope, lambda x, y: near_segment(x, y, ex0 + 6, ey0 + 6, (ex0 + ex1) / 2, ey0 + 52, 3.5)
         or near_segment(x, y, (ex0 + ex1) / 2, ey0 + 52, ex1 - 6, ey0 + 6, 3.5), solid((160, 190, 200, 255))),
        # The message file: a page with a folded corner and lines of text.
        ((px0 - 6, py0 - 6, px1 + 6, py1 + 6),
         lambda x, y: inside_polygon(x, y, [(px0 - 5, py0 - 5), (px1 - fold + 5, py0 - 5), (px1 + 5, py0 + fold - 5),
                                            (px1 + 5, py1 + 5), (px0 - 5, py1 + 5)]),
         solid((13, 59, 79, 255))),
        (page, lambda x, y: inside_polygon(x, y, [(px0, py0), (px1 - fold, py0), (px1, py0 + fold), (px1, py1), (px0, py1)]),
         solid((255, 255, 255, 255))),
        (page, lambda x, y: inside_polygon(x, y, [(px1 - fold, py0), (px1 - fold, py0 + fold), (px1, py0 + fold)]),
         solid((200, 214, 220, 255))),
    ]
    for i, length in enumerate((52, 44, 30)):
        ly = py0 + 90 + i * 12
        layers.append(((px0 + 14, ly - 4, px1, ly + 4),
                       (lambda ly_, len_: lambda x, y: near_segment(x, y, px0 + 18, ly_, px0 + 18 + len_, ly_, 3.2))(ly, length),
                       solid((120, 150, 160, 255))))
    # The badge between them: an orange disc with a white arrow from envelope to page.
    layers.append(((badge_x - badge_r - 6, badge_y - badge_r - 6, badge_x + badge_r + 6, badge_y + badge_r + 6),
                   lambda x, y: (x - badge_x) ** 2 + (y - badge_y) ** 2 <= (badge_r + 5) ** 2, solid((13, 59, 79, 255))))
    layers.append(((badge_x - badge_r, badge_y - badge_r, badge_x + badge_r, badge_y + badge_r),
                   lambda x, y: (x - badge_x) ** 2 + (y - badge_y) ** 2 <= badge_r ** 2, solid((240, 138, 36, 255))))
    arrow = [(badge_x - 17, badge_y - 6), (badge_x + 2, badge_y - 6), (badge_x + 2, badge_y - 15), (badge_x + 19, badge_y),
             (badge_x + 2, badge_y + 15), (badge_x + 2, badge_y + 6), (badge_x - 17, badge_y + 6)]
    layers.append(((badge_x - 20, badge_y - 20, badge_x + 20, badge_y + 20),
                   lambda x, y: inside_polygon(x, y, arrow), solid((255, 255, 255, 255))))
    return png_bytes(size, size, render(size, size, layers))


def harbour_logo():
    """The 120x40 banner the newsletter sample shows inline: a boat on waves."""
    w, h = 120, 40
    layers = [
        ((0, 0, w, h), lambda x, y: True, vertical_gradient((214, 236, 246), (160, 205, 228), 0, h)),
        ((0, 26, w, h), lambda x, y: y > 30 + 2.5 * math.sin(x / 6.0), solid((30, 96, 150, 255))),
        ((30, 20, 70, 31), lambda x, y: inside_polygon(x, y, [(30, 22), (70, 22), (62, 31), (38, 31)]), solid((150, 60, 40, 255))),
        ((48, 4, 66, 22), lambda x, y: inside_polygon(x, y, [(50, 4), (50, 21), (66, 21)]), solid((255, 255, 255, 255))),
        ((48, 3, 51, 22), lambda x, y: 49 <= x <= 50.5, solid((80, 50, 30, 255))),
        ((90, 6, 106, 22), lambda x, y: (x - 98) ** 2 + (y - 13) ** 2 <= 36, solid((250, 200, 60, 255))),
    ]
    return png_bytes(w, h, render(w, h, layers, samples=3))


def site_photo():
    """The 64x48 "photo" attached to the quote sample: a shed on a lawn under a sky."""
    w, h = 64, 48
    layers = [
        ((0, 0, w, h), lambda x, y: True, vertical_gradient((120, 170, 230), (200, 225, 245), 0, 30)),
        ((0, 30, w, h), lambda x, y: y >= 30, solid((86, 150, 70, 255))),
        ((18, 18, 46, 38), lambda x, y: inside_polygon(x, y, [(20, 24), (44, 24), (44, 38), (20, 38)]), solid((150, 105, 70, 255))),
        ((16, 12, 48, 25), lambda x, y: inside_polygon(x, y, [(16, 25), (32, 13), (48, 25)]), solid((90, 60, 50, 255))),
        ((28, 29, 36, 38), lambda x, y: 28 <= x <= 36 and y >= 29, solid((70, 45, 30, 255))),
    ]
    return png_bytes(w, h, render(w, h, layers, samples=3))


def small_pdf(lines):
    """A one-page PDF showing the given lines in Helvetica, with a correct cross-reference table."""
    text = ["BT", "/F1 12 Tf", "72 760 Td", "16 TL"]
    for line in lines:
        escaped = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        text.append("(%s) '" % escaped)
    text.append("ET")
    stream = ("\n".join(text) + "\n").encode("latin-1")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


# --------------------------------------------------------------------------------------------
# Sample messages. Every address is in a domain reserved for examples.


def b64_lines(data):
    encoded = base64.b64encode(data).decode("ascii")
    return "\r\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))


def qp_encode(text):
    """Quoted-printable of UTF-8 text, lines kept, soft breaks at 76 characters."""
    out_lines = []
    for line in text.split("\n"):
        encoded = ""
        for byte in line.encode("utf-8"):
            ch = chr(byte)
            if byte == 0x3D or byte > 126 or (byte < 32 and ch != "\t"):
                encoded += "=%02X" % byte
            else:
                encoded += ch
        if encoded.endswith(" ") or encoded.endswith("\t"):
            encoded = encoded[:-1] + "=%02X" % ord(encoded[-1])
        while len(encoded) > 75:
            cut = 75
            # never split an =XX escape
            if "=" in encoded[cut - 2:cut]:
                cut = encoded.rfind("=", cut - 2, cut)
            out_lines.append(encoded[:cut] + "=")
            encoded = encoded[cut:]
        out_lines.append(encoded)
    return "\r\n".join(out_lines)


def encoded_word_b(text, charset="UTF-8"):
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(charset)).decode("ascii"))


def encoded_word_q(text, charset="ISO-8859-1"):
    out = ""
    for byte in text.encode(charset):
        if byte == 0x20:
            out += "_"
        elif 0x30 <= byte <= 0x39 or 0x41 <= byte <= 0x5A or 0x61 <= byte <= 0x7A:
            out += chr(byte)
        else:
            out += "=%02X" % byte
    return "=?%s?Q?%s?=" % (charset, out)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def plain_text_message():
    return crlf("""Return-Path: <harriet.penrose@example.org>
Message-ID: <20210614083112.4471@mail.example.org>
Date: Mon, 14 Jun 2021 08:31:12 +0100
From: Harriet Penrose <harriet.penrose@example.org>
To: Tomas Weller <tomas.weller@example.com>
Subject: Minutes from Tuesday's planning meeting
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii; format=flowed
Content-Transfer-Encoding: 7bit

Hi Tomas,

Here are the short minutes from Tuesday. Shout if I missed anything.

1. Warehouse move: the lease on unit 4 ends on 30 September. Greta
   will get two quotes for the removal van by the end of the month.
2. New shelving: approved, budget 1,800 GBP. Order after the move.
3. Stocktake: moved to the first Saturday in October so that it
   happens in the new unit rather than twice.
4. Website photos: Sanjay is taking them next week; please keep the
   showroom tidy on Wednesday morning.

Next meeting: Tuesday 22 June, 10:00, in the small office.

Best wishes,
Harriet

--
Harriet Penrose
Operations, Penrose & Weller Supplies
""")


def newsletter_message(logo_png):
    cid = "harbour-logo.7f3a2c@example.net"
    html = crlf("""<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Harbour Rowing Club - June news</title></head>
<body style="font-family: Arial, sans-serif; font-size: 14px; color: #1d2b36;">
<p><img src="cid:%s" alt="Harbour Rowing Club" width="120" height="40"></p>
<h2 style="color: #1e6096;">June news from the boathouse</h2>
<p>Dear members,</p>
<p>The <b>summer regatta</b> is on <b>Saturday 10 July</b>. Crews should be at the
slipway by 08:30; the first heat starts at 09:15.</p>
<ul>
  <li>Boat maintenance evening: Thursday 24 June, 18:00.</li>
  <li>Junior taster sessions: every Sunday in July, 10:00 to 12:00.</li>
  <li>Annual subscriptions are due by <i>31 July</i>.</li>
</ul>
<p>Volunteers for the barbecue, please reply to this message or
<a href="https://rowing.example.net/volunteer">sign up online</a>.</p>
<table border="1" cellpadding="4" cellspacing="0" style="border-collapse: collapse;">
  <tr><th>Event</th><th>Date</th></tr>
  <tr><td>Regatta</td><td>10 July</td></tr>
  <tr><td>Night row</td><td>17 July</td></tr>
</table>
<p>See you on the water,<br>Moira Castell<br>Club secretary</p>
</body>
</html>
""" % cid)
    text = crlf("""June news from the boathouse

Dear members,

The summer regatta is on Saturday 10 July. Crews should be at the
slipway by 08:30; the first heat starts at 09:15.

* Boat maintenance evening: Thursday 24 June, 18:00.
* Junior taster sessions: every Sunday in July, 10:00 to 12:00.
* Annual subscriptions are due by 31 July.

Volunteers for the barbecue, please reply to this message or sign up
online: https://rowing.example.net/volunteer

See you on the water,
Moira Castell
Club secretary
""")
    return crlf("""Message-ID: <c0ffee42.1861@rowing.example.net>
Date: Fri, 18 Jun 2021 17:05:40 +0100
From: Harbour Rowing Club <news@rowing.example.net>
Reply-To: Moira Castell <secretary@rowing.example.net>
To: Members <members@rowing.example.net>
Subject: June news: regatta, maintenance evening and taster sessions
MIME-Version: 1.0
Content-Type: multipart/related; type="multipart/alternative";
 boundary="=_related_5b1e"

This is a multi-part message in MIME format.

--=_related_5b1e
Content-Type: multipart/alternative; boundary="=_alt_77c0"

--=_alt_77c0
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

""") + qp_encode(text.replace("\r\n", "\n")) + crlf("""
--=_alt_77c0
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: quoted-printable

""") + qp_encode(html.replace("\r\n", "\n")) + crlf("""
--=_alt_77c0--

--=_related_5b1e
Content-Type: image/png; name="harbour-logo.png"
Content-Transfer-Encoding: base64
Content-ID: <%s>
Content-Disposition: inline; filename="harbour-logo.png"

""" % cid) + b64_lines(logo_png) + crlf("""

--=_related_5b1e--
""")


def attachments_message(pdf, photo_png):
    return crlf("""Message-ID: <quote-2021-0418.1@builders.example.com>
Date: Wed, 21 Apr 2021 11:47:03 +0100
From: "Aldous Brack" <aldous@builders.example.com>
To: "Priya Lindqvist" <priya.lindqvist@example.org>
Subject: Quote 2021-0418 for the garden shed base
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="----=_Part_0418_1"

------=_Part_0418_1
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

Dear Ms Lindqvist,

Thank you for showing me round on Monday. Please find attached our
quote for the concrete base and the photo I took of the site, with
the shed position marked out.

The quote is valid for 30 days. We could start in the week of
10 May if that suits you.

Kind regards,
Aldous Brack
Brack & Daughters Building

------=_Part_0418_1
Content-Type: application/pdf; name="quote-2021-0418.pdf"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="quote-2021-0418.pdf"

""") + b64_lines(pdf) + crlf("""

------=_Part_0418_1
Content-Type: image/png; name="site-photo.png"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="site-photo.png"

""") + b64_lines(photo_png) + crlf("""

------=_Part_0418_1--
""")


def international_message():
    subject = "Réunion d’équipe – Größenplanung für März"
    body = """Bonjour Zoë, hallo Jörg, cześć Łucja,

voici l’ordre du jour de la réunion de jeudi (salle « Écluse », 14 h) :

1. Größenplanung für März – Stückzahlen prüfen
2. Koszty transportu: nowe stawki od kwietnia
3. Divers : le café est offert par François 😊

Les prix sont en euros (€) ; merci de m’envoyer vos chiffres avant mercredi.

Bien à vous,
François Müller
Service logistique — Straße der Einheit 12, Köln
"""
    return crlf("""Message-ID: <2021022309152.A61F@mail.example.eu>
Date: Tue, 23 Feb 2021 09:15:20 +0100
From: %s <francois.muller@example.eu>
To: %s <zoe.angstrom@example.se>,
 %s <joerg.koenig@example.de>
Cc: %s <lucja.wasik@example.pl>
Subject: %s
MIME-Version: 1.0
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: quoted-printable
Content-Language: fr

""" % (encoded_word_q("François Müller"), encoded_word_q("Zoë Ångström", "UTF-8"),
       encoded_word_q("Jörg König"), encoded_word_b("Łucja Wąsik"),
       # Two encoded words, each within the 75-character limit; the fold between them vanishes.
       # The first holds 24 bytes, so it needs no base64 padding: some decoders join adjacent
       # words before decoding and lose what follows a padded one.
       encoded_word_b(subject[:18]) + "\n " + encoded_word_b(subject[18:]))) + qp_encode(body)


def many_recipients_message():
    text = """Hello all,

The venue for the autumn conference is confirmed: the Corn Exchange,
Thursday 7 October and Friday 8 October.

Speakers: please send your slides to Ines by 24 September.
Helpers: the rota is in the shared folder; pick two slots each.

Thanks,
Rupert
"""
    html = """<html><body style="font-family: Georgia, serif;">
<p>Hello all,</p>
<p>The venue for the autumn conference is confirmed: <b>the Corn Exchange</b>,
Thursday 7&nbsp;October and Friday 8&nbsp;October.</p>
<p><u>Speakers</u>: please send your slides to Ines by 24&nbsp;September.<br>
<u>Helpers</u>: the rota is in the shared folder; pick two slots each.</p>
<p>Thanks,<br>Rupert</p>
</body></html>
"""
    return crlf("""Message-ID: <conf2021.venue.3391@events.example.com>
Date: Thu, 02 Sep 2021 14:02:55 +0100
From: Rupert Vance <rupert.vance@events.example.com>
To: "Okafor, Chidi" <chidi.okafor@example.org>, Ines Carvalho <ines@example.net>,
 "Dr. Helen Marsh" <h.marsh@university.example.ac.uk>,
 speakers@events.example.com
Cc: Gwen Talbot <gwen.talbot@events.example.com>, "Yusuf Demir" <yusuf.demir@example.com>,
 helpers@events.example.com
Subject: Autumn conference: venue confirmed, slides due 24 September
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="alt-boundary-3391"

--alt-boundary-3391
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

""") + crlf(text) + crlf("""
--alt-boundary-3391
Content-Type: text/html; charset=us-ascii
Content-Transfer-Encoding: 7bit

""") + crlf(html) + crlf("""
--alt-boundary-3391--
""")


def forwarded_message():
    inner = crlf("""Message-ID: <boiler.visit.2021.77@heating.example.co.uk>
Date: Mon, 08 Mar 2021 16:20:11 +0000
From: Northgate Heating <bookings@heating.example.co.uk>
To: Oliver Strand <oliver.strand@example.com>
Subject: Re: Boiler service visit
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

Dear Mr Strand,

Your annual boiler service is booked for Friday 12 March between
8 am and 12 noon. Our engineer will call about 30 minutes before
arriving. Please make sure the boiler cupboard is clear.

Reference: NH-55120

Northgate Heating bookings team
""")
    return crlf("""Message-ID: <fwd.55120.1@example.com>
Date: Tue, 09 Mar 2021 07:58:30 +0000
From: Oliver Strand <oliver.strand@example.com>
To: Naomi Strand <naomi.strand@example.com>
Subject: Fwd: Re: Boiler service visit
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fwd-55120"

--fwd-55120
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

Naomi, the boiler man comes on Friday morning - could you be in until
he has been? Their confirmation is attached.

Ollie

--fwd-55120
Content-Type: message/rfc822; name="Re: Boiler service visit.eml"
Content-Disposition: attachment; filename="Re: Boiler service visit.eml"

""") + inner + crlf("""
--fwd-55120--
""")


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "resources"
    samples = out / "Samples"
    samples.mkdir(parents=True, exist_ok=True)

    (out / "HAND-M.CUR").write_bytes(icon_file(from_art(HAND, {"X": BLACK, "o": WHITE}, offset=HAND_OFFSET), 2, HAND_HOTSPOT))
    (out / "drag.ico").write_bytes(icon_file(from_art(DRAG, DRAG_PALETTE), 1))
    (out / "brindlemoor-vantix.png").write_bytes(application_icon())

    pdf = small_pdf([
        "Brack & Daughters Building - Quote 2021-0418",
        "",
        "Customer: Priya Lindqvist",
        "Work: concrete base for garden shed, 3.0 m x 2.4 m, 100 mm slab",
        "",
        "Excavation and hardcore ........ 240.00",
        "Concrete and mesh .............. 385.00",
        "Labour (2 days) ................ 520.00",
        "Total (excl. VAT) .............. 1145.00",
    ])
    messages = {
        "01-meeting-minutes.eml": plain_text_message(),
        "02-club-newsletter.eml": newsletter_message(harbour_logo()),
        "03-quote-with-attachments.eml": attachments_message(pdf, site_photo()),
        "04-international-names.eml": international_message(),
        "05-many-recipients.eml": many_recipients_message(),
        "06-forwarded-message.eml": forwarded_message(),
    }
    for name, text in messages.items():
        (samples / name).write_bytes(text.encode("ascii"))


if __name__ == "__main__":
    main()
