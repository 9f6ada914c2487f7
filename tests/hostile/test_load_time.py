"""What the launcher brings into its own process: user32.dll is reached
only by name at run time (LoadLibraryW, GetProcAddress), and Wine's loader
trace shows that a successful launch never loads it, while a launch that
shows a dialog does. (The import table itself: tests/image/image_test.py;
what the child inherits: tests/e2e/test_handles.py.)"""

import unittest

from hostile_support import harness, loaded_modules


class LoadedModules(harness.LauncherTestCase):
    """The loader trace of the launcher's own process (its main module is
    Tobrilunex.exe; the child's is javaw.exe)."""

    def traced_launch(self, product, dialog):
        watch = self.session.watch_dialog(product.folder.parent)
        result = self.session.wine(product.exe, ["argument"], extra_env={"WINEDEBUG": "+pid,+loaddll"})
        watch.finish(dialog, result.returncode)
        if not dialog:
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


if __name__ == "__main__":
    unittest.main()
