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
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_UZ = os.path.join(ROOT, "build", "host", "tools", "uz", "uz")
DEFAULT_CACHE = os.path.join(ROOT, "build", "bench-cache")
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
    rng = random.Random(42)
    small = []
    for i in range(int(2000 * scale) or 1):
        kind = rng.random()
        size = rng.randint(200, 12_000)
        data = make_text(size, 1000 + i) if kind < 0.7 else make_binary(size, 1000 + i)[rng.randint(0, 5000):][:size]
        small.append((f"d{i % 37:02d}/f{i:05d}.{'txt' if kind < 0.7 else 'bin'}", data))
    return {
        "text": [("text.txt", make_text(24 * mb, 1))],
        "binary": [("binary.bin", make_binary(16 * mb, 2))],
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
    """Deflated archives written by Python's zipfile at levels 1, 6 and 9."""
    archives = []
    for name, files in corpus.items():
        for level in (1, 6, 9):
            path = os.path.join(folder, f"{name}-l{level}.zip")
            zip_with_zipfile(path, files, level)
            archives.append((f"{name} l{level}", path, expect(files)))
    return archives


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
    ("deflated", deflated_set, ["zipfile", "bsdtar"], True),
    ("imploded", imploded_set, ["7zz"], False),
]

# ---- Extractors ----------------------------------------------------------------------------------

PY_EXTRACT = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"

EXTRACTORS = {
    "uz": lambda tools, archive, dest: [tools["uz"], "extract", archive, dest],
    "zipfile": lambda tools, archive, dest: [sys.executable, "-c", PY_EXTRACT, archive, dest],
    "bsdtar": lambda tools, archive, dest: ["bsdtar", "-xf", archive, "-C", dest],
    "7zz": lambda tools, archive, dest: ["7zz", "x", "-y", "-bd", "-bso0", "-mmt1", "-o" + dest, archive],
}


def available(tool, tools):
    if tool == "uz":
        return os.access(tools["uz"], os.X_OK)
    if tool == "zipfile":
        return True
    return shutil.which(tool) is not None


def run_once(command, dest):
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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--uz", default=DEFAULT_UZ, help="uz binary (Release host build)")
    parser.add_argument("--reps", "--rounds", type=int, default=7, help="rounds; the median is reported")
    parser.add_argument("--sets", default="", help="comma-separated archive sets, or all: " +
                        ", ".join(s[0] for s in ARCHIVE_SETS) + " (default: " +
                        ", ".join(s[0] for s in ARCHIVE_SETS if s[3]) + ")")
    parser.add_argument("--peers", default="", help="comma-separated peers instead of each set's own")
    parser.add_argument("--scale", type=float, default=1.0, help="corpus size factor")
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="folder for archives and outputs (tmpfs)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--cache", default=DEFAULT_CACHE, help="folder that keeps the imploded archives between runs")
    parser.add_argument("--fixtures", default=DEFAULT_FIXTURES, help="fixtures folder (imploded set)")
    args = parser.parse_args(argv)
    tools = {"uz": os.path.abspath(args.uz)}
    if not available("uz", tools):
        sys.exit(f"uz not found at {tools['uz']}: cmake --preset host && cmake --build build/host --target uz")
    wanted = set(filter(None, args.sets.split(",")))
    if "all" in wanted:
        wanted = {s[0] for s in ARCHIVE_SETS}
    unknown = wanted - {s[0] for s in ARCHIVE_SETS}
    if unknown:
        sys.exit(f"no archive set {', '.join(sorted(unknown))}; the sets: {', '.join(s[0] for s in ARCHIVE_SETS)}")

    work = tempfile.mkdtemp(prefix="uz-bench-", dir=args.work)
    try:
        print(f"work folder {work}; making the corpus (scale {args.scale}) ...", flush=True)
        corpus = make_corpus(work, args.scale)
        plan = []  # (label, archive, files, extractors)
        for set_name, maker, peers, default in ARCHIVE_SETS:
            if (wanted and set_name not in wanted) or (not wanted and not default):
                continue
            if args.peers:
                peers = args.peers.split(",")
            usable = [p for p in peers if available(p, tools)]
            for missing in sorted(set(peers) - set(usable)):
                print(f"peer {missing} not installed: skipped (UZ_SETUP_BENCH=1 ./scripts/setup.sh)")
            set_folder = os.path.join(work, set_name)
            os.makedirs(set_folder)
            for label, archive, files in maker(set_folder, corpus, args):
                plan.append((f"{set_name}: {label}", archive, files, ["uz"] + usable))
        dest = os.path.join(work, "out")

        # First round checks every extractor's output once; it is not timed.
        for label, archive, files, extractors in plan:
            for tool in extractors:
                run_once(EXTRACTORS[tool](tools, archive, dest), dest)
                verify(dest, files)

        times = {(label, tool): [] for label, _, _, ex in plan for tool in ex}
        for rep in range(args.reps):
            print(f"round {rep + 1}/{args.reps}", flush=True)
            for label, archive, files, extractors in plan:
                order = extractors[rep % len(extractors):] + extractors[:rep % len(extractors)]
                for tool in order:
                    times[(label, tool)].append(run_once(EXTRACTORS[tool](tools, archive, dest), dest))

        peers_seen = []
        for _, _, _, ex in plan:
            for tool in ex[1:]:
                if tool not in peers_seen:
                    peers_seen.append(tool)
        width = max(len(label) for label, _, _, _ in plan) + 2
        head = f"{'archive':<{width}}{'out MB':>8}{'arch MB':>9}{'uz MB/s':>9}"
        head += "".join(f"{p + ' MB/s':>14}" for p in peers_seen)
        head += "".join(f"{'uz/' + p:>12}" for p in peers_seen)
        print()
        print(head)
        ratios = {p: [] for p in peers_seen}
        for label, archive, files, extractors in plan:
            out_mb = sum(size for _, size, _ in files) / 1e6
            speed = {t: out_mb / statistics.median(times[(label, t)]) for t in extractors}
            line = f"{label:<{width}}{out_mb:>8.2f}{os.path.getsize(archive) / 1e6:>9.2f}{speed['uz']:>9.0f}"
            line += "".join(f"{speed[p]:>14.0f}" if p in speed else f"{'-':>14}" for p in peers_seen)
            for p in peers_seen:
                if p in speed:
                    ratios[p].append(speed["uz"] / speed[p])
                    line += f"{ratios[p][-1]:>12.2f}"
                else:
                    line += f"{'-':>12}"
            print(line)
        print()
        for p in peers_seen:
            worst = min(ratios[p])
            print(f"uz/{p}: slowest ratio {worst:.2f}, geometric mean {statistics.geometric_mean(ratios[p]):.2f}"
                  + ("" if worst > 1 else "  (uz is not faster everywhere)"))
    finally:
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
