"""Builds the launcher from two copies of the source tree, at two different
paths with fresh build folders, and checks that both executables are byte for
byte the same as each other and as the one the other tests examined. The
core library's archive is compared too.

Usage: reproducible_build.py --source DIR --work DIR --built-exe FILE
                             --exe-in-build PATH [--product product.json]
                             [--cache NAME=VALUE ...]
The product's settings (from the build's product.json) and the --cache
settings (build type, ...) are handed to both configurations, so that they
build what the build under test was set to.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

import pefile

ARCHIVE = "launcher/liblauncher_core.a"


def is_build_tree(folder, name):
    return os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))


def copy_source(source, target):
    """The working tree as it stands, without version control and build folders."""
    def ignored(folder, names):
        skip = {n for n in names if n == ".git" or is_build_tree(folder, n)}
        if os.path.samefile(folder, source):
            skip |= {n for n in names if n in ("build", "out")}
        return skip
    shutil.copytree(source, target, ignore=ignored, symlinks=True)


def build(source, cache):
    binary = os.path.join(source, "build", "windows")
    settings = [f"-D{setting}" for setting in cache]
    subprocess.run(["cmake", "--preset", "windows", *settings], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", binary, "--target", "launcher", "--parallel", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL)
    return binary


def where(path, offset):
    """The section of the image that holds a file offset, for the report."""
    try:
        pe = pefile.PE(path, fast_load=True)
    except pefile.PEFormatError:
        return "?"
    if offset < pe.OPTIONAL_HEADER.SizeOfHeaders:
        return "headers"
    for section in pe.sections:
        if section.PointerToRawData <= offset < section.PointerToRawData + section.SizeOfRawData:
            return section.Name.rstrip(b"\0").decode()
    return "outside every section"


def first_difference(a, b):
    for index, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return index
    return min(len(a), len(b))


def compare(label, first, second, is_image):
    with open(first, "rb") as f:
        a = f.read()
    with open(second, "rb") as f:
        b = f.read()
    if a == b:
        print(f"same: {label} ({len(a)} bytes)")
        return True
    offset = first_difference(a, b)
    place = f" in {where(first, offset)}" if is_image else ""
    print(f"DIFFERENT: {label}: {first} ({len(a)} bytes) and {second} ({len(b)} bytes) "
          f"first differ at offset {offset:#x}{place}")
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--built-exe", required=True)
    parser.add_argument("--exe-in-build", required=True, help="the executable's path inside a build folder")
    parser.add_argument("--product", help="the build's product.json, for the product's settings")
    parser.add_argument("--cache", action="append", default=[])
    args = parser.parse_args()
    if args.product:
        with open(args.product, encoding="utf-8") as f:
            product = json.load(f)
        args.cache += [f"{name}={product[name]}" for name in (
            "appName", "jarName", "makerName", "legalNotice", "fileDescription", "productVersion",
            "fileVersionTweak", "iconSource")]

    shutil.rmtree(args.work, ignore_errors=True)
    # Different depths and name lengths: a path that leaks into the image
    # shifts everything after it, not just a few bytes.
    copies = [os.path.join(args.work, "a", "src"),
              os.path.join(args.work, "second-copy", "of", "the source tree")]
    builds = []
    for copy in copies:
        copy_source(args.source, copy)
        builds.append(build(copy, args.cache))

    exe = args.exe_in_build
    ok = compare("executable of the two copies", *(os.path.join(b, exe) for b in builds), True)
    ok &= compare("executable of a copy and the build under test",
                  os.path.join(builds[0], exe), args.built_exe, True)
    ok &= compare("core library archive of the two copies", *(os.path.join(b, ARCHIVE) for b in builds), False)
    if ok:
        shutil.rmtree(args.work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
