"""What the Java application inherits: the null device as its standard
streams and nothing else; and the launcher itself never writes to a
console."""

import json
import shutil
import unittest

from harness import LauncherTestCase, dos_path, launch_with_starter, launch_with_wine, tool

FILE_TYPE_CHAR = 2
FILE_READ_DATA = 0x1
FILE_WRITE_DATA = 0x2
FILE_APPEND_DATA = 0x4
STARTF_USESTDHANDLES = 0x100


def names_null_device(name: str) -> bool:
    # Windows names it \Device\Null; Wine by the Unix file it maps to.
    return name.lower().endswith(("\\device\\null", "\\dev\\null"))


class StandardHandles(LauncherTestCase):
    def test_null_device_as_standard_streams(self):
        # Started with pipes for its own streams: they may not reach the
        # Java application, which gets the null device, read-only as input
        # and write-only as output and error.
        product = self.product()
        launch = launch_with_starter(product, pipes=True)
        self.assertEqual(launch.exit_code, 0)
        record = launch.received

        streams = {name: record[name] for name in ("stdin", "stdout", "stderr")}
        for name, handle in streams.items():
            with self.subTest(stream=name):
                self.assertTrue(handle["exists"], handle)
                self.assertEqual(handle["file_type"], FILE_TYPE_CHAR, handle)
                self.assertTrue(names_null_device(handle["object_name"]), handle)
        self.assertTrue(streams["stdin"]["access"] & FILE_READ_DATA)
        self.assertFalse(streams["stdin"]["access"] & (FILE_WRITE_DATA | FILE_APPEND_DATA))
        for name in ("stdout", "stderr"):
            self.assertTrue(streams[name]["access"] & FILE_WRITE_DATA, streams[name])
            self.assertFalse(streams[name]["access"] & FILE_READ_DATA, streams[name])
        self.assertEqual(len({h["value"] for h in streams.values()}), 3)

        self.assertEqual(record["startup_flags"], STARTF_USESTDHANDLES)
        self.assertEqual(record["show_window"], 0)


class InheritedHandles(LauncherTestCase):
    """The stand-in runtime here is a census of every handle the child holds
    (tests/tools/handle_census.cpp): a handle a parent passed on stays
    inheritable, those the system opens for a new process are not."""

    def census_product(self):
        product = self.product()
        shutil.copyfile(tool("handle_census.exe"), product.javaw)
        return product, product.javaw.parent / "census.json"

    def test_the_child_inherits_exactly_the_three_standard_handles(self):
        # The launcher itself is given an inheritable event (the probe) and
        # pipes as its standard streams: none of them may reach the child.
        product, census_file = self.census_product()
        launch = launch_with_starter(product, probe=True, pipes=True)
        self.assertEqual(launch.exit_code, 0)
        census = json.loads(census_file.read_text(encoding="ascii"))
        inherited = [handle for handle in census["handles"] if handle["inheritable"]]
        self.assertEqual(sorted(handle["value"] for handle in inherited), sorted(census["standard"]), inherited)
        for handle in inherited:
            self.assertEqual(handle["file_type"], FILE_TYPE_CHAR, handle)
            self.assertTrue(names_null_device(handle["name"]), handle)

    def test_the_census_sees_what_a_parent_hands_on(self):
        # The other side: started straight from the starter, the census
        # counts the probe and the three pipes as inherited.
        product, census_file = self.census_product()
        report = self.session.start(application=dos_path(product.javaw), command_line="javaw.exe", probe=True,
                                    pipes=True)
        self.assertEqual(report["exit_code"], 0)
        inherited = {handle["value"] for handle in json.loads(census_file.read_text(encoding="ascii"))["handles"]
                     if handle["inheritable"]}
        self.assertIn(report["probe"]["value"], inherited)
        self.assertGreaterEqual(len(inherited), 4)


class NothingOnAConsole(LauncherTestCase):
    def test_silent_on_success_and_on_failure(self):
        for runtime in ("recorder", "missing"):
            with self.subTest(runtime=runtime):
                product = self.product(runtime=runtime)
                dialog = runtime == "missing"
                through_pipes = launch_with_starter(product, pipes=True, dialog=dialog)
                self.assertEqual(through_pipes.exit_code, 1 if dialog else 0)
                self.assertEqual((through_pipes.stdout, through_pipes.stderr), (b"", b""))
                if product.record_file.exists():
                    product.record_file.unlink()
                from_unix = launch_with_wine(product, dialog=dialog)
                self.assertEqual(from_unix.exit_code, 1 if dialog else 0)
                self.assertEqual((from_unix.stdout, from_unix.stderr), (b"", b""))

    def test_pipes_show_what_a_program_writes(self):
        report = self.session.start(
            application=dos_path(tool("starter.exe")), command_line="starter message 2", pipes=True
        )
        self.assertEqual(report["exit_code"], 0)
        self.assertIn(b'"message"', report["stdout"])


if __name__ == "__main__":
    unittest.main()
