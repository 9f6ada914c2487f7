#!/usr/bin/python3
"""Times linking java.desktop for Windows on Linux against the same jlink
linking the host's own jmods, side by side in one run. Prints one JSON
object:

    {"rounds": R, "jlink": PATH, "jlink_version": V, "modules": "java.desktop",
     "tool_seconds": [...], "cross_seconds": [...], "host_seconds": [...],
     "cross_bytes": B, "host_bytes": B, "jdk_seconds": S}

    link_bench.py --javaw FILE --work FOLDER [--rounds R]

The Windows JDK is made from the host JDK's jmods by
tests/tools/make_windows_jdk.py (its time is jdk_seconds). Each round runs,
in turns so that a burst of load elsewhere falls on all three:
link_runtime.py link (checks, jlink, the image's check; tool_seconds), the
bare jlink command it runs on the synthetic JDK (cross_seconds), and the same
jlink command on the host JDK's own jmods (host_seconds).
"""

import argparse
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tools" / "runtime_link"))
import link_runtime  # noqa: E402

MODULES = "java.desktop"


def timed(command):
    start = time.perf_counter()
    subprocess.run([str(part) for part in command], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def size(folder):
    return sum(path.stat().st_size for path in Path(folder).rglob("*") if path.is_file())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--javaw", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    work = Path(options.work).absolute()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    host = Path(shutil.which("jlink")).resolve().parent.parent
    jlink = host / "bin" / "jlink"
    with open(host / "jmods" / "java.base.jmod", "rb") as stream:
        version = link_runtime.jmod_module_info(stream)[1]
    jdk = work / "windows-jdk"
    jdk_seconds = timed([sys.executable, SOURCE / "tests" / "tools" / "make_windows_jdk.py", "--output", jdk,
                         "--javaw", options.javaw, "--version", version])

    def jlink_command(jmods, output):
        return [jlink, "--module-path", jmods, "--add-modules", MODULES, *link_runtime.JLINK_OPTIONS,
                "--output", output]

    runs = {
        "tool_seconds": lambda: timed([sys.executable, SOURCE / "tools" / "runtime_link" / "link_runtime.py", "link",
                                       "--jdk", jdk, "--jlink", jlink, "--modules", MODULES,
                                       "--output", work / "tool"]),
        "cross_seconds": lambda: timed(jlink_command(jdk / "jmods", work / "cross")),
        "host_seconds": lambda: timed(jlink_command(host / "jmods", work / "host")),
    }
    results = {"rounds": options.rounds, "jlink": str(jlink), "jlink_version": link_runtime.jlink_version(jlink),
               "modules": MODULES, "jdk_seconds": jdk_seconds}
    results.update({name: [] for name in runs})
    # One unmeasured round first: the page cache then holds the jmods.
    for measured in [False] + [True] * options.rounds:
        for name, run in runs.items():
            shutil.rmtree(work / name.split("_")[0], ignore_errors=True)
            seconds = run()
            if measured:
                results[name].append(seconds)
    results["cross_bytes"] = size(work / "cross")
    results["host_bytes"] = size(work / "host")
    json.dump(results, sys.stdout, indent=2)
    print()


if __name__ == "__main__":
    main()
