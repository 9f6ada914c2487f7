"""A product started through a drive letter keeps that letter in the paths
the child gets, as long as the executable really lies on that drive.

Wine makes a drive letter from a link in $WINEPREFIX/dosdevices ("y:" to a
folder). It names a file by the first letter (in alphabetical order) whose
folder holds it, so two letters for one folder behave like a substituted
drive: the system reports the file under the other letter. Each test maps
letters of its own, free when it takes them, and removes them afterwards,
so tests running beside it in the same prefix are not disturbed."""

import os
import string
import unittest
from pathlib import Path

from harness import LAUNCHER_NAME, LauncherTestCase, Product, dos_path, launch_with_starter, quote_argument


class StartedThroughADriveLetter(LauncherTestCase):
    def map_drive(self, folder) -> str:
        """Maps a drive letter that is free now to `folder` for this test;
        gives the drive ("Y:")."""
        devices = Path(self.session.prefix) / "dosdevices"
        # From the end of the alphabet: far from C:, the drives Wine makes
        # for removable media, and Z:.
        for letter in reversed(string.ascii_lowercase[3:25]):
            link = devices / (letter + ":")
            try:
                os.symlink(folder, link)  # fails when the letter is taken
            except FileExistsError:
                continue
            self.addCleanup(os.unlink, link)
            return letter.upper() + ":"
        self.fail("no free drive letter in %s" % devices)

    def launch(self, product, executable):
        launch = launch_with_starter(product, application=executable,
                                     command_line=quote_argument(executable) + " arg")
        self.assertEqual(launch.exit_code, 0)
        self.assertIsNotNone(launch.received, "the runtime was not started")
        return launch

    def assert_started_in(self, launch, product, folder):
        self.assertEqual(launch.received["command_line"], product.expected_command_line(["arg"], folder=folder))
        self.assertEqual(launch.received["module_path"], folder + "\\runtime\\bin\\javaw.exe")
        self.assertEqual(launch.received["working_directory"], folder)

    def test_product_at_the_root_of_a_drive(self):
        # The install folder is the bare root, written with its separator
        # and an upper-case letter however the drive was written.
        product = self.product()
        drive = self.map_drive(product.folder)
        for written in (drive, drive.lower()):
            with self.subTest(drive=written):
                product.record_file.unlink(missing_ok=True)
                launch = self.launch(product, written + "\\" + LAUNCHER_NAME)
                self.assertEqual(launch.received["command_line"], product.expected_command_line(["arg"], folder=drive))
                self.assertEqual(launch.received["module_path"], drive + "\\runtime\\bin\\javaw.exe")
                self.assertEqual(launch.received["working_directory"], drive + "\\")

    def test_second_letter_for_the_same_folder_is_kept(self):
        # Like a substituted drive: the system names the file by the other
        # letter, the one that comes first.
        parent = self.temp.path / "drive"
        product = Product(parent)
        _, second = sorted([self.map_drive(parent), self.map_drive(parent)])
        launch = self.launch(product, second + "\\" + product.folder.name + "\\" + LAUNCHER_NAME)
        self.assert_started_in(launch, product, second + "\\" + product.folder.name)

    def test_link_inside_the_drive_that_leaves_it(self):
        # The executable really lies outside the drive: its own path counts.
        product = self.product()
        drive_folder = self.temp.path / "drive"
        drive_folder.mkdir()
        os.symlink(product.folder, drive_folder / "Linked")
        drive = self.map_drive(drive_folder)
        launch = self.launch(product, drive + "\\Linked\\" + LAUNCHER_NAME)
        self.assert_started_in(launch, product, dos_path(product.folder))


if __name__ == "__main__":
    unittest.main()
