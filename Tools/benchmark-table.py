#!/usr/bin/env python3
"""Prints one table of the benchmark programs' results: each engine benchmark beside its baseline
(Benchmarks/baselines.txt), both as the median of the repetitions, and their ratio.

Usage: benchmark-table.py BASELINES RESULT.json...  (Google Benchmark's JSON output)
       benchmark-table.py --alone BASELINES  (the benchmarks that run each in a process of its own)"""
import json
import re
import sys

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(paths):
    times = {}
    order = []
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for run in data["benchmarks"]:
            if run.get("aggregate_name") != "median":
                continue
            # A fixed iteration count is how a benchmark is run, not what it measures: the two
            # sides of a pair may well run different counts.
            name = re.sub(r"/iterations:\d+", "", run["run_name"])
            times[name] = run["real_time"] * UNITS[run["time_unit"]]
            order.append(name)
    return times, order


def baselines(path):
    """The pairs, and the names of both sides of each pair marked "alone"."""
    pairs = {}
    alone = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) in (2, 3):
                pairs[line[0]] = line[1]
            if line[2:] == ["alone"]:
                alone += line[:2]
    return pairs, alone


def baseline_of(name, pairs):
    # The longest listed prefix that ends at a "/" or the end of the name.
    for engine in sorted(pairs, key=len, reverse=True):
        if name == engine or name.startswith(engine + "/"):
            return pairs[engine] + name[len(engine):]
    return None


def shown(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    if sys.argv[1] == "--alone":
        print("\n".join(baselines(sys.argv[2])[1]))
        return
    pairs = baselines(sys.argv[1])[0]
    times, order = medians(sys.argv[2:])
    used = {baseline_of(name, pairs) for name in order} - {None}
    rows = []
    for name in order:
        # A baseline has no row of its own unless it is measured against a baseline itself.
        if name in used and baseline_of(name, pairs) is None:
            continue
        base = baseline_of(name, pairs)
        if base in times:
            rows.append((name, shown(times[name]), base, shown(times[base]), f"{times[name] / times[base]:.2f}x"))
        else:
            rows.append((name, shown(times[name]), "", "", ""))
    header = ("Engine benchmark", "Median", "Baseline", "Median", "Ratio")
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    for row in [header, tuple("-" * w for w in widths)] + rows:
        print("  ".join(cell.ljust(w) if i % 2 == 0 else cell.rjust(w) for i, (cell, w) in enumerate(zip(row, widths))).rstrip())


if __name__ == "__main__":
    main()
