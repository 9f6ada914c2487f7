"""The bill names the supplier of a runtime linked from a Windows JDK: jlink
writes no IMPLEMENTOR into the image it links, so the link tool carries the
JDK's own (tools/runtime_link/link_runtime.py), and the bill writer reads it
from the linked runtime's `release`. The JDK is made here from the host's
jmods (tests/tools/make_windows_jdk.py), as a folder and as a zip.

Environment (tests/sbom/CMakeLists.txt): TOBRILUNEX_MAKER_JAVAW.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
from test_write_sbom import Product, by_ref  # noqa: E402

MAKER = SOURCE / "tests" / "tools" / "make_windows_jdk.py"
LINK = SOURCE / "tools" / "runtime_link" / "link_runtime.py"
# Beyond ASCII and with a backslash, as no properties file takes as it is.
IMPLEMENTOR = "Tëst Vendor \\ Ltd."


def run(command, what):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (what, result.stdout, result.stderr))


class LinkedRuntime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-supplier-")))
        jdk = cls.work / "jdk-17"
        run([sys.executable, MAKER, "--output", jdk, "--javaw", os.environ["TOBRILUNEX_MAKER_JAVAW"],
             "--modules", "java.logging"], "making the Windows JDK")
        release = (jdk / "release").read_text(encoding="utf-8")
        lines = [line for line in release.splitlines() if not line.startswith("IMPLEMENTOR=")]
        cls.jdks = {}
        for case, implementor in (("named", IMPLEMENTOR), ("unnamed", None)):
            folder = cls.work / case / "jdk-17"
            shutil.copytree(jdk, folder)
            text = "\n".join(lines + (['IMPLEMENTOR="%s"' % implementor] if implementor else [])) + "\n"
            (folder / "release").write_text(text, encoding="utf-8")
            cls.jdks[case + " folder"] = folder
        archive = cls.work / "named" / "jdk.zip"
        with zipfile.ZipFile(archive, "w") as packed:
            for path in sorted(cls.jdks["named folder"].rglob("*")):
                packed.write(path, path.relative_to(cls.jdks["named folder"].parent).as_posix())
        cls.jdks["named zip"] = archive

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def bill_of(self, jdk: Path) -> dict:
        folder = Path(tempfile.mkdtemp(prefix="product-", dir=self.work))
        run([sys.executable, LINK, "link", "--jdk", jdk, "--output", folder / "linked", "--modules", "java.logging"],
            "linking the runtime")
        inputs = Product(str(folder))
        shutil.rmtree(inputs.runtime)
        shutil.copytree(folder / "linked", inputs.runtime)
        return inputs.bill()

    def test_the_supplier_is_the_jdks_implementor(self):
        for case in ("named folder", "named zip"):
            with self.subTest(case):
                runtime = by_ref(self.bill_of(self.jdks[case])["components"])["runtime"]
                self.assertEqual(runtime["supplier"], {"name": IMPLEMENTOR})
                self.assertTrue(runtime["purl"].startswith("pkg:generic/T%C3%ABst%20Vendor%20%5C%20Ltd./"),
                                runtime["purl"])

    def test_a_jdk_that_names_none_gives_an_unknown_supplier_said_so(self):
        runtime = by_ref(self.bill_of(self.jdks["unnamed folder"])["components"])["runtime"]
        self.assertEqual(runtime["supplier"], {"name": "unknown"})
        notes = [p["value"] for p in runtime["properties"] if p["name"] == "tobrilunex:sbom:incomplete"]
        self.assertEqual(len(notes), 1)
        self.assertIn("IMPLEMENTOR", notes[0])


if __name__ == "__main__":
    unittest.main()
