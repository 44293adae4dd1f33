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

Usage: bench/bench_extract.py [--uz PATH] [--reps N] [--sets a,b] [--peers a,b] [--scale F] [--keep]
"""
import argparse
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
DEFAULT_UZ = os.path.join(HERE, "..", "build", "host", "tools", "uz", "uz")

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

def zip_with_zipfile(path, files, level):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        for name, data in files:
            z.writestr(name, data)


def deflated_set(folder, corpus):
    """Deflated archives written by Python's zipfile at levels 1, 6 and 9."""
    archives = []
    for name, files in corpus.items():
        for level in (1, 6, 9):
            path = os.path.join(folder, f"{name}-l{level}.zip")
            zip_with_zipfile(path, files, level)
            archives.append((f"{name} l{level}", path, files))
    return archives


def imploded_set(folder, corpus):
    """Imploded archives (8K window, literal code) made by the implode encoder in this folder. The
    encoder is written in Python, so the set uses a slice of each corpus item."""
    sys.path.insert(0, HERE)
    import implode  # noqa: E402
    archives = []
    for name, files in corpus.items():
        budget, part = 3_000_000, []
        for member, data in files:
            part.append((member, data[:budget]))
            budget -= len(part[-1][1])
            if budget <= 0:
                break
        path = os.path.join(folder, f"{name}-implode8k.zip")
        implode.write_zip(path, part, True, True)
        archives.append((f"{name} 8k", path, part))
    return archives


# (set name, maker(folder, corpus) -> [(label, archive path, files)], peers that can extract it,
# run by default)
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
    for name, data in files:
        path = os.path.join(dest, name)
        with open(path, "rb") as f:
            got = f.read()
        if hashlib.sha256(got).digest() != hashlib.sha256(data).digest():
            raise RuntimeError(f"{path}: extracted bytes differ")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--uz", default=DEFAULT_UZ, help="uz binary (Release host build)")
    parser.add_argument("--reps", type=int, default=7, help="rounds; the median is reported")
    parser.add_argument("--sets", default="", help="comma-separated archive sets: " +
                        ", ".join(s[0] for s in ARCHIVE_SETS) + " (default: deflated)")
    parser.add_argument("--peers", default="", help="comma-separated peers instead of each set's own")
    parser.add_argument("--scale", type=float, default=1.0, help="corpus size factor")
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="folder for archives and outputs (tmpfs)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    tools = {"uz": os.path.abspath(args.uz)}
    if not available("uz", tools):
        sys.exit(f"uz not found at {tools['uz']}: cmake --preset host && cmake --build build/host --target uz")

    work = tempfile.mkdtemp(prefix="uz-bench-", dir=args.work)
    try:
        print(f"work folder {work}; making the corpus (scale {args.scale}) ...", flush=True)
        corpus = make_corpus(work, args.scale)
        wanted = set(filter(None, args.sets.split(",")))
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
            for label, archive, files in maker(set_folder, corpus):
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
        head = f"{'archive':<24}{'out MB':>8}{'arch MB':>9}{'uz MB/s':>9}"
        head += "".join(f"{p + ' MB/s':>14}" for p in peers_seen)
        head += "".join(f"{'uz/' + p:>12}" for p in peers_seen)
        print()
        print(head)
        worst = {}
        for label, archive, files, extractors in plan:
            out_mb = sum(len(d) for _, d in files) / 1e6
            speed = {t: out_mb / statistics.median(times[(label, t)]) for t in extractors}
            line = f"{label:<24}{out_mb:>8.1f}{os.path.getsize(archive) / 1e6:>9.1f}{speed['uz']:>9.0f}"
            line += "".join(f"{speed[p]:>14.0f}" if p in speed else f"{'-':>14}" for p in peers_seen)
            for p in peers_seen:
                if p in speed:
                    ratio = speed["uz"] / speed[p]
                    worst[p] = min(worst.get(p, ratio), ratio)
                    line += f"{ratio:>12.2f}"
                else:
                    line += f"{'-':>12}"
            print(line)
        print()
        for p in peers_seen:
            print(f"slowest ratio uz/{p}: {worst[p]:.2f}" + ("" if worst[p] > 1 else "  (uz is not faster everywhere)"))
    finally:
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
