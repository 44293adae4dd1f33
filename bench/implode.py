#!/usr/bin/env python3
"""An implode encoder of our own, for the benchmark archives.

Writes ZIP method 6 (imploded) entries: a greedy longest-match parse within the window (hash chains
on three-byte prefixes), Huffman codes for the literals, the match lengths and the high distance
bits, the three code-length lists, then the bit stream least significant bit first with every code
bit-inverted. Every symbol gets a code of 1 to 16 bits, as the code-length lists require.

Usage as a tool: implode.py OUT.zip FILE... (8K window with the literal code; --4k and --plain
choose the other window and literal mode). The entries are named by their paths as given.
"""

import argparse
import heapq
import os
import struct
import sys
import zlib


def huffman_lengths(freqs):
    """Code lengths (1..16) for the given positive frequencies."""
    freqs = list(freqs)
    while True:
        heap = [(f, i, None) for i, f in enumerate(freqs)]
        heapq.heapify(heap)
        counter = len(freqs)
        nodes = {}
        while len(heap) > 1:
            a = heapq.heappop(heap)
            b = heapq.heappop(heap)
            nodes[counter] = (a[1], b[1])
            heapq.heappush(heap, (a[0] + b[0], counter, None))
            counter += 1
        lengths = [0] * len(freqs)
        stack = [(heap[0][1], 0)]
        while stack:
            node, depth = stack.pop()
            if node in nodes:
                left, right = nodes[node]
                stack.append((left, depth + 1))
                stack.append((right, depth + 1))
            else:
                lengths[node] = max(depth, 1)
        if max(lengths) <= 16:
            return lengths
        freqs = [f // 2 + 1 for f in freqs]


def canonical_codes(lengths):
    """Canonical codes, most significant bit first: shorter codes first, then by symbol."""
    count = [0] * 17
    for length in lengths:
        count[length] += 1
    next_code = [0] * 17
    code = 0
    for length in range(1, 17):
        code = (code + count[length - 1]) << 1
        next_code[length] = code
    codes = []
    for length in lengths:
        codes.append(next_code[length])
        next_code[length] += 1
    return codes


def stream_codes(lengths):
    """(value, bit count) to put least significant bit first for each symbol: the canonical code
    inverted and reversed, so that its first bit goes out first."""
    out = []
    for code, length in zip(canonical_codes(lengths), lengths):
        inverted = ~code & ((1 << length) - 1)
        reversed_bits = int(format(inverted, "0%db" % length)[::-1], 2)
        out.append((reversed_bits, length))
    return out


def code_length_list(lengths):
    runs = bytearray()
    i = 0
    while i < len(lengths):
        run = 1
        while run < 16 and i + run < len(lengths) and lengths[i + run] == lengths[i]:
            run += 1
        runs.append(((run - 1) << 4) | (lengths[i] - 1))
        i += run
    return bytes([len(runs) - 1]) + bytes(runs)


def parse(data, window, min_length, max_length, max_chain=12):
    """Greedy parse: a list of literals (int) and matches ((length, distance) tuples)."""
    n = len(data)
    head = {}
    prev = [-1] * n
    tokens = []
    append = tokens.append
    i = 0
    while i < n:
        best = 0
        best_distance = 0
        if i + 3 <= n:
            key = data[i:i + 3]
            candidate = head.get(key, -1)
            chain = 0
            limit = min(max_length, n - i)
            while candidate >= 0 and i - candidate <= window and chain < max_chain:
                # A longer match must at least agree at the current best length (best < limit here).
                if data[candidate + best] == data[i + best]:
                    length = 3
                    while length + 16 <= limit and data[candidate + length:candidate + length + 16] == data[i + length:i + length + 16]:
                        length += 16
                    while length < limit and data[candidate + length] == data[i + length]:
                        length += 1
                    if length > best:
                        best = length
                        best_distance = i - candidate
                        if length == limit:
                            break
                candidate = prev[candidate]
                chain += 1
        if best >= min_length:
            append((best, best_distance))
            # Index only the start of a long match: enough for later matches, and far cheaper.
            indexed = i + (best if best < 32 else 8)
            for j in range(i, min(indexed, n - 2)):
                key = data[j:j + 3]
                prev[j] = head.get(key, -1)
                head[key] = j
            i += best
        else:
            append(data[i])
            if i + 3 <= n:
                key = data[i:i + 3]
                prev[i] = head.get(key, -1)
                head[key] = i
            i += 1
    return tokens


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, bits):
        self.acc |= value << self.count
        self.count += bits
        if self.count >= 32:
            self.out += (self.acc & 0xFFFFFFFF).to_bytes(4, "little")
            self.acc >>= 32
            self.count -= 32

    def finish(self):
        while self.count > 0:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8
        return bytes(self.out)


def implode(data, window8k=True, literal_code=True):
    """The imploded stream for data, and the entry flags it needs."""
    low_bits = 7 if window8k else 6
    window = 8192 if window8k else 4096
    min_length = 3 if literal_code else 2
    max_length = min_length + 63 + 255
    tokens = parse(data, window, min_length, max_length)

    lit_freq = [1] * 256
    len_freq = [1] * 64
    dist_freq = [1] * 64
    for t in tokens:
        if type(t) is int:
            lit_freq[t] += 1
        else:
            length, distance = t
            len_freq[min(length - min_length, 63)] += 1
            dist_freq[(distance - 1) >> low_bits] += 1
    lit_lengths = huffman_lengths(lit_freq)
    len_lengths = huffman_lengths(len_freq)
    dist_lengths = huffman_lengths(dist_freq)

    head = b""
    if literal_code:
        head += code_length_list(lit_lengths)
    head += code_length_list(len_lengths) + code_length_list(dist_lengths)

    lit_codes = stream_codes(lit_lengths)
    len_codes = stream_codes(len_lengths)
    dist_codes = stream_codes(dist_lengths)
    low_mask = (1 << low_bits) - 1
    w = BitWriter()
    put = w.put
    for t in tokens:
        if type(t) is int:
            if literal_code:
                value, bits = lit_codes[t]
                put(1 | value << 1, bits + 1)
            else:
                put(1 | t << 1, 9)
        else:
            length, distance = t
            d = distance - 1
            dv, db = dist_codes[d >> low_bits]
            put((d & low_mask) << 1 | dv << (1 + low_bits), 1 + low_bits + db)
            symbol = length - min_length
            if symbol >= 63:
                lv, lb = len_codes[63]
                put(lv | (symbol - 63) << lb, lb + 8)
            else:
                lv, lb = len_codes[symbol]
                put(lv, lb)
    flags = (2 if window8k else 0) | (4 if literal_code else 0)
    return head + w.finish(), flags


def write_zip(path, members, window8k=True, literal_code=True):
    """members: (name, bytes) pairs. Every member is imploded."""
    dos_time, dos_date = 0x6000, 0x5A8C
    local = bytearray()
    central = bytearray()
    for name, data in members:
        packed, flags = implode(data, window8k, literal_code)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        encoded = name.encode("cp437", "replace")
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, 6, dos_time, dos_date, crc,
                             len(packed), len(data), len(encoded), 0) + encoded + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, flags, 6, dos_time, dos_date,
                               crc, len(packed), len(data), len(encoded), 0, 0, 0, 0, 0x20, offset) + encoded
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("archive")
    p.add_argument("files", nargs="+")
    p.add_argument("--4k", dest="window4k", action="store_true", help="4K window (default 8K)")
    p.add_argument("--plain", action="store_true", help="plain literals (default: literal code)")
    a = p.parse_args()
    members = []
    for name in a.files:
        with open(name, "rb") as f:
            members.append((name.replace(os.sep, "/"), f.read()))
    write_zip(a.archive, members, not a.window4k, not a.plain)


if __name__ == "__main__":
    sys.exit(main())
