"""Configures the real project with bad and with awkward settings and checks
what the configuration makes of them.

A bad value must stop the configuration before anything is built, with a
message that names the setting and says what is wrong. A value that a
Windows file name or a version string can hold must configure, and the
names derived from it (the file description, the manifest's assembly name)
must be what the README says. Icons made from an SVG or a single PNG are
the same bytes from two configurations.

A setting that the build does not know (misspelt, in the wrong case) is
refused too, with the nearest known one; checks that once came late (the
jar's contents, the runtime's release file, module settings beside a ready
runtime, the installer's version limit) are refusals of the configuration;
a folder configured from one product file is not configured again from
another.

Usage: settings_test.py --source DIR --work DIR --toolchain FILE --javaw FILE [unittest arguments]
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest
from pathlib import Path
import zipfile
import zlib

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from configure_case import Configurer  # noqa: E402

ARGS = None
SIZES = [256, 128, 64, 48, 32, 24, 16]


def png(width, height, colour_type=6):
    """A small PNG of the given size: 8-bit RGBA (6) or RGB (2), a gradient."""
    channels = {6: 4, 2: 3}[colour_type]
    def pixel(x, y):
        return bytes((x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), 128, 255)[:channels])

    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def svg(width, height):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">'
            f'<rect width="{width}" height="{height}" rx="8" fill="#36c"/></svg>').encode()


def png_chunks(data):
    chunks, offset = [], 8
    while offset < len(data):
        length, = struct.unpack_from(">I", data, offset)
        chunks.append(data[offset + 4:offset + 8].decode("ascii"))
        offset += 12 + length
    return chunks


class Fixtures:
    """Icon files for the cases, made once."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def icon_folder(self, name, sizes, colour_type=6):
        path = os.path.join(self.folder, name)
        os.makedirs(path, exist_ok=True)
        for size in sizes:
            self.file(os.path.join(name, f"icon-{size}.png"), png(size, size, colour_type))
        return path




# Configures the project in a folder of the test's own (set up in main()).
configure = None


def write_product_file(path, lines):
    """A product's settings file as docs/product.cmake begins: it records itself."""
    with open(path, "w", encoding="utf-8") as f:
        f.write('set(TOBRILUNEX_PRODUCT_FILE "${CMAKE_CURRENT_LIST_FILE}" CACHE FILEPATH "" FORCE)\n')
        f.write("".join(line + "\n" for line in lines))
    return path


def jar(path, manifest):
    """A ZIP at `path` with META-INF/MANIFEST.MF `manifest` (None: no manifest)."""
    with zipfile.ZipFile(path, "w") as archive:
        if manifest is not None:
            archive.writestr("META-INF/MANIFEST.MF", manifest)
        archive.writestr("com/acme/Main.class", b"\xca\xfe\xba\xbe")
    return path


def runtime(folder, javaw, release=True):
    """A ready runtime folder: bin/javaw.exe (a copy of `javaw`, or bytes) and a release file."""
    os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
    target = os.path.join(folder, "bin", "javaw.exe")
    if isinstance(javaw, bytes):
        with open(target, "wb") as f:
            f.write(javaw)
    else:
        shutil.copyfile(javaw, target)
    if release:
        with open(os.path.join(folder, "release"), "w") as f:
            f.write('JAVA_VERSION="17.0.15"\nIMPLEMENTOR="Stand-in"\n')
    return folder


def product(folder):
    with open(os.path.join(folder, "product.json"), encoding="utf-8") as f:
        return json.load(f)


class BadSettingsTest(unittest.TestCase):
    def test_each_bad_value_stops_the_configuration_naming_the_setting(self):
        f = Fixtures(os.path.join(ARGS.work, "fixtures"))
        cannot_hold = "which a Windows file name cannot hold"
        cases = [
            # (setting, value, what the message says)
            ("appName", "", "is empty"),
            ("appName", 'Acme "Pro"', cannot_hold),
            ("appName", "Acme\\Studio", cannot_hold),
            ("appName", "Acme: Pro", cannot_hold),
            ("appName", "Acme/Studio", cannot_hold),
            ("appName", "R&D <Tool>", cannot_hold),
            ("appName", "Acme|Tool", cannot_hold),
            ("appName", "Acme?", cannot_hold),
            ("appName", "Acme*", cannot_hold),
            ("appName", "Acme\tTool", "control character 0x09"),
            ("appName", "Acme\x7fTool", "control character 0x7F"),  # DEL, too
            ("appName", "Acme.", "ends in a dot or a blank"),
            ("appName", "Acme. ", "ends in a dot or a blank"),  # CMake drops the blank, not the dot
            ("appName", "CON", "reserved device name CON"),
            ("appName", "nul.tar", "reserved device name NUL"),
            ("appName", "Com1", "reserved device name COM1"),
            ("appName", "LPT\u00b9", "reserved device name LPT\u00b9"),
            ("appName", "aux .x", "reserved device name AUX"),
            # The ZIP's name, appName-1.1.1-windows-x64.zip, may have 255
            # bytes of UTF-8: 233 of the name's own.
            ("appName", "a" * 234, "would be 256 bytes"),
            ("appName", "\u00fc" * 117, "would be 256 bytes"),
            ("jarName", "a" * 252 + ".jar", "would be 256 bytes"),
            ("jarName", "", "is empty"),
            ("jarName", "app:1.jar", cannot_hold),
            ("jarName", "prn.jar", "reserved device name PRN"),
            ("makerName", "", "is empty"),
            ("makerName", "Acme\nTools", "control character 0x0A"),
            ("legalNotice", "\u00a9 Acme\rTools", "control character 0x0D"),
            ("fileDescription", "Acme\x1b", "control character 0x1B"),
            ("makerName", "Acme\x7f", "control character 0x7F"),
            ("productVersion", "1.2", "is not three numbers"),
            ("productVersion", "1.2.3.4", "is not three numbers"),
            ("productVersion", "1;2.3.4", "is not three numbers"),  # a CMake list of four
            ("productVersion", "1.x.3", "\"x\" is not a number"),
            ("productVersion", "1.-2.3", "is not a number"),
            ("productVersion", "1.02.3", "without leading zeros"),
            ("productVersion", "70000.1.1", "70000 is above 65535"),
            ("productVersion", "1.1.65536", "65536 is above 65535"),
            ("productVersion", "1.99999999999999999999.1", "is above 65535"),
            ("fileVersionTweak", "70000", "70000 is above 65535"),
            ("fileVersionTweak", "", "is not a number"),
            ("fileVersionTweak", "1.0", "is not a number"),
            ("iconSource", os.path.join(f.folder, "absent.svg"), "does not exist"),
            ("iconSource", f.file("wide.png", png(512, 256)), "is not square (512 x 256 pixels)"),
            ("iconSource", f.file("small.png", png(128, 128)), "is too small (128 x 128 pixels)"),
            ("iconSource", f.file("fake.png", b"GIF89a not a PNG at all, but long enough"), "is not a PNG file"),
            ("iconSource", f.file("icon.bmp", b"BM"), "neither a folder of icon images, nor an SVG file"),
            ("iconSource", f.file("wide.svg", svg(100, 50)), "is not square"),
            ("iconSource", f.file("broken.svg", b"<svg"), "rsvg-convert"),
            ("iconSource", f.icon_folder("without-24", [s for s in SIZES if s != 24]), "has no icon-24.png"),
            ("iconSource", f.icon_folder("rgb", SIZES, colour_type=2), "is not an 8-bit RGBA PNG"),
        ]
        # Every path setting, misspelt or of the wrong kind, stops the
        # configuration too, not the target that first reads it.
        absent = os.path.join(f.folder, "no such file")
        a_file = f.file("a file.txt", b"text")
        for setting in ("TOBRILUNEX_PACKAGE_JAR", "TOBRILUNEX_SIGN_PKCS12", "TOBRILUNEX_SIGN_PASSWORD_FILE",
                        "TOBRILUNEX_SIGN_CERT", "TOBRILUNEX_SIGN_KEY", "TOBRILUNEX_SIGN_CA_FILE",
                        "TOBRILUNEX_SIGN_PKCS11_MODULE"):
            cases.append((setting, absent, absent + " does not exist"))
        cases += [
            ("TOBRILUNEX_PACKAGE_JAR", f.folder, "is a folder; it must name a file"),
            ("TOBRILUNEX_PACKAGE_JAR", "builder.jar", "must be an absolute path"),
            ("TOBRILUNEX_SIGN_KEY", "signer.key", "must be an absolute path or a pkcs11: URI"),
            ("TOBRILUNEX_SIGN_PKCS12", f.folder, "is a folder; it must name a file"),
            ("TOBRILUNEX_PACKAGE_RUNTIME", absent, "does not exist"),
            ("TOBRILUNEX_PACKAGE_RUNTIME", a_file, "is a file; it must name a folder"),
            ("TOBRILUNEX_PACKAGE_RUNTIME", f.folder, "has no bin/javaw.exe"),
        ]
        # A folder whose 48-pixel image is of another size.
        mislabelled = f.icon_folder("mislabelled", SIZES)
        f.file(os.path.join("mislabelled", "icon-48.png"), png(50, 50))
        cases.append(("iconSource", mislabelled, "is 50 x 50 pixels, not 48 x 48"))

        for setting, value, message in cases:
            with self.subTest(setting=setting, value=value):
                status, output, folder = configure({setting: value})
                self.assertNotEqual(status, 0, f"configured with {setting}={value!r}")
                self.assertIn(f"{setting}: ", output)
                self.assertIn(message, output)
                # Stopped at once: nothing of the project was configured.
                self.assertFalse(os.path.exists(os.path.join(folder, "product.json")))
                shutil.rmtree(folder, ignore_errors=True)


class GoodSettingsTest(unittest.TestCase):
    def test_names_a_windows_file_can_have_configure(self):
        # (appName, the manifest's assembly name made of it)
        cases = [
            ("Acme;Tools", "Acme.Tools"),
            ("O'Brien & Sons", "O.Brien.Sons"),
            ("Z\u00fcrich Tool", "Z.rich.Tool"),
            ("Acme [beta] %PATH%", "Acme.beta.PATH"),
            ("Acme-Tools_2.0", "Acme-Tools_2.0"),
            ("\u88fd\u54c1", "Application"),
            ("CONSOLE", "CONSOLE"),
            ("a" * 233, "a" * 233),  # the longest name: 255 bytes in the ZIP's name
        ]
        for app_name, assembly_name in cases:
            with self.subTest(appName=app_name):
                status, output, folder = configure({"appName": app_name})
                self.assertEqual(status, 0, output)
                p = product(folder)
                self.assertEqual((p["appName"], p["exeName"], p["fileDescription"], p["assemblyName"],
                                  p["packageFileName"]),
                                 (app_name, app_name + ".exe", app_name, assembly_name,
                                  app_name.replace("[", "(").replace("]", ")") + "-1.1.1-windows-x64"))
                shutil.rmtree(folder, ignore_errors=True)

    def test_texts_are_carried_as_given(self):
        settings = {"makerName": '"Acme" & <Sons> \\ \u00a9', "legalNotice": "\u00a9 2026 O'Brien; 100%",
                    "fileDescription": "Acme <Studio>", "productVersion": "65535.0.7", "fileVersionTweak": "65535"}
        # The installer's version holds less (255.255.65535): it is given apart.
        status, output, folder = configure(dict(settings, TOBRILUNEX_MSI_VERSION="255.0.7"))
        self.assertEqual(status, 0, output)
        p = product(folder)
        self.assertEqual({k: p[k] for k in settings}, settings)
        self.assertEqual(p["fileVersion"], "65535.0.7.65535")


class IconTest(unittest.TestCase):
    def made_images(self, source):
        """The seven images two configurations make from `source`."""
        images = []
        for name in ("first", "second"):
            status, output, folder = configure({"iconSource": source}, name=f"icon-{name}")
            self.assertEqual(status, 0, output)
            icons = product(folder)["iconFolder"]
            images.append({})
            for size in SIZES:
                with open(os.path.join(icons, f"icon-{size}.png"), "rb") as f:
                    images[-1][size] = f.read()
        return images

    def check(self, source):
        first, second = self.made_images(source)
        for size in SIZES:
            with self.subTest(source=os.path.basename(source), size=size):
                data = first[size]
                width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
                self.assertEqual((width, height, depth, colour, interlace), (size, size, 8, 6, 0))
                # No time or text chunks: nothing that differs between runs.
                self.assertEqual([c for c in png_chunks(data) if c not in ("IHDR", "IDAT", "IEND")], [])
                self.assertEqual(data, second[size], "two configurations made different bytes")

    # ImageMagick reads brackets and percent signs in file names specially.
    def test_from_an_svg(self):
        f = Fixtures(os.path.join(ARGS.work, "icons [1] %d"))
        self.check(f.file("square.svg", svg(64, 64)))

    def test_from_a_single_png(self):
        f = Fixtures(os.path.join(ARGS.work, "icons [1] %d"))
        self.check(f.file("square.png", png(300, 300)))


class UnknownSettingsTest(unittest.TestCase):
    """A setting the build does not declare would be silently ignored: it is
    refused at configure, with the nearest known setting."""

    def assert_refused(self, output, name, nearest):
        self.assertIn(f"{name}: is not a setting of this build", output)
        self.assertIn(f"did you mean `{nearest}`?", output)
        self.assertIn("docs/building.md", output)

    def test_misspelt_settings_are_refused_with_the_nearest_name(self):
        cases = [
            # (given, the setting meant)
            ("appname", "appName"),  # wrong case
            ("APPNAME", "appName"),
            ("productVersio", "productVersion"),  # a letter missing
            ("TOBRILUNEX_MSI_DESKTOP_SHORCUT", "TOBRILUNEX_MSI_DESKTOP_SHORTCUT"),
            ("TOBRILUNEX_MSI_FILETYPES", "TOBRILUNEX_MSI_FILE_TYPES"),
            ("TOBRILUNEX_PACKAGE_JARR", "TOBRILUNEX_PACKAGE_JAR"),
            ("TOBRILUNEX_SIGN_PKS12", "TOBRILUNEX_SIGN_PKCS12"),  # an unknown TOBRILUNEX_ name
        ]
        for name, nearest in cases:
            with self.subTest(name=name):
                status, output, _ = configure({name: "Acme"})
                self.assertNotEqual(status, 0, f"configured with {name}")
                self.assert_refused(output, name, nearest)

    def test_a_misspelt_setting_in_the_product_file_is_refused(self):
        # The product file gives typed entries (CACHE STRING), as a vendor writes them.
        f = Fixtures(os.path.join(ARGS.work, "unknown-product"))
        product_file = write_product_file(os.path.join(f.folder, "product.cmake"), [
            'set(appname "Acme Studio" CACHE STRING "Product name")',
            'set(makerName "Acme Ltd" CACHE STRING "Maker")'])
        status, output, _ = configure({}, product_file=product_file)
        self.assertNotEqual(status, 0, output)
        self.assert_refused(output, "appname", "appName")
        self.assertNotIn("makerName: is not a setting", output)

    def test_known_settings_and_cmakes_own_configure_and_configure_again(self):
        f = Fixtures(os.path.join(ARGS.work, "known-product"))
        product_file = write_product_file(os.path.join(f.folder, "product.cmake"), [
            'set(appName "Acme Studio" CACHE STRING "Product name")',
            'set(TOBRILUNEX_MSI_DESKTOP_SHORTCUT ON CACHE BOOL "")'])
        given = {"Python3_EXECUTABLE": sys.executable, "CMAKE_EXPORT_COMPILE_COMMANDS": "ON", "jarName": "a.jar"}
        status, output, folder = configure(given, name="known", product_file=product_file)
        self.assertEqual(status, 0, output)
        self.assertEqual((product(folder)["appName"], product(folder)["jarName"]), ("Acme Studio", "a.jar"))
        # Again in the same folder: what the last configuration declared is known.
        status, output, _ = configure({}, name="known", fresh=False)
        self.assertEqual(status, 0, output)
        status, output, _ = configure({"jarname": "b.jar"}, name="known", fresh=False)
        self.assertNotEqual(status, 0, output)
        self.assert_refused(output, "jarname", "jarName")


class LateChecksTest(unittest.TestCase):
    """What used to fail in the middle of a build, or be packed silently, is
    refused at configure, naming the setting."""

    def test_each_is_refused_naming_the_setting(self):
        f = Fixtures(os.path.join(ARGS.work, "late"))
        good_jar = jar(os.path.join(f.folder, "good.jar"), "Manifest-Version: 1.0\r\nMain-Class: com.acme.Main\r\n")
        ready = runtime(os.path.join(f.folder, "runtime"), ARGS.javaw)
        cases = [
            # (settings, the refusal's text, with the setting it names)
            ({"TOBRILUNEX_PACKAGE_JAR": f.file("text.jar", b"not an archive")},
             "TOBRILUNEX_PACKAGE_JAR: %s is not a ZIP archive" % os.path.join(f.folder, "text.jar")),
            ({"TOBRILUNEX_PACKAGE_JAR": jar(os.path.join(f.folder, "library.jar"), "Manifest-Version: 1.0\r\n")},
             "TOBRILUNEX_PACKAGE_JAR: %s names no Main-Class" % os.path.join(f.folder, "library.jar")),
            ({"TOBRILUNEX_PACKAGE_JAR": jar(os.path.join(f.folder, "bare.jar"), None)}, "names no Main-Class"),
            ({"TOBRILUNEX_PACKAGE_JAR": f.file("broken.jar", b"PK\x03\x04 and then nothing")},
             "TOBRILUNEX_PACKAGE_JAR: %s cannot be read as a ZIP archive" % os.path.join(f.folder, "broken.jar")),
            ({"TOBRILUNEX_PACKAGE_RUNTIME": runtime(os.path.join(f.folder, "no release"), ARGS.javaw, release=False)},
             "TOBRILUNEX_PACKAGE_RUNTIME: %s has no release file" % os.path.join(f.folder, "no release")),
            ({"TOBRILUNEX_PACKAGE_RUNTIME": ready, "TOBRILUNEX_RUNTIME_ADD_MODULES": "jdk.localedata"},
             "TOBRILUNEX_RUNTIME_ADD_MODULES: is given beside TOBRILUNEX_PACKAGE_RUNTIME"),
            ({"TOBRILUNEX_PACKAGE_RUNTIME": ready, "TOBRILUNEX_RUNTIME_MODULES": "java.desktop"},
             "TOBRILUNEX_RUNTIME_MODULES: is given beside TOBRILUNEX_PACKAGE_RUNTIME"),
            ({"TOBRILUNEX_PACKAGE_RUNTIME": runtime(os.path.join(f.folder, "not a program"), b"MZ" + bytes(100))},
             "TOBRILUNEX_PACKAGE_RUNTIME: %s is not a Windows program"
             % os.path.join(f.folder, "not a program", "bin", "javaw.exe")),
            # The product's version holds 65535 a part; the installer's, which
            # it is by default, 255 in the first two.
            ({"productVersion": "300.0.0"},
             'TOBRILUNEX_MSI_VERSION: empty, so the installer\'s version is productVersion, "300.0.0", and 300 is '
             "above 255"),
            ({"productVersion": "70000.0.0"}, "productVersion: \"70000.0.0\": 70000 is above 65535, the largest "
             "number a part of the version can hold"),
        ]
        for settings, message in cases:
            with self.subTest(settings=settings):
                status, output, folder = configure(dict(settings))
                self.assertNotEqual(status, 0, f"configured with {settings}")
                self.assertIn(message, output)
                shutil.rmtree(folder, ignore_errors=True)
        status, output, _ = configure({"TOBRILUNEX_PACKAGE_JAR": good_jar, "TOBRILUNEX_PACKAGE_RUNTIME": ready})
        self.assertEqual(status, 0, output)

    def test_a_relative_path_in_the_product_file_is_named_as_its_setting(self):
        f = Fixtures(os.path.join(ARGS.work, "relative"))
        product_file = write_product_file(os.path.join(f.folder, "product.cmake"), [
            'set(shipFolder "parts")',
            'set(iconSource "${shipFolder}/icon.svg" CACHE FILEPATH "")',
            'set(TOBRILUNEX_SIGN_CA_FILE "${shipFolder}/root.pem" CACHE FILEPATH "")'])
        status, output, _ = configure({}, product_file=product_file)
        self.assertNotEqual(status, 0, output)
        self.assertIn('TOBRILUNEX_SIGN_CA_FILE: must be an absolute path; it is "parts/root.pem" as %s gives it'
                      % product_file, output)
        self.assertIn("Relative paths are given in: TOBRILUNEX_SIGN_CA_FILE, iconSource", output)


class ArchitectureTest(unittest.TestCase):
    """The runtime's machine is the product's architecture: in product.json
    and the package names."""

    def test_the_ready_runtimes_machine_names_the_packages(self):
        f = Fixtures(os.path.join(ARGS.work, "architecture"))
        arm64_javaw = os.path.join(f.folder, "arm64", "javaw.exe")
        subprocess.run([sys.executable, os.path.join(ARGS.source, "tests", "tools", "arm64_runtime",
                                                     "build_arm64_javaw.py"), "--output", arm64_javaw], check=True)
        cases = [
            ({}, "x64"),  # no runtime setting
            ({"TOBRILUNEX_PACKAGE_RUNTIME": runtime(os.path.join(f.folder, "x64 runtime"), ARGS.javaw)}, "x64"),
            ({"TOBRILUNEX_PACKAGE_RUNTIME": runtime(os.path.join(f.folder, "arm64 runtime"), arm64_javaw)}, "arm64"),
        ]
        for settings, architecture in cases:
            with self.subTest(architecture=architecture, settings=settings):
                status, output, folder = configure(dict(settings, appName="Acme [Beta]"))
                self.assertEqual(status, 0, output)
                p = product(folder)
                self.assertEqual((p["packageArchitecture"], p["packageFileName"]),
                                 (architecture, "Acme (Beta)-1.1.1-windows-" + architecture))
                with open(os.path.join(folder, "packaging", "zip.settings.cmake"), encoding="utf-8") as f2:
                    settings_text = f2.read()
                self.assertIn("set(packageArchitecture [==[%s]==])" % architecture, settings_text)
                self.assertIn("Acme (Beta)-1.1.1-windows-%s.zip" % architecture, settings_text)
                with open(os.path.join(folder, "packaging", "installer.settings.cmake"), encoding="utf-8") as f2:
                    self.assertIn("Acme (Beta)-1.1.1-windows-%s.msi" % architecture, f2.read())


class ProductFileTest(unittest.TestCase):
    def test_a_folder_configured_from_one_product_file_refuses_another(self):
        f = Fixtures(os.path.join(ARGS.work, "two products"))
        first = write_product_file(os.path.join(f.folder, "first.cmake"), ['set(appName "First" CACHE STRING "")'])
        second = write_product_file(os.path.join(f.folder, "second.cmake"), ['set(appName "Second" CACHE STRING "")'])
        status, output, folder = configure({}, name="two-products", product_file=first)
        self.assertEqual(status, 0, output)
        status, output, _ = configure({}, name="two-products", product_file=second, fresh=False)
        self.assertNotEqual(status, 0, "a folder configured from %s was configured again from %s" % (first, second))
        self.assertIn("this build folder was configured from %s" % first, output)
        # The way out names the file and the folder.
        self.assertIn('--fresh -C "%s"' % second, output)
        self.assertIn('-B "%s"' % folder, output)
        self.assertEqual(product(folder)["appName"], "First")


def main():
    global ARGS, configure
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--javaw", required=True)
    ARGS, rest = parser.parse_known_args()
    configure = Configurer(ARGS.source, ARGS.work, ARGS.toolchain)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
