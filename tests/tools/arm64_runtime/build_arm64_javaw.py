#!/usr/bin/python3
"""Builds javaw.exe of a Windows ARM64 runtime, for the tests, with LLVM.

A GUI program (subsystem 2) for machine 0xAA64 that imports ExitProcess from
KERNEL32.dll alone (the import library made by llvm-dlltool from
kernel32.def) and carries the resources of a runtime's maker (version
information with the maker's strings, the maker's icon and a manifest:
tests/tools/maker_runtime/maker_runtime.rc, compiled by llvm-rc and
converted by llvm-cvtres), linked by lld with no C runtime. The same
sources give the same bytes: lld writes no time stamp (--no-insert-timestamp).

  build_arm64_javaw.py --output FILE [--work DIR]

Needs Debian's clang-14, lld-14 and llvm-14 (clang, ld.lld, llvm-dlltool,
llvm-rc, llvm-cvtres, with or without the -14 suffix). Takes well under a
second.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
MAKER_RC = HERE.parent / "maker_runtime" / "maker_runtime.rc"
TARGET = "aarch64-w64-mingw32"


def tool(name):
    for candidate in (name, f"{name}-14"):
        found = shutil.which(candidate)
        if found:
            return found
    sys.exit(f"build_arm64_javaw: {name} (or {name}-14) not found: install clang-14, lld-14 and llvm-14")


def run(*command):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        sys.exit(f"build_arm64_javaw: {' '.join(map(str, command))} failed:\n{result.stderr}{result.stdout}")


def build(output, work):
    clang = tool("clang")
    tool("ld.lld")  # clang -fuse-ld=lld runs it
    run(tool("llvm-dlltool"), "-m", "arm64", "-d", HERE / "kernel32.def", "-l", work / "libkernel32.a")
    run(clang, f"--target={TARGET}", "-std=c11", "-O2", "-Wall", "-Wextra", "-Werror", "-ffreestanding",
        "-fno-stack-protector", "-c", HERE / "arm64_runtime.c", "-o", work / "arm64_runtime.o")
    # The maker's resource script names its files relative to its own folder. Both tools take
    # options with a leading "/", so an input path such as /check/... would be read as /C (the
    # code page): "--" ends the options before each input.
    run(tool("llvm-rc"), "-no-preprocess", "-C", "65001", "-I", MAKER_RC.parent, "-fo", work / "runtime.res", "--",
        MAKER_RC)
    run(tool("llvm-cvtres"), "/machine:arm64", f"/out:{work / 'runtime_res.obj'}", "--", work / "runtime.res")
    run(clang, f"--target={TARGET}", "-fuse-ld=lld", "-nostdlib", "-Wl,--subsystem,windows",
        "-Wl,--entry,arm64RuntimeEntry", "-Wl,--no-insert-timestamp", "-Wl,--dynamicbase", "-s",
        work / "arm64_runtime.o", work / "runtime_res.obj", work / "libkernel32.a", "-o", output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--work")
    args = parser.parse_args()
    output = Path(args.output).absolute()
    output.parent.mkdir(parents=True, exist_ok=True)
    if args.work:
        work = Path(args.work)
        work.mkdir(parents=True, exist_ok=True)
        build(output, work)
        return
    with tempfile.TemporaryDirectory(prefix="arm64-javaw-") as work:
        build(output, Path(work))


if __name__ == "__main__":
    main()
