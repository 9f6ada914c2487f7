#!/usr/bin/python3
"""Makes a Windows JDK as its vendor ships it, from the host JDK's own jmods.

No Windows JDK can be downloaded by the tests, so they make one: each module's
jmod of the host JDK is unpacked (as `jmod extract` does) and packed again
with `jmod create --target-platform windows-amd64|windows-aarch64
--module-version VERSION`, java.base last with the given Windows programs as
its commands (bin/javaw.exe, bin/java.exe), small stand-ins for its native
libraries and `--hash-modules '.*'`, so that the others' hashes match what
java.base records. The host's jlink then really cross-links it.

  make_windows_jdk.py --output PATH --javaw EXE [--java EXE]
      [--platform windows-amd64|windows-aarch64] [--version 17.0.15]
      [--form folder|zip] [--top NAME] [--no-jmods] [--host-jdk DIR]
      [--modules LIST]

--output  the JDK folder (folder form) or the .zip to write (zip form, one
          top folder inside, named --top, default jdk-VERSION)
--java    bin/java.exe; default: the same program as --javaw
--no-jmods  a JDK as versions 24 and later may be shipped: bin/, lib/modules
          and release, but no jmods/ folder
--modules the modules besides java.base (default: a small set, enough for a
          Swing program and the add-modules cases); those the host lacks are
          left out

About ten seconds on this machine (8 to 12 s under load; 1 s with --no-jmods):
the jmod runs of the modules go side by side, java.base (with the hashes) last.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

MODULES = ["java.datatransfer", "java.xml", "java.prefs", "java.desktop", "java.logging", "jdk.crypto.ec",
           "jdk.localedata"]
# Stand-ins of the native libraries a module of a Windows JDK carries.
NATIVE = {
    "java.base": ["java.dll", "jimage.dll", "net.dll", "nio.dll", "zip.dll", "server/jvm.dll"],
    "java.desktop": ["awt.dll", "fontmanager.dll", "javajpeg.dll"],
    "java.prefs": ["prefs.dll"],
}


def host_jdk():
    jmod = shutil.which("jmod")
    if not jmod:
        sys.exit("make_windows_jdk: no jmod on PATH; give --host-jdk")
    return Path(jmod).resolve().parent.parent


def unpack(jmod, folder):
    """What `jmod extract` does, without a JVM: a jmod is "JM" 1 0 and a zip
    whose top folders are its sections (classes, conf, legal, lib, ...)."""
    with zipfile.ZipFile(jmod) as archive:
        archive.extractall(folder)


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"make_windows_jdk: {' '.join(map(str, command))} failed:\n{result.stderr}{result.stdout}")


def stand_ins(folder, names, platform):
    for name in names:
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(f"stand-in of {name} for {platform}\n".encode())


def vendor_files(args, root, modules):
    """What a vendor's JDK holds beside jmods/: its launchers and a release file."""
    (root / "bin").mkdir(parents=True)
    shutil.copyfile(args.javaw, root / "bin" / "javaw.exe")
    shutil.copyfile(args.java or args.javaw, root / "bin" / "java.exe")
    stand_ins(root / "bin", NATIVE["java.base"], args.platform)
    os_arch = "aarch64" if args.platform.endswith("aarch64") else "x86_64"
    (root / "release").write_text(
        f'IMPLEMENTOR="Test vendor"\nJAVA_VERSION="{args.version}"\nOS_NAME="Windows"\nOS_ARCH="{os_arch}"\n'
        f'MODULES="java.base {" ".join(modules)}"\n', encoding="utf-8")


def make(args, root):
    host = Path(args.host_jdk) if args.host_jdk else host_jdk()
    jmod_tool = host / "bin" / "jmod"
    listed = MODULES if args.modules is None else [m for m in args.modules.split(",") if m]
    modules = [m for m in listed if (host / "jmods" / f"{m}.jmod").is_file()]
    if args.no_jmods:
        vendor_files(args, root, modules)
        # A runtime image instead: jlink cannot link from one for another platform.
        (root / "lib").mkdir()
        (root / "lib" / "modules").write_bytes(b"stand-in of a runtime image's lib/modules\n")
        return
    work = Path(tempfile.mkdtemp(prefix="windows-jdk-", dir=root.parent))
    try:
        jmods = root / "jmods"
        jmods.mkdir(parents=True)

        def create(module):
            source = work / module
            unpack(host / "jmods" / f"{module}.jmod", source)
            command = [jmod_tool, "create", "--target-platform", args.platform, "--module-version", args.version,
                       "--class-path", source / "classes"]
            if (source / "legal").is_dir():
                command += ["--legal-notices", source / "legal"]
            if (source / "conf").is_dir():
                command += ["--config", source / "conf"]
            if module in NATIVE:
                libs = work / f"{module}.libs"
                stand_ins(libs, NATIVE[module], args.platform)
                command += ["--libs", libs]
            return command + [jmods / f"{module}.jmod"]

        def build(module):
            command = create(module)
            result = subprocess.run(command, capture_output=True, text=True)
            return None if result.returncode == 0 else f"{' '.join(map(str, command))} failed:\n{result.stderr}"

        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            failures = [failure for failure in pool.map(build, modules) if failure]
        if failures:
            sys.exit("make_windows_jdk: " + "\n".join(failures))

        base = work / "java.base"
        unpack(host / "jmods" / "java.base.jmod", base)
        cmds = work / "java.base.cmds"
        cmds.mkdir()
        shutil.copyfile(args.javaw, cmds / "javaw.exe")
        shutil.copyfile(args.java or args.javaw, cmds / "java.exe")
        libs = work / "java.base.libs"
        stand_ins(libs, NATIVE["java.base"], args.platform)
        # The non-native data files of java.base's lib section, as they are.
        for item in (base / "lib").rglob("*"):
            if item.is_file() and not item.name.endswith((".so", ".debuginfo")) and item.name != "jexec":
                target = libs / item.relative_to(base / "lib")
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(item, target)
        run([jmod_tool, "create", "--target-platform", args.platform, "--module-version", args.version,
             "--class-path", base / "classes", "--cmds", cmds, "--libs", libs, "--config", base / "conf",
             "--legal-notices", base / "legal", "--module-path", jmods, "--hash-modules", ".*",
             jmods / "java.base.jmod"])
        vendor_files(args, root, modules)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def zip_folder(folder, top, output):
    """The folder as one top folder of a zip, with fixed times, in name order."""
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in sorted(folder.rglob("*")):
            name = f"{top}/{path.relative_to(folder).as_posix()}"
            info = zipfile.ZipInfo(name + ("/" if path.is_dir() else ""), (2024, 1, 1, 0, 0, 0))
            if path.is_dir():
                info.external_attr = 0o40755 << 16
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as source, archive.open(info, "w") as target:
                    shutil.copyfileobj(source, target, 1 << 20)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--javaw", required=True)
    parser.add_argument("--java")
    parser.add_argument("--platform", default="windows-amd64", choices=["windows-amd64", "windows-aarch64"])
    parser.add_argument("--version", default="17.0.15")
    parser.add_argument("--form", default="folder", choices=["folder", "zip"])
    parser.add_argument("--top")
    parser.add_argument("--no-jmods", action="store_true")
    parser.add_argument("--host-jdk")
    parser.add_argument("--modules")
    args = parser.parse_args()
    output = Path(args.output).absolute()
    if output.exists():
        sys.exit(f"make_windows_jdk: {output} exists already")
    output.parent.mkdir(parents=True, exist_ok=True)
    if args.form == "folder":
        make(args, output)
        return
    folder = Path(tempfile.mkdtemp(prefix="windows-jdk-", dir=output.parent)) / "jdk"
    try:
        make(args, folder)
        zip_folder(folder, args.top or f"jdk-{args.version}", output)
    finally:
        shutil.rmtree(folder.parent, ignore_errors=True)


if __name__ == "__main__":
    main()
