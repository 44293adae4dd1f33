#!/usr/bin/env python3
"""Writes the generated seeds of the unzip_entry fuzz target into unzip_entry_seeds/ (run once; the
seeds are kept in the tree). Small archives of every shape the driver distinguishes."""
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unzip_entry_seeds")


def archive(entries, compression=zipfile.ZIP_STORED, prefix=b""):
    buf = io.BytesIO()
    buf.write(prefix)
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2020, 5, 6, 7, 8, 10)), data,
                       compress_type=compression)
    return buf.getvalue()


def with_descriptor(data, signature):
    """One stored entry with flag bit 3 and a descriptor (sizes kept in the local header)."""
    name = b"dd.txt"
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 8, 0, 0, 0x5021, 0, len(data), len(data), len(name), 0)
    desc = (struct.pack("<I", 0x08074B50) if signature else b"") + struct.pack("<III", crc, len(data), len(data))
    body = local + name + data + desc
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 8, 0, 0, 0x5021, crc, len(data), len(data),
                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(body), 0)
    return body + central + end


text = b"the quick brown fox jumps over the lazy dog\n" * 20
seeds = {
    "stored_small.zip": archive([("a.txt", b"hello\n"), ("dir/", b""), ("dir/b.txt", text)]),
    "stored_empty_entry.zip": archive([("empty", b"")]),
    "stored_prefixed.zip": archive([("p.txt", text)], prefix=b"MZ" + bytes(62)),
    "deflated_small.zip": archive([("d.txt", text), ("e.txt", b"x" * 3000)], zipfile.ZIP_DEFLATED),
    "stored_dd_signature.zip": with_descriptor(text, True),
    "stored_dd_no_signature.zip": with_descriptor(text, False),
}
os.makedirs(HERE, exist_ok=True)
for name, blob in seeds.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(blob)
