#!/usr/bin/env python3
"""Builds the demo payload that Setup.exe carries: twelve files at the top level, eleven deflated
and one stored, no comments, a central directory of 678 bytes, among them the demo inner installer
qnSetup.exe. The archive is checked against that shape after it is written.

The companion text files come from the files/ folder (written with CR LF line ends, as the product
ships them); the two binary files are drawn here. Every entry has a fixed modification time, so the
archive is the same on every build.
"""
import argparse
import struct
import zipfile

# (name in the archive, source, compression); the order is the central directory's order.
ENTRIES = [
    ("readme.txt", "text", zipfile.ZIP_DEFLATED),
    ("license.txt", "text", zipfile.ZIP_DEFLATED),
    ("help.txt", "text", zipfile.ZIP_DEFLATED),
    ("whatsnew.txt", "text", zipfile.ZIP_DEFLATED),
    ("orders.txt", "text", zipfile.ZIP_DEFLATED),
    ("sparvel.ini", "text", zipfile.ZIP_DEFLATED),
    ("samples.csv", "text", zipfile.ZIP_DEFLATED),
    ("words.lst", "text", zipfile.ZIP_DEFLATED),
    ("palette.dat", "palette", zipfile.ZIP_DEFLATED),
    ("sparvel.ico", "icon", zipfile.ZIP_STORED),
    ("qnsetup.inf", "text", zipfile.ZIP_DEFLATED),
    ("qnSetup.exe", "installer", zipfile.ZIP_DEFLATED),
]
assert len(ENTRIES) == 12
# Each central record is 46 bytes and the name (no extra fields, no comments).
DIRECTORY_SIZE = 678
assert sum(46 + len(name) for name, _, _ in ENTRIES) == DIRECTORY_SIZE

# Colours of the charts: a small header, then name and RGB of each colour.
PALETTE = [
    ("background", (250, 248, 240)), ("grid", (200, 200, 190)), ("text", (30, 30, 30)),
    ("spring", (120, 180, 90)), ("summer", (230, 180, 60)), ("autumn", (190, 100, 50)),
    ("winter", (90, 130, 190)), ("highlight", (220, 40, 60)),
]


def palette_bytes():
    out = bytearray(b"SPVPAL\x01\x00")
    out += struct.pack("<H", len(PALETTE))
    for name, (r, g, b) in PALETTE:
        out += name.encode("ascii").ljust(12, b"\0") + bytes((r, g, b, 0))
    return bytes(out)


def icon_bytes():
    """A 16x16 32-bit icon: a brown bird's body on a clear background."""
    size = 16
    pixels = bytearray()
    for y in range(size - 1, -1, -1):  # bitmap rows run bottom-up
        for x in range(size):
            dx, dy = x - 7.5, (y - 8.5) * 1.3
            head = (x - 11) ** 2 + (y - 4) ** 2 <= 6
            body = dx * dx + dy * dy <= 30
            eye = (x, y) == (12, 4)
            if eye:
                pixels += bytes((20, 20, 20, 255))
            elif head or body:
                pixels += bytes((40, 90, 150, 255))  # BGRA
            else:
                pixels += bytes((0, 0, 0, 0))
    mask = bytes(size * 4)  # AND mask, 32 bits per row, all opaque (alpha decides)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--installer", required=True, help="the built qnSetup.exe")
    parser.add_argument("--files", required=True, help="folder of the companion text files")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    with zipfile.ZipFile(args.out, "w") as archive:
        for index, (name, source, method) in enumerate(ENTRIES):
            if source == "text":
                with open(f"{args.files}/{name}", "rb") as f:
                    data = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            elif source == "palette":
                data = palette_bytes()
            elif source == "icon":
                data = icon_bytes()
            else:
                with open(args.installer, "rb") as f:
                    data = f.read()
            # Release day of 4.1; the files a few minutes apart, even seconds as DOS times keep them.
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 14, 9, 10 + index, 2 * index))
            info.compress_type = method
            info.create_system = 0        # made on DOS/Windows: the attribute byte is DOS's
            info.create_version = 20
            info.external_attr = 0x20     # archive bit
            archive.writestr(info, data)
    check_shape(args.out)


def check_shape(path):
    with open(path, "rb") as f:
        blob = f.read()
    end = blob.rfind(b"PK\x05\x06")
    entries, size, offset, comment = struct.unpack("<HIIH", blob[end + 10:end + 22])
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
    methods = sorted(i.compress_type for i in infos)
    problems = []
    if entries != 12 or len(infos) != 12:
        problems.append(f"{entries} entries")
    if size != DIRECTORY_SIZE:
        problems.append(f"a central directory of {size} bytes")
    if methods != [zipfile.ZIP_STORED] + [zipfile.ZIP_DEFLATED] * 11:
        problems.append(f"methods {methods}")
    if comment or any(i.comment or "/" in i.filename for i in infos):
        problems.append("comments or folders")
    if problems:
        raise SystemExit(f"{path}: the demo payload has {', '.join(problems)}")


if __name__ == "__main__":
    main()
