#!/usr/bin/python3
"""The product's runtime linked on Linux from a vendor's Windows JDK.

tools/runtime_link/link_runtime.py is run as the build runs it, on the
synthetic Windows JDKs of fixtures.py, with the host's real jlink: a Swing
jar gets a Windows runtime with java.desktop and the JDK's own javaw.exe;
two links of the same inputs are the same bytes; the inputs are never
written; the stamp skips a link whose inputs did not change and redoes one
whose inputs did; an ARM64 JDK gives an ARM64 javaw.exe; and every wrong JDK,
jlink or module is refused with a message naming the setting, the file and
the way out, before anything is linked or left behind.

  test_link_runtime.py --fixtures DIR --work DIR [unittest arguments]
"""

import argparse
import json
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
TOOL = SOURCE / "tools" / "runtime_link" / "link_runtime.py"
sys.path.insert(0, str(SOURCE / "tools" / "runtime_link"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import link_runtime  # noqa: E402
from fixtures import tree_digest  # noqa: E402

FIXTURES = None
WORK = None


def run_tool(*args):
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)], capture_output=True, text=True)


def summary(path):
    return dict(line.split("=", 1) for line in Path(path).read_text(encoding="utf-8").splitlines())


def release_modules(image):
    return link_runtime.release_fields(Path(image) / "release")["MODULES"].split()


def fresh(name):
    folder = WORK / name
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    return folder


class LinkTest(unittest.TestCase):
    """A Swing jar's runtime from the x64 JDK, linked once for the class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh("link")
        cls.image = cls.folder / "runtime"
        cls.result = run_tool("link", "--jdk", FIXTURES["jdks"]["x64"], "--jar", FIXTURES["jars"]["swing"],
                              "--add-modules", "jdk.crypto.ec", "--output", cls.image,
                              "--stamp", cls.folder / "runtime.stamp", "--summary", cls.folder / "summary.txt")

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_swing_jar_gets_a_windows_runtime_with_the_jdks_javaw(self):
        modules = release_modules(self.image)
        for module in ("java.base", "java.desktop", "jdk.crypto.ec"):
            self.assertIn(module, modules)
        self.assertNotIn("java.logging", modules, "only what jdeps found and what was added")
        self.assertEqual(tree_digest(self.image / "bin" / "javaw.exe"), tree_digest(FIXTURES["javaw"]),
                         "javaw.exe as the vendor built it")
        self.assertTrue((self.image / "lib" / "modules").is_file())
        self.assertEqual(link_runtime.pe_machine_and_subsystem(self.image / "bin" / "javaw.exe"), (0x8664, 2))
        self.assertFalse((self.folder / ".runtime.link").exists(), "the work folder is gone")

    def test_summary_names_platform_machine_version_and_modules(self):
        values = summary(self.folder / "summary.txt")
        self.assertEqual(values["platform"], "windows-amd64")
        self.assertEqual(values["machine"], "x64")
        self.assertEqual(values["javaVersion"], FIXTURES["version"])
        self.assertEqual(values["modules"].split(","), release_modules(self.image))
        self.assertEqual(link_runtime.feature_interim(values["jlinkVersion"]),
                         link_runtime.feature_interim(FIXTURES["version"]))

    def test_two_links_are_byte_identical_and_the_inputs_unchanged(self):
        # The same inputs from the zip instead of the folder, in another place.
        again = fresh("link-again") / "runtime"
        result = run_tool("link", "--jdk", FIXTURES["jdks"]["x64-zip"], "--jar", FIXTURES["jars"]["swing"],
                          "--add-modules", "jdk.crypto.ec", "--output", again)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree_digest(again), tree_digest(self.image))
        for name in ("x64", "x64-zip"):
            self.assertEqual(tree_digest(FIXTURES["jdks"][name]), FIXTURES["digests"][name], f"jdk-{name} changed")
        zip_folder = Path(FIXTURES["jdks"]["x64-zip"]).parent
        self.assertEqual(sorted(p.name for p in zip_folder.glob("jdk-x64*")), ["jdk-x64", "jdk-x64.zip"],
                         "nothing is written beside the zip")


class StampTest(unittest.TestCase):
    def test_stamp_skips_an_unchanged_link_and_redoes_a_changed_one(self):
        folder = fresh("stamp")
        image, stamp = folder / "runtime", folder / "runtime.stamp"
        jar = folder / "app.jar"
        shutil.copyfile(FIXTURES["jars"]["logging"], jar)

        def link(*extra):
            result = run_tool("link", "--jdk", FIXTURES["jdks"]["x64"], "--jar", jar, "--output", image,
                              "--stamp", stamp, *extra)
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout

        self.assertIn("linking java.base,java.logging", link())
        first = (image / "lib" / "modules").stat().st_ino
        self.assertIn("up to date", link())
        self.assertEqual((image / "lib" / "modules").stat().st_ino, first, "the image was left as it was")
        # Each input changed on its own redoes the link.
        self.assertIn("linking java.base,java.logging,jdk.localedata", link("--add-modules", "jdk.localedata"))
        self.assertIn("jdk.localedata", release_modules(image))
        shutil.copyfile(FIXTURES["jars"]["logging-changed"], jar)
        self.assertIn("linking java.base,java.logging for", link())
        self.assertNotIn("jdk.localedata", release_modules(image))
        shutil.rmtree(image)
        self.assertIn("linking", link(), "a stamp without its image links again")


class Arm64Test(unittest.TestCase):
    def test_arm64_jdk_gives_an_arm64_runtime(self):
        folder = fresh("arm64")
        result = run_tool("link", "--jdk", FIXTURES["jdks"]["arm64"], "--modules", "java.desktop",
                          "--output", folder / "runtime", "--summary", folder / "summary.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        javaw = folder / "runtime" / "bin" / "javaw.exe"
        self.assertEqual(link_runtime.pe_machine_and_subsystem(javaw), (0xAA64, 2))
        self.assertEqual(tree_digest(javaw), tree_digest(FIXTURES["arm64Javaw"]), "javaw.exe as the maker built it")
        self.assertIn("java.desktop", release_modules(folder / "runtime"))
        values = summary(folder / "summary.txt")
        self.assertEqual((values["platform"], values["machine"]), ("windows-aarch64", "arm64"))


class Arm64FixtureTest(unittest.TestCase):
    """The ARM64 javaw.exe is what a maker ships: GUI, kernel32 only, the maker's resources."""

    def test_fixture_is_an_arm64_gui_program_with_the_makers_resources(self):
        import pefile

        image = pefile.PE(FIXTURES["arm64Javaw"])
        self.assertEqual(image.FILE_HEADER.Machine, 0xAA64)
        self.assertEqual(image.OPTIONAL_HEADER.Subsystem, 2)
        self.assertEqual([entry.dll for entry in image.DIRECTORY_ENTRY_IMPORT], [b"KERNEL32.dll"])
        kinds = {entry.id for entry in image.DIRECTORY_ENTRY_RESOURCE.entries}
        self.assertLessEqual({3, 14, 16, 24}, kinds, "icons, icon group, version information, manifest")
        strings = {key: value for info in image.FileInfo for part in info if hasattr(part, "StringTable")
                   for table in part.StringTable for key, value in table.entries.items()}
        self.assertEqual(strings[b"CompanyName"], b"Runtime Maker Foundation")


class RefusalTest(unittest.TestCase):
    """Each wrong input is refused by `link` before jlink runs (or, for
    jlink's own failure, with its message), naming the setting, the file and
    the way out, with nothing left at --output."""

    def refused(self, *args, expected, jdk=None):
        folder = fresh("refused")
        output, stamp = folder / "runtime", folder / "runtime.stamp"
        result = run_tool("link", "--jdk", jdk, "--output", output, "--stamp", stamp, *args)
        self.assertEqual(result.returncode, 1, f"stdout: {result.stdout}\nstderr: {result.stderr}")
        for fragment in expected:
            self.assertIn(fragment, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), [], "nothing is left behind")
        return result

    def test_refusals(self):
        jdks = FIXTURES["jdks"]
        swing = FIXTURES["jars"]["swing"]
        host = FIXTURES["hostJdk"]
        other = link_runtime.feature_interim(FIXTURES["otherVersion"])
        rows = [
            ("no jmods (a JDK 24+ as some vendors ship it)", jdks["no-jmods"], ["--jar", swing],
             ["TOBRILUNEX_RUNTIME_JDK", f"{jdks['no-jmods']}/jmods/java.base.jmod", "separate jmods download"]),
            ("the host's Linux JDK given as the Windows JDK", host, ["--jar", swing],
             ["TOBRILUNEX_RUNTIME_JDK", f"{host}/jmods/java.base.jmod", "is for linux-", "vendor's JDK for Windows"]),
            ("a JDK of a version no jlink here has", jdks["other"], ["--jar", swing],
             ["TOBRILUNEX_RUNTIME_JLINK", f"no jlink of version {other}", f"java.base {FIXTURES['otherVersion']}",
              f"Install a JDK {other}"]),
            ("a module the JDK lacks", jdks["x64"], ["--modules", "java.desktop,java.sql"],
             ["TOBRILUNEX_RUNTIME_MODULES", "no module java.sql", f"{jdks['x64']}/jmods/java.sql.jmod"]),
            ("an added module the JDK lacks", jdks["x64"], ["--jar", swing, "--add-modules", "jdk.zipfs"],
             ["TOBRILUNEX_RUNTIME_ADD_MODULES", "no module jdk.zipfs"]),
            ("a module list that is not one", jdks["x64"], ["--modules", "java.base,--bind-services"],
             ["TOBRILUNEX_RUNTIME_MODULES", '"--bind-services" is not a module name']),
            ("a zip with two top folders", self.two_tops(), ["--jar", swing],
             ["TOBRILUNEX_RUNTIME_JDK", "must hold one top folder", "jdk-a, jdk-b"]),
            ("jlink's own failure: a jmod changed after java.base recorded its hash", self.tampered(),
             ["--modules", "java.logging"],
             ["TOBRILUNEX_RUNTIME_JDK", "jlink failed", "Hash of java.logging", "recorded in java.base"]),
        ]
        other_jlink = FIXTURES["otherJlink"]
        rows.append(("a given jlink of another version", jdks["x64"], ["--jar", swing, "--jlink", other_jlink],
                     ["TOBRILUNEX_RUNTIME_JLINK", f"{other_jlink} is jlink {FIXTURES['otherVersion']}",
                      FIXTURES["version"]]))
        for name, jdk, args, expected in rows:
            with self.subTest(name):
                self.refused(*args, jdk=jdk, expected=expected)

    def test_wrong_command_line_is_status_2(self):
        for args in ([], ["check"], ["link", "--jdk", FIXTURES["jdks"]["x64"]], ["relink", "--jdk", "x"]):
            with self.subTest(args=args):
                self.assertEqual(run_tool(*args).returncode, 2)

    def test_check_accepts_both_forms_and_names_what_it_found(self):
        for name in ("x64", "x64-zip"):
            with self.subTest(name):
                folder = fresh("check")
                result = run_tool("check", "--jdk", FIXTURES["jdks"][name], "--add-modules", "jdk.crypto.ec",
                                  "--summary", folder / "summary.txt")
                self.assertEqual(result.returncode, 0, result.stderr)
                values = summary(folder / "summary.txt")
                self.assertEqual((values["platform"], values["javaVersion"]), ("windows-amd64", FIXTURES["version"]))

    @staticmethod
    def two_tops():
        path = WORK / "inputs" / "two-tops.zip"
        path.parent.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(path, "w") as archive:
            with open(Path(FIXTURES["jdks"]["x64"]) / "jmods" / "java.base.jmod", "rb") as base:
                archive.writestr("jdk-a/jmods/java.base.jmod", base.read())
            archive.writestr("jdk-b/release", "JAVA_VERSION=\"17\"\n")
        return path

    @staticmethod
    def tampered():
        path = WORK / "inputs" / "tampered"
        if path.exists():
            shutil.rmtree(path)
        shutil.copytree(FIXTURES["jdks"]["x64"], path)
        with zipfile.ZipFile(path / "jmods" / "java.logging.jmod", "a") as jmod:
            jmod.writestr("classes/extra.txt", "added after java.base recorded the module's hash\n")
        return path


class ImageCheckTest(unittest.TestCase):
    """What jlink wrote is checked before it replaces the runtime: javaw.exe a
    Windows GUI program for the JDK's machine, release naming the modules."""

    def image(self, javaw, modules="java.base java.desktop"):
        image = fresh("image-check") / "image"
        (image / "bin").mkdir(parents=True)
        if javaw is not None:
            shutil.copyfile(javaw, image / "bin" / "javaw.exe")
        (image / "release").write_text(f'JAVA_VERSION="17.0.15"\nMODULES="{modules}"\n', encoding="utf-8")
        return image

    def test_accepts_the_platforms_gui_program(self):
        for platform, javaw in (("windows-amd64", FIXTURES["javaw"]), ("windows-aarch64", FIXTURES["arm64Javaw"])):
            with self.subTest(platform):
                fields = link_runtime.check_image(self.image(javaw), platform, ["java.desktop"])
                self.assertEqual(fields["MODULES"], "java.base java.desktop")

    def test_refusals(self):
        console = Path(FIXTURES["javaw"]).with_name("starter.exe")
        text = WORK / "inputs" / "javaw.txt"
        text.parent.mkdir(parents=True, exist_ok=True)
        text.write_bytes(b"#!/bin/sh\nexec java \"$@\"\n")
        rows = [
            ("no javaw.exe", None, "windows-amd64", ["java.desktop"], "has no bin/javaw.exe"),
            ("an x64 program for an ARM64 JDK", FIXTURES["javaw"], "windows-aarch64", [], "for machine 0x8664"),
            ("an ARM64 program for an x64 JDK", FIXTURES["arm64Javaw"], "windows-amd64", [], "for machine 0xaa64"),
            ("a console program", console, "windows-amd64", [], "subsystem 3"),
            ("a script, no program", text, "windows-amd64", [], "TOBRILUNEX_RUNTIME_JDK: the linked"),
            ("a module release does not name", FIXTURES["javaw"], "windows-amd64", ["java.sql"],
             "does not name java.sql"),
        ]
        for name, javaw, platform, modules, expected in rows:
            with self.subTest(name):
                with self.assertRaises(link_runtime.Refused) as refused:
                    link_runtime.check_image(self.image(javaw), platform, modules)
                self.assertIn(expected, str(refused.exception))
                self.assertIn("TOBRILUNEX_RUNTIME_JDK", str(refused.exception))


class ModuleInfoTest(unittest.TestCase):
    """The reader of module-info.class against jmod's own view of the host's jmods."""

    def test_reads_what_jmod_describe_says(self):
        host = Path(FIXTURES["hostJdk"])
        for module in ("java.base", "java.desktop"):
            with self.subTest(module), open(host / "jmods" / f"{module}.jmod", "rb") as stream:
                name, version, platform = link_runtime.jmod_module_info(stream)
                described = subprocess.run([host / "bin" / "jmod", "describe", host / "jmods" / f"{module}.jmod"],
                                           capture_output=True, text=True, check=True).stdout
                self.assertTrue(described.startswith(f"{name}@{version}"), described.splitlines()[0])
                self.assertIn(f"platform {platform}", described)

    def test_feature_interim(self):
        for text, expected in [("17.0.15", "17.0"), ("17.0.15+6-LTS", "17.0"), ("21", "21.0"), ("25-ea", "25.0"),
                               ("25.0.3", "25.0"), ("", None), ("unknown", None)]:
            with self.subTest(text):
                self.assertEqual(link_runtime.feature_interim(text), expected)


def main():
    global FIXTURES, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    args, rest = parser.parse_known_args()
    FIXTURES = json.loads((Path(args.fixtures) / "fixtures.json").read_text(encoding="utf-8"))
    WORK = Path(args.work).absolute()
    if WORK.exists():
        shutil.rmtree(WORK)
    WORK.mkdir(parents=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
