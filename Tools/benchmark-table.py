#!/usr/bin/env python3
"""Prints one table of the benchmark programs' results: each engine benchmark beside its baseline
(Benchmarks/baselines.txt), both as the median of the repetitions, and their ratio. A pair of the
baselines with a side that has no result (failed, skipped or misnamed) still gets its row, marked
"no result", and the benchmarks measured without a baseline follow in a table of their own.

A side that refused to time in any repetition (SkipWithError: it found it had not done the work
it names) is marked "refused" and its pair has no ratio, though its other repetitions have a
median. Every pair without a ratio is listed after the tables with the reason, and the script
exits with status 1: the run failed to compare them.

Usage: benchmark-table.py BASELINES RESULT.json...  (Google Benchmark's JSON output)
       benchmark-table.py --runs BASELINES [REGEX] < NAMES  (the runs of one benchmark program)

--runs reads the names a program lists (--benchmark_list_tests) and prints the processes that
run every side of a pair among them, one line each of four fields split by ";": a tag for the
result file, the repetitions ("" for the script's default), "2" where the names match REGEX (those
run on two llvmpipe threads) and the filter that picks exactly those names. Benchmarks that are
no side of a pair are not run. A pair's options in the baselines: "alone" runs each side in a
process of its own, "repetitions:N" runs both sides N times instead of the default."""
import json
import re
import sys

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(paths):
    """The median time of each benchmark, the order they ran in, and the message of each that
    refused in any repetition (those may have no median, or one of their other repetitions)."""
    times = {}
    order = []
    refused = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for run in data["benchmarks"]:
            name = strip(run["run_name"])
            if run.get("error_occurred"):
                refused.setdefault(name, run.get("error_message", ""))
                if name not in order:
                    order.append(name)
                continue
            if run.get("aggregate_name") != "median":
                continue
            times[name] = run["real_time"] * UNITS[run["time_unit"]]
            if name not in order:
                order.append(name)
    return times, order, refused


def strip(name):
    # A fixed iteration or repetition count is how a benchmark is run, not what it measures: the
    # two sides of a pair may well run different counts.
    return re.sub(r"/(iterations|repeats):\d+", "", name)


def baselines(path):
    """The pairs, the names of both sides of each pair marked "alone", and the repetitions asked
    for each side of a pair that asks for them."""
    pairs = {}
    alone = []
    repetitions = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) < 2:
                sys.exit(f"{path}:{number}: a pair names two benchmarks")
            pairs[line[0]] = line[1]
            for option in line[2:]:
                if option == "alone":
                    alone += line[:2]
                elif re.fullmatch(r"repetitions:[1-9]\d*", option):
                    for side in line[:2]:
                        repetitions[side] = max(repetitions.get(side, 0), int(option.split(":")[1]))
                else:
                    sys.exit(f"{path}:{number}: unknown option {option}")
    return pairs, alone, repetitions


def side_of(name, sides):
    """The side among `sides` that `name` is an instance of (itself or with arguments), if any."""
    for side in sorted(sides, key=len, reverse=True):
        if name == side or name.startswith(side + "/"):
            return side
    return None


def runs(path, regex):
    pairs, alone, repetitions = baselines(path)
    groups = {}
    for listed in sys.stdin.read().split():
        name = strip(listed)
        # An engine side, or a baseline (whose engine side may be in another program).
        if baseline_of(name, pairs) is None and side_of(name, set(pairs.values())) is None:
            continue
        single = side_of(name, alone) or ""
        count = repetitions.get(side_of(name, set(repetitions)), "")
        threads = "2" if regex and re.search(regex, listed) else ""
        groups.setdefault((single, count, threads), []).append(listed)
    for (single, count, threads), names in groups.items():
        tag = "".join(f"-{part}" for part in (single, count and f"repetitions-{count}", threads and "two-threads") if part)
        exact = "|".join(re.sub(r"([.^$*+?()[\]{}|\\])", r"\\\1", name) for name in names)
        print(f"{tag};{count};{threads};^({exact})$")


def baseline_of(name, pairs):
    engine = side_of(name, pairs)
    return pairs[engine] + name[len(engine):] if engine else None


def shown(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def ratio(value):
    # Two decimals, or two significant digits below 0.01 (a pick beside a brute-force loop).
    return f"{value:.2f}x" if value >= 0.01 else f"{value:.2g}x"


def print_table(header, rows):
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    for row in [header, tuple("-" * w for w in widths)] + rows:
        print("  ".join(cell.ljust(w) if i % 2 == 0 else cell.rjust(w) for i, (cell, w) in enumerate(zip(row, widths))).rstrip())


def main():
    if sys.argv[1] == "--runs":
        runs(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
        return
    pairs = baselines(sys.argv[1])[0]
    times, order, refused = medians(sys.argv[2:])
    used = {baseline_of(name, pairs) for name in order} - {None}
    baselines_listed = set(pairs.values())

    def cell(name):
        if name in refused:
            return "refused"
        return shown(times[name]) if name in times else "no result"

    rows = []
    alone = []
    measured = set()
    for name in order:
        base = baseline_of(name, pairs)
        # A baseline has no row of its own unless it is measured against a baseline itself.
        if name in used and base is None:
            continue
        if base is None:
            # A baseline whose engine side has no result gets that pair's row below.
            if side_of(name, baselines_listed) is None:
                alone.append((name, cell(name)))
            continue
        measured.add(name)
        compared = name in times and base in times and name not in refused and base not in refused
        rows.append((name, cell(name), base, cell(base), ratio(times[name] / times[base]) if compared else ""))
    # Every pair of the baselines has a row: one whose engine side has no result shows so.
    for engine, base in pairs.items():
        if not any(side_of(name, [engine]) for name in measured):
            rows.append((engine, "no result", base, cell(base), ""))
    print_table(("Engine benchmark", "Median", "Baseline", "Median", "Ratio"), rows)
    ratios = sum(1 for row in rows if row[4])
    print(f"\n{ratios} of {len(rows)} rows with a ratio ({len(pairs)} pairs in {sys.argv[1]}).")
    if alone:
        print()
        print_table(("Measured without a baseline", "Median"), alone)
    failed = [row for row in rows if not row[4]]
    if failed:
        print(f"\nFAILED: {len(failed)} of {len(rows)} rows compare nothing, a side refused or has no result:")
        for engine, _, base, _, _ in failed:
            for side in (engine, base):
                if side in refused:
                    print(f"  {side} refused: {refused[side]}")
                elif side not in times:
                    print(f"  {side} has no result")
        sys.exit(1)


if __name__ == "__main__":
    main()
