#!/usr/bin/python3
"""Structural checker for Unicode PST files, written from MS-PST alone (no PST library).

Walks the whole file and verifies what the writer relies on:
  - the header: magic, version, both CRCs;
  - the node and block B-trees: page types, signatures, CRCs, back-pointing BIDs, strictly
    ascending keys, intermediate keys equal to the first key below them, levels;
  - every block the block B-tree names: trailer size, signature, CRC and BID;
  - the allocation maps: AMap bits equal to the pages and blocks really in use, cbAMapFree,
    PMap/FMap/FPMap/density-list pages where they belong;
  - every node: data and subnode blocks exist, XBLOCK/XXBLOCK totals, SLBLOCK/SIBLOCK order;
  - the heap-on-node of every node that holds one (data blocks decoded where the file is
    encoded): page maps, BTH order, property contexts, table contexts (row index against the row
    matrix);
  - the store: the nodes every store has, the special folders its entry ids name; every folder's
    tables, its content, unread and has-subfolders values against its tables' rows, the rows
    against the nodes whose parent it is, each hierarchy row against the subfolder's own values;
    every message's attachment table against its attachments; each contents row against its
    message's own values; a version on every table row and a recipient row id of its own in the
    store (never 0) on every recipient row; the subject's prefix marker where there is one; the
    name-to-id map's streams and hash buckets, and every named property id used against the map;
  - the PMap bit of every page in use, and the density list's entries against the AMaps.

  pst_check.py FILE            -> prints "OK" and exits 0, or one line per problem and exits 1
  pst_check.py --dump FILE     -> also prints the nodes, properties and table columns
  pst_check.py --json FILE     -> prints a JSON summary (counts, problems)
  pst_check.py --names FILE    -> also prints the name-to-id map's entries, one JSON object a
                                  line: id, property set GUID, and number (lid) or name
  --strict                     -> space the AMaps mark but nothing uses, and blocks no node
                                  refers to (leaks, which Outlook's own files have), and a
                                  message without its status (which Outlook's own files keep in
                                  the contents row alone), are problems too
  --ndb                        -> the node database and the lists, tables and properties alone
                                  (a file without the store's nodes and folders)
"""
import json
import struct
import uuid
import sys
import zlib

PAGE = 512
AMAP_FIRST = 0x4400
AMAP_SPAN = 496 * 8 * 64
MAX_BLOCK = 8192


def has_fmap(k):
    """An FMap (a byte per AMap) follows the AMap of range k: the header's covers 128 ranges,
    each FMap page 496."""
    return k >= 128 and (k - 128) % 496 == 0


def has_fpmap(k):
    """An FPMap (a bit per PMap, one PMap per 8 ranges) follows the AMap of range k: the
    header's covers 128 * 8 PMaps (about 2 GB), each FPMap page 496 * 8 PMaps (about 8 GB)."""
    return k >= 128 * 8 * 8 and (k - 128 * 8 * 8) % (496 * 8 * 8) == 0


def crc32_bytewise(data):
    crc = 0
    for b in data:
        crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def crc32(data):
    """The CRC of MS-PST: polynomial 0xEDB88320, seed 0, no final inversion. zlib's CRC is the
    same register with the seed and the result inverted, so it computes this one fast."""
    return ~zlib.crc32(data, 0xFFFFFFFF) & 0xFFFFFFFF


def _table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _table()
assert crc32(b"123456789") == crc32_bytewise(b"123456789")

# The byte substitution of compressible encryption (bCryptMethod 1): each byte b of a data block
# is stored as ENCODE[b]. Only data blocks are encoded; XBLOCKs, SLBLOCKs and pages are not.
ENCODE = bytes([
    65, 54, 19, 98, 168, 33, 110, 187, 244, 22, 204, 4, 127, 100, 232, 93,
    30, 242, 203, 42, 116, 197, 94, 53, 210, 149, 71, 158, 150, 45, 154, 136,
    76, 125, 132, 63, 219, 172, 49, 182, 72, 95, 246, 196, 216, 57, 139, 231,
    35, 59, 56, 142, 200, 193, 223, 37, 177, 32, 165, 70, 96, 78, 156, 251,
    170, 211, 86, 81, 69, 124, 85, 0, 7, 201, 43, 157, 133, 155, 9, 160,
    143, 173, 179, 15, 99, 171, 137, 75, 215, 167, 21, 90, 113, 102, 66, 191,
    38, 74, 107, 152, 250, 234, 119, 83, 178, 112, 5, 44, 253, 89, 58, 134,
    126, 206, 6, 235, 130, 120, 87, 199, 141, 67, 175, 180, 28, 212, 91, 205,
    226, 233, 39, 79, 195, 8, 114, 128, 207, 176, 239, 245, 40, 109, 190, 48,
    77, 52, 146, 213, 14, 60, 34, 50, 229, 228, 249, 159, 194, 209, 10, 129,
    18, 225, 238, 145, 131, 118, 227, 151, 230, 97, 138, 23, 121, 164, 183, 220,
    144, 122, 92, 140, 2, 166, 202, 105, 222, 80, 26, 17, 147, 185, 82, 135,
    88, 252, 237, 29, 55, 73, 27, 106, 224, 41, 51, 153, 189, 108, 217, 148,
    243, 64, 84, 111, 240, 198, 115, 184, 214, 62, 101, 24, 68, 31, 221, 103,
    16, 241, 12, 25, 236, 174, 3, 161, 20, 123, 169, 11, 255, 248, 163, 192,
    162, 1, 247, 46, 188, 36, 104, 117, 13, 254, 186, 47, 181, 208, 218, 61,
])
DECODE = bytes(ENCODE.index(i) for i in range(256))


def sig(ib, bid):
    v = (ib ^ bid) & 0xFFFFFFFF
    return ((v >> 16) ^ v) & 0xFFFF


class Checker:
    def __init__(self, path, dump=False, strict=False, ndb_only=False):
        self.strict = strict
        self.ndb_only = ndb_only
        with open(path, "rb") as f:
            self.data = f.read()
        self.dump = dump
        self.problems = []
        self.used = {}  # 64-byte slot -> what uses it
        self.blocks = {}  # bid -> (ib, cb, cref)
        self.nodes = {}  # nid -> (bidData, bidSub, nidParent)
        self.counts = {"nodes": 0, "blocks": 0, "pcs": 0, "tcs": 0, "rows": 0}
        self.leaks = 0
        self.referenced = set()
        self.pages = set()
        self.named_ids = set()
        self.name_entries = []  # the name-to-id map's entries, for --names
        self.unversioned = []  # rows whose version (PidTagLtpRowVer) is 0
        self.recipient_ids = {}  # recipient row id -> where it is

    def fail(self, msg):
        self.problems.append(msg)

    def out(self, msg):
        if self.dump:
            print(msg)

    def mark(self, ib, size, what):
        if ib % 64:
            self.fail(f"{what} at {ib:#x} is not on a 64-byte boundary")
        for slot in range(ib // 64, (ib + size + 63) // 64):
            if slot in self.used:
                self.fail(f"{what} at {ib:#x} overlaps {self.used[slot]}")
                return
            self.used[slot] = what
        if size == PAGE and ib % PAGE == 0 and what.split()[0] != "block":
            self.pages.add(ib)

    # --- header -------------------------------------------------------------------------------
    def header(self):
        d = self.data
        if len(d) < 0x4600 or d[:4] != b"!BDN":
            self.fail("not a PST file (magic)")
            return False
        if d[8:10] != b"SM":
            self.fail("wMagicClient is not SM")
        ver = struct.unpack_from("<H", d, 10)[0]
        if ver not in (21, 23):
            self.fail(f"not a Unicode PST (wVer {ver})")
            return False
        if crc32(d[8:8 + 471]) != struct.unpack_from("<I", d, 4)[0]:
            self.fail("header dwCRCPartial mismatch")
        if crc32(d[8:8 + 516]) != struct.unpack_from("<I", d, 524)[0]:
            self.fail("header dwCRCFull mismatch")
        if d[512] != 0x80:
            self.fail("header bSentinel is not 0x80")
        self.crypt = d[513]
        self.bid_next_p = struct.unpack_from("<Q", d, 32)[0]
        self.bid_next_b = struct.unpack_from("<Q", d, 516)[0]
        r = 180
        (_, self.eof, self.amap_last, self.amap_free, self.pmap_free, nbt_bid, nbt_ib, bbt_bid,
         bbt_ib, self.amap_valid) = struct.unpack_from("<IQQQQQQQQB", d, r)
        self.nbt = (nbt_bid, nbt_ib)
        self.bbt = (bbt_bid, bbt_ib)
        self.out(f"header: ver {ver} crypt {self.crypt} eof {self.eof:#x} amapLast "
                 f"{self.amap_last:#x} amapFree {self.amap_free} pmapFree {self.pmap_free} "
                 f"nbt {nbt_bid:#x}@{nbt_ib:#x} bbt {bbt_bid:#x}@{bbt_ib:#x} "
                 f"bidNextP {self.bid_next_p:#x} bidNextB {self.bid_next_b:#x}")
        rgnid = struct.unpack_from("<32I", d, 44)
        self.out("rgnid: " + " ".join(f"{i:x}:{v:#x}" for i, v in enumerate(rgnid) if v))
        if self.eof != len(d):
            self.fail(f"ibFileEof {self.eof:#x} differs from the file size {len(d):#x}")
        if self.amap_valid != 2:
            self.fail(f"fAMapValid is {self.amap_valid}")
        return True

    # --- pages --------------------------------------------------------------------------------
    def page(self, ib, ptype, bid=None, what="page"):
        d = self.data
        if ib + PAGE > len(d):
            self.fail(f"{what} at {ib:#x} past the end of the file")
            return None
        p = d[ib:ib + PAGE]
        t, t2, wsig, crc, pbid = struct.unpack_from("<BBHIQ", p, 496)
        if t != ptype or t2 != ptype:
            self.fail(f"{what} at {ib:#x}: ptype {t:#x}/{t2:#x}, expected {ptype:#x}")
        if crc32(p[:496]) != crc:
            self.fail(f"{what} at {ib:#x}: CRC mismatch")
        if ptype in (0x80, 0x81):
            if wsig != sig(ib, pbid):
                self.fail(f"{what} at {ib:#x}: wSig mismatch")
        if bid is not None and pbid != bid:
            self.fail(f"{what} at {ib:#x}: trailer BID {pbid:#x}, expected {bid:#x}")
        if pbid >= self.bid_next_p and ptype in (0x80, 0x81):
            self.fail(f"{what} at {ib:#x}: BID {pbid:#x} not below bidNextP")
        return p

    def btree(self, bref, ptype, level=None, lo=None, hi=None):
        bid, ib = bref
        name = "NBT" if ptype == 0x81 else "BBT"
        p = self.page(ib, ptype, bid, f"{name} page")
        if p is None:
            return
        self.mark(ib, PAGE, f"{name} page {bid:#x}")
        c_ent, c_max, cb_ent, c_level = struct.unpack_from("<BBBB", p, 488)
        if level is not None and c_level != level:
            self.fail(f"{name} page at {ib:#x}: level {c_level}, expected {level}")
        want = 24 if (c_level > 0 or ptype == 0x80) else 32
        if cb_ent != want or c_max != 488 // want:
            self.fail(f"{name} page at {ib:#x}: cbEnt {cb_ent} cEntMax {c_max}")
            return
        if c_ent > c_max or (c_ent == 0 and lo is not None):
            self.fail(f"{name} page at {ib:#x}: {c_ent} entries")
        keys = []
        for i in range(c_ent):
            e = p[i * cb_ent:(i + 1) * cb_ent]
            key = struct.unpack_from("<Q", e, 0)[0]
            if ptype == 0x81 and c_level == 0:
                key &= 0xFFFFFFFF
            keys.append(key)
            if c_level > 0:
                cbid, cib = struct.unpack_from("<QQ", e, 8)
                nxt = keys[i + 1] if False else None
                self.btree((cbid, cib), ptype, c_level - 1, key, None)
                child = self.first_key(cib, ptype)
                if child is not None and child != key:
                    self.fail(f"{name} page at {ib:#x}: key {key:#x} but child starts {child:#x}")
            elif ptype == 0x80:
                bbid, bib, cb, cref = struct.unpack_from("<QQHH", e, 0)
                self.blocks[bbid] = (bib, cb, cref)
            else:
                nid, bdata, bsub, parent = struct.unpack_from("<QQQI", e, 0)
                self.nodes[nid & 0xFFFFFFFF] = (bdata, bsub, parent)
        if keys != sorted(set(keys)):
            self.fail(f"{name} page at {ib:#x}: keys not strictly ascending")
        if lo is not None and keys and keys[0] < lo:
            self.fail(f"{name} page at {ib:#x}: key below its parent's key")
        self.order_keys = getattr(self, "order_keys", {})
        self.order_keys.setdefault(ptype, []).extend(keys if c_level == 0 else [])

    def first_key(self, ib, ptype):
        p = self.data[ib:ib + PAGE]
        if len(p) < PAGE:
            return None
        key = struct.unpack_from("<Q", p, 0)[0]
        if ptype == 0x81 and p[491] == 0:
            key &= 0xFFFFFFFF
        return key

    # --- maps ---------------------------------------------------------------------------------
    def maps(self):
        d = self.data
        self.mark(0, 0x4400, "header area")
        self.dlist = self.page(0x4200, 0x86, None, "density list")
        if self.dlist is not None and self.dlist[1] * 4 > 480:
            self.fail("density list: too many entries")
        amaps = []
        ib = AMAP_FIRST
        while ib < len(d):
            amaps.append(ib)
            self.mark(ib, PAGE, f"AMap {ib:#x}")
            k = (ib - AMAP_FIRST) // AMAP_SPAN
            extra = []
            if k % 8 == 0:
                extra.append((0x83, "PMap"))
            if has_fmap(k):
                extra.append((0x82, "FMap"))
            if has_fpmap(k):
                extra.append((0x85, "FPMap"))
            at = ib + PAGE
            for ptype, name in extra:
                self.page(at, ptype, at, name)
                self.mark(at, PAGE, f"{name} {at:#x}")
                at += PAGE
            ib += AMAP_SPAN
        if not amaps or amaps[-1] != self.amap_last:
            self.fail(f"ibAMapLast {self.amap_last:#x} is not the last AMap")
        if len(d) != AMAP_FIRST + len(amaps) * AMAP_SPAN:
            self.fail("the file does not end where its last AMap's range ends")
        return amaps

    def check_pmaps(self, amaps):
        """Every page in use (B-tree and map pages) is marked in the PMap covering it (a bit per
        512-byte page over 8 AMap ranges)."""
        for ib in sorted(self.pages):
            k = (ib - AMAP_FIRST) // AMAP_SPAN // 8 * 8
            pmap_ib = AMAP_FIRST + k * AMAP_SPAN + PAGE
            p = self.data[pmap_ib:pmap_ib + PAGE]
            i = (ib - (AMAP_FIRST + k * AMAP_SPAN)) // PAGE
            if len(p) < PAGE or not (p[i // 8] >> (7 - i % 8)) & 1:
                self.fail(f"PMap {pmap_ib:#x}: page at {ib:#x} in use but not marked")
                return

    def check_dlist(self, amaps, free_per_amap):
        """Each density list entry names an AMap and how many 64-byte slots it has free."""
        if self.dlist is None:
            return
        current = struct.unpack_from("<I", self.dlist, 4)[0]
        if self.dlist[1] and current >= len(amaps):
            self.fail(f"density list: current page {current} past the last AMap")
        for i in range(self.dlist[1]):
            ent = struct.unpack_from("<I", self.dlist, 8 + 4 * i)[0]
            page, slots = ent & 0xFFFFF, ent >> 20
            if page >= len(amaps):
                self.fail(f"density list: entry {i} names AMap {page}, past the last")
            elif slots != free_per_amap[page]:
                self.fail(f"density list: AMap {page} has {free_per_amap[page]} free slots, "
                          f"the list says {slots}")

    def check_amaps(self, amaps):
        free = 0
        self.free_per_amap = []
        for ib in amaps:
            p = self.page(ib, 0x84, ib, "AMap")
            self.free_per_amap.append(0)
            if p is None:
                continue
            for i in range(496 * 8):
                bit = (p[i // 8] >> (7 - i % 8)) & 1
                slot = ib // 64 + i
                used = slot in self.used
                if bit and not used:
                    # Space Outlook freed but still marks is a leak, not damage: only a
                    # strict check (for files we write) counts it.
                    if self.strict:
                        self.fail(f"AMap {ib:#x}: slot at {slot * 64:#x} marked but not in use")
                        return
                    self.leaks += 64
                if used and not bit:
                    self.fail(f"AMap {ib:#x}: {self.used[slot]} at {slot * 64:#x} not marked")
                    return
                if not bit:
                    free += 64
                    self.free_per_amap[-1] += 1
        if free + self.leaks != self.amap_free and free != self.amap_free:
            self.fail(f"cbAMapFree {self.amap_free} but {free} bytes are free")

    # --- blocks -------------------------------------------------------------------------------
    def block(self, bid, what="block"):
        if bid not in self.blocks:
            self.fail(f"{what}: BID {bid:#x} not in the block B-tree")
            return None
        self.referenced.add(bid)
        ib, cb, _ = self.blocks[bid]
        return self.data[ib:ib + cb]

    def decoded(self, raw):
        """A data block's bytes as written before encoding."""
        if self.crypt == 1:
            return raw.translate(DECODE)
        if self.crypt not in (0, 1):
            self.fail(f"bCryptMethod {self.crypt} is not read by this checker")
        return raw

    def check_blocks(self):
        for bid, (ib, cb, cref) in self.blocks.items():
            size = (cb + 16 + 63) // 64 * 64
            if size > MAX_BLOCK:
                self.fail(f"block {bid:#x}: {cb} bytes is too large")
                continue
            if bid & 1:
                self.fail(f"block {bid:#x}: reserved BID bit set")
            if bid >= self.bid_next_b:
                self.fail(f"block {bid:#x}: not below bidNextB")
            self.mark(ib, size, f"block {bid:#x}")
            t = ib + size - 16
            tcb, wsig, crc, tbid = struct.unpack_from("<HHIQ", self.data, t)
            if tcb != cb:
                self.fail(f"block {bid:#x}: trailer cb {tcb}, BBT cb {cb}")
            if tbid != bid:
                self.fail(f"block {bid:#x}: trailer BID {tbid:#x}")
            if wsig != sig(ib, bid):
                self.fail(f"block {bid:#x}: wSig mismatch")
            if crc32(self.data[ib:ib + cb]) != crc:
                self.fail(f"block {bid:#x}: CRC mismatch")
            if cref < 1:
                self.fail(f"block {bid:#x}: reference count {cref}")
            self.counts["blocks"] += 1

    def data_tree(self, bid, what):
        """The node data as a list of blocks (bytes)."""
        if bid == 0:
            return []
        raw = self.block(bid, what)
        if raw is None:
            return []
        if not bid & 2:
            return [self.decoded(raw)]
        btype, level, cent, total = struct.unpack_from("<BBHI", raw, 0)
        if btype != 1 or level not in (1, 2):
            self.fail(f"{what}: internal block {bid:#x} is not an XBLOCK/XXBLOCK")
            return []
        out = []
        for i in range(cent):
            child = struct.unpack_from("<Q", raw, 8 + 8 * i)[0]
            if level == 2:
                sub = self.block(child, what)
                if sub is None or sub[0] != 1 or sub[1] != 1:
                    self.fail(f"{what}: XXBLOCK {bid:#x} entry is not an XBLOCK")
                    continue
                out.extend(self.data_tree(child, what))
            else:
                if child & 2:
                    self.fail(f"{what}: XBLOCK {bid:#x} names an internal block")
                b = self.block(child, what)
                if b is not None:
                    out.append(self.decoded(b))
        if sum(len(b) for b in out) != total:
            self.fail(f"{what}: lcbTotal {total} but blocks hold {sum(len(b) for b in out)}")
        return out

    def subnodes(self, bid, what):
        """nid -> (bidData, bidSub) of a subnode tree."""
        res = {}
        if bid == 0:
            return res
        raw = self.block(bid, what)
        if raw is None:
            return res
        btype, level, cent = struct.unpack_from("<BBH", raw, 0)
        if btype != 2 or not bid & 2:
            self.fail(f"{what}: subnode block {bid:#x} is not an SLBLOCK/SIBLOCK")
            return res
        prev = -1
        for i in range(cent):
            if level == 0:
                nid, bdata, bsub = struct.unpack_from("<QQQ", raw, 8 + 24 * i)
                nid &= 0xFFFFFFFF
                res[nid] = (bdata, bsub)
            else:
                nid, child = struct.unpack_from("<QQ", raw, 8 + 16 * i)
                nid &= 0xFFFFFFFF
                sub = self.subnodes(child, what)
                if sub and min(sub) != nid:
                    self.fail(f"{what}: SIBLOCK key {nid:#x} but child starts {min(sub):#x}")
                res.update(sub)
            if nid <= prev:
                self.fail(f"{what}: subnode entries not ascending")
            prev = nid
        return res

    # --- LTP ----------------------------------------------------------------------------------
    def heap(self, blocks, what):
        """Parses a heap-on-node; returns (client sig, user root, alloc dict hid -> bytes)."""
        if not blocks or len(blocks[0]) < 12 or blocks[0][2] != 0xEC:
            return None
        allocs = {}
        for i, b in enumerate(blocks):
            ibhnpm = struct.unpack_from("<H", b, 0)[0]
            if ibhnpm + 4 > len(b):
                self.fail(f"{what}: heap page {i} map offset {ibhnpm} out of range")
                return None
            calloc, cfree = struct.unpack_from("<HH", b, ibhnpm)
            if ibhnpm + 4 + 2 * (calloc + 1) > len(b):
                self.fail(f"{what}: heap page {i} map past the block")
                return None
            offs = struct.unpack_from(f"<{calloc + 1}H", b, ibhnpm + 4)
            hdr = 12 if i == 0 else (66 if i % 128 == 8 else 2)
            if calloc and offs[0] < hdr:
                self.fail(f"{what}: heap page {i} allocation inside its header")
            for j in range(calloc):
                if offs[j + 1] < offs[j] or offs[j + 1] > ibhnpm:
                    self.fail(f"{what}: heap page {i} allocation {j} bounds")
                    return None
                allocs[((j + 1) << 5) | (i << 16)] = b[offs[j]:offs[j + 1]]
            if ibhnpm + 4 + 2 * (calloc + 1) > len(b):
                self.fail(f"{what}: heap page {i} map past the block")
        csig = blocks[0][3]
        root = struct.unpack_from("<I", blocks[0], 4)[0]
        return csig, root, allocs

    def bth(self, allocs, hid, what):
        h = allocs.get(hid)
        if h is None or len(h) < 8 or h[0] != 0xB5:
            self.fail(f"{what}: BTH header {hid:#x} missing")
            return None, []
        cbkey, cbent, levels, root = h[1], h[2], h[3], struct.unpack_from("<I", h, 4)[0]
        recs = []
        self.bth_level(allocs, root, levels, cbkey, cbent, recs, what)
        keys = [k for k, _ in recs]
        if keys != sorted(set(keys)):
            self.fail(f"{what}: BTH keys not strictly ascending")
        return (cbkey, cbent), recs

    def bth_level(self, allocs, hid, level, cbkey, cbent, recs, what):
        if hid == 0:
            return
        raw = allocs.get(hid)
        if raw is None:
            self.fail(f"{what}: BTH node {hid:#x} missing")
            return
        size = cbkey + (4 if level else cbent)
        if len(raw) % size:
            self.fail(f"{what}: BTH node {hid:#x} size {len(raw)} not a multiple of {size}")
            return
        for i in range(0, len(raw), size):
            key = int.from_bytes(raw[i:i + cbkey], "little")
            if level:
                child = struct.unpack_from("<I", raw, i + cbkey)[0]
                first = len(recs)
                self.bth_level(allocs, child, level - 1, cbkey, cbent, recs, what)
                if len(recs) == first or recs[first][0] != key:
                    self.fail(f"{what}: BTH index key {key:#x} differs from its child's first key")
            else:
                recs.append((key, raw[i + cbkey:i + cbkey + cbent]))

    def value(self, allocs, subs, hnid, what):
        if hnid == 0:
            return b""
        if hnid & 0x1F == 0:
            v = allocs.get(hnid)
            if v is None:
                self.fail(f"{what}: HID {hnid:#x} missing")
                return b""
            return v
        if hnid not in subs:
            self.fail(f"{what}: subnode {hnid:#x} missing")
            return b""
        return b"".join(self.data_tree(subs[hnid][0], what))

    def pc(self, allocs, root, subs, what):
        (cbkey, cbent), recs = self.bth(allocs, root, what)
        if (cbkey, cbent) != (2, 6):
            self.fail(f"{what}: PC BTH key/entry sizes {cbkey}/{cbent}")
            return {}
        self.counts["pcs"] += 1
        props = {}
        for key, ent in recs:
            ptype, hnid = struct.unpack_from("<HI", ent, 0)
            if ptype in (0x2, 0x3, 0xB, 0x4, 0xA):
                val = struct.pack("<I", hnid)
            else:
                val = self.value(allocs, subs, hnid, what)
            props[(key << 16) | ptype] = val
        for tag, val in sorted(props.items()):
            self.out(f"    {tag:08X} {show(tag & 0xFFFF, val)}")
        return props

    def tc(self, allocs, root, subs, what):
        info = allocs.get(root)
        if info is None or info[0] != 0x7C:
            self.fail(f"{what}: TCINFO missing")
            return {}
        self.counts["tcs"] += 1
        ccols = info[1]
        ib4, ib2, ib1, ibm = struct.unpack_from("<4H", info, 2)
        hidx, hrows = struct.unpack_from("<II", info, 10)
        cols = []
        for i in range(ccols):
            tag, ibd, cbd, ibit = struct.unpack_from("<IHBB", info, 22 + 8 * i)
            cols.append((tag, ibd, cbd, ibit))
            end = ibd + cbd
            limit = ib4 if cbd >= 4 else (ib2 if cbd == 2 else ib1)
            if end > limit:
                self.fail(f"{what}: column {tag:08X} past its size group")
            if ibit >= (ibm - ib1) * 8:
                self.fail(f"{what}: column {tag:08X} bit {ibit} past the cell bitmap")
        if [c[0] for c in cols] != sorted(c[0] for c in cols):
            self.fail(f"{what}: columns not in tag order")
        self.out(f"    TC {ccols} columns, row size {ibm}: " +
                 " ".join(f"{t:08X}@{o}/{s}#{b}" for t, o, s, b in cols))
        _, index = self.bth(allocs, hidx, what) if hidx else (None, [])
        if hrows == 0:
            matrix = []
        elif hrows & 0x1F == 0:
            matrix = [allocs.get(hrows, b"")]
        else:
            matrix = self.data_tree(subs[hrows][0], what) if hrows in subs else []
            if hrows not in subs:
                self.fail(f"{what}: row matrix subnode {hrows:#x} missing")
        rows = []
        per = 8176 // ibm if ibm else 0
        for blk in matrix:
            n = len(blk) // ibm
            rows.extend(blk[i * ibm:(i + 1) * ibm] for i in range(n))
            if len(matrix) > 1 and blk is not matrix[-1]:
                # Readers find row N in block N // per of full-size blocks.
                if n != per:
                    self.fail(f"{what}: row matrix block holds {n} rows, expected {per}")
                if len(blk) != 8176:
                    self.fail(f"{what}: row matrix block of {len(blk)} bytes before the last "
                              "(each but the last fills its block: 8176 bytes)")
        if len(index) != len(rows):
            self.fail(f"{what}: {len(index)} rows indexed but {len(rows)} in the matrix")
        self.counts["rows"] += len(rows)
        table = {}
        for key, ent in index:
            pos = struct.unpack_from("<I", ent, 0)[0]
            if pos >= len(rows):
                self.fail(f"{what}: row {key:#x} points past the matrix")
                continue
            row = rows[pos]
            if struct.unpack_from("<I", row, 0)[0] != key:
                self.fail(f"{what}: row {pos} holds id {struct.unpack_from('<I', row, 0)[0]:#x}, "
                          f"index says {key:#x}")
            cells = []
            values = table.setdefault(key, {})
            for tag, ibd, cbd, ibit in cols:
                if not (row[ib1 + ibit // 8] >> (7 - ibit % 8)) & 1:
                    continue
                raw = row[ibd:ibd + cbd]
                ptype = tag & 0xFFFF
                if ptype in (0x1F, 0x1E, 0x102, 0x48, 0x101F, 0x1102, 0xD) or ptype & 0x1000:
                    val = self.value(allocs, subs, struct.unpack_from("<I", raw, 0)[0], what)
                else:
                    val = raw
                values[tag] = val
                cells.append(f"{tag:08X}={show(ptype, val)}")
            if not (row[ib1] >> 6) & 1 or struct.unpack_from("<I", row, 4)[0] == 0:
                self.unversioned.append(f"{what} row {key:#x}")
            self.out(f"    row {key:#x}: " + " ".join(cells))
        return table

    def node(self, nid, bdata, bsub, what, depth=0):
        """Walks one node and its subnodes; returns (PC properties or TC rows or None, subnodes
        with what each holds)."""
        blocks = self.data_tree(bdata, what)
        subs = self.subnodes(bsub, what)
        content = None
        # A value kept in a subnode (NID type 0x1F) is bytes as they are, whatever they begin
        # with; every other node with data of the heap's signature is a heap.
        h = None if nid & 0x1F == 0x1F else self.heap(blocks, what)
        ind = "  " * depth
        if h is None:
            self.out(f"{ind}{what}: {sum(len(b) for b in blocks)} bytes, "
                     f"{len(subs)} subnodes")
        else:
            csig, root, allocs = h
            self.out(f"{ind}{what}: heap {csig:#x}, {len(blocks)} pages, {len(subs)} subnodes")
            if csig == 0xBC:
                content = ("pc", self.pc(allocs, root, subs, what))
            elif csig == 0x7C:
                content = ("tc", self.tc(allocs, root, subs, what))
            elif csig == 0xB5:
                self.bth(allocs, root, what)
        children = {}
        for snid, (sdata, ssub) in sorted(subs.items()):
            children[snid] = self.node(snid, sdata, ssub, f"{what}/{snid:#x}", depth + 1)
        return content, children

    def run(self):
        if not self.header():
            return
        amaps = self.maps()
        self.btree(self.nbt, 0x81)
        self.btree(self.bbt, 0x80)
        self.check_blocks()
        self.check_amaps(amaps)
        self.check_pmaps(amaps)
        self.check_dlist(amaps, self.free_per_amap)
        self.walked = {}
        for nid, (bdata, bsub, parent) in sorted(self.nodes.items()):
            self.counts["nodes"] += 1
            self.out(f"node {nid:#x} parent {parent:#x} data {bdata:#x} sub {bsub:#x}")
            self.walked[nid] = self.node(nid, bdata, bsub, f"node {nid:#x}")
        self.check_orphans()
        if self.ndb_only:
            return
        self.check_store()
        self.check_folders()
        self.check_messages()
        self.check_name_map()
        # A row's version rises with each change of the row, from the store's count of changes:
        # Outlook gives every row one (0 is none).
        if self.unversioned:
            self.fail(f"{len(self.unversioned)} table rows without a version, e.g. "
                      f"{self.unversioned[0]}")

    # --- what the blocks and nodes add up to ----------------------------------------------------
    def check_orphans(self):
        orphans = [bid for bid in self.blocks if bid not in self.referenced]
        if orphans:
            # Outlook's own files keep blocks nothing names (freed, awaiting reuse).
            if self.strict:
                self.fail(f"{len(orphans)} blocks no node refers to, e.g. {orphans[0]:#x}")
            self.leaks += sum((self.blocks[b][1] + 16 + 63) // 64 * 64 for b in orphans)

    def pc_of(self, nid):
        content = self.walked.get(nid, (None, {}))[0]
        return content[1] if content and content[0] == "pc" else None

    def tc_of(self, nid):
        content = self.walked.get(nid, (None, {}))[0]
        return content[1] if content and content[0] == "tc" else None

    # Nodes every store has: the store, the name-to-id map, the root folder with its tables, the
    # search management queue and activity list, the search domain object, and the templates of
    # the folder, search, attachment and recipient tables.
    MANDATORY = (0x21, 0x61, 0x122, 0x12D, 0x12E, 0x12F, 0x1E1, 0x201, 0x261, 0x60D, 0x60E,
                 0x60F, 0x610, 0x671, 0x692)

    def check_store(self):
        for nid in self.MANDATORY:
            if nid not in self.nodes:
                self.fail(f"mandatory node {nid:#x} missing")
        store = self.pc_of(0x21)
        if store is None:
            self.fail("the message store node holds no property context")
            return
        uid = store.get(0x0FF90102)
        if uid is None or len(uid) != 16:
            self.fail("the message store has no 16-byte record key")
        # The entry ids of the special folders: 4 flag bytes, the store's record key, the NID.
        for tag, name in ((0x35E00102, "IPM subtree"), (0x35E30102, "Deleted Items"),
                          (0x35E70102, "search root")):
            eid = store.get(tag)
            if eid is None:
                self.fail(f"the message store names no {name}")
                continue
            if len(eid) != 24 or eid[4:20] != uid:
                self.fail(f"the entry id of the {name} is not one of this store")
                continue
            nid = struct.unpack_from("<I", eid, 20)[0]
            if self.pc_of(nid) is None:
                self.fail(f"the {name} {nid:#x} the store names is no folder")

    def check_folders(self):
        children = {}
        messages = {}
        for nid, (_, _, parent) in self.nodes.items():
            if nid & 0x1F in (0x02, 0x03) and nid != parent:
                children.setdefault(parent, set()).add(nid)
            elif nid & 0x1F in (0x04, 0x08):
                messages.setdefault((parent, nid & 0x1F), set()).add(nid)
        for nid, (_, _, parent) in sorted(self.nodes.items()):
            kind = nid & 0x1F
            if kind not in (0x02, 0x03):
                if kind in (0x04, 0x08) and parent not in self.nodes:
                    self.fail(f"message {nid:#x}: parent folder {parent:#x} missing")
                continue
            what = f"folder {nid:#x}"
            pc = self.pc_of(nid)
            if pc is None:
                self.fail(f"{what}: no property context")
                continue
            if parent not in self.nodes or parent & 0x1F not in (0x02, 0x03):
                self.fail(f"{what}: parent {parent:#x} is no folder")
            base = nid & ~0x1F
            tables = {"hierarchy": base | 0x0D, "contents": base | 0x0E,
                      "associated contents": base | 0x0F}
            if kind == 0x03:
                tables = {"contents": base | 0x10}
            found = {}
            for name, tnid in tables.items():
                found[name] = self.tc_of(tnid)
                # A search folder's results, once searched, are kept in a form of their own.
                if found[name] is None and kind == 0x02:
                    self.fail(f"{what}: {name} table {tnid:#x} missing")
            count = int32(pc.get(0x36020003))
            unread = int32(pc.get(0x36030003))
            subfolders = pc.get(0x360A000B)
            contents = found.get("contents")
            if contents is not None:
                if count != len(contents):
                    self.fail(f"{what}: content count {count} but {len(contents)} rows")
                flags = [int32(r.get(0x0E070003)) for r in contents.values()]
                if unread != sum(1 for f in flags if f is not None and not f & 1):
                    self.fail(f"{what}: unread count {unread} but {sum(1 for f in flags if f is not None and not f & 1)} unread rows")
                if kind == 0x02 and set(contents) != messages.get((nid, 0x04), set()):
                    self.fail(f"{what}: contents rows differ from the messages whose parent it is")
                for message, row in contents.items():
                    mpc = self.pc_of(message) or {}
                    for tag, val in row.items():
                        if tag >> 16 in (0x67F2, 0x67F3) or tag not in mpc:
                            continue
                        if not same_value(tag, val, mpc[tag]):
                            self.fail(f"{what}: contents row {message:#x} {tag:08X} differs from "
                                      f"the message's own")
            assoc = found.get("associated contents")
            if assoc is not None and set(assoc) != messages.get((nid, 0x08), set()):
                self.fail(f"{what}: associated contents rows differ from its associated messages")
            hierarchy = found.get("hierarchy")
            if hierarchy is not None:
                if set(hierarchy) != children.get(nid, set()):
                    self.fail(f"{what}: hierarchy rows {sorted(hierarchy)} differ from the "
                              f"subfolders {sorted(children.get(nid, set()))}")
                if subfolders is not None and bool(subfolders[0]) != bool(hierarchy):
                    self.fail(f"{what}: has-subfolders is {bool(subfolders[0])} but it has "
                              f"{len(hierarchy)} subfolders")
                for child, row in hierarchy.items():
                    cpc = self.pc_of(child) or {}
                    for tag in (0x3001001F, 0x36020003, 0x36030003, 0x360A000B):
                        if tag in row and tag in cpc and not same_value(tag, row[tag], cpc[tag]):
                            self.fail(f"{what}: hierarchy row {child:#x} {tag:08X} differs "
                                      f"from the subfolder's own")

    def check_messages(self):
        for nid in sorted(self.nodes):
            if nid & 0x1F not in (0x04, 0x08):
                continue
            self.check_message(self.walked.get(nid), f"message {nid:#x}")

    def check_message(self, walked, what):
        if not walked or not walked[0] or walked[0][0] != "pc":
            self.fail(f"{what}: no property context")
            return
        props, subs = walked[0][1], walked[1]
        self.named_ids.update(t >> 16 for t in props if t >> 16 >= 0x8000)
        attachments = {n for n in subs if n & 0x1F == 0x05}
        table = subs.get(0x671, (None, {}))[0]
        rows = set(table[1]) if table and table[0] == "tc" else set()
        if rows != attachments:
            self.fail(f"{what}: attachment table rows {sorted(rows)} differ from the attachment "
                      f"subnodes {sorted(attachments)}")
        # Every message object has its status (strict: Outlook's own files keep it in the contents
        # row alone). A subject kept behind U+0001 has the length of its prefix plus one next.
        if self.strict and 0x0E170003 not in props:
            self.fail(f"{what}: no message status (PidTagMessageStatus)")
        subject = props.get(0x0037001F) or b""
        if subject[:2] == b"\x01\x00":
            prefix = struct.unpack_from("<H", subject, 2)[0] if len(subject) >= 4 else 0
            if not 1 <= prefix <= len(subject) // 2 - 1:
                self.fail(f"{what}: subject's prefix marker {prefix} does not fit the subject")
        # Recipient rows: each named by a row id of its own in the store, never 0, as Outlook
        # numbers them.
        recipients = subs.get(0x692, (None, {}))[0]
        for key in (recipients[1] if recipients and recipients[0] == "tc" else {}):
            if key == 0 or key in self.recipient_ids:
                self.fail(f"{what}: recipient row id {key:#x} "
                          + ("is 0" if key == 0 else f"also in {self.recipient_ids[key]}"))
            self.recipient_ids.setdefault(key, what)
        flags = int32(props.get(0x0E070003))
        if flags is not None and bool(flags & 0x10) != bool(attachments):
            self.fail(f"{what}: has-attachments flag disagrees with its {len(attachments)} "
                      f"attachments")
        for anid in attachments:
            att = subs[anid]
            if not att[0] or att[0][0] != "pc":
                self.fail(f"{what}: attachment {anid:#x} has no property context")
                continue
            self.named_ids.update(t >> 16 for t in att[0][1] if t >> 16 >= 0x8000)
            obj = att[0][1].get(0x3701000D)
            if obj is not None:
                inner = struct.unpack_from("<I", obj, 0)[0]
                if inner not in att[1]:
                    self.fail(f"{what}: attached message {inner:#x} missing")
                else:
                    self.check_message(att[1][inner], f"{what}/{anid:#x}/{inner:#x}")

    def check_name_map(self):
        names = self.pc_of(0x61)
        if names is None:
            self.fail("the name-to-id map holds no property context")
            return
        guids = names.get(0x00020102, b"")
        entries = names.get(0x00030102, b"")
        strings = names.get(0x00040102, b"")
        buckets = int32(names.get(0x00010003))
        if len(guids) % 16 or len(entries) % 8:
            self.fail("the name-to-id map's GUID or entry stream has a partial record")
            return
        count = len(entries) // 8
        hashed = []
        for tag, val in names.items():
            if 0x1000 <= tag >> 16 < 0x1000 + (buckets or 0) and tag & 0xFFFF == 0x102:
                for i in range(0, len(val), 8):
                    key, guid, index = struct.unpack_from("<IHH", val, i)
                    hashed.append(index)
                    if (key ^ guid) % buckets != (tag >> 16) - 0x1000:
                        self.fail(f"name-to-id map: entry {index} in the wrong bucket")
        for i in range(count):
            key, guid, index = struct.unpack_from("<IHH", entries, 8 * i)
            if index != i:
                self.fail(f"name-to-id map: entry {i} has index {index}")
            gindex = guid >> 1
            if gindex == 0 or gindex > 2 + len(guids) // 16:
                self.fail(f"name-to-id map: entry {i} names GUID {gindex}")
            if guid & 1:
                if key + 4 > len(strings):
                    self.fail(f"name-to-id map: entry {i} names past the string stream")
                else:
                    size = struct.unpack_from("<I", strings, key)[0]
                    if key + 4 + size > len(strings):
                        self.fail(f"name-to-id map: name of entry {i} runs past the stream")
        for i in range(count):
            key, guid, index = struct.unpack_from("<IHH", entries, 8 * i)
            gindex = guid >> 1
            entry = {"id": "%04X" % (0x8000 + index),
                     "guid": {1: "PS_MAPI", 2: "PS_PUBLIC_STRINGS"}.get(gindex)}
            if entry["guid"] is None and 16 * (gindex - 2) <= len(guids):
                entry["guid"] = str(uuid.UUID(bytes_le=guids[16 * (gindex - 3):16 * (gindex - 2)]))
            if guid & 1 and key + 4 <= len(strings):
                size = struct.unpack_from("<I", strings, key)[0]
                entry["name"] = strings[key + 4:key + 4 + size].decode("utf-16-le", "replace")
            else:
                entry["lid"] = "%04X" % key
            self.name_entries.append(entry)
        if sorted(hashed) != list(range(count)):
            self.fail("name-to-id map: the hash buckets do not hold each entry once")
        for nid in self.named_ids:
            if nid - 0x8000 >= count:
                self.fail(f"named property id {nid:#x} has no entry in the name-to-id map")


def same_value(tag, a, b):
    """Whether a table cell and a property context hold the same value (fixed-size values are
    as wide as their type in a row, 4 bytes in a property context)."""
    size = {0x2: 2, 0x3: 4, 0x4: 4, 0xA: 4, 0xB: 1}.get(tag & 0xFFFF)
    return a[:size] == b[:size] if size else a == b


def int32(val):
    return struct.unpack_from("<i", val)[0] if val is not None and len(val) >= 4 else None


def show(ptype, val):
    if ptype == 0x1F:
        return repr(val.decode("utf-16-le", "replace"))[:80]
    if ptype == 0x3 and len(val) >= 4:
        return str(struct.unpack_from("<i", val)[0])
    if ptype == 0xB and val:
        return str(bool(val[0]))
    if ptype == 0x2 and len(val) >= 2:
        return str(struct.unpack_from("<h", val)[0])
    return val[:40].hex() + ("..." if len(val) > 40 else "") + f" ({len(val)})"


def main():
    args = sys.argv[1:]
    dump = "--dump" in args
    as_json = "--json" in args
    names = "--names" in args
    strict = "--strict" in args
    ndb_only = "--ndb" in args
    files = [a for a in args if not a.startswith("--")]
    status = 0
    for path in files:
        c = Checker(path, dump, strict, ndb_only)
        c.run()
        if names:
            for entry in c.name_entries:
                print(json.dumps(entry))
        if as_json:
            print(json.dumps({"file": path, "problems": c.problems, **c.counts}))
        else:
            for p in c.problems:
                print(f"{path}: {p}")
            if not c.problems:
                print(f"{path}: OK ({c.counts['nodes']} nodes, {c.counts['blocks']} blocks, "
                      f"{c.counts['pcs']} property contexts, {c.counts['tcs']} tables, "
                      f"{c.counts['rows']} rows, {c.leaks} bytes leaked)")
        if c.problems:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
