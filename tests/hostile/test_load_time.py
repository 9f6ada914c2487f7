"""What the launcher brings into its own process and hands to the child.

- Its import table names only kernel32.dll, a system library that is
  always loaded from the system folder, never from the folder the
  executable was started from; there is no C runtime to load.
- user32.dll is reached only by name at run time (LoadLibraryW,
  GetProcAddress), and Wine's loader trace shows that a successful launch
  never loads it, while a launch that shows a dialog does.
- The child inherits exactly its three standard handles, the null device,
  even when the launcher itself holds other inheritable handles.
"""

import json
import os
import unittest
from pathlib import Path

import pefile

from hostile_support import harness, launch, loaded_modules


class ImportTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = pefile.PE(str(harness.launcher_exe()))
        cls.data = harness.launcher_exe().read_bytes()

    def test_only_kernel32_is_imported(self):
        libraries = [entry.dll.decode("ascii").lower() for entry in self.image.DIRECTORY_ENTRY_IMPORT]
        self.assertEqual(libraries, ["kernel32.dll"])
        # No import reaches the loader by another way either.
        self.assertFalse(hasattr(self.image, "DIRECTORY_ENTRY_DELAY_IMPORT"))
        self.assertFalse(hasattr(self.image, "DIRECTORY_ENTRY_BOUND_IMPORT"))

    def test_user32_is_bound_by_name_at_run_time_only(self):
        kernel32 = next(e for e in self.image.DIRECTORY_ENTRY_IMPORT if e.dll.lower() == b"kernel32.dll")
        functions = {function.name for function in kernel32.imports}
        self.assertLessEqual({b"LoadLibraryW", b"GetProcAddress"}, functions)
        self.assertIn("user32.dll".encode("utf-16-le") + b"\0\0", self.data)
        self.assertIn(b"\0MessageBoxW\0", self.data)
        # No other way of naming the library: not as 8-bit text.
        self.assertNotIn(b"user32", self.data.lower())


class LoadedModules(unittest.TestCase):
    """The loader trace of the launcher's own process (its main module is
    Tobrilunex.exe; the child's is javaw.exe)."""

    def setUp(self):
        self.temp = harness.TempFolder()

    def tearDown(self):
        self.temp.cleanup()

    def traced_launch(self, product, dialog):
        s = harness.session()
        watch = s.watch_dialog(product.folder.parent) if dialog else None
        result = s.wine(product.exe, ["argument"], extra_env={"WINEDEBUG": "+pid,+loaddll"})
        if watch is not None:
            self.assertTrue(watch.result()["found"])
        else:
            self.assertIsNotNone(product.wait_received())
        return result.returncode, loaded_modules(result.stderr.decode("utf-8", "replace"))

    def test_a_successful_launch_never_loads_user32(self):
        status, modules = self.traced_launch(harness.Product(self.temp.path), dialog=False)
        self.assertEqual(status, 0)
        own = modules[harness.LAUNCHER_NAME.lower()]
        self.assertIn("kernel32.dll", own)
        self.assertNotIn("user32.dll", own)

    def test_a_launch_that_shows_the_dialog_loads_it(self):
        # The other side of the test above: the trace does show user32
        # when the launcher binds it.
        status, modules = self.traced_launch(harness.Product(self.temp.path, runtime="missing"), dialog=True)
        self.assertEqual(status, 1)
        self.assertIn("user32.dll", modules[harness.LAUNCHER_NAME.lower()])


class InheritedHandles(unittest.TestCase):
    """The stand-in runtime here is a census of every handle the child holds
    (handle_census.cpp): a handle a parent passed on stays inheritable,
    those the system opens for a new process are not."""

    def setUp(self):
        self.temp = harness.TempFolder()
        self.product = harness.Product(self.temp.path)
        census = Path(os.environ["TOBRILUNEX_HANDLE_CENSUS"])
        self.product.javaw.write_bytes(census.read_bytes())
        self.census_file = self.product.javaw.parent / "census.json"

    def tearDown(self):
        self.temp.cleanup()

    def census(self):
        return json.loads(self.census_file.read_text(encoding="ascii"))

    def test_the_child_inherits_exactly_the_three_standard_handles(self):
        # The launcher itself is given an inheritable event (the probe) and
        # pipes as its standard streams: none of them may reach the child.
        outcome = launch(self.product, probe=True, pipes=True)
        self.assertEqual(outcome.exit_code, 0)
        census = self.census()
        inherited = [handle for handle in census["handles"] if handle["inheritable"]]
        self.assertEqual(sorted(handle["value"] for handle in inherited), sorted(census["standard"]))
        for handle in inherited:
            self.assertEqual(handle["file_type"], 2)  # a character device
            self.assertTrue(handle["name"].endswith("\\dev\\null"), handle["name"])

    def test_the_census_sees_what_a_parent_hands_on(self):
        # The other side: started straight from the starter, the census
        # counts the probe and the three pipes as inherited.
        report = harness.session().start(application=harness.dos_path(self.product.javaw),
                                         command_line="javaw.exe", probe=True, pipes=True)
        self.assertEqual(report["exit_code"], 0)
        inherited = {handle["value"] for handle in self.census()["handles"] if handle["inheritable"]}
        self.assertIn(report["probe"]["value"], inherited)
        self.assertGreaterEqual(len(inherited), 4)


if __name__ == "__main__":
    unittest.main()
