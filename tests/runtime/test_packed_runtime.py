#!/usr/bin/python3
"""The runtime linked from the vendor's Windows JDK, as the packages hold it.

The build's own scripts run as its targets run them, from the build's
settings file (packaging/runtime.settings.cmake, which includes the ZIP's and
the installer's): runtime_build.cmake links the runtime from a synthetic
Windows JDK of tests/runtime/fixtures.py (javaw.exe is the suite's recording
stand-in with a maker's resources) for a Swing jar compiled there, then
zip_build.cmake and installer_build.cmake pack it. Shown: the runtime has
java.desktop and the JDK's javaw.exe, branded; the unpacked ZIP's launcher
starts it under Wine with the usual command line; the ZIP and the installer
hold the same runtime files; a build from the JDK's folder and one from its
ZIP are the same bytes (runtime, ZIP, installer), and neither input changed;
the stamp skips an unchanged link and redoes a changed one; a refused link
leaves the last good packages as they were; an ARM64 JDK gives an ARM64 javaw.exe
branded with the product's strings and icon, its code unchanged.

Environment, besides the harness's: TOBRILUNEX_CMAKE, TOBRILUNEX_SCRIPTS (the
cmake/scripts folder), TOBRILUNEX_RUNTIME_SETTINGS, TOBRILUNEX_PACKAGE_SETTINGS,
TOBRILUNEX_RUNTIME_FIXTURES (fixtures.py's folder).
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

import pefile

import harness
from harness import LauncherTestCase, dos_path, launch_with_starter

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "packaging"))
sys.path.insert(0, str(HERE.parents[1] / "tools" / "runtime_link"))
sys.path.insert(0, str(HERE.parent / "signing"))
import link_runtime  # noqa: E402
import signed_bytes  # noqa: E402
import test_branded_runtime as branded  # noqa: E402
from fixtures import tree_digest  # noqa: E402

PRODUCT = harness.PRODUCT
FIXTURES = json.loads((Path(os.environ["TOBRILUNEX_RUNTIME_FIXTURES"]) / "fixtures.json").read_text(encoding="utf-8"))
STEM = PRODUCT.get("packageFileName", "Tobrilunex-1.1.1-windows-x64")
TOP = PRODUCT.get("packageFolder", "Tobrilunex-1.1.1")


class Build:
    """One build's outputs in `folder`: the linked runtime, the ZIP and the installer."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.runtime = folder / "runtime"
        self.stamp = folder / "runtime.stamp"
        self.zip = folder / (STEM + ".zip")
        self.msi = folder / (STEM + ".msi")

    def script(self, name, *settings):
        """Runs cmake/scripts/<name>.cmake with this build's outputs; returns the result."""
        command = [
            os.environ["TOBRILUNEX_CMAKE"], "-DsettingsFile=" + os.environ["TOBRILUNEX_RUNTIME_SETTINGS"],
            "-Djar=%s" % FIXTURES["jars"]["swing"], "-Druntime=%s" % self.runtime,
            "-DruntimeStamp=%s" % self.stamp, "-DruntimeSummary=%s" % (self.folder / "runtime.summary.txt"),
            "-DzipWork=%s" % (self.folder / "zip"), "-DzipOutput=%s" % self.zip,
            "-DinstallerWork=%s" % (self.folder / "msi"), "-DinstallerOutput=%s" % self.msi,
            # The modules are the test's, not the product's: jdeps's, unless a case sets them.
            "-DruntimeModules=", "-DruntimeAddModules=",
            "-DbrandRuntime=ON", *settings, "-P", str(Path(os.environ["TOBRILUNEX_SCRIPTS"]) / (name + ".cmake")),
        ]  # fmt: skip
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=dict(os.environ, SOURCE_DATE_EPOCH=""))

    def make(self, test, *settings, packages=("zip_build", "installer_build")):
        for name in ("runtime_build", *packages):
            result = self.script(name, *settings)
            test.assertEqual(result.returncode, 0, "%s failed:\n%s%s" % (name, result.stdout, result.stderr))
        return self

    def zip_runtime(self) -> dict:
        prefix = TOP + "/runtime/"
        with zipfile.ZipFile(self.zip) as archive:
            return {name[len(prefix):]: hashlib.sha256(archive.read(name)).hexdigest()
                    for name in archive.namelist() if name.startswith(prefix) and not name.endswith("/")}

    def packed_javaw(self) -> bytes:
        with zipfile.ZipFile(self.zip) as archive:
            return archive.read(TOP + "/runtime/bin/javaw.exe")


def fresh(name) -> Path:
    folder = WORK / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def version_strings(data: bytes) -> dict:
    image = pefile.PE(data=data)
    return {key.decode(): value.decode() for info in image.FileInfo for part in info if hasattr(part, "StringTable")
            for table in part.StringTable for key, value in table.entries.items()}


def icon_images(data: bytes) -> list:
    """The bytes of every RT_ICON image, in resource order."""
    image = pefile.PE(data=data)
    images = []
    for kind in image.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_ICON"]:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    entry = language.data.struct
                    images.append(image.get_data(entry.OffsetToData, entry.Size))
    return images


def product_strings() -> dict:
    version = PRODUCT.get("productVersion", "1.1.1")
    return {"ProductName": harness.APP_TITLE, "CompanyName": PRODUCT.get("makerName", "Corvane Workshop"),
            "ProductVersion": version, "FileDescription": PRODUCT.get("fileDescription", harness.APP_TITLE)}


WORK = None


class PackedRuntime(LauncherTestCase):
    """Two builds of the Swing jar's product: one from the x64 JDK's folder,
    one from its ZIP."""

    @classmethod
    def setUpClass(cls):
        cls.case = unittest.TestCase()
        cls.first = Build(fresh("from-folder")).make(cls.case, "-DruntimeJdk=%s" % FIXTURES["jdks"]["x64"])
        cls.second = Build(fresh("from-zip")).make(cls.case, "-DruntimeJdk=%s" % FIXTURES["jdks"]["x64-zip"])

    def test_runtime_has_java_desktop_and_the_jdks_javaw_branded(self):
        modules = link_runtime.release_fields(self.first.runtime / "release")["MODULES"].split()
        self.assertIn("java.desktop", modules)
        self.assertEqual((self.first.runtime / "bin" / "javaw.exe").read_bytes(),
                         Path(FIXTURES["javaw"]).read_bytes(), "the linked runtime holds the JDK's javaw.exe")
        packed = self.first.packed_javaw()
        strings = version_strings(packed)
        self.assertEqual({key: strings.get(key) for key in product_strings()}, product_strings())
        self.assertEqual(branded.sections(packed), branded.sections(Path(FIXTURES["javaw"]).read_bytes()),
                         "branding changed more than the resources")

    def test_unpacked_zip_starts_the_linked_runtime_with_the_usual_command_line(self):
        folder = self.temp.path / "unpacked here"
        with zipfile.ZipFile(self.first.zip) as archive:
            archive.extractall(folder)
        product = harness.Product.__new__(harness.Product)
        product.folder = folder / TOP
        product.exe = product.folder / harness.LAUNCHER_NAME
        product.javaw = product.folder / "runtime" / "bin" / "javaw.exe"
        product.archive = product.folder / "app" / harness.ARCHIVE_NAME
        arguments = ["C:\\Users\\Jürgen\\My Drawing.tbx", 'say "hi"']
        launch = launch_with_starter(product, harness.join_command_line([dos_path(product.exe), *arguments]))
        self.assertEqual(launch.exit_code, 0)
        self.assertIsNotNone(launch.received, "the linked runtime's javaw.exe did not run")
        self.assertEqual(launch.received["command_line"], product.expected_command_line(arguments))

    def test_zip_and_installer_hold_the_same_runtime_files(self):
        extracted = self.temp.path / "extracted"
        subprocess.run(["msiextract", "-C", str(extracted), str(self.first.msi)], check=True, capture_output=True)
        launchers = list(extracted.rglob(harness.LAUNCHER_NAME))
        self.assertEqual(len(launchers), 1, "launchers in the installer: %s" % launchers)
        runtime = launchers[0].parent / "runtime"
        installed = {path.relative_to(runtime).as_posix(): hashlib.sha256(path.read_bytes()).hexdigest()
                     for path in runtime.rglob("*") if path.is_file()}
        self.assertEqual(installed, self.first.zip_runtime())
        self.assertIn("lib/modules", installed)

    def test_two_builds_are_byte_identical_and_the_inputs_unchanged(self):
        self.assertEqual(tree_digest(self.first.runtime), tree_digest(self.second.runtime), "the runtimes differ")
        self.assertEqual(self.first.zip.read_bytes(), self.second.zip.read_bytes(), "the ZIPs differ")
        # A timestamped signature differs at every signing: then the
        # installers are compared without it. (The ZIPs hold the one signed
        # javaw.exe of the build's, and an installer is signed last.)
        vary = signed_bytes.signatures_vary(os.environ["TOBRILUNEX_PACKAGE_SETTINGS"])
        self.assertEqual(signed_bytes.comparable_bytes(self.first.msi, vary),
                         signed_bytes.comparable_bytes(self.second.msi, vary),
                         "the installers differ%s" % (" (their signatures removed)" if vary else ""))
        for name in ("x64", "x64-zip"):
            self.assertEqual(tree_digest(FIXTURES["jdks"][name]), FIXTURES["digests"][name], "jdk-%s changed" % name)


class RuntimeStamp(unittest.TestCase):
    def test_unchanged_inputs_do_not_link_again_and_a_changed_module_setting_does(self):
        build = Build(fresh("stamp"))
        jdk = "-DruntimeJdk=%s" % FIXTURES["jdks"]["x64"]
        build.make(self, jdk, packages=())
        first = (build.runtime / "lib" / "modules").stat().st_ino
        again = build.script("runtime_build", jdk)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("up to date", again.stdout)
        self.assertEqual((build.runtime / "lib" / "modules").stat().st_ino, first, "the runtime was made again")
        changed = build.script("runtime_build", jdk, "-DruntimeAddModules=jdk.localedata")
        self.assertEqual(changed.returncode, 0, changed.stderr)
        self.assertIn("linking", changed.stdout)
        self.assertIn("jdk.localedata", link_runtime.release_fields(build.runtime / "release")["MODULES"].split())

    def test_refused_link_leaves_the_last_good_packages_as_they_were(self):
        build = Build(fresh("refused"))
        build.zip.write_bytes(b"a ZIP of an earlier build")
        build.msi.write_bytes(b"an installer of an earlier build")
        result = build.script("runtime_build", "-DruntimeJdk=%s" % FIXTURES["jdks"]["no-jmods"])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("TOBRILUNEX_RUNTIME_JDK", result.stderr)
        self.assertIn("jmods", result.stderr)
        self.assertEqual(sorted(path.name for path in build.folder.iterdir()), sorted([build.zip.name, build.msi.name]),
                         "no runtime folder may be left, and the earlier packages must stay")
        self.assertEqual((build.zip.read_bytes(), build.msi.read_bytes()),
                         (b"a ZIP of an earlier build", b"an installer of an earlier build"))


class Arm64Package(unittest.TestCase):
    def test_arm64_jdk_gives_a_branded_arm64_javaw_with_its_code_unchanged(self):
        build = Build(fresh("arm64")).make(self, "-DruntimeJdk=%s" % FIXTURES["jdks"]["arm64"],
                                           "-DruntimeModules=java.desktop", packages=("zip_build",))
        packed, fixture = build.packed_javaw(), Path(FIXTURES["arm64Javaw"]).read_bytes()
        image = pefile.PE(data=packed)
        self.assertEqual((image.FILE_HEADER.Machine, image.OPTIONAL_HEADER.Subsystem), (0xAA64, 2))
        strings = version_strings(packed)
        self.assertEqual({key: strings.get(key) for key in product_strings()}, product_strings())
        launcher = harness.launcher_exe().read_bytes()
        self.assertEqual(icon_images(packed), icon_images(launcher), "the icon is not the product's")
        self.assertEqual(branded.sections(packed), branded.sections(fixture),
                         "branding changed more than the resources")


def main():
    global WORK
    WORK = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-packed-runtime-")))
    try:
        unittest.main(argv=sys.argv, verbosity=2, exit=False).result.wasSuccessful() or sys.exit(1)
    finally:
        if not os.environ.get("TOBRILUNEX_E2E_KEEP"):
            shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
