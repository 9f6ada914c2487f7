#!/usr/bin/python3
"""Packs the distributable ZIP from small stand-in parts and checks its layout.

A user extracts the ZIP and starts Tobrilunex.exe: that only works when the
launcher, app/builder.jar and runtime/bin/javaw.exe sit side by side in one
folder. The packing must also refuse parts that would give a broken product.
"""

import argparse
import os
import shutil
import subprocess
import sys
import zipfile

# A runtime folder as jlink makes it, in miniature; javaw.exe only needs to
# look like a Windows program.
RUNTIME_FILES = {
    "bin/javaw.exe": b"MZ\x90\x00 stand-in for a Windows program",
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
    parser.add_argument("--launcher", required=True, help="the built Tobrilunex.exe")
    parser.add_argument("--zip-name", required=True, help="the file name the build gives the ZIP")
    parser.add_argument("--top-folder", required=True, help="the one folder at the top of the ZIP")
    parser.add_argument("--stand-in", required=True, help="the demonstration's stand-in runtime folder")
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    zip_name = options.zip_name
    top = options.top_folder + "/"

    shutil.rmtree(options.out, ignore_errors=True)
    parts = os.path.join(options.out, "parts")
    runtime = os.path.join(parts, "runtime")
    for name, data in RUNTIME_FILES.items():
        os.makedirs(os.path.dirname(os.path.join(runtime, name)), exist_ok=True)
        with open(os.path.join(runtime, name), "wb") as file:
            file.write(data)
    # Any archive name: it becomes app/builder.jar in the product.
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
    expected = {top + os.path.basename(options.launcher): launcher, top + "app/builder.jar": JAR}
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

    # Parts that would make a product that cannot start: packing stops and says why.
    refused = [
        ("the demonstration's stand-in runtime", jar, options.stand_in, "is not a Windows program"),
        ("no archive", "", runtime, "TOBRILUNEX_PACKAGE_JAR"),
        ("a runtime without bin/javaw.exe", jar, os.path.join(runtime, "lib"), "TOBRILUNEX_PACKAGE_RUNTIME"),
    ]
    for index, (case, case_jar, case_runtime, message) in enumerate(refused):
        out = os.path.join(options.out, f"refused{index}")
        run = cpack(options.cpack, options.config, out, case_jar, case_runtime)
        if run.returncode == 0 or os.path.exists(os.path.join(out, zip_name)):
            failures.append(f"{case}: packed anyway")
        elif message not in " ".join(run.stdout.split()):
            failures.append(f"{case}: the error does not say {message!r}:\n{run.stdout}")

    if failures:
        sys.exit("\n".join(failures))
    print(f"{zip_name} holds the product folder; bad parts are refused")


if __name__ == "__main__":
    main()
