#!/usr/bin/env python3
"""uz as a new user and as an attacker meet it: incomplete and prefixed directories, Zip64, the
words of its messages, what counts as a folder, hostile names, links below the destination,
overlapping entries, long paths, interrupts, a full standard output and the command line's manners.

Usage: uz_edges_test.py CASE --uz PROGRAM --work FOLDER [--emulator WINE]

Archives are written with Python's zipfile and patched at offsets that zipfile reports, or put
together here from their records where zipfile cannot write the shape. Cases that need POSIX file
system features (links, FIFOs, signals, /dev/full, host paths past 259 characters) run on the
native build only.
"""
import io
import os
import signal
import struct
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uz_harness import UzProgram, check, files_below, run_case  # noqa: E402

class Uz(UzProgram):
    def run(self, *args, cwd=None, env=None, stdout=subprocess.PIPE):
        environment = dict(os.environ, **(env or {}))
        environment.setdefault("WINEDEBUG", "-all")
        p = self.complete(self.argv(args), cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, env=environment,
                           timeout=300)
        return p.returncode, p.stdout or b"", p.stderr.decode("latin-1")


def lines_of(out):
    return [tuple(line.split(b"\t", 1)) for line in out.split(b"\n") if line]


def zip_bytes(entries, method=zipfile.ZIP_STORED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2020, 5, 6, 7, 8, 10)), data)
    return buffer.getvalue()


def end_record(blob):
    at = blob.rindex(b"PK\x05\x06")
    total, size, offset = struct.unpack("<HII", blob[at + 10:at + 20])
    return at, total, size, offset


def central_records(blob):
    """(position, name) of every central record, in directory order."""
    at, total, size, offset = end_record(blob)
    out, pos = [], offset
    while blob[pos:pos + 4] == b"PK\x01\x02":
        n, m, k = struct.unpack("<HHH", blob[pos + 28:pos + 34])
        out.append((pos, blob[pos + 46:pos + 46 + n]))
        pos += 46 + n + m + k
    return out


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


FIVE = [("a.txt", b"alpha" * 50), ("b.txt", b"bravo" * 60), ("c.txt", b"charlie" * 70), ("d.txt", b"delta"),
        ("e.txt", b"echo" * 9)]


def case_completeness(uz, work):
    """A walk that stops before the end record's total lists, tests and extracts what it found,
    then says so and exits 1; an empty archive is fine."""
    good = zip_bytes(FIVE)
    records = central_records(good)
    at, total, size, offset = end_record(good)
    damaged = bytearray(good)
    damaged[records[3][0] + 3] = 0  # the fourth record's signature
    padded = bytearray(good)
    padded[at + 10:at + 12] = struct.pack("<H", 0xFFFF)
    three = zip_bytes(FIVE[:3])
    t_at = end_record(three)[0]
    three_ffff = bytearray(three)
    three_ffff[t_at + 8:t_at + 12] = struct.pack("<HH", 0xFFFF, 0xFFFF)
    bare = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0, 0, 0, 0, 0)
    cases = [
        # label, bytes, names listed, exit code, message
        ("damaged record in the middle", bytes(damaged), [n for n, _ in FIVE[:3]], 1,
         "damaged directory (3 of 5 entries listed)"),
        ("a total of 65535 with three entries", bytes(three_ffff), [n for n, _ in FIVE[:3]], 1,
         "damaged directory (3 of 65535 entries listed)"),
        ("offsets that leave out a prefix", b"#!/bin/sh\nexit 0\n" * 6 + good, [], 1,
         "damaged directory (0 of 5 entries listed): its offsets do not count the 102 bytes before the archive"),
        ("a 4-byte prefix, as in .jmod files", b"JM\x01\x00" + good, [], 1,
         "damaged directory (0 of 5 entries listed): its offsets do not count the 4 bytes before the archive"),
        ("none listed of one", damaged_single(), [], 1,
         "damaged directory (0 of 1 entry listed)"),
        ("a bare end record", bare, [], 0, None),
        ("a bare end record after a prefix", b"\0" * 64 + bare, [], 0, None),
    ]
    for i, (label, data, listed, code, message) in enumerate(cases):
        archive = write(os.path.join(work, "c%d.zip" % i), data)
        dest = os.path.join(work, "c%d" % i)
        for args in (("list", uz.path(archive)), ("test", uz.path(archive)),
                     ("extract", uz.path(archive), uz.path(dest))):
            rc, out, err = uz.run(*args)
            got = [line.split(b"\t")[-1].decode() for line in out.split(b"\n") if line]
            check(rc == code, "%s, %s: exit %d, want %d (%r)" % (label, args[0], rc, code, err))
            check(got == listed, "%s, %s: entries %r, want %r" % (label, args[0], got, listed))
            if args[0] != "list":
                check(all(line[0] == b"OK" for line in lines_of(out)), "%s, %s: %r" % (label, args[0], out))
            if message:
                check("uz: %s: %s\n" % (uz.path(archive), message) in err,
                      "%s, %s: message %r, want %r" % (label, args[0], err, message))
            else:
                check("damaged" not in err, "%s, %s: message %r" % (label, args[0], err))
        if listed:
            check(files_below(dest) == set(listed), "%s: extracted %r" % (label, files_below(dest)))


def damaged_single():
    """An archive of one entry whose only central record is damaged."""
    blob = bytearray(zip_bytes(FIVE[:1]))
    blob[central_records(bytes(blob))[0][0] + 2] = 0
    return bytes(blob)


def zip64_entry_archive():
    """Two stored entries; the first one's central record defers both sizes and its offset to a
    Zip64 extra field, as writers do for entries of 4 GiB and more."""
    blob = bytearray(zip_bytes(FIVE[:2]))
    (first, name), (second, _) = central_records(bytes(blob))[:2]
    at, total, size, offset = end_record(bytes(blob))
    record = bytearray(blob[first:second])
    sizes = struct.unpack("<II", record[20:28])
    extra = struct.pack("<HHQQQ", 1, 24, sizes[1], sizes[0], 0)
    record[20:28] = b"\xff" * 8
    record[42:46] = b"\xff" * 4
    record[30:32] = struct.pack("<H", len(extra))
    record = bytes(record[:46 + len(name)]) + extra
    directory = record + bytes(blob[second:at])
    return bytes(blob[:offset]) + directory + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 2, 2, len(directory),
                                                            offset, 0)


def zip64_end_archive():
    """An archive with a Zip64 end record and its locator before a saturated end record."""
    blob = zip_bytes(FIVE[:2])
    at, total, size, offset = end_record(blob)
    zip64_end = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, 2, 2, size, offset)
    locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, at, 1)
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return blob[:at] + zip64_end + locator + end


def case_zip64(uz, work):
    # Zip64 as a whole: refused with a message, for all three commands, nothing made.
    archive = write(os.path.join(work, "end64.zip"), zip64_end_archive())
    dest = os.path.join(work, "end64")
    for args in (("list", uz.path(archive)), ("test", uz.path(archive)), ("extract", uz.path(archive), uz.path(dest))):
        rc, out, err = uz.run(*args)
        check((rc, out) == (1, b""), "Zip64 end record, %s: exit %d, %r" % (args[0], rc, out))
        check(err == "uz: %s: Zip64 is not supported\n" % uz.path(archive), "%s: message %r" % (args[0], err))
    check(not os.path.exists(dest), "Zip64 end record: destination made")

    # A Zip64 entry in the central directory: listed with its real sizes, not 4294967295; its
    # verdict is UZ_NOT_SUPPORTED with the reason, and the entry after it is extracted.
    archive = write(os.path.join(work, "entry64.zip"), zip64_entry_archive())
    rc, out, err = uz.run("list", uz.path(archive))
    check(rc == 0 and b"4294967295" not in out, "Zip64 entry, list: exit %d, %r" % (rc, out))
    fields = out.split(b"\n")[0].split(b"\t")
    check(fields[1:3] == [b"250", b"250"] and fields[6] == b"0", "Zip64 entry, list: %r" % fields)
    # A Zip64 field in the local header only, as zipfile writes one when told to.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        with z.open(zipfile.ZipInfo("forced.bin", date_time=(2020, 5, 6, 7, 8, 10)), "w", force_zip64=True) as f:
            f.write(b"forced" * 100)
        z.writestr(zipfile.ZipInfo("plain.txt", date_time=(2020, 5, 6, 7, 8, 10)), b"plain")
    local = write(os.path.join(work, "local64.zip"), buffer.getvalue())
    for archive, first, second in ((archive, "a.txt", "b.txt"), (local, "forced.bin", "plain.txt")):
        dest = os.path.join(work, "out64_" + first)
        for args in (("test", uz.path(archive)), ("extract", uz.path(archive), uz.path(dest))):
            rc, out, err = uz.run(*args)
            check(rc == 2, "%s, %s: exit %d" % (first, args[0], rc))
            check(lines_of(out) == [(b"UZ_NOT_SUPPORTED", first.encode()), (b"OK", second.encode())],
                  "%s, %s: %r" % (first, args[0], out))
            check("uz: %s: Zip64 is not supported\n" % first in err, "%s, %s: message %r" % (first, args[0], err))
        check(files_below(dest) == {second}, "%s: extracted %r" % (first, files_below(dest)))


def case_messages(uz, work):
    """Reasons in words, one prefix, the singular."""
    os.makedirs(os.path.join(work, "folder.zip"))
    text = write(os.path.join(work, "text.zip"), b"no archive here\n" * 300)
    cut = write(os.path.join(work, "cut.zip"), zip_bytes(FIVE)[:700])
    cases = [
        (os.path.join(work, "missing.zip"), "no such file"),
        (os.path.join(work, "folder.zip"), "is a folder"),
        (text, "not a ZIP archive"),
        (cut, "not a ZIP archive (no end record: cut short?)"),
    ]
    if not uz.emulator:
        cases.append((os.path.join(work, "n" * 300 + ".zip"), "name too long"))
    for path, reason in cases:
        for args in (("list", uz.path(path)), ("test", uz.path(path)), ("extract", uz.path(path), uz.path(work))):
            rc, out, err = uz.run(*args)
            check((rc, out) == (1, b""), "%s, %s: exit %d, %r" % (reason, args[0], rc, out))
            check(err == "uz: %s: %s\n" % (uz.path(path), reason), "%s, %s: message %r" % (reason, args[0], err))
    one = write(os.path.join(work, "one.zip"), zip_bytes(FIVE[:1]))
    rc, out, err = uz.run("test", uz.path(one))
    check(rc == 0 and err == "uz: test %s: 1 entry, 1 OK, 0 failed, 0 skipped\n" % uz.path(one), "singular: %r" % err)
    # A destination that is a file.
    rc, out, err = uz.run("extract", uz.path(one), uz.path(text))
    check(rc == 1 and err.startswith("uz: %s: " % uz.path(text)) and "not a folder" in err,
          "destination is a file: %d %r" % (rc, err))


def case_folders(uz, work):
    """An entry is a folder when its name ends in a separator, or when it has the directory
    attribute and no data; the attribute alone does not make 1000 bytes a folder."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, attributes, data in (("marked", 0x10, b"x" * 1000), ("empty marked", 0x10, b""),
                                       ("slash/", 0, b""), ("file", 0x10, b"y" * 1000)):
            info = zipfile.ZipInfo(name, date_time=(2020, 5, 6, 7, 8, 10))
            info.create_system = 0
            info.external_attr = attributes
            z.writestr(info, data)
    blob = bytearray(buffer.getvalue())
    marked = central_records(bytes(blob))[0][0]
    blob[marked + 16] ^= 0xFF  # the CRC of "marked" no longer fits its 1000 bytes
    local = struct.unpack("<I", blob[marked + 42:marked + 46])[0]
    blob[local + 14] ^= 0xFF
    archive = write(os.path.join(work, "folders.zip"), bytes(blob))
    dest = os.path.join(work, "out")
    want = [(b"UZ_CRC_ERROR", b"marked"), (b"OK", b"empty marked"), (b"OK", b"slash\\"), (b"OK", b"file")]
    for args in (("test", uz.path(archive)), ("extract", uz.path(archive), uz.path(dest))):
        rc, out, err = uz.run(*args)
        check(rc == 2 and lines_of(out) == want, "%s: exit %d, %r" % (args[0], rc, out))
    check(files_below(dest) == {"empty marked/", "slash/", "file"}, "made %r" % files_below(dest))
    check(os.path.getsize(os.path.join(dest, "file")) == 1000, "file with the directory attribute")


def case_names(uz, work):
    """Control characters in names are escaped: no fake result line, no escape sequence."""
    hostile = ["fine.txt", "two\nOK\tlines.txt", "\x1b]0;title\x07\x1b[2Jclear.txt", "tab\there", "del\x7f",
               "c1\u009bcsi.txt", "ünïcødé.txt"]
    archive = write(os.path.join(work, "names.zip"), zip_bytes([(n, b"data") for n in hostile]))
    escaped = [b"fine.txt", b"two\\x0AOK\\x09lines.txt", b"\\x1B]0;title\\x07\\x1B[2Jclear.txt", b"tab\\x09here",
               b"del\\x7F", b"c1\\xC2\\x9Bcsi.txt", "ünïcødé.txt".encode()]
    for args in (("list", uz.path(archive)), ("test", uz.path(archive))):
        rc, out, err = uz.run(*args)
        got = out.split(b"\n")[:-1]
        check(rc == 0 and len(got) == len(hostile), "%s: exit %d, %d lines %r" % (args[0], rc, len(got), out))
        check([line.split(b"\t", 7 if args[0] == "list" else 1)[-1] for line in got] == escaped,
              "%s: names %r" % (args[0], got))
        check(not any(c < 0x20 and c != 0x0A and c != 0x09 for c in out) and b"\x7f" not in out,
              "%s: control bytes in %r" % (args[0], out))
    if uz.emulator:
        return  # Win32 names cannot hold control characters
    dest = os.path.join(work, "out")
    rc, out, err = uz.run("extract", uz.path(archive), uz.path(dest))
    check(rc == 0 and set(os.listdir(dest)) == set(hostile), "extract: %d %r" % (rc, os.listdir(dest)))


def case_links(uz, work):
    """Nothing is written through a link, FIFO or device below the destination; links above it
    are followed."""
    entries = [("link.txt", b"new link.txt"), ("fifo", b"new fifo"), ("device", b"new device"),
               ("sub/inner.txt", b"new inner"), ("deep/er/file.txt", b"new deep"), ("plain.txt", b"new plain")]
    archive = write(os.path.join(work, "links.zip"), zip_bytes(entries))
    outside = os.path.join(work, "outside")
    os.makedirs(os.path.join(outside, "er"))
    write(os.path.join(outside, "target"), b"secret")
    real = os.path.join(work, "real")
    dest = os.path.join(real, "dest")
    os.makedirs(dest)
    os.symlink(os.path.join(outside, "target"), os.path.join(dest, "link.txt"))
    os.mkfifo(os.path.join(dest, "fifo"))
    try:
        os.mknod(os.path.join(dest, "device"), 0o600 | 0o020000, os.makedev(1, 3))  # like /dev/null
    except PermissionError:
        write(os.path.join(dest, "device"), b"not a device")
    os.symlink(outside, os.path.join(dest, "sub"))
    os.makedirs(os.path.join(dest, "deep"))
    os.symlink(os.path.join(outside, "er"), os.path.join(dest, "deep", "er"))
    # The destination is named through a link above it, which is followed.
    above = os.path.join(work, "above")
    os.symlink(real, above)
    rc, out, err = uz.run("extract", uz.path(os.path.join(archive)), os.path.join(above, "dest"))
    want = [b"OK", b"OK", b"OK", b"UZ_WRITE_ERROR", b"UZ_WRITE_ERROR", b"OK"]
    check(rc == 2 and [line[0] for line in lines_of(out)] == want, "exit %d, %r" % (rc, out))
    check(files_below(outside) == {"target", "er/"} and open(os.path.join(outside, "target"), "rb").read() == b"secret",
          "outside changed: %r" % files_below(outside))
    for name, data in entries:
        path = os.path.join(dest, name)
        if name.startswith(("sub/", "deep/")):
            continue
        check(os.path.isfile(path) and not os.path.islink(path) and open(path, "rb").read() == data,
              "%s replaced by a regular file" % name)
    check(os.path.islink(os.path.join(dest, "sub")), "the folder link is left alone")


def overlapping_archive():
    """Five central records pointing at one local header, and a sixth entry of its own."""
    blob = zip_bytes([("kernel", b"\0" * 100000), ("own.txt", b"own data")], zipfile.ZIP_DEFLATED)
    (kernel, _), (own, _) = central_records(blob)[:2]
    at, total, size, offset = end_record(blob)
    directory = b""
    for i in range(5):
        record = bytearray(blob[kernel:own])
        record[46:52] = b"k%05d" % i
        directory += bytes(record)
    directory += blob[own:at]
    return blob[:offset] + directory + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 6, 6, len(directory), offset, 0)


def nested_archive():
    """A second entry whose local header lies inside the first one's stored data."""
    inner = zip_bytes([("inner.txt", b"inner data" * 10)])
    blob = zip_bytes([("outer.bin", inner)])
    (outer, _), = central_records(blob)
    at, total, size, offset = end_record(blob)
    inner_at = blob.index(b"PK\x03\x04", 1)
    inner_record = bytearray(inner[central_records(inner)[0][0]:end_record(inner)[0]])
    inner_record[42:46] = struct.pack("<I", inner_at)
    directory = blob[outer:at] + bytes(inner_record)
    return blob[:offset] + directory + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 2, 2, len(directory), offset, 0)


def nested_archive_listed_backwards():
    """The same two entries, the inner one listed first: the outer entry starts before it."""
    blob = nested_archive()
    (outer, _), (inner, _) = central_records(blob)
    at, total, size, offset = end_record(blob)
    directory = blob[inner:at] + blob[outer:inner]
    return blob[:offset] + directory + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 2, 2, len(directory), offset, 0)


def case_overlap(uz, work):
    """Entries whose data overlaps an earlier entry's are refused before anything is written."""
    cases = [
        ("one local header for five records", overlapping_archive(),
         [(b"OK", b"k00000")] + [(b"UZ_ARCHIVE_ERROR", b"k%05d" % i) for i in range(1, 5)] + [(b"OK", b"own.txt")],
         {"k00000", "own.txt"}),
        ("a local header inside another entry's data", nested_archive(),
         [(b"OK", b"outer.bin"), (b"UZ_ARCHIVE_ERROR", b"inner.txt")], {"outer.bin"}),
        ("the same, the inner entry listed first", nested_archive_listed_backwards(),
         [(b"OK", b"inner.txt"), (b"UZ_ARCHIVE_ERROR", b"outer.bin")], {"inner.txt"}),
    ]
    for i, (label, data, want, made) in enumerate(cases):
        archive = write(os.path.join(work, "overlap%d.zip" % i), data)
        dest = os.path.join(work, "overlap%d" % i)
        for args in (("test", uz.path(archive)), ("extract", uz.path(archive), uz.path(dest))):
            rc, out, err = uz.run(*args)
            check(rc == 2 and lines_of(out) == want, "%s, %s: exit %d, %r" % (label, args[0], rc, out))
            check("overlaps an earlier entry" in err, "%s, %s: message %r" % (label, args[0], err))
        check(files_below(dest) == made, "%s: made %r" % (label, files_below(dest)))


def case_long_paths(uz, work):
    """On Linux the 259-character limit applies below the destination only."""
    deep = os.path.join(work, *(["f" * 60] * 4))
    entries = [("x" * 200 + ".txt", b"long name"), ("a/b/c.txt", b"nested"), ("y" * 260 + ".txt", b"too long")]
    archive = os.path.join(deep, "z" * 200 + ".zip")
    os.makedirs(deep)
    write(archive, zip_bytes(entries))
    dest = os.path.join(deep, "d" * 200)
    rc, out, err = uz.run("extract", archive, dest)
    check(rc == 2 and [line[0] for line in lines_of(out)] == [b"OK", b"OK", b"UZ_WRITE_ERROR"],
          "extract: %d %r %r" % (rc, out, err))
    check("name too long" in err, "message %r" % err)
    check(open(os.path.join(dest, "a", "b", "c.txt"), "rb").read() == b"nested", "nested file")
    check(open(os.path.join(dest, "x" * 200 + ".txt"), "rb").read() == b"long name", "file of a long name")
    # uz test with a temporary folder of 200 characters; the archive named relative to a deep cwd.
    temp = os.path.join(work, "t" * 200)
    os.makedirs(temp)
    rc, out, err = uz.run("test", os.path.basename(archive), cwd=deep, env={"TMPDIR": temp})
    check(rc == 0 and [line[0] for line in lines_of(out)] == [b"OK"] * 3, "test: %d %r %r" % (rc, out, err))
    check(os.listdir(temp) == [], "test wrote %r" % os.listdir(temp))


def case_writes_nothing(uz, work):
    """uz test decodes into a sink: no file appears, not even in the temporary folder."""
    big = bytes(range(256)) * (24 << 12)  # 24 MiB, stored
    small = [("small/%04d.txt" % i, b"file %d\n" % i * 10) for i in range(400)]
    archive = write(os.path.join(work, "sink.zip"), zip_bytes([("big.bin", big)] + small))
    here = os.path.join(work, "cwd")
    temp = os.path.join(work, "tmp")
    os.makedirs(here)
    os.makedirs(temp)
    before = files_below(work)
    # Wine keeps its own files below TMPDIR; the program's temporary folder is TMP or TEMP there.
    env = {"TMP": uz.path(temp), "TEMP": uz.path(temp)} if uz.emulator else {"TMPDIR": temp}
    rc, out, err = uz.run("test", uz.path(archive), cwd=here, env=env)
    check(rc == 0 and len(lines_of(out)) == 401 and all(r == b"OK" for r, _ in lines_of(out)), "exit %d" % rc)
    check(files_below(work) == before, "files changed: %r" % sorted(files_below(work) ^ before)[:5])
    # A damaged copy still fails where it should.
    blob = bytearray(open(archive, "rb").read())
    blob[blob.index(b"big.bin") + 7 + 5000] ^= 1
    damaged = write(os.path.join(work, "damaged.zip"), bytes(blob))
    before = files_below(work)
    rc, out, err = uz.run("test", uz.path(damaged), cwd=here, env=env)
    check(rc == 2 and lines_of(out)[0] == (b"UZ_CRC_ERROR", b"big.bin"), "damaged: %d %r" % (rc, out[:80]))
    check(files_below(work) == before, "damaged: files changed")


def case_interrupts(uz, work):
    """An interrupted extraction leaves no truncated file under its final name."""
    data = b"\0" * (512 << 20)
    blob = zip_bytes([("first.txt", b"first"), ("huge.bin", data), ("last.txt", b"last")], zipfile.ZIP_DEFLATED)
    archive = write(os.path.join(work, "huge.zip"), blob)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        dest = os.path.join(work, "out%d" % number)
        p = subprocess.Popen(uz.argv(["extract", archive, dest]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        target = os.path.join(dest, "huge.bin")
        deadline = time.time() + 60
        while not (os.path.exists(target) and os.path.getsize(target) > 0) and time.time() < deadline:
            time.sleep(0.001)
        p.send_signal(number)
        rc = p.wait(timeout=60)
        check(rc == -number, "signal %d: exit %d" % (number, rc))
        check(files_below(dest) == {"first.txt"}, "signal %d: left %r" % (number, files_below(dest)))
    # A closed pipe: the process ends when it writes its lines, and every file that stands is whole.
    entries = [("part%d.bin" % i, bytes([i]) * (4 << 20)) for i in range(6)]
    archive = write(os.path.join(work, "parts.zip"), zip_bytes(entries, zipfile.ZIP_DEFLATED))
    dest = os.path.join(work, "piped")
    p = subprocess.Popen(uz.argv(["extract", archive, dest]), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdout.close()
    rc = p.wait(timeout=60)
    check(rc == -signal.SIGPIPE, "closed pipe: exit %d" % rc)
    for name in files_below(dest):
        check(open(os.path.join(dest, name), "rb").read() == dict(entries)[name], "closed pipe: %s whole" % name)


def case_full_output(uz, work):
    """A failed write to standard output is a failure."""
    archive = write(os.path.join(work, "a.zip"), zip_bytes(FIVE))
    for args in (("list", archive), ("test", archive), ("--help",)):
        with open("/dev/full", "wb") as full:
            rc, out, err = uz.run(*args, stdout=full)
        check(rc == 1 and "uz: standard output: cannot be written" in err, "%s: exit %d, %r" % (args[0], rc, err))


def case_command_line(uz, work):
    for args in (("--help",), ("-h",), ("extract", "--help"), ("list", "a.zip", "-h")):
        rc, out, err = uz.run(*args)
        flag = " ".join(args)
        check(rc == 0 and out.startswith(b"usage: uz list ARCHIVE\n") and b"-n" in out and err == "",
              "%s: %d %r %r" % (flag, rc, out, err))
    rc, out, err = uz.run("--version")
    check(rc == 0 and out.startswith(b"uz ") and out.endswith(b"\n") and err == "", "--version: %d %r" % (rc, out))
    for word in ("frobnicate", "--nope"):
        rc, out, err = uz.run(word, "x.zip")
        check(rc == 64 and out == b"" and err.startswith("uz: unknown command '%s'\nusage: " % word),
              "%s: %d %r" % (word, rc, err))
    rc, out, err = uz.run()
    check(rc == 64 and err.startswith("usage: "), "no command: %d %r" % (rc, err))

    # extract replaces what exists, read-only files too; -n keeps it and says SKIPPED.
    archive = write(os.path.join(work, "a.zip"), zip_bytes(FIVE))
    dest = os.path.join(work, "out")
    os.makedirs(dest)
    write(os.path.join(dest, "a.txt"), b"old a")
    write(os.path.join(dest, "b.txt"), b"old b")
    os.chmod(os.path.join(dest, "b.txt"), 0o444)
    rc, out, err = uz.run("extract", uz.path(archive), uz.path(dest))
    check(rc == 0 and all(r == b"OK" for r, _ in lines_of(out)), "overwrite: %d %r" % (rc, out))
    for name, data in FIVE:
        check(open(os.path.join(dest, name), "rb").read() == data, "overwrite: %s" % name)
    write(os.path.join(dest, "c.txt"), b"keep me")
    os.remove(os.path.join(dest, "d.txt"))
    rc, out, err = uz.run("extract", "-n", uz.path(archive), uz.path(dest))
    want = [(b"SKIPPED", b"a.txt"), (b"SKIPPED", b"b.txt"), (b"SKIPPED", b"c.txt"), (b"OK", b"d.txt"),
            (b"SKIPPED", b"e.txt")]
    check(rc == 0 and lines_of(out) == want, "-n: %d %r" % (rc, out))
    check(open(os.path.join(dest, "c.txt"), "rb").read() == b"keep me", "-n kept c.txt")
    check(open(os.path.join(dest, "d.txt"), "rb").read() == b"delta", "-n made d.txt")
    rc, out, err = uz.run("extract", "-x", uz.path(archive), uz.path(dest))
    check(rc == 64 and err.startswith("uz: unknown option '-x'\nusage: uz extract [-n] ARCHIVE DESTDIR"),
          "unknown option: %d %r" % (rc, err))
    # -n after the names, and a name that begins with "-" after "--".
    dashed = write(os.path.join(work, "-dashed.zip"), zip_bytes(FIVE[:1]))
    rc, out, err = uz.run("extract", uz.path(archive), uz.path(dest), "-n", cwd=work)
    check(rc == 0 and lines_of(out)[0] == (b"SKIPPED", b"a.txt"), "-n at the end: %d %r" % (rc, out))
    rc, out, err = uz.run("extract", "--", os.path.basename(dashed), "dashed", cwd=work)
    check(rc == 0 and lines_of(out) == [(b"OK", b"a.txt")], "-- before a dashed name: %d %r %r" % (rc, out, err))

    # Line ends are LF on every build, so that listings are byte-identical.
    for args in (("list", uz.path(archive)), ("test", uz.path(archive)), ("--help",)):
        rc, out, err = uz.run(*args)
        check(b"\r" not in out and "\r" not in err and out.endswith(b"\n"), "%s: CR in %r" % (args[0], out[:60]))


if __name__ == "__main__":
    sys.exit(run_case(Uz, {name[len("case_"):]: case for name, case in dict(globals()).items()
                           if name.startswith("case_")},
                      native_only={"links", "long_paths", "interrupts", "full_output"}))
