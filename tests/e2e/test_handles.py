"""What the Java application inherits: the null device as its standard
streams and nothing else; and the launcher itself never writes to a
console."""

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
    def test_null_device_as_standard_streams_and_only_them(self):
        # Started with pipes for its own streams and an inheritable handle
        # of its parent's: neither may reach the Java application.
        product = self.product()
        launch = launch_with_starter(product, probe=True, pipes=True)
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

        probe = record["probe"]
        parent_probe = launch.report["probe"]
        self.assertEqual(probe["value"], parent_probe["value"])
        self.assertFalse(
            probe["exists"] and probe["object_name"] == parent_probe["facts"]["object_name"],
            "the parent's inheritable handle reached the Java application: %r" % probe,
        )

    def test_probe_shows_an_inherited_handle(self):
        # The same probe, with the recorder started directly by a parent
        # that lets it inherit everything: there it is found.
        product = self.product()
        report = self.session.start(application=dos_path(product.javaw), command_line="x", probe=True)
        probe = product.received()["probe"]
        self.assertTrue(probe["exists"])
        self.assertEqual(probe["object_name"], report["probe"]["facts"]["object_name"])
        self.assertTrue(probe["object_name"].endswith(report["probe"]["name"]))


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
