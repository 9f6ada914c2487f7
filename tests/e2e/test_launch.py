"""The launcher starts the runtime on the archive from the real install
folder, however it was itself started, and gets out of the way."""

import os
import unittest

from harness import (ARCHIVE_NAME, LAUNCHER_NAME, RUNTIME_OPTIONS, LauncherTestCase, dos_path, launch_with_starter,
                     launch_with_wine, quote_argument, wait_for)


class SuccessPath(LauncherTestCase):
    def test_child_gets_runtime_options_archive_and_install_folder(self):
        # Element 0 and the archive are quoted exactly when the folder's
        # path has a space; nothing else on the line ever is.
        for name, quoted in (("Prodüct Ωmega 製品", True), ("plain", False)):
            with self.subTest(name=name):
                product = self.product(name=name)
                folder = dos_path(product.folder)
                runtime = folder + "\\runtime\\bin\\javaw.exe"
                archive = folder + "\\app\\" + ARCHIVE_NAME
                if quoted:
                    runtime = '"%s"' % runtime
                if quoted or " " in ARCHIVE_NAME:
                    archive = '"%s"' % archive
                launch = launch_with_wine(product)
                self.assertEqual(launch.exit_code, 0)
                self.assertEqual(
                    launch.received["command_line"],
                    " ".join([runtime, *RUNTIME_OPTIONS, archive]),
                )
                self.assertEqual(launch.received["module_path"], folder + "\\runtime\\bin\\javaw.exe")
                self.assertEqual(launch.received["working_directory"], folder)

    def test_exactly_one_child_is_started(self):
        launch = launch_with_starter(self.product())
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.report["total_processes"], 2)  # the launcher and the runtime
        self.assertIsNotNone(launch.received)

    def test_launcher_returns_at_once_and_the_application_outlives_it(self):
        product = self.product()
        event = "TobrilunexHold-%d-%s" % (os.getpid(), self.id().rsplit(".", 1)[-1])
        launch = launch_with_wine(product, extra_env={"TOBRILUNEX_RECORDER_HOLD": event})
        # The launcher has exited while the recorder still waits for the event.
        self.assertEqual(launch.exit_code, 0)
        self.assertIsNotNone(launch.received)
        self.assertFalse((product.javaw.parent / "released").exists())
        self.session.signal(event)
        released = product.javaw.parent / "released"
        self.assertTrue(wait_for(released.exists), "the recorder did not go on after the launcher exited")


class StartedThroughLinks(LauncherTestCase):
    """The install folder is where the executable really is: the child's
    paths and working directory lie in the link's target. (Wine shows Unix
    symbolic links as links; junctions cannot be made under Wine.)"""

    def assert_started_in(self, launch, product):
        folder = dos_path(product.folder)
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.received["command_line"], product.expected_command_line(["arg"]))
        self.assertEqual(launch.received["module_path"], folder + "\\runtime\\bin\\javaw.exe")
        self.assertEqual(launch.received["working_directory"], folder)

    def test_linked_folder(self):
        product = self.product()
        link = self.temp.path / "Linked Földer"
        os.symlink(product.folder, link)
        self.assert_started_in(launch_with_wine(product, ["arg"], executable=link / LAUNCHER_NAME), product)

    def test_linked_folder_higher_up(self):
        product = self.product()
        link = self.temp.path / "link to p"
        os.symlink(product.folder.parent, link)
        executable = link / product.folder.name / LAUNCHER_NAME
        self.assert_started_in(launch_with_wine(product, ["arg"], executable=executable), product)

    def test_linked_executable(self):
        product = self.product()
        elsewhere = self.temp.path / "elsewhere"
        elsewhere.mkdir()
        os.symlink(product.exe, elsewhere / "Start Tobrilunex.exe")
        launch = launch_with_wine(product, ["arg"], executable=elsewhere / "Start Tobrilunex.exe")
        self.assert_started_in(launch, product)

    def test_wine_itself_leaves_a_linked_path_as_started(self):
        # Without this, the tests above would not show the launcher's work.
        product = self.product()
        link = self.temp.path / "Linked Földer"
        os.symlink(product.folder, link)
        linked_runtime = dos_path(link / "runtime" / "bin" / "javaw.exe")
        self.session.start(application=linked_runtime, command_line="x")
        self.assertEqual(product.received()["module_path"], linked_runtime)


class StartedByAnotherSpelling(LauncherTestCase):
    """A path in other letter case or with 8.3 names still gives the child
    the on-disk spelling."""

    def test_other_letter_case(self):
        product = self.product()
        shouted = dos_path(product.exe).upper()
        launch = launch_with_starter(product, application=shouted, command_line=quote_argument(shouted))
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.received["command_line"], product.expected_command_line())
        self.assertEqual(launch.received["working_directory"], dos_path(product.folder))

    def test_wine_itself_keeps_other_letter_case_of_the_started_program(self):
        product = self.product()
        shouted = dos_path(product.javaw).upper()
        self.session.start(application=shouted, command_line="x")
        self.assertNotEqual(product.received()["module_path"], dos_path(product.javaw))

    def test_short_names(self):
        # Under Wine a program started by its 8.3 name already sees its long
        # name as its own path, so this shows the outcome, not the launcher's
        # own work (which the unit tests of the path rules cover).
        product = self.product(name="Long Folder Name ünï")
        short = self.session.path_names(dos_path(product.exe))["short"]
        self.assertNotIn("Long Folder Name", short)
        launch = launch_with_starter(product, application=short, command_line=quote_argument(short) + " a")
        self.assertEqual(launch.exit_code, 0)
        self.assertEqual(launch.received["command_line"], product.expected_command_line(["a"]))
        self.assertEqual(launch.received["working_directory"], dos_path(product.folder))


if __name__ == "__main__":
    unittest.main()
