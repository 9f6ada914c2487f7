"""Reads the executable's resources under Wine through the system's own
interfaces (icon lookup and extraction, the version API, activation
contexts) and checks what they make of them. The PE checks read the bytes;
these show that a Windows implementation reads those bytes as meant.

What Wine cannot show: how Explorer presents the file's properties and
icon, and how a dialog looks on a display scaled above 100 %.

Runs in the shared Wine world of the end-to-end harness (tests/e2e).

Usage: system_view_test.py --reader resource_reader.exe --product build/windows/product.json
       system_view_test.py --reader resource_reader.exe --exe Tobrilunex.exe
                           --app-name NAME --version 1.1.1.0
With --product the expected names, maker, notice and versions are the
build's settings.
"""

import argparse
import json
import sys
import unittest

import harness

ARGS = None
_report = None

SUPPORTED_OS = [
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
]


def report():
    """The reader's lines as {key: value}, from one run under Wine."""
    global _report
    if _report is None:
        run = harness.session().wine(ARGS.reader, [harness.dos_path(ARGS.exe)])
        if run.returncode != 0:
            raise RuntimeError("the resource reader failed (%d): %r" % (run.returncode, run.stderr))
        _report = dict(line.split("\t", 1) for line in run.stdout.decode("utf-8").splitlines() if "\t" in line)
    return _report


class SystemViewTest(unittest.TestCase):
    def test_each_size_comes_from_its_own_image(self):
        r = report()
        for image_id, size in enumerate([256, 128, 64, 48, 32, 24, 16], start=1):
            with self.subTest(size=size):
                self.assertEqual(r.get(f"icon.{size}.id"), str(image_id), "image the system picks")
                self.assertEqual(r.get(f"icon.{size}.size"), f"{size}x{size}", "icon the shell extracts")
                # BGRA: the white mark opaque in the middle, the corner
                # outside the rounded tile fully transparent.
                self.assertEqual(r.get(f"icon.{size}.centre"), "0xffffffff")
                self.assertEqual(r.get(f"icon.{size}.corner"), "0x00000000")

    def test_version_as_the_version_api_reads_it(self):
        r = report()
        major, minor, patch, _ = ARGS.version.split(".")
        expected = {
            "version.fixed.file": ARGS.version,
            "version.fixed.product": f"{major}.{minor}.{patch}.0",
            "version.fixed.os": "0x40004",
            "version.fixed.type": "1",
            "version.translation": "0x0409 0x04b0",
            "version.string.FileDescription": ARGS.file_description,
            "version.string.FileVersion": ARGS.version,
            "version.string.InternalName": ARGS.app_name,
            "version.string.OriginalFilename": ARGS.exe_name,
            "version.string.ProductName": ARGS.app_name,
            "version.string.ProductVersion": f"{major}.{minor}.{patch}",
        }
        if ARGS.maker_name is not None:
            expected["version.string.CompanyName"] = ARGS.maker_name
            expected["version.string.LegalCopyright"] = ARGS.legal_notice
            self.assertEqual({k: v for k, v in r.items() if k.startswith("version.")}, expected)
            return
        self.assertEqual({k: v for k, v in r.items() if k.startswith("version.") and "CompanyName" not in k
                          and "LegalCopyright" not in k}, expected)
        self.assertFalse(r["version.string.CompanyName"].startswith("error"))
        self.assertIn(r["version.string.CompanyName"], r["version.string.LegalCopyright"])

    def test_manifest_as_the_activation_context_reads_it(self):
        r = report()
        self.assertEqual({k: v for k, v in r.items() if k.startswith("manifest")}, {
            "manifest.dpiAware": "true",
            "manifest.dpiAwareness": "permonitorv2,system",
            "manifest.longPathAware": "true",
            "manifest.runLevel": "1",  # ACTCTX_RUN_LEVEL_AS_INVOKER
            "manifest.uiAccess": "0",
            "manifest.supportedOS": " ".join(SUPPORTED_OS),
        })


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--product", help="the build's product.json: every expected value from the settings")
    parser.add_argument("--exe")
    parser.add_argument("--app-name")
    parser.add_argument("--version", help="the file version, four numbers")
    ARGS, rest = parser.parse_known_args()
    ARGS.maker_name = ARGS.legal_notice = None
    if ARGS.product:
        with open(ARGS.product, encoding="utf-8") as f:
            product = json.load(f)
        ARGS.exe = ARGS.exe or product["exe"]
        ARGS.app_name = product["appName"]
        ARGS.version = product["fileVersion"]
        ARGS.exe_name = product["exeName"]
        ARGS.file_description = product["fileDescription"]
        ARGS.maker_name = product["makerName"]
        ARGS.legal_notice = product["legalNotice"]
    elif None in (ARGS.exe, ARGS.app_name, ARGS.version):
        parser.error("give --product, or --exe, --app-name and --version")
    else:
        ARGS.exe_name = f"{ARGS.app_name}.exe"
        ARGS.file_description = ARGS.app_name
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
