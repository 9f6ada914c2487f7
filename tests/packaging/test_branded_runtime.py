#!/usr/bin/python3
"""The runtime's javaw.exe as the ZIP packs it, under Wine.

The launcher exits at once, so the process a user sees for hours is
javaw.exe, and Windows names it by that file's version information and
icon. Packing writes the product's identity into its copy of javaw.exe: the
system's own calls (the version API, icon extraction) must report the
product's name, maker and icon; the program must start and receive what it
received before; everything but the resources must stay as the maker built
it; the input folder is never written to; and a javaw.exe that its maker
signed is never shipped with the signature silently gone.

The runtime is the maker's javaw.exe of the tests (tests/tools/maker_runtime:
the recorder with language-neutral version information, its own icon and a
manifest, .reloc after .rsrc). The signed case with the product's key is in
tests/signing (signed_build.py, test_signed_launcher.py).

Environment, besides the harness's: TOBRILUNEX_CMAKE, TOBRILUNEX_ZIP_SCRIPT,
TOBRILUNEX_PACKAGE_SETTINGS, TOBRILUNEX_MAKER_JAVAW, TOBRILUNEX_RESOURCE_READER.
"""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

import pefile

import harness
from harness import LauncherTestCase, dos_path, launch_with_starter

PRODUCT = harness.PRODUCT
# Whether the build signs what it packs (the product's key configured).
SIGNS = harness.build_settings(os.environ["TOBRILUNEX_PACKAGE_SETTINGS"], ["signCommand"])["signCommand"] != ""
# What the maker's program says of itself (maker_runtime.rc), and keeps.
MAKERS_OWN = {
    "version.fixed.file": "17.0.15.6",
    "version.fixed.os": "0x40004",
    "version.fixed.type": "1",
    "version.translation": "0x0000 0x04b0",
    "version.string.FileVersion": "17.0.15.6",
    "version.string.InternalName": "javaw",
    "version.string.OriginalFilename": "javaw.exe",
}
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def maker_javaw() -> bytes:
    return Path(os.environ["TOBRILUNEX_MAKER_JAVAW"]).read_bytes()


def make_runtime(folder: Path, javaw: bytes) -> Path:
    runtime = folder / "runtime"
    files = {
        "bin/javaw.exe": javaw,
        "bin/java.dll": b"MZ library",
        "release": b'IMPLEMENTOR="Stand-in"\nJAVA_VERSION="21.0.5"\nMODULES="java.base"\n',
        "lib/modules": b"module image",
        "legal/java.base/Lizenz für Ändern.txt": b"notice",
    }
    for name, data in files.items():
        (runtime / name).parent.mkdir(parents=True, exist_ok=True)
        (runtime / name).write_bytes(data)
    return runtime


def pack(out: Path, runtime: Path, jar: Path, *extra):
    """The build's packing script, as the package target runs it, with the
    branding on whatever the build chose (`extra` settings win); returns
    (result, path of the ZIP it was to write)."""
    package = out / (PRODUCT.get("packageFileName", "Tobrilunex-1.1.1-windows-x64") + ".zip")
    command = [
        os.environ["TOBRILUNEX_CMAKE"], "-DsettingsFile=" + os.environ["TOBRILUNEX_PACKAGE_SETTINGS"],
        "-Djar=%s" % jar, "-Druntime=%s" % runtime, "-DzipWork=%s" % (out / "work"), "-DzipOutput=%s" % package,
        "-DbrandRuntime=ON", *extra, "-P", os.environ["TOBRILUNEX_ZIP_SCRIPT"],
    ]  # fmt: skip
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            env=dict(os.environ, SOURCE_DATE_EPOCH=""))
    return result, package


def tree_state(folder: Path) -> dict:
    return {
        path.relative_to(folder).as_posix(): (path.stat().st_mode, path.stat().st_mtime_ns,
                                              hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None)
        for path in folder.rglob("*")
    }  # fmt: skip


def packed_javaw(package: Path) -> bytes:
    with zipfile.ZipFile(package) as archive:
        return archive.read(PRODUCT.get("packageFolder", "Tobrilunex-1.1.1") + "/runtime/bin/javaw.exe")


def sign_as_maker(source: bytes, folder: Path) -> bytes:
    """The program signed by its maker, with a throwaway key of the maker's."""
    key, cert = folder / "maker.key", folder / "maker.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", "/CN=Runtime Maker Foundation", "-days", "2"], check=True, capture_output=True)
    unsigned, signed = folder / "unsigned.exe", folder / "signed.exe"
    unsigned.write_bytes(source)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-time", "1700000000",
                    "-in", unsigned, "-out", signed], check=True, capture_output=True)
    return signed.read_bytes()


def sections(data: bytes) -> dict:
    """{section name: (virtual address, raw bytes)} of every section that
    holds no resources, and the imported functions."""
    image = pefile.PE(data=data)
    resources = image.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    kept = {}
    for section in image.sections:
        # The resources, and the section that held them before branding moved
        # them to the end of the image (it keeps its place in the address space).
        if section.contains_rva(resources.VirtualAddress) or section.Name.rstrip(b"\0") in (b".rsrc", b".oldrsrc"):
            continue
        kept[section.Name.rstrip(b"\0").decode()] = (section.VirtualAddress, section.get_data())
    imports = sorted((entry.dll, tuple(function.name for function in entry.imports))
                     for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", []))
    return {"sections": kept, "imports": imports, "entry": image.OPTIONAL_HEADER.AddressOfEntryPoint,
            "relocations": image.OPTIONAL_HEADER.DATA_DIRECTORY[5].VirtualAddress}


def manifest(data: bytes) -> bytes:
    image = pefile.PE(data=data)
    for kind in image.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == 24:
            entry = kind.directory.entries[0].directory.entries[0].data.struct
            return image.get_data(entry.OffsetToData, entry.Size)
    return b""


class BrandedRuntime(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-pack-")))
        cls.parts = cls.work / "parts"
        cls.runtime = make_runtime(cls.parts, maker_javaw())
        cls.jar = cls.parts / "builder.jar"
        cls.jar.write_bytes(b"PK\x05\x06" + bytes(18))
        cls.parts_before = tree_state(cls.parts)
        result, cls.package = pack(cls.work / "out", cls.runtime, cls.jar)
        if result.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError("packing failed:\n" + result.stdout + result.stderr)
        cls.branded = cls.work / "branded javaw.exe"
        cls.branded.write_bytes(packed_javaw(cls.package))

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get("TOBRILUNEX_E2E_KEEP"):
            shutil.rmtree(cls.work, ignore_errors=True)

    def read_resources(self, path: Path) -> dict:
        return self.session.read_resources(os.environ["TOBRILUNEX_RESOURCE_READER"], path)

    def test_the_system_names_the_running_program_as_the_product(self):
        seen = self.read_resources(self.branded)
        version = PRODUCT.get("productVersion", "1.1.1")
        expected = dict(MAKERS_OWN, **{
            "version.fixed.product": version + ".0",
            "version.string.CompanyName": PRODUCT.get("makerName", "Corvane Workshop"),
            "version.string.FileDescription": PRODUCT.get("fileDescription", harness.APP_TITLE),
            "version.string.ProductName": harness.APP_TITLE,
            "version.string.ProductVersion": version,
            "version.string.LegalCopyright": PRODUCT.get("legalNotice", ""),
        })
        self.assertEqual({key: value for key, value in seen.items() if key.startswith("version.")}, expected)
        # The icon the shell and the task manager show: the launcher's, image
        # for image and pixel for pixel.
        launcher = self.read_resources(harness.launcher_exe())
        icons = {key: value for key, value in seen.items() if key.startswith("icon.")}
        self.assertEqual(icons, {key: value for key, value in launcher.items() if key.startswith("icon.")})
        self.assertEqual(len(icons), 4 * len(ICON_SIZES), "icon facts read: %s" % icons)
        self.assertNotIn("error", " ".join(icons.values()))

    def test_everything_but_the_resources_stays_as_the_maker_built_it(self):
        original, branded = maker_javaw(), self.branded.read_bytes()
        self.assertEqual(sections(branded), sections(original),
                         "a section other than the resources, the imports or the entry point changed")
        self.assertEqual(manifest(branded), manifest(original), "the manifest changed")
        image = pefile.PE(data=branded)
        self.assertEqual(image.OPTIONAL_HEADER.CheckSum, image.generate_checksum(), "the header checksum is wrong")
        signature = image.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size
        if SIGNS:
            self.assertNotEqual(signature, 0, "the build signs, but the branded javaw.exe came out unsigned")
        else:
            self.assertEqual(signature, 0, "an unsigned input came out signed by a build without a key")

    def test_the_unpacked_product_starts_the_branded_program_with_the_same_command_line(self):
        folder = self.temp.path / "unpacked here"
        with zipfile.ZipFile(self.package) as archive:
            archive.extractall(folder)
        product = harness.Product.__new__(harness.Product)
        product.folder = folder / PRODUCT.get("packageFolder", "Tobrilunex-1.1.1")
        product.exe = product.folder / harness.LAUNCHER_NAME
        product.javaw = product.folder / "runtime" / "bin" / "javaw.exe"
        product.archive = product.folder / "app" / harness.ARCHIVE_NAME
        self.assertEqual(product.javaw.read_bytes(), self.branded.read_bytes())
        arguments = ["C:\\Users\\Jürgen\\My Drawing.tbx", 'say "hi"', ""]
        launch = launch_with_starter(product, harness.join_command_line([dos_path(product.exe), *arguments]))
        self.assertEqual(launch.exit_code, 0)
        self.assertIsNotNone(launch.received, "the branded javaw.exe did not run")
        self.assertEqual(launch.received["command_line"], product.expected_command_line(arguments))
        self.assertEqual(launch.received["working_directory"], dos_path(product.folder))

    def test_packing_never_writes_to_the_input_folder(self):
        self.assertEqual(tree_state(self.parts), self.parts_before)

    def test_a_program_its_maker_signed_needs_the_products_key_or_no_branding(self):
        signed = sign_as_maker(maker_javaw(), self.temp.path)
        runtime = make_runtime(self.temp.path / "signed parts", signed)
        out = self.temp.path / "out"
        out.mkdir()
        earlier = out / (PRODUCT.get("packageFileName", "Tobrilunex-1.1.1-windows-x64") + ".zip")
        earlier.write_bytes(b"a ZIP of an earlier run")
        # Without the product's key, whatever key this build has.
        result, package = pack(out, runtime, self.jar, "-DsignCommand=")
        message = " ".join((result.stdout + result.stderr).split())
        self.assertNotEqual(result.returncode, 0, "a maker's signature was removed without a word")
        self.assertIn("is signed by its maker", message)
        self.assertIn("TOBRILUNEX_SIGN_CERT", message, "the refusal does not name the signing settings")
        self.assertIn("TOBRILUNEX_PACKAGE_BRAND_RUNTIME=OFF", message, "the refusal does not name the way back")
        self.assertEqual(package.read_bytes(), b"a ZIP of an earlier run", "a refused pack changed the earlier ZIP")

        # Branding off: javaw.exe ships as its maker signed it, byte for byte,
        # with or without the product's key.
        for key in [["-DsignCommand="]] + ([[]] if SIGNS else []):
            result, package = pack(out, runtime, self.jar, "-DbrandRuntime=OFF", *key)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(packed_javaw(package), signed)

        if SIGNS:
            # With the product's key: branded, and signed again by the product.
            result, package = pack(out, runtime, self.jar)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            packed = pefile.PE(data=packed_javaw(package))
            self.assertNotEqual(packed.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size, 0, "shipped unsigned")
            self.assertNotEqual(packed_javaw(package), signed, "shipped unbranded")
            self.assertNotIn(b"Runtime Maker Foundation", packed_javaw(package), "still signed by its maker")

    def test_programs_the_editor_cannot_read_are_refused_naming_the_problem(self):
        good = maker_javaw()
        header = int.from_bytes(good[0x3C:0x40], "little")
        cases = [
            # Cut inside the section data: the headers still pass the first check.
            ("cut short", good[: len(good) // 2], "javaw.exe"),
            # Data after the image that is no certificate table.
            ("with data appended", good + b"appended by someone" * 8, "javaw.exe"),
            # A section table entry pointing past the end of the file.
            ("a section past the end", good[: header + 24 + 240 + 20] + (0x7FFFFFF0).to_bytes(4, "little")
             + good[header + 24 + 240 + 24:], "javaw.exe"),
        ]  # fmt: skip
        for index, (case, data, named) in enumerate(cases):
            with self.subTest(case):
                runtime = make_runtime(self.temp.path / ("bad%d" % index), data)
                result, package = pack(self.temp.path / ("out%d" % index), runtime, self.jar)
                message = " ".join((result.stdout + result.stderr).split())
                self.assertNotEqual(result.returncode, 0, "packed anyway")
                self.assertIn("cannot be branded", message)
                self.assertIn(named, message)
                self.assertFalse(package.exists())


if __name__ == "__main__":
    unittest.main()
