#!/usr/bin/python3
"""Makes the world the runtime link tests share, once, in a folder of its own.

  fixtures.py --work DIR --javaw EXE

In DIR (emptied first): synthetic Windows JDKs made from the host JDK's own
jmods (tests/tools/make_windows_jdk.py), side by side:
  jdk-x64/          windows-amd64 at the host's version, the x64 javaw.exe
  jdk-x64.zip       the same, zipped with one top folder
  jdk-arm64/        windows-aarch64, the ARM64 javaw.exe built with LLVM
                    (tests/tools/arm64_runtime)
  jdk-other/        windows-amd64 of a feature version no jlink here has
  jdk-no-jmods/     a JDK as versions 24 and later may ship: no jmods/
two jars compiled here (a Swing program, a program that logs), and
fixtures.json naming them all, with a digest of each input JDK as made.
"""

import argparse
import hashlib
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tools" / "runtime_link"))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
import link_runtime  # noqa: E402
import make_windows_jdk  # noqa: E402

MAKER = SOURCE / "tests" / "tools" / "make_windows_jdk.py"
ARM64 = SOURCE / "tests" / "tools" / "arm64_runtime" / "build_arm64_javaw.py"
SWING = """package demo;
public class Swing {
    public static void main(String[] args) {
        javax.swing.SwingUtilities.invokeLater(() -> new javax.swing.JFrame("demo").setVisible(true));
    }
}
"""
LOGGING = """package demo;
public class Logging {
    public static void main(String[] args) { java.util.logging.Logger.getLogger("demo").info("%s"); }
}
"""


def tree_digest(path):
    """A digest of a folder's names, kinds, modes and bytes, or of a file's bytes."""
    path = Path(path)
    hasher = hashlib.sha256()
    if path.is_file():
        link_runtime.hash_file(hasher, path)
        return hasher.hexdigest()
    for item in sorted(path.rglob("*")):
        mode = item.lstat().st_mode
        hasher.update(f"{item.relative_to(path).as_posix()} {mode:o}\n".encode())
        if item.is_file():
            link_runtime.hash_file(hasher, item)
    return hasher.hexdigest()


def host_jdk():
    return Path(shutil.which("jmod")).resolve().parent.parent


def host_version(host):
    with open(host / "jmods" / "java.base.jmod", "rb") as stream:
        return link_runtime.jmod_module_info(stream)[1]


def other_version(host):
    """A feature version that none of the jlinks here has, for a JDK no jlink can link."""
    present = {link_runtime.feature_interim(link_runtime.jlink_version(j)) for j in link_runtime.jlink_candidates()}
    present.add(link_runtime.feature_interim(host_version(host)))
    return next(f"{feature}.0.1" for feature in (21, 19, 23, 15, 29, 31) if f"{feature}.0" not in present)


def stand_in_jlink(work, version):
    """A jlink of its own for the rows about a jlink of another version: it
    answers `--version` as a JDK `version`'s jlink does and refuses
    everything else, so a link that should have been refused fails loudly
    instead of passing. The suite makes it, so those rows run on any
    machine, whatever JDKs it happens to have."""
    jlink = work / f"jlink-{version}" / "bin" / "jlink"
    jlink.parent.mkdir(parents=True)
    jlink.write_text(f"""#!/bin/sh
if [ "$1" = --version ]; then echo {version}; exit 0; fi
echo "stand-in jlink {version}: only --version is answered" >&2
exit 1
""")
    jlink.chmod(0o755)
    return jlink


def jar(work, name, source, main_class, text=""):
    classes = work / f"{name}-classes"
    java = classes / "src" / "demo" / f"{main_class}.java"
    java.parent.mkdir(parents=True)
    java.write_text(source % text if "%s" in source else source, encoding="utf-8")
    subprocess.run(["javac", "-d", classes / "out", java], check=True)
    output = work / f"{name}.jar"
    subprocess.run(["jar", "--create", "--file", output, "--main-class", f"demo.{main_class}", "-C",
                    classes / "out", "."], check=True)
    shutil.rmtree(classes)
    return output


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--javaw", required=True)
    args = parser.parse_args()
    work = Path(args.work).absolute()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    started = time.monotonic()
    host = host_jdk()
    version = host_version(host)
    arm64_javaw = work / "arm64" / "javaw.exe"
    subprocess.run([sys.executable, ARM64, "--output", arm64_javaw], check=True)
    other = other_version(host)
    desktop = "java.datatransfer,java.xml,java.prefs,java.desktop"
    makers = {
        "x64": ["--javaw", args.javaw, "--version", version],
        "arm64": ["--javaw", arm64_javaw, "--platform", "windows-aarch64", "--version", version, "--modules", desktop],
        "other": ["--javaw", args.javaw, "--version", other, "--modules", ""],
        "no-jmods": ["--javaw", args.javaw, "--version", version, "--no-jmods"],
    }
    running = {name: subprocess.Popen([sys.executable, MAKER, "--output", work / f"jdk-{name}", *options])
               for name, options in makers.items()}
    jars = {"swing": jar(work, "swing", SWING, "Swing"), "logging": jar(work, "logging", LOGGING, "Logging", "one"),
            "logging-changed": jar(work, "logging-changed", LOGGING, "Logging", "two")}
    for name, process in running.items():
        if process.wait() != 0:
            sys.exit(f"fixtures: making jdk-{name} failed")
    make_windows_jdk.zip_folder(work / "jdk-x64", f"jdk-{version}", work / "jdk-x64.zip")
    jdks = {name: str(work / f"jdk-{name}") for name in makers}
    jdks["x64-zip"] = str(work / "jdk-x64.zip")
    fixtures = {
        "version": version,
        "otherVersion": other,
        "otherJlink": str(stand_in_jlink(work, other)),
        "hostJdk": str(host),
        "javaw": str(Path(args.javaw).absolute()),
        "arm64Javaw": str(arm64_javaw),
        "jdks": jdks,
        "digests": {name: tree_digest(path) for name, path in jdks.items()},
        "jars": {name: str(path) for name, path in jars.items()},
    }
    (work / "fixtures.json").write_text(json.dumps(fixtures, indent=2) + "\n", encoding="utf-8")
    print(f"fixtures: made in {time.monotonic() - started:.1f} s in {work}")


if __name__ == "__main__":
    main()
