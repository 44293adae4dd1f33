#!/usr/bin/env python3
"""Runs the uz program's `list` command and checks what it prints and how it exits.

    uz_list_check.py listings --uz UZ [--emulator CMD] --data DIR [--fixtures DIR]
        every archive the catalogue tests made (DIR/*.tsv beside each) and every shared fixture
        archive: exit 0, standard output exactly the listing Python's zipfile reads from the
        archive's central directory, nothing on standard error
    uz_list_check.py failures --uz UZ [--emulator CMD] --data DIR --scratch DIR
        bad arguments (64 and usage), files that cannot be opened, files that are no archive,
        damaged directories (1 and one line naming the file and the reason), empty archives (0)

Under the cross build the program runs through the emulator (Wine), and paths are handed to it in
Win32 form (drive Z: is the Unix root).
"""

import argparse
import io
import os
import shutil
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "catalogue"))
from make_catalogue_archives import listing  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uz_harness import FAILURES, UzProgram, check  # noqa: E402

# Shared fixtures with a prefix before an archive whose offsets count from the archive's own start:
# taken as file positions, as the catalogue takes them, they point at no central record.
OFFSETS_FROM_ARCHIVE_START = {
    "odd/libarchive__test_read_format_zip_padded1.zip",
    "odd/libarchive__test_read_format_zip_padded3.zip",
    "odd/libarchive__test_read_format_zip_sfx.bin",
}

class Uz(UzProgram):
    def run(self, *args):
        done = self.complete(self.argv(args), capture_output=True, timeout=120)
        return done.returncode, done.stdout.replace(b"\r\n", b"\n"), done.stderr.replace(b"\r\n", b"\n")


def expect_listing(uz, archive, expected, label):
    rc, out, err = uz.run("list", uz.path(archive))
    check(rc == 0, "%s: exit %d, stderr %r" % (label, rc, err[:200]))
    check(err == b"", "%s: stderr %r" % (label, err[:200]))
    if out != expected:
        got, want = out.split(b"\n"), expected.split(b"\n")
        first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        check(False, "%s: line %d differs: %r, expected %r (%d lines, expected %d)" % (
            label, first + 1, got[first] if first < len(got) else b"", want[first] if first < len(want) else b"",
            len(got), len(want)))


def expect_failure(uz, args, code, reason, label, out_expected=b""):
    rc, out, err = uz.run(*args)
    lines = err.decode("latin-1").splitlines()
    check(rc == code, "%s: exit %d, expected %d (stderr %r)" % (label, rc, code, err[:200]))
    check(out == out_expected, "%s: stdout %r" % (label, out[:200]))
    if code == 64:
        check(bool(lines) and lines[0].startswith("usage:"), "%s: no usage on stderr: %r" % (label, err))
        return
    check(len(lines) == 1, "%s: %d lines on stderr: %r" % (label, len(lines), err))
    if lines:
        check(args[-1] in lines[0], "%s: message does not name the file: %r" % (label, lines[0]))
        check(reason in lines[0], "%s: message does not say %r: %r" % (label, reason, lines[0]))


def listings(opts):
    uz = Uz(opts.uz, opts.emulator)
    count = 0
    for name in sorted(os.listdir(opts.data)):
        if not name.endswith(".tsv"):
            continue
        stem = os.path.join(opts.data, name[:-4])
        archive = next(p for p in (stem + ".zip", stem + ".exe") if os.path.exists(p))
        with open(stem + ".tsv", "rb") as f:
            expect_listing(uz, archive, f.read(), os.path.basename(archive))
        count += 1
    check(count >= 4, "only %d generated archives found in %s" % (count, opts.data))

    fixtures = opts.fixtures
    if fixtures and os.path.isdir(fixtures):
        for folder in ("deflate", "legacy", "odd"):
            for name in sorted(os.listdir(os.path.join(fixtures, folder))):
                relative = folder + "/" + name
                archive = os.path.join(fixtures, folder, name)
                if relative in OFFSETS_FROM_ARCHIVE_START:
                    expect_failure(uz, ["list", uz.path(archive)], 1, "damaged directory", relative)
                    continue
                try:
                    expected = listing(archive)
                except (zipfile.BadZipFile, OSError) as e:
                    check(False, "%s: zipfile cannot read it: %s" % (relative, e))
                    continue
                expect_listing(uz, archive, expected, relative)
                count += 1
    else:
        print("shared fixtures absent: only the generated archives were listed")
    print("%d archives listed" % count)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def failures_check(opts):
    uz = Uz(opts.uz, opts.emulator)
    scratch = opts.scratch
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

    expect_failure(uz, ["list"], 64, "", "no archive")
    expect_failure(uz, ["list", "a.zip", "b.zip"], 64, "", "two archives")

    expect_failure(uz, ["list", uz.path(os.path.join(scratch, "missing.zip"))], 1, "no such file", "missing file")
    os.makedirs(os.path.join(scratch, "folder.zip"))
    expect_failure(uz, ["list", uz.path(os.path.join(scratch, "folder.zip"))], 1, "is a folder", "folder")
    empty = write(os.path.join(scratch, "empty.zip"), b"")
    expect_failure(uz, ["list", uz.path(empty)], 1, "not a ZIP archive", "empty file")
    text = write(os.path.join(scratch, "text.zip"), b"no archive here\n" * 500)
    expect_failure(uz, ["list", uz.path(text)], 1, "not a ZIP archive", "text file")

    # Nothing but an end record: a valid archive of no entries.
    buffer = io.BytesIO()
    zipfile.ZipFile(buffer, "w").close()
    bare = write(os.path.join(scratch, "bare.zip"), buffer.getvalue())
    rc, out, err = uz.run("list", uz.path(bare))
    check((rc, out, err) == (0, b"", b""), "archive of no entries: exit %d, %r, %r" % (rc, out, err))

    # The 101st central record of many.zip damaged: the first 100 entries are listed, then the
    # walk is reported incomplete.
    with open(os.path.join(opts.data, "many.zip"), "rb") as f:
        many = bytearray(f.read())
    with open(os.path.join(opts.data, "many.tsv"), "rb") as f:
        many_lines = f.read().split(b"\n")
    end = many.rindex(b"PK\x05\x06")
    at = struct.unpack("<I", many[end + 16:end + 20])[0] - 1
    for _ in range(101):
        at = many.index(b"PK\x01\x02", at + 1)
    many[at + 3] = 0
    damaged = write(os.path.join(scratch, "damaged.zip"), bytes(many))
    expect_failure(uz, ["list", uz.path(damaged)], 1, "damaged directory", "damaged record",
                   b"\n".join(many_lines[:100]) + b"\n")

    # An end record that promises more entries than the directory holds.
    with open(os.path.join(opts.data, "mixed.zip"), "rb") as f:
        mixed = bytearray(f.read())
    with open(os.path.join(opts.data, "mixed.tsv"), "rb") as f:
        mixed_listing = f.read()
    end = mixed.rindex(b"PK\x05\x06")
    mixed[end + 10] += 1
    short = write(os.path.join(scratch, "short.zip"), bytes(mixed))
    expect_failure(uz, ["list", uz.path(short)], 1, "damaged directory", "end record counts more", mixed_listing)

    # A prefix put before an archive afterwards, offsets not adjusted.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("a.txt", b"abc")
    prefixed = write(os.path.join(scratch, "prefixed.zip"), b"\x00" * 100 + buffer.getvalue())
    expect_failure(uz, ["list", uz.path(prefixed)], 1, "damaged directory", "unadjusted prefix")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["listings", "failures"])
    parser.add_argument("--uz", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--data", required=True)
    parser.add_argument("--fixtures", default="")
    parser.add_argument("--scratch", default="")
    opts = parser.parse_args()
    if opts.mode == "listings":
        listings(opts)
    else:
        failures_check(opts)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
