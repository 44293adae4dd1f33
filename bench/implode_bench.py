#!/usr/bin/env python3
"""Imploded archives: `uz extract` against `7zz x`, interleaved in one run.

Makes a corpus (text, binary, already-compressed data, many small files), implodes it with our own
encoder (bench/implode.py: 8K window with the literal code, and the text also with the 4K window
and plain literals), adds the larger imploded fixtures, checks once that `uz extract` gives back
the expected bytes, then times whole-process extraction into tmpfs, the tools taking turns in
every round. Prints MB/s of output (medians) and the speed ratio uz / 7zz per archive.

Needs a built `uz` (default build/host/tools/uz/uz) and `7zz` (Debian's 7zip package).
"""

import argparse
import csv
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import implode  # noqa: E402

CORPUS_VERSION = "1"
MB = 1_000_000


def collect(paths, limit, accept=lambda path: True):
    """Bytes of the given files in sorted order, concatenated up to limit."""
    out = bytearray()
    for path in sorted(paths):
        if len(out) >= limit:
            break
        try:
            if not os.path.isfile(path) or os.path.islink(path) or not accept(path):
                continue
            with open(path, "rb") as f:
                out += f.read(limit - len(out))
        except OSError:
            continue
    return bytes(out)


def walk(top, suffixes=None):
    for folder, _, names in os.walk(top):
        for name in names:
            if suffixes is None or name.endswith(suffixes):
                yield os.path.join(folder, name)


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def make_corpus(folder, scale):
    """The corpus files: name -> bytes (names with "/" separators)."""
    text = collect(walk("/usr/include", (".h",)), int(8 * MB * scale))
    binary = collect(list(walk("/usr/bin")) + list(walk("/usr/lib/x86_64-linux-gnu")), int(8 * MB * scale), is_elf)
    compressed = collect(walk("/usr/share/doc", (".gz",)), int(3 * MB * scale))
    rng = random.Random(7)
    small = {}
    for i in range(int(1500 * scale)):
        source = text if i % 3 else binary
        size = rng.randint(200, 6000)
        at = rng.randrange(0, len(source) - size)
        small["small/%04d.%s" % (i, "txt" if i % 3 else "bin")] = source[at:at + size]
    return {"text.txt": text, "binary.bin": binary, "compressed.bin": compressed}, small


def build_archives(work, fixtures, scale):
    """[(label, archive path, {entry name: sha256 of its bytes})]."""
    marker = os.path.join(work, "archives", "VERSION")
    stamp = "%s scale=%s" % (CORPUS_VERSION, scale)
    archives_dir = os.path.join(work, "archives")
    made = []
    big, small = make_corpus(work, scale)
    plan = [
        ("text, 8K, literal code", "text-8k-lit.zip", [("text.txt", big["text.txt"])], True, True),
        ("text, 4K, plain literals", "text-4k-plain.zip", [("text.txt", big["text.txt"])], False, False),
        ("binary, 8K, literal code", "binary-8k-lit.zip", [("binary.bin", big["binary.bin"])], True, True),
        ("compressed, 8K, literal code", "compressed-8k-lit.zip", [("compressed.bin", big["compressed.bin"])], True, True),
        ("%d small files, 8K, literal code" % len(small), "small-8k-lit.zip", sorted(small.items()), True, True),
    ]
    fresh = os.path.exists(marker) and open(marker).read() == stamp
    os.makedirs(archives_dir, exist_ok=True)
    for label, name, members, window8k, literal in plan:
        path = os.path.join(archives_dir, name)
        if not fresh or not os.path.exists(path):
            started = time.perf_counter()
            implode.write_zip(path, members, window8k, literal)
            print("  imploded %-34s in %5.1f s" % (label, time.perf_counter() - started), file=sys.stderr)
        made.append((label, path, {n: hashlib.sha256(d).hexdigest() for n, d in members}))
    with open(marker, "w") as f:
        f.write(stamp)

    expected = {}
    tsv = os.path.join(fixtures, "EXPECTED.tsv")
    if os.path.exists(tsv):
        with open(tsv, newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                expected.setdefault(row["archive"], {})[row["entry"]] = row["sha256"]
    for label, rel in [
        ("fixture PKZ110EI.ZIP (4K, plain; 7 imploded + 8 stored)", "legacy/defacto2-archive__PKZ110EI.ZIP"),
        ("fixture IMPLODE.ZIP (8K, literal code)", "legacy/defacto2-server__IMPLODE.ZIP"),
        ("fixture lorem-ipsum-implode.zip", "legacy/commons-compress__lorem-ipsum-implode.zip"),
        ("fixture moby-imploded.zip (135 entries)", "legacy/commons-compress__moby-imploded.zip"),
    ]:
        path = os.path.join(fixtures, rel)
        if os.path.exists(path):
            made.append((label, path, expected.get(rel, {})))
    return made


def extracted(folder):
    """{name with "/" separators: sha256} of every file below folder."""
    out = {}
    for path in walk(folder):
        with open(path, "rb") as f:
            out[os.path.relpath(path, folder).replace(os.sep, "/")] = hashlib.sha256(f.read()).hexdigest()
    return out


def output_bytes(folder):
    return sum(os.path.getsize(p) for p in walk(folder))


def commands(uz, archive, dest):
    return {
        "uz": [uz, "extract", archive, dest],
        "7zz": ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", "-mmt1", "-o" + dest, archive],
    }


def run_once(cmd, dest):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    started = time.perf_counter()
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    return elapsed, result.returncode, result.stderr.decode(errors="replace")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--uz", default=os.path.join(ROOT, "build", "host", "tools", "uz", "uz"))
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--work", default="/dev/shm/uz-implode-bench", help="corpus, archives and outputs (tmpfs)")
    p.add_argument("--fixtures", default=os.path.join(ROOT, "..", "shared", "fixtures"))
    p.add_argument("--scale", type=float, default=1.0, help="corpus size factor (1.0: about 19 MB)")
    a = p.parse_args()
    if not os.access(a.uz, os.X_OK):
        sys.exit("uz not found at %s (build the host preset, or pass --uz)" % a.uz)
    if not shutil.which("7zz"):
        sys.exit("7zz not found (apt-get install 7zip)")

    os.makedirs(a.work, exist_ok=True)
    print("preparing archives in %s" % a.work, file=sys.stderr)
    archives = build_archives(a.work, a.fixtures, a.scale)
    dest = os.path.join(a.work, "out")

    # Correctness first: what uz writes must be the bytes the archive was made from.
    for label, path, expected in archives:
        _, rc, err = run_once(commands(a.uz, path, dest)["uz"], dest)
        got = extracted(dest)
        wrong = [n for n, h in expected.items() if got.get(n) != h]
        if rc != 0 or wrong:
            sys.exit("uz extract failed on %s (exit %d, %d entries differ, e.g. %s)\n%s"
                     % (label, rc, len(wrong), wrong[:3], err[-2000:]))
        _, rc, err = run_once(commands(a.uz, path, dest)["7zz"], dest)
        if rc != 0:
            sys.exit("7zz failed on %s (exit %d)\n%s" % (label, rc, err[-2000:]))

    times = {(label, tool): [] for label, _, _ in archives for tool in ("uz", "7zz")}
    sizes = {}
    for r in range(a.rounds):
        for label, path, _ in archives:
            cmds = commands(a.uz, path, dest)
            order = ["uz", "7zz"] if r % 2 == 0 else ["7zz", "uz"]
            for tool in order:
                elapsed, rc, err = run_once(cmds[tool], dest)
                if rc != 0:
                    sys.exit("%s failed on %s: %s" % (tool, label, err[-2000:]))
                times[(label, tool)].append(elapsed)
                sizes[label] = output_bytes(dest)

    print("imploded archives, %d rounds, medians; MB/s of output; ratio = uz speed / 7zz speed" % a.rounds)
    print("%-56s %9s %9s %9s %9s %7s" % ("archive", "packed MB", "out MB", "uz MB/s", "7zz MB/s", "ratio"))
    ratios = []
    for label, path, _ in archives:
        t_uz = statistics.median(times[(label, "uz")])
        t_7z = statistics.median(times[(label, "7zz")])
        out = sizes[label] / MB
        ratios.append(t_7z / t_uz)
        print("%-56s %9.2f %9.2f %9.1f %9.1f %7.2f"
              % (label, os.path.getsize(path) / MB, out, out / t_uz, out / t_7z, t_7z / t_uz))
    print("geometric mean of the ratios: %.2f" % statistics.geometric_mean(ratios))
    shutil.rmtree(dest, ignore_errors=True)


if __name__ == "__main__":
    main()
