#!/usr/bin/python3
"""The runtime settings and the runtime link in the real project.

RuntimeSettingsRefused: every wrong runtime setting is refused when
configuring. The settings are checked before project() (cmake/runtime.cmake:
the link tool's `check`, which reads java.base.jmod and asks jlink its
version), so each refusal comes within about a second, names the setting, and
leaves nothing in the build folder but CMake's own cache; the input JDKs are
never written to.

RuntimeTargets: the link through the real targets of a build configured with
the vendor's Windows JDK (a copy of the JDK's ZIP of tests/runtime/fixtures.py
and the Swing jar compiled there): `package` and `msi` built together with -j
link once and pack what was linked; a second build links nothing; a changed
module setting links again; a refused link at build time leaves the last good packages.

  build_test.py --source DIR --toolchain FILE --fixtures DIR --work DIR [unittest arguments]
"""

import argparse
import json
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "runtime_link"))
import link_runtime  # noqa: E402
from fixtures import tree_digest  # noqa: E402

ARGS = None
FIXTURES = None
LINKED = "link_runtime: linking "


class RuntimeSettingsRefused(unittest.TestCase):
    def configure(self, name, settings):
        build = Path(ARGS.work) / name
        shutil.rmtree(build, ignore_errors=True)
        command = ["cmake", "-S", ARGS.source, "-B", build, "--toolchain", ARGS.toolchain,
                   *("-D%s=%s" % item for item in settings.items())]
        return build, subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def test_refusals(self):
        jdks, host = FIXTURES["jdks"], FIXTURES["hostJdk"]
        given_runtime = Path(ARGS.work) / "inputs" / "runtime"
        (given_runtime / "bin").mkdir(parents=True, exist_ok=True)
        shutil.copyfile(FIXTURES["javaw"], given_runtime / "bin" / "javaw.exe")
        not_a_zip = Path(ARGS.work) / "inputs" / "jdk.tar.gz"
        not_a_zip.write_bytes(b"not a zip")
        other = link_runtime.feature_interim(FIXTURES["otherVersion"])
        rows = [
            ("both runtime settings",
             {"TOBRILUNEX_PACKAGE_RUNTIME": given_runtime, "TOBRILUNEX_RUNTIME_JDK": jdks["x64"]},
             ["TOBRILUNEX_PACKAGE_RUNTIME", "TOBRILUNEX_RUNTIME_JDK", "both given"]),
            ("the host's Linux JDK as the Windows JDK", {"TOBRILUNEX_RUNTIME_JDK": host},
             ["TOBRILUNEX_RUNTIME_JDK", "linux-", "vendor's JDK for Windows"]),
            ("no jmods", {"TOBRILUNEX_RUNTIME_JDK": jdks["no-jmods"]},
             ["TOBRILUNEX_RUNTIME_JDK", "jmods/java.base.jmod", "separate jmods download"]),
            ("another feature version", {"TOBRILUNEX_RUNTIME_JDK": jdks["other"]},
             ["TOBRILUNEX_RUNTIME_JLINK", "no jlink of version %s" % other, "Install a JDK %s" % other]),
            ("a missing module",
             {"TOBRILUNEX_RUNTIME_JDK": jdks["x64-zip"], "TOBRILUNEX_RUNTIME_MODULES": "java.desktop;java.sql"},
             ["TOBRILUNEX_RUNTIME_MODULES", "no module java.sql"]),
            ("a file that is no zip", {"TOBRILUNEX_RUNTIME_JDK": not_a_zip},
             ["TOBRILUNEX_RUNTIME_JDK", "is a file but no .zip"]),
            ("a jlink that does not exist", {"TOBRILUNEX_RUNTIME_JDK": jdks["x64"],
                                             "TOBRILUNEX_RUNTIME_JLINK": Path(ARGS.work) / "no-jlink"},
             ["TOBRILUNEX_RUNTIME_JLINK", "does not exist"]),
        ]  # fmt: skip
        other_jlink = FIXTURES["otherJlink"]
        rows.append(("a given jlink of another version",
                     {"TOBRILUNEX_RUNTIME_JDK": jdks["x64"], "TOBRILUNEX_RUNTIME_JLINK": other_jlink},
                     ["TOBRILUNEX_RUNTIME_JLINK", f"{other_jlink} is jlink {FIXTURES['otherVersion']}",
                      FIXTURES["version"]]))
        for number, (name, settings, expected) in enumerate(rows):
            with self.subTest(name):
                build, result = self.configure("row-%d" % number, settings)
                message = " ".join(result.stderr.split())
                self.assertNotEqual(result.returncode, 0, "configured:\n" + result.stdout[-2000:])
                for fragment in expected:
                    self.assertIn(fragment, message)
                self.assertNotIn("Traceback", message)
                self.assertEqual(sorted(path.name for path in build.iterdir()), ["CMakeCache.txt", "CMakeFiles"],
                                 "the refused configuration wrote more than CMake's cache")
        for name in ("x64", "x64-zip", "no-jmods", "other"):
            self.assertEqual(tree_digest(FIXTURES["jdks"][name]), FIXTURES["digests"][name], "jdk-%s changed" % name)



class RuntimeTargets(unittest.TestCase):
    def run_cmake(self, *args):
        result = subprocess.run(["cmake", *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return result, result.stdout + result.stderr

    def build(self, build):
        result, output = self.run_cmake("--build", build, "--target", "package", "msi", "--parallel", "4")
        self.assertEqual(result.returncode, 0, output[-4000:])
        return output

    def test_package_and_msi_link_once_and_again_only_when_an_input_changed(self):
        build = Path(ARGS.work) / "build"
        shutil.rmtree(build, ignore_errors=True)
        # A copy of the JDK's ZIP, which the last step replaces.
        jdk = Path(ARGS.work) / "jdk.zip"
        shutil.copyfile(FIXTURES["jdks"]["x64-zip"], jdk)
        result, output = self.run_cmake("-S", ARGS.source, "-B", build, "--toolchain", ARGS.toolchain,
                                        "-DTOBRILUNEX_RUNTIME_JDK=%s" % jdk,
                                        "-DTOBRILUNEX_PACKAGE_JAR=%s" % FIXTURES["jars"]["swing"])
        self.assertEqual(result.returncode, 0, output[-4000:])

        output = self.build(build)
        self.assertEqual(output.count(LINKED), 1, "package and msi together must link once:\n" + output[-4000:])
        packages = sorted(path for path in build.glob("*-windows-x64.*") if path.suffix in (".msi", ".zip"))
        self.assertEqual([path.suffix for path in packages], [".msi", ".zip"])
        with zipfile.ZipFile(packages[1]) as archive:
            release = next(name for name in archive.namelist() if name.endswith("/runtime/release"))
            self.assertIn("java.desktop", archive.read(release).decode())
        self.assertEqual((build / "runtime" / "bin" / "javaw.exe").read_bytes(), Path(FIXTURES["javaw"]).read_bytes())

        output = self.build(build)
        self.assertNotIn(LINKED, output, "nothing changed, yet the runtime was linked again")
        self.assertIn("up to date", output)

        result, output = self.run_cmake("-B", build, "-S", ARGS.source,
                                        "-DTOBRILUNEX_RUNTIME_ADD_MODULES=jdk.localedata")
        self.assertEqual(result.returncode, 0, output[-4000:])
        output = self.build(build)
        self.assertEqual(output.count(LINKED), 1, "a changed module setting must link again:\n" + output[-4000:])
        self.assertIn("jdk.localedata", (build / "runtime" / "release").read_text(encoding="utf-8"))

        # The JDK replaced after configuring by one without jmods: refused
        # when building, and the packages of the earlier build stay as they were.
        earlier = {path: path.read_bytes() for path in build.glob("*-windows-x64.*")}
        with zipfile.ZipFile(jdk, "w") as archive:
            archive.writestr("jdk-17/release", 'JAVA_VERSION="17"\n')
            archive.writestr("jdk-17/lib/modules", "a runtime image")
        result, output = self.run_cmake("--build", build, "--target", "package", "msi", "--parallel", "4")
        self.assertNotEqual(result.returncode, 0, "a JDK without jmods was linked")
        self.assertIn("TOBRILUNEX_RUNTIME_JDK", output)
        self.assertIn("jmods/java.base.jmod", output)
        self.assertEqual({path: path.read_bytes() for path in build.glob("*-windows-x64.*")}, earlier,
                         "a refused link changed or removed the packages of the last good build")

def main():
    global ARGS, FIXTURES
    parser = argparse.ArgumentParser()
    for name in ("--source", "--toolchain", "--fixtures", "--work"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    FIXTURES = json.loads((Path(ARGS.fixtures) / "fixtures.json").read_text(encoding="utf-8"))
    shutil.rmtree(ARGS.work, ignore_errors=True)
    Path(ARGS.work).mkdir(parents=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
