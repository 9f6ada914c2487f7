#!/usr/bin/python3
"""Packs the distributable ZIP from small stand-in parts and checks its layout.

A user extracts the ZIP and starts the launcher (Tobrilunex.exe by default):
that only works when the launcher, the archive in app/ and
runtime/bin/javaw.exe sit side by side in one folder. The names come from the
build's product.json. The packing must also refuse parts that would give a broken product.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import zipfile


def pe_header(machine=0x8664, magic=0x20B, subsystem=2, signature=b"PE\0\0"):
    """The headers of a Windows program as far as packing reads them: the DOS
    header pointing at 0x80, the PE signature, the file header's machine and
    the optional header's magic and subsystem (x86-64 GUI by default)."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x80)
    dos += bytes(0x80 - len(dos))
    file_header = struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, 240, 0x22)
    optional = struct.pack("<H", magic) + bytes(66) + struct.pack("<H", subsystem) + bytes(170)
    return dos + signature + file_header + optional


# A runtime folder as jlink makes it, in miniature; javaw.exe only needs the
# headers of a Windows program.
RUNTIME_FILES = {
    "bin/javaw.exe": pe_header() + b" stand-in for a Windows program",
    "bin/java.dll": b"MZ\x90\x00 library",
    "lib/modules": b"module image",
    "legal/java.base/ADDITIONAL LICENSE INFO": b"notice",
}
JAR = b"PK\x03\x04 an application archive"


def cpack(program, config, out, jar, runtime):
    command = [
        program, "--config", config, "-B", out,
        "-D", f"CPACK_TOBRILUNEX_PACKAGE_JAR={jar}",
        "-D", f"CPACK_TOBRILUNEX_PACKAGE_RUNTIME={runtime}",
    ]  # fmt: skip
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True, help="the cpack program")
    parser.add_argument("--config", required=True, help="the build's CPackConfig.cmake")
    parser.add_argument("--launcher", help="the built launcher (default: the one product.json names)")
    parser.add_argument("--stand-in", required=True, help="the demonstration's stand-in runtime folder")
    parser.add_argument("--product", required=True, help="the build's product.json, for the names")
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    with open(options.product, encoding="utf-8") as file:
        product = json.load(file)
    zip_name = product["packageFileName"] + ".zip"
    top = product["packageFolder"] + "/"
    options.launcher = options.launcher or product["exe"]

    shutil.rmtree(options.out, ignore_errors=True)
    parts = os.path.join(options.out, "parts")
    runtime = os.path.join(parts, "runtime")
    for name, data in RUNTIME_FILES.items():
        os.makedirs(os.path.dirname(os.path.join(runtime, name)), exist_ok=True)
        with open(os.path.join(runtime, name), "wb") as file:
            file.write(data)
    # Any archive name: it becomes app/<jarName> in the product.
    jar = os.path.join(parts, "my-app-2.0.jar")
    with open(jar, "wb") as file:
        file.write(JAR)

    failures = []

    run = cpack(options.cpack, options.config, os.path.join(options.out, "good"), jar, runtime)
    package = os.path.join(options.out, "good", zip_name)
    if run.returncode != 0 or not os.path.isfile(package):
        sys.exit(f"cpack did not make {zip_name}:\n{run.stdout}")
    with open(options.launcher, "rb") as file:
        launcher = file.read()
    expected = {top + product["exeName"]: launcher, top + "app/" + product["jarName"]: JAR}
    expected.update({top + "runtime/" + name: data for name, data in RUNTIME_FILES.items()})
    with zipfile.ZipFile(package) as archive:
        names = [name for name in archive.namelist() if not name.endswith("/")]
        outside = [name for name in archive.namelist() if not name.startswith(top)]
        if outside:
            failures.append(f"entries outside the one top folder {top}: {outside}")
        if sorted(names) != sorted(expected):
            failures.append(f"files in the ZIP: expected {sorted(expected)}, got {sorted(names)}")
        for name in set(names) & set(expected):
            if archive.read(name) != expected[name]:
                failures.append(f"{name} does not hold what was packed")

    # Parts that would make a product that cannot start: packing stops and says
    # why, and leaves no ZIP behind, not even one from an earlier good run.
    not_windows = "is not a Windows program"
    refused = [
        ("the demonstration's stand-in runtime", jar, options.stand_in, not_windows),
        ("no archive", "", runtime, "TOBRILUNEX_PACKAGE_JAR"),
        ("a runtime without bin/javaw.exe", jar, os.path.join(runtime, "lib"), "TOBRILUNEX_PACKAGE_RUNTIME"),
    ]
    # javaw.exe files that are no x86-64 Windows GUI program, each with the
    # reason packing gives.
    bad_programs = [
        ("a text file starting with MZ", b"MZ is where this note starts.\n" * 8, "it has no PE header"),
        ("a DOS header pointing past the end", pe_header()[:0x90], "it has no PE header"),
        ("a wrong PE signature", pe_header(signature=b"NE\0\0"), "it has no PE header"),
        ("a 32-bit x86 program", pe_header(machine=0x14C), "it is not built for x86-64"),
        ("an ARM64 program", pe_header(machine=0xAA64), "it is not built for x86-64"),
        ("a PE32 program", pe_header(magic=0x10B), "it has no 64-bit (PE32+) optional header"),
        ("a console program", pe_header(subsystem=3), "it is not a program of the Windows GUI subsystem"),
    ]
    for index, (case, data, reason) in enumerate(bad_programs):
        bad_runtime = os.path.join(parts, f"bad-runtime{index}")
        os.makedirs(os.path.join(bad_runtime, "bin"))
        with open(os.path.join(bad_runtime, "bin", "javaw.exe"), "wb") as file:
            file.write(data)
        refused.append((f"javaw.exe is {case}", jar, bad_runtime, f"{not_windows}: {reason}"))

    for index, (case, case_jar, case_runtime, message) in enumerate(refused):
        out = os.path.join(options.out, f"refused{index}")
        run = cpack(options.cpack, options.config, out, case_jar, case_runtime)
        if run.returncode == 0 or os.path.exists(os.path.join(out, zip_name)):
            failures.append(f"{case}: packed anyway")
        elif message not in " ".join(run.stdout.split()):
            failures.append(f"{case}: the error does not say {message!r}:\n{run.stdout}")

    # A refused pack into the folder of an earlier good one removes the old
    # ZIP, which would otherwise look like the result of this run.
    rerun = cpack(options.cpack, options.config, os.path.join(options.out, "good"), jar, options.stand_in)
    if rerun.returncode == 0:
        failures.append("the stand-in runtime was packed over an earlier ZIP")
    elif os.path.exists(package):
        failures.append(f"a refused pack left the earlier {zip_name} in its folder")

    if failures:
        sys.exit("\n".join(failures))
    print(f"{zip_name} holds the product folder; bad parts are refused")


if __name__ == "__main__":
    main()
