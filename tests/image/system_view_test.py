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
import struct
import sys
import unittest
import zlib
from pathlib import Path

import harness

ARGS = None
_report = None

SUPPORTED_OS = [
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
]


def png_pixels(path: Path) -> (int, list):
    """(width, rows of (R, G, B, A)) of an 8-bit RGBA PNG, as the build
    writes the icon's images (non-interlaced)."""
    data = path.read_bytes()
    chunks, offset = {}, 8
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunks.setdefault(kind, []).append(data[offset + 8:offset + 8 + length])
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    if (depth, colour, interlace) != (8, 6, 0):
        raise AssertionError("%s is no 8-bit RGBA PNG (depth %d, colour type %d)" % (path, depth, colour))
    raw, stride, rows, previous = zlib.decompress(b"".join(chunks[b"IDAT"])), width * 4, [], bytes(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up, corner = previous[x], previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        previous = bytes(line)
    return width, rows


def bgra(pixel) -> str:
    """A pixel (R, G, B, A) as the reader prints it: B, G, R, A in memory."""
    red, green, blue, alpha = pixel
    return "0x%08x" % (alpha << 24 | red << 16 | green << 8 | blue)


def report():
    """The reader's lines as {key: value}, from one run under Wine."""
    global _report
    if _report is None:
        _report = harness.session().read_resources(ARGS.reader, ARGS.exe)
    return _report


class SystemViewTest(unittest.TestCase):
    def test_each_size_comes_from_its_own_image(self):
        r = report()
        for image_id, size in enumerate([256, 128, 64, 48, 32, 24, 16], start=1):
            with self.subTest(size=size):
                self.assertEqual(r.get(f"icon.{size}.id"), str(image_id), "image the system picks")
                self.assertEqual(r.get(f"icon.{size}.size"), f"{size}x{size}", "icon the shell extracts")
                if ARGS.icon_folder is None:
                    continue
                # The shown pixels are the product's image of that size.
                width, rows = png_pixels(Path(ARGS.icon_folder) / f"icon-{size}.png")
                self.assertEqual(width, size, f"icon-{size}.png")
                self.assertEqual(r.get(f"icon.{size}.centre"), bgra(rows[size // 2][size // 2]), "centre pixel")
                self.assertEqual(r.get(f"icon.{size}.corner"), bgra(rows[0][0]), "corner pixel")
                if ARGS.default_look:
                    # The default icon: the white mark opaque in the middle, the
                    # corner outside the rounded tile fully transparent.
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
    parser.add_argument("--icon-folder", help="the icon's images the build used (icon-N.png)")
    parser.add_argument("--default-look", action="store_true",
                        help="the icon is the default one: check its look too (white mark, transparent corner)")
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
        ARGS.icon_folder = ARGS.icon_folder or product["iconFolder"]
    elif None in (ARGS.exe, ARGS.app_name, ARGS.version):
        parser.error("give --product, or --exe, --app-name and --version")
    else:
        ARGS.exe_name = f"{ARGS.app_name}.exe"
        ARGS.file_description = ARGS.app_name
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
