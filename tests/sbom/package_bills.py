"""The bills of materials the packages of the default product get, made by
the build's own scripts (cmake/scripts/zip_build.cmake, installer_build.cmake)
from its settings files, as the package and msi targets run them, with a
runtime made like jlink's (a `release`, a branded javaw.exe) and a jar with
two shaded libraries, one of them in a nested jar. No Wine.

Environment (tests/sbom/CMakeLists.txt): TOBRILUNEX_CMAKE,
TOBRILUNEX_ZIP_SCRIPT, TOBRILUNEX_ZIP_SETTINGS, TOBRILUNEX_MSI_SCRIPT,
TOBRILUNEX_MSI_SETTINGS, TOBRILUNEX_MAKER_JAVAW, TOBRILUNEX_PRODUCT (the
build's product.json), TOBRILUNEX_SOURCE (the source folder),
TOBRILUNEX_TOOLCHAIN.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import bill_check
from bill_check import by_ref
from test_write_sbom import GSON, SLF4J, app_jar

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "signing"))
import signed_bytes  # noqa: E402

ENV = os.environ
PRODUCT = json.loads(Path(ENV["TOBRILUNEX_PRODUCT"]).read_text(encoding="utf-8"))
SOURCE_URL = "https://git.example.com/launcher.git"
MODULES = ["java.base", "java.datatransfer", "java.xml", "java.prefs", "java.desktop"]
RELEASE = 'IMPLEMENTOR="Eclipse Adoptium"\nJAVA_RUNTIME_VERSION="21.0.5+11-LTS"\nJAVA_VERSION="21.0.5"\n' \
          'MODULES="%s"\n' % " ".join(MODULES)
LIBRARIES = ["pkg:maven/%s/%s@%s" % part[1:] for part in (GSON, SLF4J)]


def make_parts(folder: Path, jar: bytes = None, release: str = RELEASE) -> dict:
    """The archive and the runtime in `folder`: {"jar": path, "runtime": path}."""
    runtime = folder / "runtime"
    files = {"bin/javaw.exe": Path(ENV["TOBRILUNEX_MAKER_JAVAW"]).read_bytes(), "bin/java.dll": b"MZ library",
             "lib/modules": b"module image", "legal/java.base/LICENSE": b"notice"}
    if release is not None:
        files["release"] = release.encode()
    for name, data in files.items():
        (runtime / name).parent.mkdir(parents=True, exist_ok=True)
        (runtime / name).write_bytes(data)
    (folder / "app.jar").write_bytes(jar if jar is not None else app_jar())
    return {"jar": folder / "app.jar", "runtime": runtime}


def package(kind: str, out: Path, parts: dict, *extra) -> tuple:
    """Runs the build's script of `kind` (zip, msi) into `out`; returns
    (result, the package it was to write)."""
    out.mkdir(parents=True, exist_ok=True)
    name = PRODUCT["packageFileName"] + "." + kind
    if kind == "zip":
        own = ["-DzipWork=%s" % (out / "work"), "-DzipOutput=%s" % (out / name)]
    else:
        own = ["-DinstallerWork=%s" % (out / "work"), "-DinstallerOutput=%s" % (out / name)]
    command = [ENV["TOBRILUNEX_CMAKE"], "-DsettingsFile=" + ENV["TOBRILUNEX_%s_SETTINGS" % kind.upper()],
               "-Djar=%s" % parts["jar"], "-Druntime=%s" % parts["runtime"], "-DsourceUrl=" + SOURCE_URL,
               *own, *extra, "-P", ENV["TOBRILUNEX_%s_SCRIPT" % kind.upper()]]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            env=dict(ENV, SOURCE_DATE_EPOCH=""))
    return result, out / name


def message(result) -> str:
    """What a run printed on its standard error, as one line (CMake wraps
    its messages)."""
    return " ".join(result.stderr.split())


def shipped(kind: str, path: Path) -> dict:
    if kind == "zip":
        return bill_check.zip_files(path, PRODUCT["packageFolder"], PRODUCT["exeName"], PRODUCT["jarName"])
    return bill_check.installer_files(path, PRODUCT["exeName"], PRODUCT["jarName"])


def load(path: Path) -> dict:
    return json.loads(bill_check.bill_of(path).read_text(encoding="utf-8"))


class Temporary:
    def __init__(self, test):
        self.path = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-bills-")))
        test.addCleanup(shutil.rmtree, self.path, True)


class Built(unittest.TestCase):
    """Both packages of one set of parts, built once for the tests below."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-bills-")))
        cls.parts = make_parts(cls.work / "parts")
        cls.packages = {}
        for kind in ("zip", "msi"):
            result, path = package(kind, cls.work / "out", cls.parts)
            if result.returncode != 0 or not path.is_file():
                shutil.rmtree(cls.work, ignore_errors=True)
                raise AssertionError("the %s was not built:\n%s%s" % (kind, result.stdout, result.stderr))
            cls.packages[kind] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_each_bill_validates_and_its_hashes_are_what_ships(self):
        for kind, path in self.packages.items():
            with self.subTest(kind):
                self.assertEqual(bill_check.problems(path, shipped(kind, path)), [])

    def test_each_bill_names_the_product_runtime_and_libraries(self):
        settings = self.settings()
        for kind, path in self.packages.items():
            with self.subTest(kind):
                document = load(path)
                product = document["metadata"]["component"]
                self.assertEqual((product["name"], product["version"], product["supplier"]["name"]),
                                 (PRODUCT["appName"], PRODUCT["productVersion"], PRODUCT["makerName"]))
                components = by_ref(document["components"])
                launcher = components["launcher"]
                self.assertEqual((launcher["name"], launcher["version"]), (PRODUCT["exeName"], PRODUCT["fileVersion"]))
                # A source folder outside a git checkout knows no commit, and says so.
                if settings["sourceCommit"]:
                    commit = {"uid": settings["sourceCommit"], "url": SOURCE_URL}
                    self.assertEqual(launcher["pedigree"]["commits"], [commit])
                else:
                    self.assertNotIn("pedigree", launcher)
                    self.assertIn({"name": "tobrilunex:sbom:incomplete", "value": "the build did not know its commit"},
                                  launcher["properties"])
                self.assertIn({"name": "tobrilunex:build:compiler", "value": settings["compiler"]},
                              launcher["properties"])
                runtime = components["runtime"]
                modules = [part["name"] for part in runtime["components"] if part["type"] == "library"]
                self.assertEqual(modules, MODULES, "the runtime's modules are not those of its release file")
                self.assertEqual(runtime["purl"], "pkg:generic/Eclipse%20Adoptium/java-runtime@21.0.5%2B11-LTS")
                javaw = by_ref(runtime["components"])["runtime/bin/javaw.exe"]
                self.assertIn({"name": "tobrilunex:javaw:branded", "value": "yes"}, javaw["properties"])
                libraries = sorted(part["purl"] for part in components["archive"]["components"])
                self.assertEqual(libraries, LIBRARIES)
                # The shaded library as it was shaded, the nested jar as a component of its own.
                paths = sorted(part["bom-ref"] for part in components["archive"]["components"])
                self.assertEqual(paths, ["archive/" + SLF4J[0], "archive/lib/gson.jar"])
                self.assertEqual(architectures(document), ["x64", "x64"])

    def settings(self) -> dict:
        """The commit and the compiler the build's settings file records."""
        text = Path(ENV["TOBRILUNEX_ZIP_SETTINGS"]).read_text(encoding="utf-8")
        values = {}
        for name in ("sourceCommit", "compiler"):
            start = text.index("set(%s [" % name) + len("set(%s " % name)
            opening = text[start:text.index("[", start + 1) + 1]
            end = text.index(opening.replace("[", "]"), start)
            values[name] = text[start + len(opening):end]
        return values

    def test_two_builds_from_elsewhere_give_the_same_bills(self):
        temp = Temporary(self)
        copy = temp.path / "other parts"
        shutil.copytree(self.parts["jar"].parent, copy)
        parts = {"jar": copy / "app.jar", "runtime": copy / "runtime"}
        for kind, first in self.packages.items():
            with self.subTest(kind):
                result, second = package(kind, temp.path / "elsewhere" / kind, parts)
                self.assertEqual(result.returncode, 0, result.stderr)
                if not (kind == "msi" and signed_bytes.signatures_vary(ENV["TOBRILUNEX_MSI_SETTINGS"])):
                    self.assertEqual(bill_check.bill_of(second).read_bytes(), bill_check.bill_of(first).read_bytes())
                    continue
                # An installer with a timestamped signature differs from
                # build to build in its signature alone (its files, javaw.exe
                # among them, are the same), and so its bill in the package's
                # hash and the serial number derived from it. The rest is the
                # same, and each bill names its own package.
                self.assertEqual(signed_bytes.unsigned_bytes(second), signed_bytes.unsigned_bytes(first),
                                 "the installers differ with their signatures removed")
                self.assertEqual(bill_check.problems(second, shipped(kind, second)), [])
                bills = [load(path) for path in (first, second)]
                for document in bills:
                    del document["serialNumber"], document["metadata"]["component"]["hashes"]
                    del document["metadata"]["component"]["externalReferences"][0]["hashes"]
                self.assertEqual(bills[1], bills[0])

    def test_a_changed_jar_changes_only_what_depends_on_it(self):
        temp = Temporary(self)
        parts = make_parts(temp.path / "parts", jar=app_jar(gson_version="2.11.0"))
        result, path = package("zip", temp.path / "out", parts)
        self.assertEqual(result.returncode, 0, result.stderr)
        before, after = load(self.packages["zip"]), load(path)
        old, new = by_ref(before["components"]), by_ref(after["components"])
        self.assertEqual((new["launcher"], new["runtime"]), (old["launcher"], old["runtime"]))
        self.assertNotEqual(new["archive"]["hashes"], old["archive"]["hashes"])
        self.assertIn("pkg:maven/com.google.code.gson/gson@2.11.0",
                      [part["purl"] for part in new["archive"]["components"]])
        # Besides the archive, only the package's hash and the serial number
        # derived from it differ.
        for document in (before, after):
            del document["serialNumber"], document["metadata"]["component"]["hashes"]
            del document["metadata"]["component"]["externalReferences"][0]["hashes"]
            archive = by_ref(document["components"])["archive"]
            del archive["hashes"], archive["components"]
        self.assertEqual(after, before)


def architectures(document) -> list:
    """The architecture the bill gives the package and its runtime."""
    runtime = by_ref(document["components"])["runtime"]
    return [p["value"] for component, name in ((document["metadata"]["component"], "tobrilunex:package:architecture"),
                                               (runtime, "tobrilunex:runtime:architecture"))
            for p in component["properties"] if p["name"] == name]


class Settings(unittest.TestCase):
    def test_an_arm64_package_says_so(self):
        temp = Temporary(self)
        result, path = package("zip", temp.path / "out", make_parts(temp.path / "parts"),
                               "-DpackageArchitecture=arm64")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(architectures(load(path)), ["arm64", "arm64"])

    def test_off_writes_no_bill_and_removes_an_older_one(self):
        temp = Temporary(self)
        parts = make_parts(temp.path / "parts")
        for kind in ("zip", "msi"):
            with self.subTest(kind):
                out = temp.path / kind
                out.mkdir()
                older = out / (PRODUCT["packageFileName"] + "." + kind + ".cdx.json")
                older.write_text("a bill of an earlier build")
                result, path = package(kind, out, parts, "-Dsbom=OFF")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(path.is_file(), "no package was built")
                self.assertEqual(sorted(p.name for p in out.iterdir()), sorted([path.name, "work"]))

    def test_a_bill_that_cannot_be_written_keeps_the_last_good_package(self):
        temp = Temporary(self)
        # (case, parts, extra script settings, what the refusal says)
        cases = [
            ("runtime without a release file", dict(release=None), [], "has no release file"),
            ("archive that is not a ZIP", dict(jar=b"PK\x03\x04 not a ZIP"), [], "is not a ZIP that can be read"),
            ("source address with a password", {}, ["-DsourceUrl=https://me:s3cr3t@git.example.com/x.git"],
             "TOBRILUNEX_SOURCE_URL"),
        ]
        for index, (case, made, extra, words) in enumerate(cases):
            for kind in ("zip", "msi"):
                with self.subTest(case, kind=kind):
                    parts = make_parts(temp.path / ("parts%d" % index), **made)
                    out = temp.path / ("out%d" % index) / kind
                    out.mkdir(parents=True)
                    older = out / (PRODUCT["packageFileName"] + "." + kind)
                    older.write_bytes(b"a package of an earlier build")
                    bill_check.bill_of(older).write_text("its bill")
                    result, path = package(kind, out, parts, *extra)
                    self.assertNotEqual(result.returncode, 0, "the package was built")
                    self.assertIn(words, message(result))
                    self.assertNotIn("s3cr3t", result.stderr, "the password is shown")
                    # A package is replaced only by a whole one with its bill: the last
                    # good ZIP or installer and its bill stay as they were.
                    self.assertEqual((older.read_bytes(), bill_check.bill_of(older).read_text()),
                                     (b"a package of an earlier build", "its bill"),
                                     "the last good %s or its bill changed" % kind)

    def test_bad_settings_stop_the_configuration(self):
        temp = Temporary(self)
        (temp.path / "array.json").write_text("[]")
        cases = [
            ("TOBRILUNEX_SOURCE_URL=git@git.example.com:launcher.git", "is not a URL with a scheme and a host"),
            ("TOBRILUNEX_SOURCE_URL=https://s3cr3t@git.example.com/x.git", "holds a user name or password"),
            ("TOBRILUNEX_SOURCE_URL=https://git.example.com/a b", 'holds " "'),
            ("TOBRILUNEX_SBOM_EXTRA=%s" % (temp.path / "missing.json"), "is not the absolute path of a file"),
            ("TOBRILUNEX_SBOM_EXTRA=%s" % (temp.path / "array.json"), "is not a JSON object"),
        ]
        for index, (setting, words) in enumerate(cases):
            with self.subTest(setting):
                command = ["cmake", "-S", ENV["TOBRILUNEX_SOURCE"], "-B", temp.path / ("build%d" % index),
                           "--toolchain", ENV["TOBRILUNEX_TOOLCHAIN"], "-D" + setting]
                result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0, "the configuration went on")
                name = setting.split("=")[0]
                self.assertIn("%s: " % name, message(result))
                self.assertIn(words, message(result))
                self.assertNotIn("s3cr3t", result.stderr, "the token is shown")


if __name__ == "__main__":
    unittest.main()
