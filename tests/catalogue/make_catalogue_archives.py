#!/usr/bin/env python3
"""Makes the catalogue's test archives with Python's zipfile, and beside each one the listing that
zipfile reads back from its central directory, one entry per line in directory order, in the form
`uz list` prints:

    method  uncompressed  compressed  crc32(8 hex)  YYYY-MM-DD HH:MM:SS  flags(4 hex)  offset  name

(tab-separated, the name's raw bytes with "/" turned into "\\"). Everything is deterministic: fixed
times, fixed data, no dependence on the machine.

    many.zip   4000 entries in nested folders, stored, deflated, bzip2 and lzma: a directory of
               about 270 KB, walked in paged mode
    mixed.zip  odd DOS times (month 0 and 15, hour 31, minute 63), a UTF-8 name, entries written
               through an unseekable stream (data descriptors, flag 8), DOS and Unix hosts with
               attributes, extra fields, entry comments, folder entries, an archive comment
    sfx.exe    an MZ stub whose page fields end where the archive begins, offsets counted from the
               start of the whole file, an archive comment
"""

import io
import os
import sys
import zipfile

FIXED_TIME = (2024, 5, 17, 13, 45, 30)


def pseudo_random(count, seed):
    out = bytearray(count)
    x = seed or 1
    for i in range(count):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def info(name, date_time=FIXED_TIME, method=zipfile.ZIP_STORED):
    zi = zipfile.ZipInfo(name, date_time=date_time)
    zi.compress_type = method
    zi.create_system = 3
    zi.external_attr = 0o100644 << 16
    return zi


def raw_name(zi):
    # zipfile decodes names as UTF-8 when flag 11 is set, else as code page 437.
    codec = "utf-8" if zi.flag_bits & 0x800 else "cp437"
    return zi.filename.encode(codec)


def listing(path):
    lines = []
    with zipfile.ZipFile(path) as z:
        for zi in z.infolist():
            y, mo, d, h, mi, s = zi.date_time
            fields = [
                b"%d" % zi.compress_type,
                b"%d" % zi.file_size,
                b"%d" % zi.compress_size,
                b"%08x" % zi.CRC,
                b"%04d-%02d-%02d %02d:%02d:%02d" % (y, mo, d, h, mi, s),
                b"%04x" % zi.flag_bits,
                b"%d" % zi.header_offset,
                raw_name(zi).replace(b"/", b"\\"),
            ]
            lines.append(b"\t".join(fields) + b"\n")
    return b"".join(lines)


def make_many(path):
    methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]
    with zipfile.ZipFile(path, "w") as z:
        for i in range(4000):
            name = "tree%02d/branch%03d/leaf%05d.txt" % (i % 13, i % 101, i)
            data = (b"entry %d " % i) * (i % 40)
            method = methods[i % 17 % 4] if i % 5 == 0 else zipfile.ZIP_STORED
            z.writestr(info(name, method=method), data)


class Unseekable(io.RawIOBase):
    """A write-only stream without seek, so that zipfile writes data descriptors."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, b):
        self.sink.write(b)
        return len(b)


def make_mixed(path):
    sink = io.BytesIO()
    with zipfile.ZipFile(Unseekable(sink), "w") as z:
        z.writestr(info("streamed/first.txt", method=zipfile.ZIP_DEFLATED), b"streamed " * 300)
        z.writestr(info("streamed/second.bin"), pseudo_random(777, 5))
    streamed = sink.getvalue()

    with zipfile.ZipFile(path, "w") as z:
        odd_times = [
            (1980, 0, 0, 0, 0, 0),
            (2107, 15, 31, 31, 63, 62),
            (1999, 12, 31, 23, 59, 58),
            (2000, 2, 30, 24, 60, 0),
        ]
        for n, t in enumerate(odd_times):
            z.writestr(info("times/odd%d.txt" % n, date_time=t), b"t%d" % n)
        dos = info("DOS\\READ.ME")
        dos.create_system = 0
        dos.external_attr = 0x21
        z.writestr(dos, b"read me")
        unix = info("unix/script.sh")
        unix.external_attr = (0o100755 << 16) | 0x21
        z.writestr(unix, b"#!/bin/sh\n")
        z.writestr(info("folder/"), b"")
        z.writestr(info("folder/sub/"), b"")
        z.writestr(info("na\u00efve-\u00fcml\u00e4ut.txt"), b"utf-8 name")
        extra = info("with-extra-and-comment.dat", method=zipfile.ZIP_DEFLATED)
        extra.extra = b"\x99\x99\x04\x00abcd" + b"\x98\x98\x00\x00"
        extra.comment = b"an entry comment"
        z.writestr(extra, pseudo_random(3000, 9))
        z.writestr(info("deflated/random.bin", method=zipfile.ZIP_DEFLATED), pseudo_random(20000, 3))
        z.writestr(info("empty.txt"), b"")
        z.comment = b"an archive comment"

    # The streamed entries (flag 8, sizes in descriptors) go into a second archive of their own,
    # appended to the listing test as mixed_streamed.zip.
    with open(os.path.splitext(path)[0] + "_streamed.zip", "wb") as f:
        f.write(streamed)


def make_sfx(path):
    stub_length = 1000
    pages = (stub_length + 511) // 512
    last_page = stub_length % 512
    stub = bytearray(stub_length)
    stub[0:2] = b"MZ"
    stub[2:4] = last_page.to_bytes(2, "little")
    stub[4:6] = pages.to_bytes(2, "little")
    stub[6:] = pseudo_random(stub_length - 6, 11)
    with open(path, "wb") as f:
        f.write(bytes(stub))
        with zipfile.ZipFile(f, "w") as z:
            z.writestr(info("setup/qnSetup.exe", method=zipfile.ZIP_DEFLATED), pseudo_random(5000, 2) * 2)
            z.writestr(info("setup/readme.txt", method=zipfile.ZIP_DEFLATED), b"read me\r\n" * 50)
            z.writestr(info("setup/data/"), b"")
            z.comment = b"self-extracting archive"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    made = {
        "many.zip": make_many,
        "mixed.zip": make_mixed,
        "sfx.exe": make_sfx,
    }
    for name, make in made.items():
        make(os.path.join(out, name))
    for name in ["many.zip", "mixed.zip", "mixed_streamed.zip", "sfx.exe"]:
        archive = os.path.join(out, name)
        with open(os.path.splitext(archive)[0] + ".tsv", "wb") as f:
            f.write(listing(archive))


if __name__ == "__main__":
    main()
