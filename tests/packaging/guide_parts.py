#!/usr/bin/python3
"""Makes what docs/shipping.md asks a vendor to put into one folder, as the
guide lays it out, and the guide's settings file pointing at it:

  SHIP/acme-studio.jar      a Swing program, compiled here
  SHIP/<jdk>.zip            a Windows x64 JDK as its vendor ships it (one top
                            folder, jmods/ inside), whose bin/javaw.exe is
                            signed by the JDK's maker
  SHIP/icon.svg             the product's icon
  SHIP/keys/                made by scripts/make_test_key.sh, as the guide says
  SHIP/product.cmake        docs/product.cmake with shipFolder set to SHIP, and
                            its timestamp server replaced by a local one
  SHIP/<aarch64 jdk>.zip    for the ARM64 product, the Windows AArch64 JDK
                            (make_arm64_jdk; not made by the command line)

  guide_parts.py --source DIR --ship DIR --javaw EXE --timestamp-url URL --timestamp-ca FILE

No Windows JDK can be downloaded here: tests/tools/make_windows_jdk.py makes
one from the host JDK's own modules. Every name the guide's file uses is
read from docs/product.cmake itself (jarName and the paths under
shipFolder), so the guide and these parts cannot drift apart.

Nor can a CA's time-stamping server be reached: the caller runs an RFC 3161
authority of its own on the loopback address (signing_support's
TimestampServer, or its timestamp-authority command) and gives its address
and the CA that verifies its tokens, which the product file then names in
place of the example's server.
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "signing"))
import signing_support as support  # noqa: E402

ICON = """<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="2" y="2" width="60" height="60" rx="12" fill="#22508f"/>
  <rect x="20" y="20" width="24" height="24" fill="#ffffff"/>
</svg>
"""
PROGRAM = """package com.acme.studio;
public class Main {
    public static void main(String[] args) {
        javax.swing.SwingUtilities.invokeLater(() -> new javax.swing.JFrame("Acme Studio").setVisible(true));
    }
}
"""


def example_value(text: str, name: str) -> str:
    """The value docs/product.cmake gives `name`, as written there."""
    match = re.search(r'^set\(%s "([^"]*)"' % re.escape(name), text, re.M)
    if not match:
        sys.exit("docs/product.cmake does not set %s" % name)
    return match.group(1)


def under_ship(text: str, name: str) -> str:
    """A path setting of the file, relative to ${shipFolder}."""
    value = example_value(text, name)
    prefix = "${shipFolder}/"
    if not value.startswith(prefix):
        sys.exit("docs/product.cmake: %s is not under ${shipFolder}: %s" % (name, value))
    return value[len(prefix):]


def run(command, what):
    result = subprocess.run([str(part) for part in command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("%s failed:\n%s" % (what, result.stdout[-4000:]))
    return result


def with_timestamp_server(text: str, url: str, ca: Path) -> str:
    """The product file with its timestamp server replaced by `url`, whose
    tokens `ca` verifies (an authority the system's bundle does not hold)."""
    pattern = r'^set\(TOBRILUNEX_SIGN_TIMESTAMP_URL "[^"]*"'
    if not re.search(pattern, text, re.M):
        sys.exit("docs/product.cmake does not set TOBRILUNEX_SIGN_TIMESTAMP_URL")
    replacement = ('set(TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE "%s" CACHE FILEPATH "The test authority\'s CA")\n'
                   'set(TOBRILUNEX_SIGN_TIMESTAMP_URL "%s"' % (ca, url))
    return re.sub(pattern, lambda _: replacement, text, count=1, flags=re.M)


def make_parts(source: Path, ship: Path, javaw: Path, timestamp_url: str, timestamp_ca: Path) -> Path:
    """Fills `ship` (emptied first); returns its product.cmake, which
    timestamps against `timestamp_url`."""
    text = (source / "docs" / "product.cmake").read_text(encoding="utf-8")
    shutil.rmtree(ship, ignore_errors=True)
    ship.mkdir(parents=True)
    with tempfile.TemporaryDirectory(prefix="tobrilunex-guide-") as scratch:
        scratch = Path(scratch)
        # The application archive, compiled from source as the vendor's build would.
        classes = scratch / "classes"
        (scratch / "Main.java").write_text(PROGRAM)
        run(["javac", "--release", "11", "-d", classes, scratch / "Main.java"], "compiling the example program")
        jar = ship / under_ship(text, "TOBRILUNEX_PACKAGE_JAR")
        jar.parent.mkdir(parents=True, exist_ok=True)
        run(["jar", "--create", "--file", jar, "--main-class", "com.acme.studio.Main", "-C", classes, "."],
            "packing the example archive")
        # The JDK's javaw.exe comes signed by its maker.
        maker = support.make_material(scratch / "maker keys")
        signed = scratch / "javaw.exe"
        support.sign_as(maker, javaw, signed)
        jdk = ship / under_ship(text, "TOBRILUNEX_RUNTIME_JDK")
        run([sys.executable, source / "tests" / "tools" / "make_windows_jdk.py", "--output", jdk, "--form", "zip",
             "--javaw", signed], "making the Windows JDK")
    (ship / under_ship(text, "iconSource")).write_text(ICON)
    keys = ship / Path(under_ship(text, "TOBRILUNEX_SIGN_PKCS12")).parent
    run(["bash", source / "scripts" / "make_test_key.sh", keys, example_value(text, "makerName")],
        "scripts/make_test_key.sh")
    settings = ship / "product.cmake"
    if 'set(shipFolder "/srv/acme-studio"' not in text:
        sys.exit("docs/product.cmake no longer sets shipFolder to /srv/acme-studio")
    own = text.replace('set(shipFolder "/srv/acme-studio"', 'set(shipFolder "%s"' % ship, 1)
    settings.write_text(with_timestamp_server(own, timestamp_url, timestamp_ca), encoding="utf-8")
    return settings


def make_arm64_jdk(source: Path, ship: Path) -> Path:
    """The vendor's Windows AArch64 JDK beside the x64 one, as docs/product.cmake's
    comment names it, with a javaw.exe for ARM64 (tests/tools/arm64_runtime)."""
    text = (source / "docs" / "product.cmake").read_text(encoding="utf-8")
    match = re.search(r"-DTOBRILUNEX_RUNTIME_JDK=/srv/acme-studio/(\S+\.zip)", text)
    if not match:
        sys.exit("docs/product.cmake no longer shows the ARM64 build's -DTOBRILUNEX_RUNTIME_JDK")
    jdk = ship / match.group(1)
    with tempfile.TemporaryDirectory(prefix="tobrilunex-guide-") as scratch:
        javaw = Path(scratch) / "javaw.exe"
        run([sys.executable, source / "tests" / "tools" / "arm64_runtime" / "build_arm64_javaw.py", "--output", javaw],
            "building the ARM64 javaw.exe")
        run([sys.executable, source / "tests" / "tools" / "make_windows_jdk.py", "--output", jdk, "--form", "zip",
             "--javaw", javaw, "--platform", "windows-aarch64"], "making the Windows AArch64 JDK")
    return jdk


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--ship", required=True, type=Path)
    parser.add_argument("--javaw", required=True, type=Path)
    parser.add_argument("--timestamp-url", required=True, help="a local RFC 3161 authority's address")
    parser.add_argument("--timestamp-ca", required=True, type=Path, help="the CA that verifies its tokens")
    options = parser.parse_args()
    print(make_parts(options.source.resolve(), options.ship.resolve(), options.javaw.resolve(), options.timestamp_url,
                     options.timestamp_ca.resolve()))


if __name__ == "__main__":
    main()
