#!/usr/bin/env python3
"""Payloads for the end-to-end runs of Setup.exe, made with Python's zipfile:

  noinstaller.zip  three files and no qnSetup.exe
  folders.zip      folder entries, a subfolder, a file deep in folders without entries of their own,
                   a folder entry after files inside it, and names that must be passed over
                   (".." components with either separator, a stream name, a drive name)
  empty.zip        no bytes at all
"""
import sys
import zipfile
from pathlib import Path

TIME = (2023, 11, 5, 14, 30, 0)


def add(archive, name, data, method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, date_time=TIME)
    info.compress_type = method
    info.create_system = 0
    info.external_attr = 0x10 if name.endswith("/") else 0x20
    archive.writestr(info, data)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)

    with zipfile.ZipFile(out / "noinstaller.zip", "w") as z:
        add(z, "readme.txt", b"A payload without an inner installer.\r\n" * 20, zipfile.ZIP_DEFLATED)
        add(z, "data.bin", bytes(range(256)) * 4)
        add(z, "setup.ini", b"[Setup]\r\nInstaller=none\r\n")

    with zipfile.ZipFile(out / "folders.zip", "w") as z:
        add(z, "docs/", b"")
        add(z, "docs/api/", b"")
        add(z, "docs/api/index.txt", b"API index\r\n")
        add(z, "docs/guide.txt", b"Guide\r\n")
        add(z, "data/deep/values.bin", bytes(range(64)))
        add(z, "../escape.txt", b"must not leave the folder\r\n")
        add(z, "..\\escape-backslash.txt", b"must not leave the folder\r\n")
        add(z, "docs/../../escape-nested.txt", b"must not leave the folder\r\n")
        add(z, "notes.txt:hidden", b"no streams\r\n")
        add(z, "C:/drive.txt", b"no drives\r\n")
        add(z, "docs/", b"")
        add(z, "empty/", b"")
        add(z, "top.txt", b"top level\r\n")
        add(z, "dots..txt", b"two dots inside a name are fine\r\n")
        add(z, "..hidden", b"a name that only begins with two dots\r\n")

    (out / "empty.zip").write_bytes(b"")


if __name__ == "__main__":
    main()
