"""Configures and builds the launcher alone as a vendor would brand it, with
awkward values in every setting and an icon drawn by the test itself, in a
build folder of its own. The image checks, the Wine-side resource check and
the vendor's dialog then run on that build (tests/branding/CMakeLists.txt).

Usage: vendor_build.py --source DIR --work DIR --toolchain FILE [--cache NAME=VALUE ...]
Afterwards DIR/build/product.json names what was built.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

# Every kind of character a setting must carry unchanged: in the product
# name a blank, letters outside ASCII and the characters that make, shells
# and resource scripts read specially; in the maker and notice quotes, &, <,
# a backslash and the copyright sign.
VENDOR = {
    "appName": "Zürich Tool; O'Brien & Sons [beta] %PATH%",
    "jarName": "Acme app & co.jar",
    "makerName": 'O\'Brien & Sons "Zürich" <Acme> \\ Ltd',
    "legalNotice": '© 2026 O\'Brien & Sons "Zürich" <Acme>; all rights reserved 😀',
    "fileDescription": "Zürich Tool <Studio> & \"more\"",
    "productVersion": "4.2.7",
    "fileVersionTweak": "19",
}

# A white mark in the middle of a tile with transparent corners, as the
# resource check's pixel probes expect of any icon.
ICON = """<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <rect x="2" y="2" width="44" height="44" rx="10" fill="#1b7f5a"/>
  <rect x="14" y="14" width="20" height="20" fill="#ffffff"/>
</svg>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--cache", action="append", default=[])
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    icon = os.path.join(args.work, "vendor icon.svg")
    with open(icon, "w", encoding="utf-8") as f:
        f.write(ICON)
    build = os.path.join(args.work, "build")
    settings = dict(VENDOR, iconSource=icon)
    command = ["cmake", "-S", args.source, "-B", build, f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}"]
    command += [f"-D{k}={v}" for k, v in settings.items()] + [f"-D{c}" for c in args.cache]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "launcher", "--parallel", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL)

    # The file the tests read must say what was asked for, and name an
    # executable that is there under the vendor's name.
    with open(os.path.join(build, "product.json"), encoding="utf-8") as f:
        product = json.load(f)
    wrong = {k: (v, product.get(k)) for k, v in settings.items() if product.get(k) != v}
    if wrong:
        sys.exit(f"product.json differs from the settings (asked, written): {wrong}")
    expected_exe = os.path.join(build, "launcher", VENDOR["appName"] + ".exe")
    if product["exe"] != expected_exe or not os.path.isfile(expected_exe):
        sys.exit(f"no executable at {expected_exe} (product.json names {product['exe']})")
    print(f"built {expected_exe}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
