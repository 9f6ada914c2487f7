#!/usr/bin/python3
"""Times the bill of materials of a large application archive: 115 nested
jars of about 1.2 MB each (about 140 MB, as a real command-line
application's archive nests them), and the same 115 jars at a tenth of the
size, so that the cost per megabyte shows whether the bill grows linearly
with the archive. Prints one JSON object:

    {"jars": 115, "rounds": R,
     "large": {"bytes": B, "seconds": [...]}, "small": {"bytes": B, "seconds": [...]},
     "reference": {"large": [...], "small": [...]}}     (with --reference)

    bill_bench.py --work FOLDER [--rounds R] [--reference OLD_write_sbom.py]

--reference times another write_sbom.py on the same inputs, in turns with
this one (an earlier version, to compare against). The nested jars are
made of incompressible class-sized entries, with a pom.properties in some,
a manifest in others and a bare name in the rest; the archive is deflated
as build tools write it.
"""

import argparse
import io
import json
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.join(HERE, "..", "..", "tools", "sbom", "write_sbom.py")
JARS = 115
ENTRY = 4096


def nested_jar(index: int, size: int, chance: random.Random) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as jar:
        if index % 3 == 0:
            jar.writestr("META-INF/maven/org.example/lib%d/pom.properties" % index,
                         "groupId=org.example\nartifactId=lib%d\nversion=1.%d\n" % (index, index))
        elif index % 3 == 1:
            jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Title: lib%d\r\n"
                         "Implementation-Version: 2.%d\r\n\r\n" % (index, index))
        for number in range(max(1, size // ENTRY)):
            jar.writestr("org/example/lib%d/C%d.class" % (index, number), chance.randbytes(ENTRY))
    return buffer.getvalue()


def make_archive(path: str, jar_size: int) -> int:
    chance = random.Random(jar_size)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("com/example/Main.class", b"\xca\xfe\xba\xbe")
        for index in range(JARS):
            archive.writestr("lib/lib%d-1.%d.jar" % (index, index), nested_jar(index, jar_size, chance))
    return os.path.getsize(path)


def bill_command(writer: str, work: str, jar: str) -> list:
    runtime = os.path.join(work, "runtime")
    return [sys.executable, writer, "--output", os.path.join(work, "bill.cdx.json"), "--epoch", "0",
            "--package", jar, "--product-name", "P", "--product-version", "1", "--maker", "M",
            "--launcher", jar, "--launcher-version", "1", "--compiler", "c", "--runtime", runtime,
            "--javaw", os.path.join(runtime, "bin", "javaw.exe"), "--javaw-branded", "no",
            "--jar", jar, "--jar-name", "app.jar"]


def timed(command) -> float:
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--reference")
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "runtime", "bin"))
    with open(os.path.join(work, "runtime", "release"), "w") as release:
        release.write('IMPLEMENTOR="X"\nJAVA_VERSION="17"\nJAVA_RUNTIME_VERSION="17"\nMODULES="java.base"\n')
    with open(os.path.join(work, "runtime", "bin", "javaw.exe"), "wb") as javaw:
        javaw.write(b"MZ")
    results = {"jars": JARS, "rounds": options.rounds}
    writers = {"this": WRITER}
    if options.reference:
        writers["reference"] = options.reference
        results["reference"] = {}
    for kind, jar_size in (("large", 1200 << 10), ("small", 120 << 10)):
        jar = os.path.join(work, kind + ".jar")
        results[kind] = {"bytes": make_archive(jar, jar_size), "seconds": []}
        for name, writer in writers.items():
            subprocess.run(bill_command(writer, work, jar), check=True)  # unmeasured: fills the page cache
        for _ in range(options.rounds):
            for name, writer in writers.items():
                seconds = timed(bill_command(writer, work, jar))
                if name == "this":
                    results[kind]["seconds"].append(seconds)
                else:
                    results["reference"].setdefault(kind, []).append(seconds)
    json.dump(results, sys.stdout)
    print()


if __name__ == "__main__":
    main()
