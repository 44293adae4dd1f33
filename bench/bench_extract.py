#!/usr/bin/env python3
"""Whole-process extraction benchmark: `uz extract` against peer extractors, interleaved in one run.

The script makes a corpus, builds archive sets from it, and extracts every archive with every
extractor named for its set, several times, rotating the order within each round so that no tool
always runs first or last. Each extraction is one process started and waited for, writing into a
fresh folder on tmpfs. It prints, per archive, the median MB/s of output of each extractor and the
ratio of uz to each peer (above 1: uz is faster).

An archive set is a name, a function that makes its archives and a list of the peers that can
extract them; new sets (for example archives of another compression method made by another tool)
are added to ARCHIVE_SETS below, and new extractors to EXTRACTORS.

Usage: bench/bench_extract.py [--uz PATH] [--reps N] [--sets a,b|all] [--peers a,b] [--scale F]
                              [--cache DIR] [--fixtures DIR] [--work DIR] [--keep]
"""
import argparse
import csv
import glob
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import struct
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_UZ = os.path.join(ROOT, "build", "host", "tools", "uz", "uz")
DEFAULT_CACHE = os.path.join(ROOT, "build", "bench-cache")
DEFAULT_ENCODER = os.path.join(ROOT, "build", "host", "tests", "decoders", "legacy_encode")
DEFAULT_FIXTURES = os.path.join(ROOT, "..", "shared", "fixtures")
sys.path.insert(0, HERE)
import implode  # noqa: E402

# ---- Corpus --------------------------------------------------------------------------------------

WORDS = ("the of and to in is was that for it with as his on be at by had this not but from are or "
         "which an were her all she there would their we him been has when who will more no if out so "
         "said what up its about into than them can only other new some could time these two may then "
         "do first any my now such like our over man me even most made after also did many before must "
         "through back years where much your way well down should because each just those people state "
         "between archive window table header length distance literal block entry folder extract "
         "compression program system number always however without another government during").split()


def make_text(size, seed):
    """English-like prose with a skewed word distribution, line breaks and some numbers."""
    rng = random.Random(seed)
    weights = [1.0 / (i + 1) for i in range(len(WORDS))]
    out = []
    n = 0
    while n < size:
        words = rng.choices(WORDS, weights, k=rng.randint(5, 16))
        if rng.random() < 0.2:
            words.insert(rng.randrange(len(words)), str(rng.randint(1, 99999)))
        line = " ".join(words).capitalize() + (".\n" if rng.random() < 0.7 else ",\n")
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def make_binary(size, seed):
    """Machine code and data: the system's shared libraries when readable, else structured records."""
    out = bytearray()
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/bin"):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path) or ".so" not in name:
                continue
            try:
                with open(path, "rb") as f:
                    out += f.read(size - len(out))
            except OSError:
                continue
            if len(out) >= size:
                return bytes(out)
    rng = random.Random(seed)
    while len(out) < size:
        out += (len(out) // 16).to_bytes(4, "little") + bytes([rng.randint(0, 7)]) * 4 + rng.randbytes(8)
    return bytes(out[:size])


def make_noise(size, seed):
    """Already-compressed data: incompressible bytes, which deflate writers store."""
    return random.Random(seed).randbytes(size)


def make_corpus(folder, scale):
    """Returns {name: [(relative path, bytes), ...]}."""
    mb = int(1_000_000 * scale)
    text = make_text(24 * mb, 1)
    binary = make_binary(16 * mb, 2)
    rng = random.Random(42)
    small = []
    # Small files cut from the text and the machine code at random places: 20,000 of 0.2 to 6 KB.
    for i in range(int(20_000 * scale) or 1):
        size = rng.randint(200, 6_000)
        source, kind = (text, "txt") if rng.random() < 0.7 else (binary, "bin")
        at = rng.randrange(max(1, len(source) - size))
        small.append((f"d{i % 37:02d}/f{i:05d}.{kind}", source[at:at + size]))
    return {
        "text": [("text.txt", text)],
        "binary": [("binary.bin", binary)],
        "compressed": [("noise.bin", make_noise(12 * mb, 3))],
        "small": small,
    }


# ---- Archive sets --------------------------------------------------------------------------------

def expect(files):
    """What extracting files must give: [(name, size, sha256 hex)]."""
    return [(name, len(data), hashlib.sha256(data).hexdigest()) for name, data in files]


def zip_with_zipfile(path, files, level):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        for name, data in files:
            z.writestr(name, data)


def deflated_set(folder, corpus, args):
    """Deflated archives written by Python's zipfile at the levels asked for (default 6)."""
    archives = []
    for name, files in corpus.items():
        for level in args.levels:
            path = os.path.join(folder, f"{name}-l{level}.zip")
            zip_with_zipfile(path, files, level)
            archives.append((f"{name} l{level}", path, expect(files)))
    return archives


def stored_set(folder, corpus, args):
    """The text stored (method 0) by Python's zipfile."""
    path = os.path.join(folder, "text-stored.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in corpus["text"]:
            z.writestr(name, data)
    return [("text stored", path, expect(corpus["text"]))]


def write_packed_zip(path, members):
    """members: (name, bytes, method, flags, packed bytes). A plain archive of those entries."""
    dos_time, dos_date = 0x6000, 0x5A8C
    local = bytearray()
    central = bytearray()
    for name, data, method, flags, packed in members:
        crc = zlib.crc32(data) & 0xFFFFFFFF
        encoded = name.encode("cp437", "replace")
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, method, dos_time, dos_date, crc,
                             len(packed), len(data), len(encoded), 0) + encoded + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, flags, method, dos_time, dos_date,
                               crc, len(packed), len(data), len(encoded), 0, 0, 0, 0, 0x20, offset) + encoded
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def legacy_encode(args, method, data):
    """The bare stream of data shrunk ("shrink") or reduced ("reduce1".."reduce4") by the test
    encoders, through the legacy_encode program of the host build."""
    with tempfile.TemporaryDirectory(dir=args.work) as scratch:
        src, dst = os.path.join(scratch, "in"), os.path.join(scratch, "out")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run([args.encoder, method, src, dst], check=True)
        with open(dst, "rb") as f:
            return f.read()


# The legacy sets use a third of the text and of the machine code, and 2,000 of the small files:
# the encoders are simple and the peers slow.
def legacy_corpus(corpus):
    third = lambda files: [(name, data[:len(data) // 3]) for name, data in files]
    return {"text": third(corpus["text"]), "binary": third(corpus["binary"]), "small": corpus["small"][:2000]}


def legacy_set(method_name, method, variants):
    def maker(folder, corpus, args):
        if not os.access(args.encoder, os.X_OK):
            print(f"{args.encoder} not built: the {method_name} set is skipped "
                  "(cmake --build build/host --target legacy_encode)")
            return []
        archives = []
        for name, files in legacy_corpus(corpus).items():
            for variant in variants:
                path = os.path.join(folder, f"{name}-{variant}.zip")
                write_packed_zip(path, [(n, d, method + (int(variant[-1]) - 1 if variant != "shrink" else 0), 0,
                                         legacy_encode(args, variant, d)) for n, d in files])
                archives.append((f"{name} {variant}", path, expect(files)))
        return archives
    return maker


def cached_implode(cache, stem, files, window8k, literal_code):
    """The imploded archive of files, from the cache when it holds one made by this encoder from
    the same bytes. The encoder takes minutes on the whole corpus, so archives are kept between
    runs; an archive of an older corpus or encoder under the same stem is removed."""
    key = hashlib.sha256()
    with open(implode.__file__, "rb") as f:
        key.update(f.read())
    key.update(bytes([window8k, literal_code]))
    for name, data in files:
        key.update(name.encode() + b"\0" + len(data).to_bytes(8, "little"))
        key.update(data)
    path = os.path.join(cache, f"{stem}-{key.hexdigest()[:16]}.zip")
    if os.path.exists(path):
        return path
    os.makedirs(cache, exist_ok=True)
    for stale in glob.glob(os.path.join(glob.escape(cache), stem + "-" + "[0-9a-f]" * 16 + ".zip")):
        os.remove(stale)
    size = sum(len(data) for _, data in files) / 1e6
    print(f"  imploding {stem} ({size:.1f} MB) into {cache} ...", end="", flush=True)
    started = time.perf_counter()
    # Written under another name first, so an interrupted run leaves no archive that looks whole.
    implode.write_zip(path + ".part", files, window8k, literal_code)
    os.replace(path + ".part", path)
    print(f" {time.perf_counter() - started:.0f} s", flush=True)
    return path


# Imploded archives from other writers, in the fixtures folder: the larger ones, where the
# extraction time is more than the process start-up.
IMPLODED_FIXTURES = [
    "legacy/defacto2-archive__PKZ110EI.ZIP",       # 4K window, plain literals; 7 imploded + 8 stored
    "legacy/defacto2-server__IMPLODE.ZIP",         # 8K window, literal code
    "legacy/commons-compress__lorem-ipsum-implode.zip",
    "legacy/commons-compress__moby-imploded.zip",  # 134 small entries
]


def fixture_entries(fixtures):
    """{archive path relative to the fixtures folder: [(entry, size, sha256 hex)]} of the files
    listed in EXPECTED.tsv."""
    entries = {}
    tsv = os.path.join(fixtures, "EXPECTED.tsv")
    if os.path.exists(tsv):
        with open(tsv, newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                if not row["entry"].endswith("/"):
                    entries.setdefault(row["archive"], []).append((row["entry"], int(row["usize"]), row["sha256"]))
    return entries


def imploded_set(folder, corpus, args):
    """Imploded archives made by the implode encoder in this folder: every corpus item with the 8K
    window and the literal code, the text also with the 4K window and plain literals; then the
    larger imploded fixtures when the fixtures folder is there."""
    variants = [(name, "8k-lit", True, True) for name in corpus] + [("text", "4k-plain", False, False)]
    archives = []
    for name, variant, window8k, literal_code in variants:
        stem = f"{name}-{variant}"
        path = os.path.join(folder, stem + ".zip")
        shutil.copyfile(cached_implode(args.cache, stem, corpus[name], window8k, literal_code), path)
        archives.append((f"{name} {variant}", path, expect(corpus[name])))
    entries = fixture_entries(args.fixtures)
    for rel in IMPLODED_FIXTURES:
        path = os.path.join(args.fixtures, rel)
        if os.path.exists(path) and rel in entries:
            archives.append((os.path.basename(rel).split("__")[-1], path, entries[rel]))
        else:
            print(f"fixture {rel} or its EXPECTED.tsv rows not in {args.fixtures}: skipped")
    return archives


# (set name, maker(folder, corpus, args) -> [(label, archive path, [(name, size, sha256 hex)])],
# peers that can extract it, run by default)
ARCHIVE_SETS = [
    ("deflated", deflated_set, ["zipfile", "bsdtar", "7zz"], True),
    ("stored", stored_set, ["zipfile", "bsdtar", "7zz"], True),
    ("shrunk", legacy_set("shrunk", 1, ["shrink"]), ["7zz"], True),
    ("reduced", legacy_set("reduced", 2, ["reduce1", "reduce4"]), [], True),
    ("imploded", imploded_set, ["7zz"], False),
]

# ---- Extractors ----------------------------------------------------------------------------------

PY_EXTRACT = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"

# Each tool in two modes: extract (files written into the destination) and test (every entry
# decoded and checked, nothing kept: uz test, bsdtar's bytes to /dev/null, 7zz t).
EXTRACTORS = {
    ("extract", "uz"): lambda tools, archive, dest: [tools["uz"], "extract", archive, dest],
    ("extract", "uz32"): lambda tools, archive, dest: [tools["uz32"], "extract", archive, dest],
    ("extract", "uz-before"): lambda tools, archive, dest: [tools["uz-before"], "extract", archive, dest],
    ("extract", "zipfile"): lambda tools, archive, dest: [sys.executable, "-c", PY_EXTRACT, archive, dest],
    ("extract", "bsdtar"): lambda tools, archive, dest: ["bsdtar", "-xf", archive, "-C", dest],
    ("extract", "7zz"): lambda tools, archive, dest: ["7zz", "x", "-y", "-bd", "-bso0", "-mmt1", "-o" + dest, archive],
    ("test", "uz"): lambda tools, archive, dest: [tools["uz"], "test", archive],
    ("test", "uz32"): lambda tools, archive, dest: [tools["uz32"], "test", archive],
    ("test", "uz-before"): lambda tools, archive, dest: [tools["uz-before"], "test", archive],
    ("test", "bsdtar"): lambda tools, archive, dest: ["bsdtar", "-xOf", archive],
    ("test", "7zz"): lambda tools, archive, dest: ["7zz", "t", "-bd", "-bso0", "-mmt1", archive],
}
MODES = ("extract", "test")


def available(tool, tools):
    if tool in ("uz", "uz32", "uz-before"):
        return tool in tools and os.access(tools[tool], os.X_OK)
    if tool == "zipfile":
        return True
    return shutil.which(tool) is not None


def run_once(command, dest):
    if dest:
        if os.path.exists(dest):
            shutil.rmtree(dest)
        os.makedirs(dest)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.decode()[:300]}")
    return elapsed


def verify(dest, files):
    for name, _, sha256 in files:
        path = os.path.join(dest, name)
        with open(path, "rb") as f:
            got = f.read()
        if hashlib.sha256(got).hexdigest() != sha256:
            raise RuntimeError(f"{path}: extracted bytes differ")


# ---- Anchors: libdeflate's raw decode, callgrind's instruction counts ------------------------------

def load_libdeflate():
    import ctypes
    import ctypes.util
    for name in ("libdeflate.so.0", ctypes.util.find_library("deflate")):
        if not name:
            continue
        try:
            lib = ctypes.CDLL(name)
        except OSError:
            continue
        lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
        lib.libdeflate_deflate_decompress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                      ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
        return lib
    return None


def raw_member(archive):
    """(deflate stream, uncompressed size) of the archive's only member, or None."""
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        if len(infos) != 1 or infos[0].compress_type != zipfile.ZIP_DEFLATED:
            return None
        info = infos[0]
    with open(archive, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        f.seek(info.header_offset + 30 + int.from_bytes(header[26:28], "little") + int.from_bytes(header[28:30], "little"))
        return f.read(info.compress_size), info.file_size


def libdeflate_seconds(lib, stream, size, reps):
    """Median time of libdeflate's raw decode of the stream in this process (no CRC, no files)."""
    import ctypes
    decompressor = ctypes.c_void_p(lib.libdeflate_alloc_decompressor())
    out = ctypes.create_string_buffer(size)
    actual = ctypes.c_size_t(0)
    times = []
    for _ in range(max(reps, 3)):
        start = time.perf_counter()
        r = lib.libdeflate_deflate_decompress(decompressor, stream, len(stream), out, size, ctypes.byref(actual))
        times.append(time.perf_counter() - start)
        if r != 0 or actual.value != size:
            raise RuntimeError("libdeflate could not decode the stream")
    lib.libdeflate_free_decompressor(decompressor)
    return statistics.median(times)


def callgrind_per_byte(uz, archive, out_bytes, work):
    """(instructions of Inflate per output byte, of the whole uz test process per byte)."""
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, uz, "test", archive],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True, text=True).stdout
    total = inflate = None
    for line in text.splitlines():
        parts = line.split()
        if not parts or not parts[0][0].isdigit():
            continue
        count = int(parts[0].replace(",", ""))
        if "PROGRAM TOTALS" in line:
            total = count
        elif inflate is None and ":Inflate()" in line:
            inflate = count
    os.remove(out)
    return (inflate or 0) / out_bytes, (total or 0) / out_bytes


# ---- Goals ---------------------------------------------------------------------------------------

def check_goals(rows, extras):
    """Prints each goal of the issue the run can judge: the ratio found, the goal, and whether it
    is met. rows: {(mode, label): {tool: MB/s}}."""
    lines = []

    def goal(what, ratio, target, at_most=False):
        if ratio is not None:
            met = ratio <= target if at_most else ratio >= target
            bound = ("<= " if at_most else ">= ") + f"{target}"
            lines.append(f"  {what:<62}{ratio:>7.2f}  goal {bound:<8} {'met' if met else 'NOT MET'}")

    def worst(mode, peer, select):
        ratios = [speeds["uz"] / speeds[peer] for (m, label), speeds in rows.items()
                  if m == mode and select(label) and peer in speeds and "uz" in speeds]
        return min(ratios) if ratios else None

    deflated_or_stored = lambda label: label.startswith(("deflated", "stored"))
    goal("extract, uz/bsdtar, slowest of deflated and stored", worst("extract", "bsdtar", deflated_or_stored), 1.3)
    goal("extract, uz/7zz, slowest of text, binary, small (deflated)",
         worst("extract", "7zz", lambda l: l.startswith("deflated") and "compressed" not in l), 2.0)
    goal("test, uz/bsdtar -xO, slowest of deflated and stored", worst("test", "bsdtar", deflated_or_stored), 1.5)
    goal("test, uz/7zz t, slowest of deflated and stored", worst("test", "7zz", deflated_or_stored), 1.5)
    goal("extract, uz/7zz, slowest of shrunk", worst("extract", "7zz", lambda l: l.startswith("shrunk")), 2.0)
    goal("extract, uz/7zz, slowest of imploded", worst("extract", "7zz", lambda l: l.startswith("imploded")), 2.0)
    reduce_ratios = []
    for (mode, label), speeds in rows.items():
        if mode == "extract" and label.startswith("reduced"):
            name = label.split(": ")[1].split()[0]
            shrunk = rows.get((mode, f"shrunk: {name} shrink"))
            if shrunk:
                reduce_ratios.append(speeds["uz"] / shrunk["uz"])
    goal("extract, uz reduce / uz shrink, slowest", min(reduce_ratios) if reduce_ratios else None, 0.67)
    for what, ratio, target, *at_most in extras:
        goal(what, ratio, target, bool(at_most and at_most[0]))
    if lines:
        print("\ngoals (ratios above 1: uz is faster)")
        print("\n".join(lines))


def print_table(mode, plan, times, rows):
    entries = [(label, archive, files, tools) for label, archive, files, tools in plan]
    peers = []
    for _, _, _, tools in entries:
        for tool in tools[1:]:
            if tool not in peers:
                peers.append(tool)
    width = max(len(label) for label, _, _, _ in entries) + 2
    head = f"{mode:<{width}}{'out MB':>8}{'arch MB':>9}{'uz MB/s':>9}"
    head += "".join(f"{p + ' MB/s':>16}" for p in peers)
    head += "".join(f"{'uz/' + p:>14}" for p in peers)
    print()
    print(head)
    ratios = {p: [] for p in peers}
    for label, archive, files, tools in entries:
        out_mb = sum(size for _, size, _ in files) / 1e6
        speed = {t: out_mb / statistics.median(times[(mode, label, t)]) for t in tools}
        rows[(mode, label)] = speed
        line = f"{label:<{width}}{out_mb:>8.2f}{os.path.getsize(archive) / 1e6:>9.2f}{speed['uz']:>9.0f}"
        line += "".join(f"{speed[p]:>16.0f}" if p in speed else f"{'-':>16}" for p in peers)
        for p in peers:
            if p in speed:
                ratios[p].append(speed["uz"] / speed[p])
                line += f"{ratios[p][-1]:>14.2f}"
            else:
                line += f"{'-':>14}"
        print(line)
    for p in peers:
        if ratios[p]:
            print(f"  {mode} uz/{p}: slowest ratio {min(ratios[p]):.2f}, "
                  f"geometric mean {statistics.geometric_mean(ratios[p]):.2f}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--uz", default=DEFAULT_UZ, help="uz binary (Release host build)")
    parser.add_argument("--uz32", default="", help="an i686 build of uz, compared with --uz on the deflated set")
    parser.add_argument("--before", default="", help="an earlier build of uz, run as one more peer on every set")
    parser.add_argument("--encoder", default=DEFAULT_ENCODER, help="legacy_encode program (shrunk, reduced sets)")
    parser.add_argument("--reps", "--rounds", type=int, default=7, help="rounds; the median is reported")
    parser.add_argument("--sets", default="", help="comma-separated archive sets, or all: " +
                        ", ".join(s[0] for s in ARCHIVE_SETS) + " (default: " +
                        ", ".join(s[0] for s in ARCHIVE_SETS if s[3]) + ")")
    parser.add_argument("--modes", default="extract,test", help="extract, test or both")
    parser.add_argument("--levels", default="6", help="deflate levels of the deflated set (e.g. 1,6,9)")
    parser.add_argument("--peers", default="", help="comma-separated peers instead of each set's own")
    parser.add_argument("--scale", type=float, default=1.0, help="corpus size factor")
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="folder for archives and outputs (tmpfs)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--callgrind", action="store_true",
                        help="also count inflate's instructions per output byte on text and binary")
    parser.add_argument("--cache", default=DEFAULT_CACHE, help="folder that keeps the imploded archives between runs")
    parser.add_argument("--fixtures", default=DEFAULT_FIXTURES, help="fixtures folder (imploded set)")
    args = parser.parse_args(argv)
    args.levels = [int(x) for x in args.levels.split(",") if x]
    args.encoder = os.path.abspath(args.encoder)
    modes = [m for m in args.modes.split(",") if m]
    if set(modes) - set(MODES):
        sys.exit(f"modes are {', '.join(MODES)}")
    tools = {"uz": os.path.abspath(args.uz)}
    if args.uz32:
        tools["uz32"] = os.path.abspath(args.uz32)
    if args.before:
        tools["uz-before"] = os.path.abspath(args.before)
    if not available("uz", tools):
        sys.exit(f"uz not found at {tools['uz']}: cmake --preset host && cmake --build build/host --target uz")
    wanted = set(filter(None, args.sets.split(",")))
    if "all" in wanted:
        wanted = {s[0] for s in ARCHIVE_SETS}
    unknown = wanted - {s[0] for s in ARCHIVE_SETS}
    if unknown:
        sys.exit(f"no archive set {', '.join(sorted(unknown))}; the sets: {', '.join(s[0] for s in ARCHIVE_SETS)}")

    work = tempfile.mkdtemp(prefix="uz-bench-", dir=args.work)
    args.work = work
    try:
        print(f"work folder {work}; making the corpus (scale {args.scale}) ...", flush=True)
        corpus = make_corpus(work, args.scale)
        plan = {mode: [] for mode in modes}  # mode: [(label, archive, files, tools)]
        for set_name, maker, peers, default in ARCHIVE_SETS:
            if (wanted and set_name not in wanted) or (not wanted and not default):
                continue
            if args.peers:
                peers = args.peers.split(",")
            usable = [p for p in peers if available(p, tools)]
            for missing in sorted(set(peers) - set(usable)):
                print(f"peer {missing} not installed: skipped (UZ_SETUP_BENCH=1 ./scripts/setup.sh)")
            if set_name == "deflated" and "uz32" in tools:
                usable = ["uz32"] + usable
            if "uz-before" in tools:
                usable = ["uz-before"] + usable
            set_folder = os.path.join(work, set_name)
            os.makedirs(set_folder)
            for label, archive, files in maker(set_folder, corpus, args):
                for mode in modes:
                    own = [t for t in ["uz"] + usable if (mode, t) in EXTRACTORS]
                    plan[mode].append((f"{set_name}: {label}", archive, files, own))
        dest = os.path.join(work, "out")

        # First round checks every extractor's output once; it is not timed.
        for mode in modes:
            for label, archive, files, extractors in plan[mode]:
                for tool in extractors:
                    run_once(EXTRACTORS[(mode, tool)](tools, archive, dest), dest if mode == "extract" else None)
                    if mode == "extract":
                        verify(dest, files)

        times = {(mode, label, tool): [] for mode in modes for label, _, _, ex in plan[mode] for tool in ex}
        for rep in range(args.reps):
            print(f"round {rep + 1}/{args.reps}", flush=True)
            for mode in modes:
                for label, archive, files, extractors in plan[mode]:
                    order = extractors[rep % len(extractors):] + extractors[:rep % len(extractors)]
                    for tool in order:
                        command = EXTRACTORS[(mode, tool)](tools, archive, dest)
                        times[(mode, label, tool)].append(run_once(command, dest if mode == "extract" else None))

        rows = {}
        for mode in modes:
            print_table(mode, plan[mode], times, rows)

        extras = []
        lib = load_libdeflate()
        anchor_mode = "test" if "test" in modes else modes[0]
        # Text and machine code; the incompressible data is stored blocks, a copy for both.
        anchored = [(label, archive, files) for label, archive, files, _ in plan[anchor_mode]
                    if label.startswith(("deflated: text", "deflated: binary")) and len(files) == 1]
        if anchored and lib is None:
            print("\nlibdeflate not installed: no raw-decode anchor (UZ_SETUP_BENCH=1 ./scripts/setup.sh)")
        elif anchored:
            print(f"\nanchor: libdeflate's raw decode in this process (no CRC, no files), against uz {anchor_mode}")
            for label, archive, files in anchored:
                stream, size = raw_member(archive)
                anchor = size / 1e6 / libdeflate_seconds(lib, stream, size, args.reps)
                ratio = rows[(anchor_mode, label)]["uz"] / anchor
                print(f"  {label:<28}{anchor:>8.0f} MB/s   uz/libdeflate {ratio:.2f}")
                if "text" in label:
                    extras.append((f"{anchor_mode}, uz/libdeflate raw decode, {label}", ratio, 0.85))
        if "uz32" in tools:
            print(f"\ni686 build ({tools['uz32']}) against the x86-64 build, deflated set")
            for mode in modes:
                ratios = [speeds["uz32"] / speeds["uz"] for (m, label), speeds in rows.items()
                          if m == mode and "uz32" in speeds]
                if ratios:
                    print(f"  {mode} uz32/uz: slowest {min(ratios):.2f}, geometric mean "
                          f"{statistics.geometric_mean(ratios):.2f}")
                    extras.append((f"{mode}, i686 uz / x86-64 uz, slowest", min(ratios), 0.75))
        if args.callgrind:
            if shutil.which("valgrind") is None:
                print("\nvalgrind not installed: no instruction counts")
            else:
                print("\ninstructions per output byte (callgrind, uz test): Inflate, whole process")
                for label, archive, files in anchored:
                    out_bytes = sum(size for _, size, _ in files)
                    inflate, total = callgrind_per_byte(tools["uz"], archive, out_bytes, work)
                    print(f"  {label:<28}{inflate:>7.2f}{total:>9.2f}")
                    if label.startswith("deflated: text"):
                        extras.append((f"inflate instructions per output byte, {label}", inflate, 7, True))
                    elif label.startswith("deflated: binary"):
                        extras.append((f"inflate instructions per output byte, {label}", inflate, 13, True))
        check_goals(rows, extras)
    finally:
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
