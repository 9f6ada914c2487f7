"""The Java application gets the launcher's environment with each name
(letter case aside) once, at its last value, in the order of last
occurrences.

Wine adds its own entries (WINE*, SystemDrive, SystemRoot) to every
process, after the given ones, and drops any given SystemRoot in favour of
its own; so each test first starts the recorder directly with the same
block, to learn what a process started with it sees."""

import unittest

from harness import LauncherTestCase, dos_path, launch_with_starter

BLOCK = [
    "Path=first",
    "=C:=C:\\first",
    "FOO=1",
    "PATH=second",
    "foo=2",
    "=c:=D:\\second",
    "=FOO=leading equals is part of the name",
    "ÄRGER=latin",
    "Дом=cyrillic",
    "straße=sharp s",
    "ärger=LATIN",
    "ДОМ=CYRILLIC",
    "STRASSE=not the same name",
    "Path=third",
    "empty=",
    "EMPTY=",
    "x\ud800y=lone surrogate",
]

# Each name once, at its last value, in the order of the last occurrences.
EXPECTED = [
    "foo=2",
    "=c:=D:\\second",
    "=FOO=leading equals is part of the name",
    "straße=sharp s",
    "ärger=LATIN",
    "ДОМ=CYRILLIC",
    "STRASSE=not the same name",
    "Path=third",
    "EMPTY=",
    "x\ud800y=lone surrogate",
]


class Environment(LauncherTestCase):
    def seen_by_a_process_started_with(self, product, entries):
        self.session.start(application=dos_path(product.javaw), command_line="x", environment=entries)
        seen = product.received()["environment"]
        product.record_file.unlink()
        return seen

    def test_duplicates_collapse_to_their_last_occurrence(self):
        product = self.product()
        direct = self.seen_by_a_process_started_with(product, BLOCK)
        # Wine hands the block on as given, duplicates and all, and appends
        # its own entries: the collapsing below is the launcher's.
        self.assertEqual(direct[: len(BLOCK)], BLOCK)
        wine_entries = direct[len(BLOCK):]
        launch = launch_with_starter(product, environment=BLOCK)
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.received["environment"], EXPECTED + wine_entries)

    def test_system_root_stays_single(self):
        # The launcher appends an empty SYSTEMROOT only when there is none;
        # under Wine there always is one by the time the launcher runs.
        for block in (["A=1"], ["systemroot=C:\\windows", "A=1"], ["A=1", "SYSTEMROOT="]):
            with self.subTest(block=block):
                product = self.product()
                launch = launch_with_starter(product, environment=block)
                self.assertEqual(launch.exit_code, 0)
                roots = [e for e in launch.received["environment"] if e.upper().startswith("SYSTEMROOT=")]
                self.assertEqual(len(roots), 1, launch.received["environment"])
                self.assertNotEqual(roots[0].upper(), "SYSTEMROOT=")
                self.assertIn("A=1", launch.received["environment"])

    def test_an_ordinary_environment_passes_whole(self):
        # The starter's own environment, made by Wine from the Unix one.
        product = self.product()
        direct = self.seen_by_a_process_started_with(product, None)
        self.assertIn("WINEPREFIX=" + self.session.prefix, direct)
        launch = launch_with_starter(product)
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.received["environment"], direct)


if __name__ == "__main__":
    unittest.main()
