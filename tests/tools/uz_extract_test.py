#!/usr/bin/env python3
"""Runs `uz test` and `uz extract` as a user would and checks their lines, exit codes and files.

Usage: uz_extract_test.py CASE --uz PROGRAM --work FOLDER [--emulator WINE] [--fixtures FOLDER]

Archives are written with Python's zipfile (the oracle); damaged copies are made by patching bytes
at offsets zipfile reports. Under Wine, paths are handed over as Z:\\... paths.
"""
import hashlib
import os
import random
import struct
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uz_harness  # noqa: E402
from uz_harness import UzProgram, check, files_below, run_case  # noqa: E402

class Uz(UzProgram):
    def run(self, *args, cwd=None, temp=None):
        argv = self.argv(args)
        env = dict(os.environ)
        if temp and not self.emulator:
            env["TMPDIR"] = temp
        elif temp:
            # Wine takes TMP and TEMP from its own environment, which a parent cmd can set.
            t = self.path(temp)
            argv = [self.emulator, "cmd", "/c", "set TMP=%s&& set TEMP=%s&& %s %s"
                    % (t, t, self.path(self.program), " ".join(args))]
        env.setdefault("WINEDEBUG", "-all")
        p = self.complete(argv, cwd=cwd, capture_output=True, env=env, timeout=300)
        out = p.stdout.decode("latin-1").replace("\r\n", "\n")
        err = p.stderr.decode("latin-1").replace("\r\n", "\n")
        lines = [tuple(line.split("\t", 1)) for line in out.splitlines() if line]
        return p.returncode, lines, err


def text(count, seed):
    r = random.Random(seed)
    words = [b"stored", b"entry", b"archive", b"window", b"\r\n", b"time"]
    out = bytearray()
    while len(out) < count:
        out += r.choice(words) + b" "
    return bytes(out[:count])


# name, bytes, date_time (seconds even, so that the expected time is exact)
GOOD = [
    ("readme.txt", text(1200, 1), (2021, 3, 4, 5, 6, 8)),
    ("docs/", b"", (2021, 3, 4, 5, 6, 8)),
    ("docs/guide.txt", text(5000, 2), (2019, 11, 30, 23, 58, 2)),
    ("deep/er/still/data.bin", random.Random(3).randbytes(150000), (2000, 1, 1, 0, 0, 0)),
    ("empty.dat", b"", (2024, 2, 29, 12, 0, 0)),
    ("empty folder/", b"", (2024, 2, 29, 12, 0, 0)),
]


def write_zip(path, entries, prefix=b""):
    with open(path, "wb") as f:
        f.write(prefix)
        with zipfile.ZipFile(f, "w", zipfile.ZIP_STORED) as z:
            for name, data, date_time in entries:
                info = zipfile.ZipInfo(name, date_time=date_time)
                if name.endswith("/"):
                    info.external_attr = 0x10
                z.writestr(info, data)
    with zipfile.ZipFile(path) as z:
        return z.infolist()


class Unseekable:
    """A sink that cannot seek or tell, so zipfile writes flag bit 3, local sizes 0 and descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def write_streamed_zip(path, entries):
    with open(path, "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_STORED) as z:
            for name, data, date_time in entries:
                info = zipfile.ZipInfo(name, date_time=date_time)
                if name.endswith("/"):
                    info.external_attr = 0x10
                z.writestr(info, data)
    with zipfile.ZipFile(path) as z:
        return z.infolist()


def names(entries):
    return [n.replace("/", "\\") for n, _, _ in entries]


def check_extracted(dest, entries, results=None):
    """Every OK file entry byte for byte with its time, every folder entry made, no other file
    (folders that the engine made on the way to a failed entry may stay)."""
    expected = set()
    for i, (name, data, date_time) in enumerate(entries):
        path = os.path.join(dest, name)
        if name.endswith("/"):
            check(os.path.isdir(path), "folder %s made" % name)
            continue
        if results is not None and results[i] != "OK":
            continue
        expected.add(name)
        if not os.path.isfile(path):
            check(False, "file %s extracted" % name)
            continue
        with open(path, "rb") as f:
            check(f.read() == data, "bytes of %s" % name)
        want = time.mktime(date_time + (0, 0, -1))
        check(os.stat(path).st_mtime == want, "time of %s: %s, want %s" % (name, os.stat(path).st_mtime, want))
    found = {f for f in files_below(dest) if not f.endswith("/")}
    check(found == expected, "files below the destination: extra %s, missing %s"
          % (sorted(found - expected), sorted(expected - found)))


def case_extract(uz, work):
    archive = os.path.join(work, "good.zip")
    write_zip(archive, GOOD, prefix=b"MZ" + bytes(3000))
    dest = os.path.join(work, "out")
    code, lines, err = uz.run("extract", uz.path(archive), uz.path(dest))
    check(code == 0, "exit code %d, want 0 (%s)" % (code, err.strip()))
    check(lines == [("OK", n) for n in names(GOOD)], "lines %r" % lines)
    check("6 entries, 6 OK, 0 failed, 0 skipped" in err, "summary %r" % err)
    check_extracted(dest, GOOD)
    # Again over the same files: they are replaced.
    code, lines, err = uz.run("extract", uz.path(archive), uz.path(dest))
    check(code == 0, "second run exit code %d" % code)
    check_extracted(dest, GOOD)


def extract_into_box(uz, work, label, entries):
    """Writes the entries to label.zip and extracts it to out/ in a fresh folder label/, so that
    anything written beside out/ shows; returns the exit code, lines, stderr and that folder."""
    archive = os.path.join(work, label + ".zip")
    write_zip(archive, entries)
    box = os.path.join(work, label)
    dest = os.path.join(box, "out")
    os.makedirs(dest)
    code, lines, err = uz.run("extract", uz.path(archive), uz.path(dest))
    return code, lines, err, box


def case_refused_names(uz, work):
    entries = [
        ("ok.txt", b"fine", (2020, 1, 1, 0, 0, 0)),
        ("../escape.txt", b"outside", (2020, 1, 1, 0, 0, 0)),
        ("sub/../../escape2.txt", b"outside", (2020, 1, 1, 0, 0, 0)),
        ("c:stream.txt", b"drive", (2020, 1, 1, 0, 0, 0)),
        ("also ok.txt", b"fine too", (2020, 1, 1, 0, 0, 0)),
    ]
    code, lines, err, box = extract_into_box(uz, work, "names", entries)
    check(code == 2, "exit code %d, want 2" % code)
    want = ["OK", "SKIPPED", "SKIPPED", "SKIPPED", "OK"]
    check(lines == list(zip(want, names(entries))), "lines %r" % lines)
    check(files_below(box) == {"out/", "out/ok.txt", "out/also ok.txt"}, "files %r" % files_below(box))
    check("2 OK, 0 failed, 3 skipped" in err, "summary %r" % err)


def case_device_names(uz, work):
    """Win32 device names are skipped by uz.exe, whose output would go to the device; on other
    systems they are ordinary names and extract as such."""
    when = (2020, 1, 1, 0, 0, 0)
    devices = [("NUL", b"into the device", when), ("docs/con.txt", b"into the console", when),
               ("lpt1/inside.txt", b"below a device", when), ("Aux .log", b"trailing space", when)]
    entries = [("ok.txt", b"fine", when)] + devices + [("also ok.txt", b"fine too", when)]
    code, lines, err, box = extract_into_box(uz, work, "devices", entries)
    if uz.emulator:
        check(code == 2, "exit code %d, want 2" % code)
        want = ["OK"] + ["SKIPPED"] * len(devices) + ["OK"]
        files = {"out/", "out/ok.txt", "out/also ok.txt"}
        summary = "2 OK, 0 failed, 4 skipped"
    else:
        check(code == 0, "exit code %d, want 0" % code)
        want = ["OK"] * len(entries)
        files = {"out/", "out/ok.txt", "out/also ok.txt", "out/NUL", "out/docs/", "out/docs/con.txt",
                 "out/lpt1/", "out/lpt1/inside.txt", "out/Aux .log"}
        summary = "6 OK, 0 failed, 0 skipped"
    check(lines == list(zip(want, names(entries))), "lines %r" % lines)
    check(files_below(box) == files, "files %r" % files_below(box))
    check(summary in err, "summary %r" % err)
    if not uz.emulator:
        check(open(os.path.join(box, "out", "NUL"), "rb").read() == b"into the device", "NUL holds its data")


def case_over_itself(uz, work):
    """An archive extracted into its own folder holds an entry of its own name: that output would
    be the archive being read, so it cannot be created and the entry fails as any entry whose
    output cannot be created; the archive stays as it was and the entries after it extract."""
    when = (2020, 1, 1, 0, 0, 0)
    entries = [("first.txt", text(3000, 4), when), ("self.zip", b"not the archive", when),
               ("last.txt", text(2000, 5), when)]
    box = os.path.join(work, "self")
    os.makedirs(box)
    archive = os.path.join(box, "self.zip")
    write_zip(archive, entries)
    with open(archive, "rb") as f:
        before = f.read()
    code, lines, err = uz.run("extract", uz.path(archive), uz.path(box))
    after = open(archive, "rb").read() if os.path.isfile(archive) else None
    check(after == before, "the archive changed" if after is not None else "the archive is gone")
    check(code == 2, "exit code %d, want 2 (%s)" % (code, err.strip()))
    want = ["OK", "UZ_WRITE_ERROR", "OK"]
    check(lines == list(zip(want, names(entries))), "lines %r" % lines)
    check("2 OK, 1 failed, 0 skipped" in err, "summary %r" % err)
    check(files_below(box) == {"first.txt", "self.zip", "last.txt"}, "files %r" % files_below(box))
    for name, data, _ in (entries[0], entries[2]):
        path = os.path.join(box, name)
        check(os.path.isfile(path) and open(path, "rb").read() == data, "bytes of %s" % name)


def patch(data, offset, value):
    data = bytearray(data)
    data[offset:offset + len(value)] = value
    return bytes(data)


def moved_header(blob, name, offset):
    """blob with the central record of name pointing its local header at offset."""
    out = bytearray(blob)
    pos = blob.find(b"PK\x01\x02")
    while pos >= 0:
        name_len, extra_len, comment_len = struct.unpack("<HHH", blob[pos + 28:pos + 34])
        if blob[pos + 46:pos + 46 + name_len] == name:
            out[pos + 42:pos + 46] = struct.pack("<I", offset)
        pos = blob.find(b"PK\x01\x02", pos + 46 + name_len + extra_len + comment_len)
    return bytes(out)


def case_damaged(uz, work):
    source = os.path.join(work, "source.zip")
    infos = write_zip(source, GOOD)
    with open(source, "rb") as f:
        blob = f.read()
    by_name = {i.filename: i for i in infos}
    guide = by_name["docs/guide.txt"]
    deep = by_name["deep/er/still/data.bin"]
    readme = by_name["readme.txt"]

    def data_at(info):
        name_len, extra_len = struct.unpack("<HH", blob[info.header_offset + 26:info.header_offset + 30])
        return info.header_offset + 30 + name_len + extra_len

    cases = [
        ("data byte flipped", patch(blob, data_at(guide) + 100, bytes([blob[data_at(guide) + 100] ^ 0x40])),
         {"docs/guide.txt": "UZ_CRC_ERROR"}),
        ("last byte of a large entry flipped",
         patch(blob, data_at(deep) + deep.compress_size - 1,
               bytes([blob[data_at(deep) + deep.compress_size - 1] ^ 1])),
         {"deep/er/still/data.bin": "UZ_CRC_ERROR"}),
        ("local signature damaged", patch(blob, readme.header_offset, b"PK\x03\x05"),
         {"readme.txt": "UZ_ARCHIVE_ERROR"}),
        ("local method 7", patch(blob, guide.header_offset + 8, b"\x07\x00"), {"docs/guide.txt": "UZ_NOT_SUPPORTED"}),
        ("local encryption flag", patch(blob, deep.header_offset + 6, b"\x01\x00"),
         {"deep/er/still/data.bin": "UZ_ENCRYPTED"}),
        ("local size past the end of the file", patch(blob, deep.header_offset + 18, struct.pack("<I", 10 ** 8)),
         {"deep/er/still/data.bin": "UZ_READ_ERROR"}),
        ("header offset beyond the file", moved_header(blob, b"docs/guide.txt", len(blob) + 1000),
         {"docs/guide.txt": "UZ_ARCHIVE_ERROR"}),
    ]
    for i, (label, damaged, bad) in enumerate(cases):
        print("-- " + label)
        archive = os.path.join(work, "damaged%d.zip" % i)
        with open(archive, "wb") as f:
            f.write(damaged)
        dest = os.path.join(work, "damaged%d" % i)
        want = [bad.get(n, "OK") for n, _, _ in GOOD]
        for command in ("test", "extract"):
            args = ("extract", uz.path(archive), uz.path(dest)) if command == "extract" else ("test", uz.path(archive))
            code, lines, err = uz.run(*args)
            check(code == 2, "%s, %s: exit code %d, want 2" % (label, command, code))
            check(lines == list(zip(want, names(GOOD))), "%s, %s: lines %r" % (label, command, lines))
        check_extracted(dest, GOOD, want)


def case_streamed(uz, work):
    # Stored entries whose sizes only their data descriptors give; one whose descriptor CRC is
    # damaged matches no descriptor and fails alone.
    archive = os.path.join(work, "streamed.zip")
    infos = write_streamed_zip(archive, GOOD)
    with open(archive, "rb") as f:
        blob = f.read()
    for info in infos:
        check(struct.unpack("<H", blob[info.header_offset + 6:info.header_offset + 8])[0] & 8 == 8
              and blob[info.header_offset + 18:info.header_offset + 22] == bytes(4), "%s streamed" % info.filename)
    dest = os.path.join(work, "out")
    code, lines, err = uz.run("extract", uz.path(archive), uz.path(dest))
    check(code == 0, "exit code %d, want 0 (%s)" % (code, err.strip()))
    check(lines == [("OK", n) for n in names(GOOD)], "lines %r" % lines)
    check_extracted(dest, GOOD)
    guide = [i for i in infos if i.filename == "docs/guide.txt"][0]
    name_len, extra_len = struct.unpack("<HH", blob[guide.header_offset + 26:guide.header_offset + 30])
    crc_at = guide.header_offset + 30 + name_len + extra_len + guide.compress_size + 4
    check(blob[crc_at - 4:crc_at] == b"PK\x07\x08", "descriptor of docs/guide.txt found")
    damaged = os.path.join(work, "damaged.zip")
    with open(damaged, "wb") as f:
        f.write(patch(blob, crc_at, bytes([blob[crc_at] ^ 0x20])))
    dest = os.path.join(work, "damaged")
    want = ["UZ_CRC_ERROR" if n == "docs/guide.txt" else "OK" for n, _, _ in GOOD]
    code, lines, err = uz.run("extract", uz.path(damaged), uz.path(dest))
    check(code == 2, "damaged: exit code %d, want 2" % code)
    check(lines == list(zip(want, names(GOOD))), "damaged: lines %r" % lines)
    check_extracted(dest, GOOD, want)


def case_unlisted(uz, work):
    good = os.path.join(work, "whole.zip")
    write_zip(good, GOOD[:1])
    with open(good, "rb") as f:
        blob = f.read()
    for label, data in (("not an archive", b"just some text, no ZIP here\n" * 20),
                        ("empty file", b""),
                        ("cut before its directory", blob[:200])):
        archive = os.path.join(work, "unlisted.zip")
        with open(archive, "wb") as f:
            f.write(data)
        dest = os.path.join(work, "unlisted_out")
        for args in (("test", uz.path(archive)), ("extract", uz.path(archive), uz.path(dest))):
            code, lines, err = uz.run(*args)
            check(code == 1, "%s, %s: exit code %d, want 1" % (label, args[0], code))
            check(lines == [], "%s: lines %r" % (label, lines))
            check("not a ZIP archive" in err, "%s: message %r" % (label, err))
        check(not os.path.exists(dest), "%s: nothing made" % label)
    code, lines, err = uz.run("extract", uz.path(os.path.join(work, "missing.zip")), uz.path(dest))
    check(code == 1, "missing archive: exit code %d" % code)
    code, lines, err = uz.run("test")
    check(code == 64, "usage: exit code %d" % code)


def case_test(uz, work):
    archive = os.path.join(work, "tested.zip")
    write_zip(archive, GOOD)
    here = os.path.join(work, "cwd")
    os.makedirs(here)
    # A temporary folder of its own, so that only uz's scratch folder can appear in it.
    temp = os.path.join(work, "tmp")
    os.makedirs(temp)
    before = files_below(work)
    code, lines, err = uz.run("test", uz.path(archive), cwd=here, temp=temp)
    check(code == 0, "exit code %d (%s)" % (code, err.strip()))
    check(lines == [("OK", n) for n in names(GOOD)], "lines %r" % lines)
    check("6 entries, 6 OK" in err, "summary %r" % err)
    # Nothing was written anywhere we can see, and the scratch folder is gone.
    check(files_below(work) == before, "files changed: %r" % sorted(files_below(work) ^ before))
    check(os.listdir(temp) == [], "scratch left behind: %r" % os.listdir(temp))


def case_relative(uz, work):
    archive = os.path.join(work, "rel.zip")
    write_zip(archive, GOOD)
    # Both paths relative to the current folder, with "/" separators and a "." component.
    code, lines, err = uz.run("extract", "rel.zip", "./a/b//c", cwd=work)
    check(code == 0, "exit code %d (%s)" % (code, err.strip()))
    check_extracted(os.path.join(work, "a", "b", "c"), GOOD)


# Fixture archives that uz cannot use: their directories' offsets do not count the bytes in front
# of the archive. uz says so and exits 1 without a result line.
UNUSABLE_FIXTURES = {
    "odd/libarchive__test_read_format_zip_padded1.zip",
    "odd/libarchive__test_read_format_zip_padded3.zip",
    "odd/libarchive__test_read_format_zip_sfx.bin",
}
# Fixture entries that fail, with the result uz gives them; every other entry is OK.
FAILING_FIXTURE_ENTRIES = {
    ("odd/commons-compress__moby.zip", "README"): "UZ_NOT_SUPPORTED",  # method 7
    # Data that yields more bytes than the entry declares.
    ("odd/libarchive__size_exceeds_declared_deflate.zip", "first"): "UZ_ARCHIVE_ERROR",
    ("odd/libarchive__size_exceeds_declared_stored.zip", "first"): "UZ_ARCHIVE_ERROR",
    ("odd/libarchive__test_read_format_zip.zip", "file2"): "UZ_CRC_ERROR",
}


def case_fixtures(uz, work, fixtures):
    if not fixtures or not os.path.isfile(os.path.join(fixtures, "EXPECTED.tsv")):
        print("fixtures not present: skipped")
        return
    rows = {}
    with open(os.path.join(fixtures, "EXPECTED.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            rows.setdefault(fields[0], []).append(fields)
    measured_archives = 0
    for archive, entries in sorted(rows.items()):
        path = os.path.join(fixtures, archive)
        code, lines, err = uz.run("test", uz.path(path))
        if archive in UNUSABLE_FIXTURES:
            check(code == 1 and lines == [] and "damaged directory" in err,
                  "%s: exit code %d, lines %r, %s" % (archive, code, lines, err.strip()))
            continue
        # One line per entry, in the directory's order, each with the entry's name and its result.
        want = [FAILING_FIXTURE_ENTRIES.get((archive, e[2]), "OK") for e in entries]
        want_code = 0 if all(w == "OK" for w in want) else 2
        check(code == want_code, "%s: exit code %d, want %d (%s)" % (archive, code, want_code, err.strip()))
        check([result for result, _ in lines] == want, "%s: results %r, want %r" % (archive, lines, want))
        for (_, name), e in zip(lines, entries):
            # Names beyond ASCII are printed in the archive's own code page.
            if e[2].isascii():
                check(name == e[2].replace("/", "\\"), "%s: name %r, want %r" % (archive, name, e[2]))
        # Stored entries come out intact, also those whose local header gives no size.
        with open(path, "rb") as f:
            blob = f.read()
        measured = False
        for result, e in zip(want, entries):
            if e[3] != "0" or e[10] == "directory" or result != "OK":
                continue
            with zipfile.ZipFile(path) as z:
                for info in z.infolist():
                    if info.filename == e[2]:
                        off = info.header_offset
                        measured |= bool(info.flag_bits & 8) and blob[off + 18:off + 22] == bytes(4) \
                            and e[7] != "0"
        if not measured:
            continue
        # ... and byte for byte through uz extract, with the same results.
        dest = os.path.join(work, "measured%d" % measured_archives)
        measured_archives += 1
        code, lines, err = uz.run("extract", uz.path(path), uz.path(dest))
        check(code == want_code, "%s: extract exit code %d, want %d (%s)" % (archive, code, want_code, err.strip()))
        check([result for result, _ in lines] == want, "%s: extract results %r, want %r" % (archive, lines, want))
        for result, e in zip(want, entries):
            if e[3] != "0" or e[10] == "directory" or result != "OK":
                continue
            out = os.path.join(dest, *e[2].split("/"))
            digest = hashlib.sha256(open(out, "rb").read()).hexdigest() if os.path.isfile(out) else "missing"
            check(digest == e[9], "%s %s: sha256 %s, want %s" % (archive, e[2], digest, e[9]))
    check(measured_archives >= 4, "archives with stored entries of no local size: %d" % measured_archives)


CASES = {"extract": case_extract, "refused_names": case_refused_names, "device_names": case_device_names,
         "damaged": case_damaged, "over_itself": case_over_itself, "streamed": case_streamed, "unlisted": case_unlisted, "test": case_test,
         "relative": case_relative, "fixtures": lambda u, w: case_fixtures(u, w, uz_harness.ARGUMENTS.fixtures)}


if __name__ == "__main__":
    sys.exit(run_case(Uz, CASES, extra_arguments=("--fixtures",)))
