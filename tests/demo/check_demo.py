#!/usr/bin/python3
"""Runs the demonstration headless and checks what the Java application reported.

The launcher is started under Wine on a product folder with the demo program
and the stand-in runtime; the real host java then runs the program, so the
report says what a Java application really receives through the launcher:
its arguments, heap limit, encoding and working directory. The screenshot
must be a picture of the window, not of an empty screen.
"""

import argparse
import collections
import json
import os
import struct
import subprocess
import sys
import zlib

# What the test starts the application with: spaces, non-ASCII letters, quote
# characters, a trailing backslash, an empty argument and an option-like one.
ARGUMENTS = [
    "Plan for the new house.tbx",
    "Grüße aus Köln – Καλημέρα ✓",
    'say "hi"',
    "trailing\\",
    "",
    "--open",
]

LAUNCHER_OPTIONS = ["-Xms64m", "-Xmx1024m", "-Dfile.encoding=UTF-8"]

# The product's violet, at the top left corner of the window's header band.
VIOLET = (0x6A, 0x3F, 0xD0)


def read_png(path):
    """Width, height and the rows of (r, g, b) pixels of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG file")
    position, chunks, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position : position + 8])
        body = data[position + 8 : position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise AssertionError(f"{path}: expected 8-bit RGB(A), got depth {depth}, colour type {colour}")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(b"".join(chunks))
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 0xFF
        rows.append([tuple(line[x * channels : x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True, help="scripts/demo.sh")
    parser.add_argument("--launcher", required=True, help="the built launcher")
    parser.add_argument("--product", help="the build's product.json, for the product's names")
    parser.add_argument("--out", required=True, help="a folder for the run")
    options = parser.parse_args()

    environment = dict(os.environ, LC_ALL="C.UTF-8")
    # Options the host's java would add on its own would spoil the comparison.
    for name in ("JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"):
        environment.pop(name, None)
    command = [options.demo, "--headless", "--no-install", "--launcher", options.launcher, "--out", options.out]
    names = {"appName": "Tobrilunex", "jarName": "builder.jar"}
    if options.product:
        command += ["--product", options.product]
        with open(options.product, encoding="utf-8") as file:
            names = json.load(file)
    run = subprocess.run(command + ["--"] + ARGUMENTS, env=environment, timeout=170)
    if run.returncode != 0:
        sys.exit(f"the demonstration failed with status {run.returncode}")

    out = os.path.realpath(options.out)
    product = os.path.join(out, names["appName"])
    with open(os.path.join(product, "app", "demo-report.json"), encoding="utf-8") as file:
        report = json.load(file)

    failures = []

    def expect(what, actual, expected):
        if actual != expected:
            failures.append(f"{what}: expected {expected!r}, got {actual!r}")

    expect("arguments", report["arguments"], ARGUMENTS)
    expect("runtime options", report["jvmArguments"], LAUNCHER_OPTIONS)
    # The heap limit as the runtime took it from -Xmx (Runtime.maxMemory may
    # be a little less, by one survivor space, with some collectors).
    expect("source of the maximum heap", report["maxHeapSource"], "MaxHeapSize")
    expect("maximum heap in MiB", report["maxHeapMiB"], 1024)
    expect("initial heap in MiB", report["initialHeapMiB"], 64)
    expect("file.encoding", report["fileEncoding"], "UTF-8")
    expect("working directory", os.path.realpath(report["workingDirectory"]), product)
    expect("archive", os.path.realpath(report["archive"]), os.path.join(product, "app", names["jarName"]))

    # The demonstration ends the application once the screenshot is taken.
    try:
        with open(f"/proc/{report['processId']}/comm", encoding="utf-8") as file:
            if file.read().strip() == "java":
                failures.append(f"the application (process {report['processId']}) is still running")
    except FileNotFoundError:
        pass

    window = report["window"]
    width, height, rows = read_png(os.path.join(out, names["appName"] + "-window.png"))
    expect("screenshot size", (width, height), (window["width"], window["height"]))
    counts = collections.Counter(pixel for row in rows for pixel in row)
    if len(counts) < 64:
        failures.append(f"the screenshot has only {len(counts)} colours: no drawn window")
    share = counts.most_common(1)[0][1] / (width * height)
    if share > 0.9:
        failures.append(f"one colour covers {share:.0%} of the screenshot: no drawn window")
    corner = rows[2][2]
    if any(abs(a - b) > 16 for a, b in zip(corner, VIOLET)):
        failures.append(f"the header's corner is {corner}, not the product's violet {VIOLET}")

    if failures:
        sys.exit("\n".join(failures))
    print("demonstration report and screenshot as expected")


if __name__ == "__main__":
    main()
