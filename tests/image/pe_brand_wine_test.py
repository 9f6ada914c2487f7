"""The resource editor (pe_brand) on a program whose function and text
the linker put into its resource section, after the resources, with no
relocation to show that the code reaches them: the branded copy runs
under Wine with the same output, and the version API reads the new
identity. (Written over, the code would crash with a page fault.)

Runs in the shared Wine world of the end-to-end harness (tests/e2e).

Usage: pe_brand_wine_test.py --program pe_code_in_resources.exe --pe-brand pe_brand
                             --icons-from Tobrilunex.exe --reader resource_reader.exe
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import pefile

import harness

ARGS = None

IMAGE_SCN_MEM_EXECUTE = 0x20000000


def resource_section(path: Path):
    """(index, section) of the section the resource directory starts, and
    the number of sections."""
    image = pefile.PE(str(path), fast_load=True)
    rva = image.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
    for index, section in enumerate(image.sections):
        if section.VirtualAddress == rva:
            return index, section, len(image.sections)
    raise AssertionError("%s: no section starts at the resource directory's RVA 0x%x" % (path, rva))


class CodeInResourcesTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="pe_brand_wine_"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def run_program(self, path: Path):
        run = harness.session().wine(path)
        self.assertEqual(run.returncode, 0, "%s under Wine: stdout %r, stderr %r" % (path, run.stdout, run.stderr))
        return run.stdout

    def test_the_branded_program_prints_what_the_program_printed(self):
        program = Path(ARGS.program)
        # What makes the case: the resources start the section, which is
        # executable and the last one.
        index, section, count = resource_section(program)
        self.assertEqual(index, count - 1, "the resource section is not the last one")
        self.assertTrue(section.Characteristics & IMAGE_SCN_MEM_EXECUTE, "the resource section is not executable")
        before = self.run_program(program)
        self.assertEqual(before.rstrip(b"\r\n"), b"code and text in the resource section: 43")

        branded = self.folder / "branded.exe"
        subprocess.run([ARGS.pe_brand, "brand", "--input", str(program), "--output", str(branded),
                        "--icons-from", ARGS.icons_from, "--company", "Acme", "--description", "Acme Tool",
                        "--product-name", "Acme Studio", "--product-version", "4.2.7", "--copyright", "(c) Acme"],
                       check=True)
        self.assertEqual(self.run_program(branded), before)

        # The old section stays where it was, byte for byte; the resources
        # are in a new one after it.
        new_index, _, new_count = resource_section(branded)
        self.assertEqual((new_index, new_count), (count, count + 1))
        old = pefile.PE(str(branded), fast_load=True).sections[index]
        self.assertEqual((old.VirtualAddress, old.get_data()), (section.VirtualAddress, section.get_data()))
        version = harness.session().read_resources(ARGS.reader, branded)
        self.assertEqual(version.get("version.string.ProductName"), "Acme Studio")
        self.assertEqual(version.get("version.fixed.product"), "4.2.7.0")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--pe-brand", required=True)
    parser.add_argument("--icons-from", required=True)
    parser.add_argument("--reader", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
