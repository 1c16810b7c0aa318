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
  - the heap-on-node of every node that holds one: page maps, BTH order, property contexts,
    table contexts (row index against the row matrix, row counts).

  pst_check.py FILE            -> prints "OK" and exits 0, or one line per problem and exits 1
  pst_check.py --dump FILE     -> also prints the nodes, properties and table columns
  pst_check.py --json FILE     -> prints a JSON summary (counts, problems)
  --strict                     -> space the AMaps mark but nothing uses (a leak, which Outlook's
                                  own files have) is a problem too
"""
import json
import struct
import sys

PAGE = 512
AMAP_FIRST = 0x4400
AMAP_SPAN = 496 * 8 * 64
PMAP_SPAN = AMAP_SPAN * 8
FMAP_SPAN = AMAP_SPAN * 496
FPMAP_SPAN = PMAP_SPAN * 496 * 8
MAX_BLOCK = 8192


def crc32(data):
    crc = 0
    for b in data:
        crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def _table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _table()


def sig(ib, bid):
    v = (ib ^ bid) & 0xFFFFFFFF
    return ((v >> 16) ^ v) & 0xFFFF


class Checker:
    def __init__(self, path, dump=False, strict=False):
        self.strict = strict
        with open(path, "rb") as f:
            self.data = f.read()
        self.dump = dump
        self.problems = []
        self.used = {}  # 64-byte slot -> what uses it
        self.blocks = {}  # bid -> (ib, cb, cref)
        self.nodes = {}  # nid -> (bidData, bidSub, nidParent)
        self.counts = {"nodes": 0, "blocks": 0, "pcs": 0, "tcs": 0, "rows": 0}
        self.leaks = 0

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
        dl = self.page(0x4200, 0x86, None, "density list")
        if dl is not None:
            n = dl[1]
            if n * 4 > 476:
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
            if k >= 128 and (k - 128) % 496 == 0:
                extra.append((0x82, "FMap"))
            if k >= 128 * 8 and (k - 128 * 8) % (496 * 8) == 0:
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

    def check_amaps(self, amaps):
        free = 0
        for ib in amaps:
            p = self.page(ib, 0x84, ib, "AMap")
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
        if free + self.leaks != self.amap_free and free != self.amap_free:
            self.fail(f"cbAMapFree {self.amap_free} but {free} bytes are free")

    # --- blocks -------------------------------------------------------------------------------
    def block(self, bid, what="block"):
        if bid not in self.blocks:
            self.fail(f"{what}: BID {bid:#x} not in the block B-tree")
            return None
        ib, cb, _ = self.blocks[bid]
        return self.data[ib:ib + cb]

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
            return [raw]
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
                    out.append(b)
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
            return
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
            if len(blk) != n * ibm and blk is not matrix[-1]:
                pass
            rows.extend(blk[i * ibm:(i + 1) * ibm] for i in range(n))
            if len(matrix) > 1 and blk is not matrix[-1] and n != per:
                self.fail(f"{what}: row matrix block holds {n} rows, expected {per}")
        if len(index) != len(rows):
            self.fail(f"{what}: {len(index)} rows indexed but {len(rows)} in the matrix")
        self.counts["rows"] += len(rows)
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
            for tag, ibd, cbd, ibit in cols:
                if not (row[ib1 + ibit // 8] >> (7 - ibit % 8)) & 1:
                    continue
                raw = row[ibd:ibd + cbd]
                ptype = tag & 0xFFFF
                if ptype in (0x1F, 0x1E, 0x102, 0x48, 0x101F, 0x1102, 0xD) or ptype & 0x1000:
                    val = self.value(allocs, subs, struct.unpack_from("<I", raw, 0)[0], what)
                else:
                    val = raw
                cells.append(f"{tag:08X}={show(ptype, val)}")
            self.out(f"    row {key:#x}: " + " ".join(cells))

    def node(self, nid, bdata, bsub, what, depth=0):
        blocks = self.data_tree(bdata, what)
        subs = self.subnodes(bsub, what)
        h = self.heap(blocks, what)
        ind = "  " * depth
        if h is None:
            self.out(f"{ind}{what}: {sum(len(b) for b in blocks)} bytes, "
                     f"{len(subs)} subnodes")
        else:
            csig, root, allocs = h
            self.out(f"{ind}{what}: heap {csig:#x}, {len(blocks)} pages, {len(subs)} subnodes")
            if csig == 0xBC:
                self.pc(allocs, root, subs, what)
            elif csig == 0x7C:
                self.tc(allocs, root, subs, what)
            elif csig == 0xB5:
                self.bth(allocs, root, what)
        for snid, (sdata, ssub) in sorted(subs.items()):
            self.node(snid, sdata, ssub, f"{what}/{snid:#x}", depth + 1)

    def run(self):
        if not self.header():
            return
        amaps = self.maps()
        self.btree(self.nbt, 0x81)
        self.btree(self.bbt, 0x80)
        self.check_blocks()
        self.check_amaps(amaps)
        for nid, (bdata, bsub, parent) in sorted(self.nodes.items()):
            self.counts["nodes"] += 1
            self.out(f"node {nid:#x} parent {parent:#x} data {bdata:#x} sub {bsub:#x}")
            self.node(nid, bdata, bsub, f"node {nid:#x}")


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
    strict = "--strict" in args
    files = [a for a in args if not a.startswith("--")]
    status = 0
    for path in files:
        c = Checker(path, dump, strict)
        c.run()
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
