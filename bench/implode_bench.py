#!/usr/bin/env python3
"""Imploded archives: `uz extract` against `7zz x -mmt1`, interleaved in one run.

The "imploded" archive set of bench_extract.py run on its own: the corpus imploded by our encoder
(bench/implode.py: 8K window with the literal code, the text also with the 4K window and plain
literals; kept in --cache between runs) and the larger imploded fixtures. Takes the options of
bench_extract.py (--rounds is --reps).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_extract  # noqa: E402

if __name__ == "__main__":
    bench_extract.main(["--sets", "imploded"] + sys.argv[1:])
