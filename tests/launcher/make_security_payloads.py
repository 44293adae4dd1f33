#!/usr/bin/env python3
"""Payloads for the end-to-end cases of hostile names and damaged entries, made with Python's
zipfile and then damaged where named:

  devices.zip  good files around entries named like Win32 devices ("NUL" with damaged deflate
               data, "con.txt", a file below "aux"), which Setup.exe must pass over silently
  damaged.zip  a good file, one whose CRC-32 does not match its data, and a qnSetup.exe that
               must then not be started
"""
import struct
import sys
import zipfile
from pathlib import Path

TIME = (2024, 6, 1, 9, 30, 0)


def add(archive, name, data, method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, date_time=TIME)
    info.compress_type = method
    info.create_system = 0
    info.external_attr = 0x20
    archive.writestr(info, data)


def local_data_offset(blob, info):
    """Where the entry's data begins: after its local header, name and extra field."""
    name_length, extra_length = struct.unpack_from("<HH", blob, info.header_offset + 26)
    return info.header_offset + 30 + name_length + extra_length


def damage(path, name, how):
    """Rewrites the archive with the entry's data (how == "data": its first byte made a deflate block
    of the reserved type) or its CRC-32 in both headers (how == "crc") damaged."""
    blob = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    if how == "data":
        blob[local_data_offset(blob, info)] = 0x07  # final block, type 3
    else:
        wrong = struct.pack("<I", info.CRC ^ 0x5A5A5A5A)
        blob[info.header_offset + 14:info.header_offset + 18] = wrong
        central = blob.find(b"PK\x01\x02")
        while central >= 0:
            name_length = struct.unpack_from("<H", blob, central + 28)[0]
            if blob[central + 46:central + 46 + name_length] == name.encode():
                blob[central + 16:central + 20] = wrong
            central = blob.find(b"PK\x01\x02", central + 46)
    path.write_bytes(bytes(blob))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)

    devices = out / "devices.zip"
    with zipfile.ZipFile(devices, "w") as z:
        add(z, "first.txt", b"before the devices\r\n")
        add(z, "NUL", b"written into the device and never erased\r\n" * 40, zipfile.ZIP_DEFLATED)
        add(z, "con.txt", b"written to the console\r\n")
        add(z, "aux/inside.txt", b"below a device\r\n")
        add(z, "after.txt", b"after the devices\r\n" * 10, zipfile.ZIP_DEFLATED)
        add(z, "last.txt", b"the last entry\r\n")
    damage(devices, "NUL", "data")

    damaged = out / "damaged.zip"
    with zipfile.ZipFile(damaged, "w") as z:
        add(z, "good.txt", b"a good file\r\n")
        add(z, "bad.txt", b"data whose CRC-32 the headers get wrong\r\n" * 20, zipfile.ZIP_DEFLATED)
        add(z, "qnSetup.exe", b"MZ an installer that must not be started when an entry failed\r\n")
    damage(damaged, "bad.txt", "crc")


if __name__ == "__main__":
    main()
