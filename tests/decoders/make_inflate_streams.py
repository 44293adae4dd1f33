#!/usr/bin/env python3
"""Writes raw deflate streams made by Python's zlib, with their expected outputs, for the inflate
tests: every level, the fixed, Huffman-only, RLE and filtered strategies, small windows, flushes
that put empty stored blocks mid-stream, and ZIP archives whose entries carry data descriptors.

Usage: make_inflate_streams.py OUTPUT_FOLDER

OUTPUT_FOLDER/inflate_streams.tsv lists one stream a line: stream file, expected output file, and
a short description. Everything is deterministic.
"""
import io
import os
import random
import sys
import zipfile
import zlib

WORDS = ("the of and to in is was that for it with as his on be at by had this not but from are or "
         "which an were her all she there would their we him been has when who will more no if out so "
         "said what up its about into than them can only other new some could time these two may then "
         "do first any my now such like our over man me even most made after also did many before must "
         "through back years where much your way well down should because each just those people").split()


def text(size, seed):
    rng = random.Random(seed)
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        line = line.capitalize() + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def records(size, seed):
    """Structured binary: fixed-size records with counters, small integers and repeated tags."""
    rng = random.Random(seed)
    out = bytearray()
    i = 0
    while len(out) < size:
        out += i.to_bytes(4, "little") + bytes([rng.randint(0, 3)]) * 3 + b"REC" + rng.randbytes(2)
        i += rng.randint(1, 3)
    return bytes(out[:size])


def noise(size, seed):
    return random.Random(seed).randbytes(size)


INPUTS = {
    "empty": b"",
    "one": b"A",
    "short": b"hello, hello, hello world\n",
    "text": text(180_000, 1),
    "records": records(120_000, 2),
    "noise": noise(70_000, 3),
    "zeros": bytes(100_000),
    "window": text(32768, 4),
    "window_plus_one": text(32769, 5),
    "two_windows": records(65536, 6),
    "mixed": text(20_000, 7) + noise(5_000, 8) + bytes(3_000) + text(20_000, 7),
}

STRATEGIES = {
    "default": zlib.Z_DEFAULT_STRATEGY,
    "fixed": zlib.Z_FIXED,
    "huffman": zlib.Z_HUFFMAN_ONLY,
    "rle": zlib.Z_RLE,
    "filtered": zlib.Z_FILTERED,
}


def deflate(data, level, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=-15, mem=8, flush_every=0, flush=zlib.Z_SYNC_FLUSH):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
    if flush_every:
        out = b""
        for i in range(0, len(data), flush_every):
            out += c.compress(data[i:i + flush_every]) + c.flush(flush)
        return out + c.flush()
    return c.compress(data) + c.flush()


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rows = []

    def put(name, stream, input_name, note):
        path = os.path.join(folder, name + ".deflate")
        with open(path, "wb") as f:
            f.write(stream)
        assert zlib.decompress(stream, -15) == INPUTS[input_name]
        rows.append((name + ".deflate", input_name + ".out", note))

    for name, data in INPUTS.items():
        with open(os.path.join(folder, name + ".out"), "wb") as f:
            f.write(data)

    for input_name in INPUTS:
        for level in range(10):
            put(f"{input_name}_l{level}", deflate(INPUTS[input_name], level), input_name, f"level {level}")
    for input_name in ("text", "records", "zeros", "mixed", "window", "short"):
        for sname, strategy in STRATEGIES.items():
            if sname == "default":
                continue
            for level in (1, 6, 9):
                put(f"{input_name}_{sname}_l{level}", deflate(INPUTS[input_name], level, strategy), input_name,
                    f"{sname} strategy, level {level}")
    for input_name in ("text", "mixed"):
        for wbits in (-9, -12):
            put(f"{input_name}_w{-wbits}", deflate(INPUTS[input_name], 9, wbits=wbits), input_name,
                f"window 2^{-wbits}")
        put(f"{input_name}_mem1", deflate(INPUTS[input_name], 6, mem=1), input_name, "memLevel 1 (small blocks)")
        put(f"{input_name}_sync", deflate(INPUTS[input_name], 6, flush_every=7_001), input_name,
            "sync flushes: empty stored blocks mid-stream")
        put(f"{input_name}_full", deflate(INPUTS[input_name], 6, flush_every=10_000, flush=zlib.Z_FULL_FLUSH),
            input_name, "full flushes")
        put(f"{input_name}_partial", deflate(INPUTS[input_name], 6, flush_every=3_333, flush=zlib.Z_PARTIAL_FLUSH),
            input_name, "partial flushes: empty fixed blocks")

    with open(os.path.join(folder, "inflate_streams.tsv"), "w") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")

    # Archives written to a stream that cannot seek: zipfile then sets flag bit 3, writes sizes and
    # CRC 0 in the local header and a data descriptor (with signature) after each entry's data.
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.buffer = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.buffer += b
            return len(b)

    for level in (1, 6, 9):
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
            for name in ("short", "text", "window", "zeros", "empty"):
                z.writestr(name + ".bin", INPUTS[name])
        with open(os.path.join(folder, f"descriptors_l{level}.zip"), "wb") as f:
            f.write(sink.buffer)


if __name__ == "__main__":
    main()
