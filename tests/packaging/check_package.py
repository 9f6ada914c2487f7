#!/usr/bin/python3
"""Packs the distributable ZIP from small stand-in parts and checks its layout.

A user extracts the ZIP and starts the launcher (Tobrilunex.exe by default):
that only works when the launcher, the archive in app/ and
runtime/bin/javaw.exe sit side by side in one folder. The names come from the
build's product.json. The packing must also refuse parts that would give a broken product,
write nothing of the packing machine into the ZIP (the same parts from anywhere give the same
bytes) and never write to the parts it reads. A pack that fails after a good one leaves
the good ZIP and its bill as they were; packs at once into one folder take turns.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sbom"))
import bill_check  # noqa: E402


def pe_header(machine=0x8664, magic=0x20B, subsystem=2, signature=b"PE\0\0"):
    """The headers of a Windows program as far as packing reads them: the DOS
    header pointing at 0x80, the PE signature, the file header's machine and
    the optional header's magic and subsystem (x86-64 GUI by default)."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x80)
    dos += bytes(0x80 - len(dos))
    file_header = struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, 240, 0x22)
    optional = struct.pack("<H", magic) + bytes(66) + struct.pack("<H", subsystem) + bytes(170)
    return dos + signature + file_header + optional


# A runtime folder as jlink makes it, in miniature; javaw.exe is a real
# Windows program (--javaw), which packing brands.
RUNTIME_FILES = {
    "release": b'IMPLEMENTOR="Stand-in"\nJAVA_VERSION="21.0.5"\nMODULES="java.base java.desktop"\n',
    "bin/java.dll": b"MZ\x90\x00 library",
    "lib/modules": b"module image",
    "legal/java.base/ADDITIONAL LICENSE INFO": b"notice",
    "legal/java.desktop/Lizenz für Ändern.txt": b"notice",
}
# An empty ZIP, with a comment of its own.
JAR = b"PK\x05\x06" + bytes(16) + struct.pack("<H", 22) + b"an application archive"


def pack_command(options, out, jar, runtime, extra=()):
    """The build's packing script as the package target runs it, with the
    runtime's branding on whatever the build chose (`extra` settings win)."""
    return [
        options.cmake, "-DsettingsFile=" + options.settings, "-Djar=" + jar, "-Druntime=" + runtime,
        "-DzipWork=" + os.path.join(out, "work"), "-DzipOutput=" + os.path.join(out, options.zip_name),
        *(["-DpeBrandProgram=" + options.pe_brand] if options.pe_brand else []), "-DbrandRuntime=ON", *extra,
        "-P", options.script,
    ]  # fmt: skip


def pack_environment(environment=None):
    return dict(os.environ, **dict({"SOURCE_DATE_EPOCH": ""}, **(environment or {})))


def pack(options, out, jar, runtime, extra=(), environment=None):
    """Runs the packing script; returns (result, path of the ZIP it was to write)."""
    return (subprocess.run(pack_command(options, out, jar, runtime, extra), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, env=pack_environment(environment)),
            os.path.join(out, options.zip_name))


def tree_state(folder):
    """{relative path: (mode, modification time, bytes)} of everything below folder."""
    state = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            data = open(path, "rb").read() if os.path.isfile(path) else None
            state[os.path.relpath(path, folder)] = (info.st_mode, info.st_mtime_ns, data)
    return state


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True, help="the cmake program")
    parser.add_argument("--script", required=True, help="the packing script, cmake/scripts/zip_build.cmake")
    parser.add_argument("--settings", required=True, help="the build's packaging/zip.settings.cmake")
    parser.add_argument("--javaw", required=True, help="a Windows GUI program to pack as runtime/bin/javaw.exe")
    parser.add_argument("--pe-brand", help="the branding tool (default: the one the settings name)")
    parser.add_argument("--launcher", help="the built launcher (default: the one product.json names)")
    parser.add_argument("--stand-in", required=True, help="the demonstration's stand-in runtime folder")
    parser.add_argument("--product", required=True, help="the build's product.json, for the names")
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    with open(options.product, encoding="utf-8") as file:
        product = json.load(file)
    zip_name = options.zip_name = product["packageFileName"] + ".zip"
    top = product["packageFolder"] + "/"
    options.launcher = options.launcher or product["exe"]

    shutil.rmtree(options.out, ignore_errors=True)
    parts = os.path.join(options.out, "parts")
    runtime = os.path.join(parts, "runtime")
    with open(options.javaw, "rb") as file:
        javaw = file.read()
    for name, data in dict(RUNTIME_FILES, **{"bin/javaw.exe": javaw}).items():
        os.makedirs(os.path.dirname(os.path.join(runtime, name)), exist_ok=True)
        with open(os.path.join(runtime, name), "wb") as file:
            file.write(data)
    # Any archive name: it becomes app/<jarName> in the product.
    jar = os.path.join(parts, "my-app-2.0.jar")
    with open(jar, "wb") as file:
        file.write(JAR)

    failures = []

    parts_before = tree_state(parts)
    run, package = pack(options, os.path.join(options.out, "good"), jar, runtime)
    if run.returncode != 0 or not os.path.isfile(package):
        sys.exit(f"packing did not make {zip_name}:\n{run.stdout}")
    with open(options.launcher, "rb") as file:
        launcher = file.read()
    expected = {top + product["exeName"]: launcher, top + "app/" + product["jarName"]: JAR}
    expected.update({top + "runtime/" + name: data for name, data in RUNTIME_FILES.items()})
    with zipfile.ZipFile(package) as archive:
        names = [name for name in archive.namelist() if not name.endswith("/")]
        outside = [name for name in archive.namelist() if not name.startswith(top)]
        if outside:
            failures.append(f"entries outside the one top folder {top}: {outside}")
        expected_names = sorted([*expected, top + "runtime/bin/javaw.exe"])
        if sorted(names) != expected_names:
            failures.append(f"files in the ZIP: expected {expected_names}, got {sorted(names)}")
        for name in set(names) & set(expected):
            if archive.read(name) != expected[name]:
                failures.append(f"{name} does not hold what was packed")
        # The runtime's program is packed branded (what branding writes is
        # checked under Wine, tests/packaging); a program nonetheless.
        packed_javaw = archive.read(top + "runtime/bin/javaw.exe")
        if packed_javaw == javaw or not packed_javaw.startswith(b"MZ"):
            failures.append("runtime/bin/javaw.exe is not packed as a branded program")
        # Nothing of the machine: fixed times and attributes, no extra fields.
        entries = archive.infolist()
        odd = [info.filename for info in entries
               if info.extra or info.external_attr >> 16 not in (0o40755, 0o100644)]
        if odd:
            failures.append(f"entries with extra fields or other attributes than 755/644: {odd}")
        if len({info.date_time for info in entries}) != 1:
            failures.append("the entries have different times")
        order = [info.filename.encode() for info in entries]
        if order != sorted(order):
            failures.append(f"the entries are not in name order: {[info.filename for info in entries]}")

    # Its bill of materials lies beside it, under the package's own name
    # (which may hold any character the product's name does).
    failures += bill_check.problems(Path(package), bill_check.zip_files(Path(package), product["packageFolder"],
                                                                        product["exeName"], product["jarName"]))

    # The same parts from another folder, with other file times and
    # permissions, packed in another work folder: the same bytes. With
    # SOURCE_DATE_EPOCH every entry carries that time.
    copy = os.path.join(options.out, "other place", "parts copy")
    shutil.copytree(parts, copy)
    for root, folders, files in os.walk(copy):
        for name in files:
            os.utime(os.path.join(root, name), (1e9, 1e9))
            os.chmod(os.path.join(root, name), 0o600)
        os.chmod(root, 0o700)
    again, second = pack(options, os.path.join(options.out, "other place", "out"), os.path.join(copy, "my-app-2.0.jar"),
                         os.path.join(copy, "runtime"))
    if again.returncode != 0 or open(second, "rb").read() != open(package, "rb").read():
        failures.append(f"two packs of the same parts differ (or the second failed):\n{again.stdout}")
    dated, third = pack(options, os.path.join(options.out, "dated"), jar, runtime,
                        environment={"SOURCE_DATE_EPOCH": "1234567890"})
    if dated.returncode != 0:
        failures.append(f"packing with SOURCE_DATE_EPOCH failed:\n{dated.stdout}")
    else:
        with zipfile.ZipFile(third) as archive:
            times = {info.date_time for info in archive.infolist()}
        if times != {(2009, 2, 13, 23, 31, 30)}:
            failures.append(f"SOURCE_DATE_EPOCH=1234567890 gave the entry times {times}")
    if tree_state(parts) != parts_before:
        failures.append("packing changed the input folder")

    # Parts that would make a product that cannot start: packing stops and says
    # why, and writes no ZIP.
    not_windows = "is not a Windows program"
    refused = [
        ("the demonstration's stand-in runtime", jar, options.stand_in, not_windows),
        ("no archive", "", runtime, "TOBRILUNEX_PACKAGE_JAR"),
        ("a runtime without bin/javaw.exe", jar, os.path.join(runtime, "lib"), "TOBRILUNEX_PACKAGE_RUNTIME"),
    ]
    # javaw.exe files that are no Windows GUI program for x86-64 or ARM64, each
    # with the reason packing gives (the resource editor's reading of it).
    bad_programs = [
        ("a text file starting with MZ", b"MZ is where this note starts.\n" * 8, "no PE signature at file offset"),
        ("a DOS header pointing past the end", pe_header()[:0x90], "the COFF header at file offset 0x84"),
        ("a wrong PE signature", pe_header(signature=b"NE\0\0"), "no PE signature at file offset 0x80"),
        ("a 32-bit x86 program", pe_header(machine=0x14C), "it is not built for x86-64 or ARM64 (machine 0x014c)"),
        ("a PE32 program", pe_header(magic=0x10B), "it has no 64-bit (PE32+) optional header"),
        ("a console program", pe_header(subsystem=3),
         "it is not a program of the Windows GUI subsystem (subsystem windows-console)"),
    ]
    for index, (case, data, reason) in enumerate(bad_programs):
        bad_runtime = os.path.join(parts, f"bad-runtime{index}")
        os.makedirs(os.path.join(bad_runtime, "bin"))
        with open(os.path.join(bad_runtime, "bin", "javaw.exe"), "wb") as file:
            file.write(data)
        refused.append((f"javaw.exe is {case}", jar, bad_runtime, f"{not_windows}: {reason}"))

    for index, (case, case_jar, case_runtime, message) in enumerate(refused):
        out = os.path.join(options.out, f"refused{index}")
        run, _ = pack(options, out, case_jar, case_runtime)
        if run.returncode == 0 or os.path.exists(os.path.join(out, zip_name)):
            failures.append(f"{case}: packed anyway")
        elif message not in " ".join(run.stdout.split()):
            failures.append(f"{case}: the error does not say {message!r}:\n{run.stdout}")

    # A pack refused or failing at any step after a good one into the same
    # folder leaves the good ZIP and its bill byte for byte, and nothing of
    # its own beside them.
    good = os.path.join(options.out, "good")
    bill = Path(package + ".cdx.json")
    kept = {Path(package): Path(package).read_bytes(), bill: bill.read_bytes()}
    late_failures = [
        ("the parts are refused", [], options.stand_in, not_windows),
        ("signing javaw.exe fails", ["-DsignCommand=/bin/false;<file>"], runtime, "signing"),
        ("the bill cannot be written", ["-DsourceUrl=ftp://user:secret@example.com/source"], runtime,
         "TOBRILUNEX_SOURCE_URL"),
    ]
    for case, extra, case_runtime, message in late_failures:
        run, _ = pack(options, good, jar, case_runtime, extra)
        if run.returncode == 0:
            failures.append(f"{case}: the pack succeeded")
        elif message not in " ".join(run.stdout.split()):
            failures.append(f"{case}: the error does not say {message!r}:\n{run.stdout}")
        changed = [path.name for path, data in kept.items() if not path.exists() or path.read_bytes() != data]
        if changed:
            failures.append(f"{case}: the last good package's files changed or went: {changed}")
        others = sorted(set(os.listdir(good)) - {"work", os.path.basename(package), bill.name})
        if others:
            failures.append(f"{case}: left beside the good package: {others}")

    # Three packs at once into one folder take turns: each ends well, a
    # package is there whenever one looks, and it is the one packing makes.
    packs = [subprocess.Popen(pack_command(options, good, jar, runtime), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, env=pack_environment())
             for _ in range(3)]
    missing = 0
    while any(process.poll() is None for process in packs):
        if not os.path.exists(package) or not bill.exists():
            missing += 1
        time.sleep(0.002)
    outputs = [process.communicate()[0] for process in packs]
    for process, output in zip(packs, outputs):
        if process.returncode != 0:
            failures.append(f"one of three packs at once failed:\n{output}")
    if missing:
        failures.append(f"while three packs ran at once, the package or its bill was missing {missing} time(s)")
    if Path(package).read_bytes() != kept[Path(package)] or bill.read_bytes() != kept[bill]:
        failures.append("three packs at once left another package or bill than one pack makes")

    if failures:
        sys.exit("\n".join(failures))
    print(f"{zip_name} holds the product folder, the same bytes from any folder; bad parts are refused")


if __name__ == "__main__":
    main()
