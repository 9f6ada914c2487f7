"""Every failure is one error dialog (title "Tobrilunex", error icon, a
single OK button), then exit status 1; status 2 when even the dialog cannot
be had."""

import re
import shutil
import unittest

from harness import (APP_TITLE, NO_ARCHIVE_TEXT, NO_RUNTIME_TEXT, START_FAILED_TEXT, LauncherTestCase, dos_path,
                     hex_units, launch_with_starter, launch_with_wine, tool)

ERROR_FILE_NOT_FOUND = 2
ERROR_PATH_NOT_FOUND = 3
ERROR_ACCESS_DENIED = 5
ERROR_INVALID_HANDLE = 6
ERROR_BAD_EXE_FORMAT = 193
ERROR_DIRECTORY = 267

MB_ICONWARNING = 0x30
MB_OKCANCEL = 0x1
MB_SYSTEMMODAL = 0x1000  # topmost; Wine ignores MB_TOPMOST itself


class ErrorDialogs(LauncherTestCase):
    def assert_error_box(self, launch, text):
        dialog = launch.dialog
        self.assertTrue(dialog["found"], dialog)
        self.assertEqual(dialog["title"], APP_TITLE)
        self.assertEqual(dialog["text"], text)
        self.assertEqual(dialog["icon"], "error", dialog)
        self.assertEqual(dialog["buttons"], [{"id": 1, "text": "OK"}])
        self.assertFalse(dialog["topmost"])
        self.assertFalse(dialog["owned"])
        self.assertTrue(dialog["closed"])
        self.assertEqual(launch.exit_code, 1)
        # Nothing was started: only the launcher ran.
        self.assertEqual(launch.report["total_processes"], 1)
        self.assertIsNone(launch.received)

    def test_incomplete_install_folder(self):
        for runtime, archive, text in (
            ("missing", "file", NO_RUNTIME_TEXT),
            ("missing", "missing", NO_RUNTIME_TEXT),  # the runtime is checked first
            ("recorder", "missing", NO_ARCHIVE_TEXT),
        ):
            with self.subTest(runtime=runtime, archive=archive):
                product = self.product(runtime=runtime, archive=archive)
                self.assert_error_box(launch_with_starter(product, dialog=True), text)

    def test_runtime_bin_without_javaw(self):
        product = self.product(runtime="missing")
        product.javaw.parent.mkdir(parents=True)
        self.assert_error_box(launch_with_starter(product, dialog=True), NO_RUNTIME_TEXT)

    def test_start_failures_name_operation_path_and_reason(self):
        # The reason is the system's own message; Wine words it otherwise
        # than Windows, so the form is checked, and the message must be the
        # system's text for one of the errors such a start can give.
        for runtime, codes in (
            ("folder", (ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY)),
            ("invalid", (ERROR_BAD_EXE_FORMAT,)),
        ):
            with self.subTest(runtime=runtime):
                product = self.product(runtime=runtime)
                launch = launch_with_starter(product, dialog=True)
                prefix = START_FAILED_TEXT + "fork/exec " + dos_path(product.javaw) + ": "
                self.assertTrue(launch.dialog["text"].startswith(prefix), launch.dialog["text"])
                message = launch.dialog["text"][len(prefix):]
                self.assertRegex(message, re.compile(r"\S\Z"))  # line breaks at the end are cut
                self.assertIn(message, [self.session.system_message(code) for code in codes])
                self.assert_error_box(launch, prefix + message)

    def test_insertion_marks_stay_unexpanded(self):
        product = self.product(runtime="invalid")
        launch = launch_with_starter(product, dialog=True)
        self.assertIn("%1", launch.dialog["text"])

    def test_non_ascii_path_in_the_reason(self):
        product = self.product(name="Прогрáмма 程序 ☃", runtime="folder")
        launch = launch_with_wine(product, dialog=True)
        self.assertEqual(launch.exit_code, 1)
        self.assertIn("fork/exec " + dos_path(product.javaw) + ": ", launch.dialog["text"])

    def test_exit_status_2_without_the_window_system(self):
        # user32 cannot be loaded: no dialog at all (the run would hang on
        # one), exit status 2.
        for runtime in ("missing", "folder"):
            with self.subTest(runtime=runtime):
                product = self.product(runtime=runtime)
                result = self.session.wine(product.exe, extra_env={"WINEDLLOVERRIDES": "user32=d"})
                self.assertEqual(result.returncode, 2)
                self.assertEqual((result.stdout, result.stderr), (b"", b""))

    def test_success_needs_no_window_system(self):
        product = self.product()
        result = self.session.wine(product.exe, extra_env={"WINEDLLOVERRIDES": "user32=d"})
        self.assertEqual(result.returncode, 0)
        self.assertIsNotNone(product.wait_received())


class DialogReader(LauncherTestCase):
    def test_tells_icons_buttons_and_topmost_apart(self):
        # What the checks above rest on: another icon, other buttons and a
        # topmost box are reported as such.
        folder = self.temp.path / "box"
        folder.mkdir()
        shutil.copyfile(tool("starter.exe"), folder / "starter.exe")
        watch = self.session.watch_dialog(folder)
        result = self.session.wine(
            folder / "starter.exe",
            ["msgbox", hex(MB_ICONWARNING | MB_OKCANCEL | MB_SYSTEMMODAL), hex_units("Title ☃"), hex_units("one\n\ntwo")],
        )
        dialog = watch.result()
        self.assertEqual(result.returncode, 1)  # IDOK
        self.assertEqual(dialog["title"], "Title ☃")
        self.assertEqual(dialog["text"], "one\n\ntwo")
        self.assertEqual(dialog["icon"], "warning")
        self.assertEqual(sorted(b["id"] for b in dialog["buttons"]), [1, 2])
        self.assertTrue(dialog["topmost"])


if __name__ == "__main__":
    unittest.main()
