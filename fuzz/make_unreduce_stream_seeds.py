#!/usr/bin/env python3
"""Writes the generated seeds of the unreduce_stream fuzz target whose 256 follower sets all take one
index width (1 to 6) into unreduce_stream_seeds/ (run once; the seeds are kept in the tree). Each is
the target's 3-byte head (method, declared size up to 2^20 - 1) and a stream: the sets, then a body
of fields written straight, not by an encoder, so that the reading of one width runs over every
block of the input:
  one_width_w<W>_fields: members rich in escapes and long V, 15 % literal fields, the rest indices;
                         the decoded bytes run into many long copies.
  one_width_w<W>_disjoint: each slot's column of the sets holds every byte value once and the body
                         holds indices alone, so that two readings of the body from different bytes
                         never decode the same byte (the read-ahead's second chain never joins).
Bodies are cut at 12000 bytes; for width 1, 4 and 5 a long version of up to 70000 bytes (the fuzz
runs' -max_len) also reaches the window's wrap and the loop's giving up of the second chain."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from implode import BitWriter  # noqa: E402  (fields, lowest bit first)

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unreduce_stream_seeds")
SHORT, LONG = 12000, 70000


def stream(sets, body):
    """The 256 sets (6-bit count, 8-bit members, byte 255 first), then the body's (value, bits)."""
    bits = BitWriter()
    for i in range(255, -1, -1):
        bits.put(len(sets[i]), 6)
        for m in sets[i]:
            bits.put(m, 8)
    for value, n in body:
        bits.put(value, n)
    return bits.finish()


def write(name, factor, data, cap):
    size = (1 << 20) - 1
    head = bytes([((factor - 1) & 3) | ((size >> 16) << 4), size & 0xFF, (size >> 8) & 0xFF])
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(head + data[:cap - 3])


def main():
    rng = random.Random(14)
    for width, members in [(1, 2), (2, 3), (3, 8), (4, 12), (5, 32), (6, 63)]:
        sets = [[rng.choice([144, 144, 255, 0x7F, rng.randrange(256)]) for _ in range(members)] for _ in range(256)]
        body = []
        for _ in range(60000):
            if rng.random() < 0.15:
                body.append((1 | rng.randrange(256) << 1, 9))
            else:
                body.append((rng.randrange(1 << width) << 1, 1 + width))
        fields = stream(sets, body)
        columns = [rng.sample(range(256), 256) for _ in range(members)]
        sets = [[columns[j][i] for j in range(members)] for i in range(256)]
        body = [(rng.randrange(min(members, 1 << width)) << 1, 1 + width) for _ in range(60000)]
        disjoint = stream(sets, body)
        write(f"one_width_w{width}_fields.bin", 1 + width % 4, fields, SHORT)
        write(f"one_width_w{width}_disjoint.bin", 1 + (width + 1) % 4, disjoint, SHORT)
        if width in (1, 4, 5):
            write(f"one_width_w{width}_fields_long.bin", 1 + width % 4, fields, LONG)
        if width == 5:
            write(f"one_width_w{width}_disjoint_long.bin", 1 + (width + 1) % 4, disjoint, LONG)


if __name__ == "__main__":
    main()
