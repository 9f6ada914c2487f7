#!/usr/bin/python3
"""Turns the benchmarks' raw output into one table: figure, value, goal,
pass or miss. Exit status 1 when any figure misses its goal.

    bench_report.py --launch <launch_driver output>
                    --scaling <scaling_bench JSON>
                    --size <Tobrilunex.exe>
                    --pack <pack_bench.py output>
                    --link <link_bench.py output>
                    --bill <bill_bench.py output>

Any of them may be left out. Needs Debian's python3-pefile for --size.
"""

import argparse
import json
import os
import random
import statistics
import sys

# The launcher's own work may cost at most this much over creating the one
# process it starts, measured against a floor that does only that, with no
# C runtime, over at least this many rounds.
LAUNCH_RATIO_GOAL = 1.03
LAUNCH_ROUNDS_NEEDED = 101
# A tenfold input may cost at most this much more.
SCALING_STEP_GOAL = 12.0
# Packing the product ZIP may take at most this much longer than `zip -r -6`
# on the runtime folder alone, and branding javaw.exe at most this long.
PACK_RATIO_GOAL = 1.5
BRAND_SECONDS_GOAL = 1.0
# Linking the runtime from the vendor's Windows JDK, checks included, may take
# at most this much longer than the same jlink linking the host's own jmods.
LINK_RATIO_GOAL = 1.5
# The bill of an archive ten times larger (the same jars, ten times the
# bytes) may cost at most this much more: it reads each byte once.
BILL_STEP_GOAL = 12.0

rows = []


def row(figure, value, goal, passed):
    """`passed` is True, False, or None for a figure that has no goal."""
    rows.append((figure, value, goal, "pass" if passed else "info" if passed is None else "MISS"))


def interval(numerator, denominator, rounds=2000, seed=1):
    """A 90 % bootstrap interval for the ratio of the two samples' medians:
    how far the noise of this run could move the figure."""
    chance = random.Random(seed)
    ratios = sorted(
        statistics.median(chance.choices(numerator, k=len(numerator)))
        / statistics.median(chance.choices(denominator, k=len(denominator)))
        for _ in range(rounds)
    )
    return ratios[int(rounds * 0.05)], ratios[int(rounds * 0.95)]


def launch(path):
    samples = {}
    failed_starts = 0
    with open(path) as output:
        for line in output:
            name, _, values = line.partition(" ")
            if name.startswith("samples_"):
                samples[name[len("samples_"):]] = [float(value) for value in values.split()]
            elif name == "failed_starts":
                failed_starts = int(values)
    medians = {name: statistics.median(values) for name, values in samples.items()}
    rounds = len(samples["launcher"])
    for figure, measured, floor, goal in (
        ("launch time / bare floor (no C runtime)", "launcher", "bare_floor", LAUNCH_RATIO_GOAL),
        # The same program under two names: what the noise of this run
        # alone makes of a ratio that is 1 in truth.
        ("A/A noise: bare floor / its copy", "bare_floor", "bare_floor_copy", None),
        ("launch time / floor with the C runtime", "launcher", "c_runtime_floor", None),
    ):
        ratio = medians[measured] / medians[floor]
        low, high = interval(samples[measured], samples[floor])
        row(
            figure,
            f"{ratio:.3f} ({medians[measured]:.1f} / {medians[floor]:.1f} ms, "
            f"90% {low:.3f}-{high:.3f}, n={rounds}"
            + (f", {failed_starts} failed starts repeated" if failed_starts else "")
            + ")",
            f"<= {goal:.2f}, n >= {LAUNCH_ROUNDS_NEEDED}" if goal else "reference",
            ratio <= goal and rounds >= LAUNCH_ROUNDS_NEEDED if goal else None,
        )


def scaling(path):
    with open(path) as output:
        report = json.load(output)
    # name/scale -> (median time in ns, units)
    results = {}
    for benchmark in report["benchmarks"]:
        if benchmark.get("aggregate_name", "median") != "median":
            continue
        name, _, scale = benchmark["run_name"].rpartition("/")
        nanoseconds = benchmark["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[benchmark["time_unit"]]
        results.setdefault(name, {})[int(scale)] = (nanoseconds, benchmark["units"])
    for name, scales in sorted(results.items()):
        per_unit = {scale: time / units for scale, (time, units) in scales.items()}
        steps = [scales[10][0] / scales[1][0], scales[100][0] / scales[10][0]]
        row(
            f"{name}: cost of 10x / 100x input",
            f"x{steps[0]:.1f} / x{steps[1]:.1f} (ns per unit: "
            + ", ".join(f"{per_unit[scale]:.1f}" for scale in sorted(per_unit))
            + f"; 100x = {scales[100][1]:.0f} units)",
            f"each <= x{SCALING_STEP_GOAL:.0f}",
            max(steps) <= SCALING_STEP_GOAL,
        )


def size(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import size_report

    report = size_report.analyse(path)
    total = report["bytes"]
    row(
        "executable size",
        f"{total} bytes ({total / 1024:.1f} KiB)",
        f"<= {size_report.BUDGET_BYTES // 1024} KiB",
        total <= size_report.BUDGET_BYTES,
    )
    row(
        "  code / data / resources / headers",
        " / ".join(f"{100 * report['shares'][share] / total:.0f}%" for share in ("code", "data", "resources", "headers")),
        "",
        None,
    )
    row(
        "  of the resources: icons / manifest / version",
        " / ".join(f"{report['resources'].get(kind, 0)} B" for kind in ("icons", "manifest", "version information")),
        "",
        None,
    )
    # Shown, not judged: which libraries it may import is a test of the image.
    row("imported libraries", ", ".join(report["imports"]), "", None)


def pack(path):
    with open(path) as output:
        report = json.load(output)
    ratio = statistics.median(report["pack_seconds"]) / statistics.median(report["zip_seconds"])
    low, high = interval(report["pack_seconds"], report["zip_seconds"])
    row(
        "packing the ZIP / zip -r -6 of the runtime",
        f"{ratio:.2f} ({statistics.median(report['pack_seconds']):.2f} / "
        f"{statistics.median(report['zip_seconds']):.2f} s, 90% {low:.2f}-{high:.2f}, "
        f"{report['files']} files, {report['bytes'] / 1e6:.0f} MB, n={report['rounds']})",
        f"<= {PACK_RATIO_GOAL:.1f}",
        ratio <= PACK_RATIO_GOAL,
    )
    brand = statistics.median(report["brand_seconds"])
    row("branding javaw.exe", f"{brand * 1000:.0f} ms", f"< {BRAND_SECONDS_GOAL:.0f} s", brand < BRAND_SECONDS_GOAL)


def link(path):
    with open(path) as output:
        report = json.load(output)
    tool, cross, host = (statistics.median(report[f"{name}_seconds"]) for name in ("tool", "cross", "host"))
    low, high = interval(report["tool_seconds"], report["host_seconds"])
    row(
        f"linking {report['modules']} for Windows / the host's own jmods",
        f"{tool / host:.2f} ({tool:.2f} / {host:.2f} s, 90% {low:.2f}-{high:.2f}, jlink {report['jlink_version']}, "
        f"n={report['rounds']})",
        f"<= {LINK_RATIO_GOAL:.1f}",
        tool / host <= LINK_RATIO_GOAL,
    )
    row("  the bare jlink of the same link / the host's", f"{cross / host:.2f} ({cross:.2f} / {host:.2f} s; "
        f"images {report['cross_bytes'] / 1e6:.0f} MB / {report['host_bytes'] / 1e6:.0f} MB)", "reference", None)
    row("  making the synthetic Windows JDK (tests)", f"{report['jdk_seconds']:.1f} s", "", None)


def bill(path):
    with open(path) as output:
        report = json.load(output)
    large, small = (statistics.median(report[kind]["seconds"]) for kind in ("large", "small"))
    megabytes = {kind: report[kind]["bytes"] / 1e6 for kind in ("large", "small")}
    row(f"bill of {report['jars']} nested jars: {megabytes['large']:.0f} MB / {megabytes['small']:.0f} MB",
        f"x{large / small:.1f} ({large:.2f} / {small:.2f} s; {large * 1e3 / megabytes['large']:.1f} ms per MB, "
        f"n={report['rounds']})", f"<= x{BILL_STEP_GOAL:.0f}", large / small <= BILL_STEP_GOAL)
    if "reference" in report:
        before = statistics.median(report["reference"]["large"])
        row("  the same bill / the reference writer's", f"{large / before:.2f} ({large:.2f} / {before:.2f} s)",
            "reference", None)


def print_table():
    headers = ("figure", "value", "goal", "result")
    widths = [max(len(str(line[i])) for line in rows + [headers]) for i in range(4)]
    separator = "  ".join("-" * width for width in widths)
    print("  ".join(header.ljust(width) for header, width in zip(headers, widths)))
    print(separator)
    for line in rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(line, widths)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launch")
    parser.add_argument("--scaling")
    parser.add_argument("--size")
    parser.add_argument("--pack")
    parser.add_argument("--link")
    parser.add_argument("--bill")
    arguments = parser.parse_args()
    if arguments.launch:
        launch(arguments.launch)
    if arguments.scaling:
        scaling(arguments.scaling)
    if arguments.size:
        size(arguments.size)
    if arguments.pack:
        pack(arguments.pack)
    if arguments.link:
        link(arguments.link)
    if arguments.bill:
        bill(arguments.bill)
    print_table()
    return 1 if any(line[3] == "MISS" for line in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
