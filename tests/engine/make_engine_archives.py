#!/usr/bin/env python3
"""Writes the stored archives of the engine tests with Python's zipfile, which is the oracle here.

Usage: make_engine_archives.py OUTDIR

OUTDIR receives the archives, expected/<archive>/<index>.bin with each entry's bytes, and
manifest.tsv with one row per entry: archive, entry name (with "\\" separators), the file offset of
its local header, its DOS date and time (hex, date in the high half), the result the engine must
give, and the expected-bytes file ("-" for a folder entry).
"""
import io
import os
import random
import struct
import sys
import zipfile


def pseudo_random(count, seed):
    return random.Random(seed).randbytes(count)


def text(count, seed):
    words = [b"stored", b"entry", b"window", b"block", b"engine", b"header", b"\r\n", b"CRC"]
    r = random.Random(seed)
    out = bytearray()
    while len(out) < count:
        out += r.choice(words) + b" "
    return bytes(out[:count])


class Unseekable(io.RawIOBase):
    """A sink that cannot seek or tell, so zipfile writes data descriptors and zero local sizes."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def local_offsets(blob, infos, prefix):
    # zipfile versions differ on whether a prefix counts in the directory's offsets.
    out = []
    for info in infos:
        off = info.header_offset
        if blob[off:off + 4] != b"PK\x03\x04":
            off += prefix
        assert blob[off:off + 4] == b"PK\x03\x04", info.filename
        out.append(off)
    return out


def dos_date_time(info):
    y, mo, d, h, mi, s = info.date_time
    date = (y - 1980) << 9 | mo << 5 | d
    time = h << 11 | mi << 5 | s // 2
    return date << 16 | time


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    rows = []

    def add_archive(name, blob, prefix, results):
        path = os.path.join(outdir, name)
        with open(path, "wb") as f:
            f.write(blob)
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            offsets = local_offsets(blob, infos, prefix)
            os.makedirs(os.path.join(outdir, "expected", name), exist_ok=True)
            for i, (info, off) in enumerate(zip(infos, offsets)):
                expected = "-"
                if not info.filename.endswith("/"):
                    expected = "expected/%s/%d.bin" % (name, i)
                    with open(os.path.join(outdir, expected), "wb") as f:
                        f.write(contents[name][info.filename])
                rows.append((name, info.filename.replace("/", "\\"), off, dos_date_time(info),
                             results.get(info.filename, "OK"), expected))

    contents = {}

    def build(entries, sink=None, prefix=b""):
        buf = sink if sink is not None else io.BytesIO()
        buf.write(prefix)
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
            for entry_name, data, date_time in entries:
                info = zipfile.ZipInfo(entry_name, date_time=date_time)
                info.compress_type = zipfile.ZIP_STORED
                if entry_name.endswith("/"):
                    info.external_attr = 0x10
                z.writestr(info, data)
        return bytes(buf.data) if sink is not None else buf.getvalue()

    # Small entries, an empty one, one whose folders do not exist yet, a folder entry, and times
    # with odd seconds (kept in two-second steps) across the year.
    small = [
        ("a.txt", text(700, 1), (2024, 7, 14, 9, 26, 53)),
        ("empty.bin", b"", (1999, 12, 31, 23, 59, 58)),
        ("sub/dir/deep.txt", text(3000, 2), (2010, 1, 2, 3, 4, 5)),
        ("folder/", b"", (2020, 2, 29, 12, 0, 0)),
        ("winter.bin", pseudo_random(5000, 3), (1980, 1, 1, 0, 0, 0)),
    ]
    # Sizes around the 2048-byte input blocks and the 32768-byte window, and beyond 64 KiB.
    sizes = [2046, 2048, 2049, 32767, 32768, 32769, 65535, 65536, 65537, 100000, 300001]
    large = [("size%d.bin" % n, pseudo_random(n, n), (2015, 6, 30, 18, 45, 10)) for n in sizes]
    prefixed = [("p%d.txt" % i, text(1000 * i + 17, 10 + i), (2003, 3, 3, 3, 3, 3)) for i in range(1, 4)]
    prefixed.append(("big.bin", pseudo_random(70000, 99), (2003, 3, 3, 3, 3, 4)))
    streamed = [
        ("nonempty.txt", text(400, 5), (2022, 10, 9, 8, 7, 6)),
        ("void.txt", b"", (2022, 10, 9, 8, 7, 6)),
    ]
    streamed += [("stream%d.bin" % n, pseudo_random(n, 1000 + n), (2021, 5, 6, 7, 8, 10))
                 for n in (1, 2048, 32768, 70000)]
    # The descriptor signature inside the data, followed by junk and by zeros that read as sizes 0.
    streamed.append(("lookalike.bin", text(3000, 6) + b"PK\x07\x08" + pseudo_random(20, 8) + b"PK\x07\x08"
                     + bytes(12) + text(5000, 9), (2021, 5, 6, 7, 8, 12)))

    for name, entries in (("py_small.zip", small), ("py_large.zip", large)):
        contents[name] = {n: d for n, d, _ in entries}
        add_archive(name, build(entries), 0, {})
    prefix = b"MZ" + pseudo_random(4998, 7)
    contents["py_prefix.zip"] = {n: d for n, d, _ in prefixed}
    add_archive("py_prefix.zip", build(prefixed, prefix=prefix), len(prefix), {})
    # Written to a stream that cannot seek: flag bit 3, local CRC and sizes 0, a descriptor with
    # signature. Only the descriptor tells where a stored entry's data ends.
    contents["py_stream.zip"] = {n: d for n, d, _ in streamed}
    blob = build(streamed, sink=Unseekable())
    assert all(struct.unpack("<HI", blob[o + 6:o + 8] + blob[o + 18:o + 22]) == (8, 0)
               for o in local_offsets(blob, zipfile.ZipFile(io.BytesIO(blob)).infolist(), 0))
    add_archive("py_stream.zip", blob, 0, {})

    with open(os.path.join(outdir, "manifest.tsv"), "w", newline="\n") as f:
        for row in rows:
            f.write("%s\t%s\t%d\t%08x\t%s\t%s\n" % row)


if __name__ == "__main__":
    main()
