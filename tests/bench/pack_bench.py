#!/usr/bin/python3
"""Times packing the product ZIP from a runtime of a full JDK's size against
`zip -r -6` on the same folder, side by side in one run, and branding the
runtime's javaw.exe on its own. Prints one JSON object:

    {"files": N, "bytes": B, "rounds": R,
     "pack_seconds": [...], "zip_seconds": [...], "brand_seconds": [...]}

    pack_bench.py --cmake CMAKE --script cmake/scripts/zip_build.cmake
                  --settings build/windows/packaging/zip.settings.cmake
                  --pe-brand PROGRAM --jdk FOLDER --javaw FILE --launcher FILE
                  --work FOLDER [--rounds R]

The runtime is a copy of FOLDER (links followed) with FILE as
bin/javaw.exe. The two commands take turns, so that a burst of load
elsewhere on the machine falls on both.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time


def timed(command, **options) -> float:
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **options)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    for name in ("--cmake", "--script", "--settings", "--pe-brand", "--jdk", "--javaw", "--launcher", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()

    options.work = os.path.abspath(options.work)
    shutil.rmtree(options.work, ignore_errors=True)
    runtime = os.path.join(options.work, "runtime")
    shutil.copytree(options.jdk, runtime, symlinks=False, ignore_dangling_symlinks=True)
    os.makedirs(os.path.join(runtime, "bin"), exist_ok=True)
    shutil.copyfile(options.javaw, os.path.join(runtime, "bin", "javaw.exe"))
    jar = os.path.join(options.work, "builder.jar")
    with open(jar, "wb") as file:
        file.write(b"PK\x05\x06" + bytes(18))
    files = [os.path.join(root, name) for root, _, names in os.walk(runtime) for name in names]
    size = sum(os.path.getsize(path) for path in files)

    pack = [options.cmake, "-DsettingsFile=" + options.settings, "-Djar=" + jar, "-Druntime=" + runtime,
            "-DzipWork=" + os.path.join(options.work, "pack-work"),
            "-DzipOutput=" + os.path.join(options.work, "product.zip"), "-P", options.script]
    reference = os.path.join(options.work, "reference.zip")
    results = {"files": len(files), "bytes": size, "rounds": options.rounds,
               "pack_seconds": [], "zip_seconds": [], "brand_seconds": []}
    # One round of each first, unmeasured: the page cache then holds the tree.
    subprocess.run(pack, check=True, stdout=subprocess.DEVNULL)
    for _ in range(options.rounds):
        if os.path.exists(reference):
            os.remove(reference)
        results["zip_seconds"].append(timed(["zip", "-r", "-6", "-q", reference, "runtime"], cwd=options.work))
        results["pack_seconds"].append(timed(pack))
        branded = os.path.join(options.work, "branded.exe")
        results["brand_seconds"].append(timed([
            options.pe_brand, "brand", "--input", os.path.join(runtime, "bin", "javaw.exe"), "--output", branded,
            "--icons-from", options.launcher, "--company", "Maker", "--description", "Product",
            "--product-name", "Product", "--product-version", "1.2.3", "--copyright", "(c) Maker"]))
    json.dump(results, sys.stdout)
    print()


if __name__ == "__main__":
    main()
