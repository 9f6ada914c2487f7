"""Install folders that are not what they seem, through the real launcher
under Wine: a file where a folder belongs and a folder where a file belongs,
links that lead nowhere or in a circle, and parts the user may not read.
Each either starts the runtime or shows the dialog that names the folder,
with the right exit status; the runtime never starts after a dialog."""

import os
import re
import shutil
import tempfile
import unittest

from hostile_support import (NO_ARCHIVE_TEXT, NO_RUNTIME_TEXT, START_FAILED_TEXT, UnprivilegedSession, harness,
                             launch, unprivileged_reason)


def replace_with_file(path):
    shutil.rmtree(path) if path.is_dir() else path.unlink()
    path.write_bytes(b"not a folder")


def replace_with_link(path, target):
    shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()
    os.symlink(target, path)


# (case, how to spoil a complete product folder, the dialog's text or None
# when the runtime starts)
LAYOUTS = [
    ("runtime is a file", lambda p: replace_with_file(p.folder / "runtime"), NO_RUNTIME_TEXT),
    ("runtime\\bin is a file", lambda p: replace_with_file(p.javaw.parent), NO_RUNTIME_TEXT),
    ("app is a file", lambda p: replace_with_file(p.archive.parent), NO_ARCHIVE_TEXT),
    ("runtime links nowhere", lambda p: replace_with_link(p.folder / "runtime", "nowhere"), NO_RUNTIME_TEXT),
    ("runtime links to itself", lambda p: replace_with_link(p.folder / "runtime", "runtime"), NO_RUNTIME_TEXT),
    ("javaw.exe links nowhere", lambda p: replace_with_link(p.javaw, "nowhere.exe"), NO_RUNTIME_TEXT),
    ("builder.jar links nowhere", lambda p: replace_with_link(p.archive, "nowhere.jar"), NO_ARCHIVE_TEXT),
    ("builder.jar links to a folder", lambda p: (p.folder.joinpath("elsewhere").mkdir(),
                                                  replace_with_link(p.archive, "../elsewhere")), None),
    ("builder.jar is a folder", lambda p: (p.archive.unlink(), p.archive.mkdir()), None),
]


class SpoiltLayouts(harness.LauncherTestCase):
    def test_each_layout_starts_or_names_the_folder(self):
        for number, (case, spoil, text) in enumerate(LAYOUTS):
            with self.subTest(case=case):
                product = harness.Product(self.temp.path, "product %d" % number)
                spoil(product)
                outcome = launch(product, ["argument"], dialog=text is not None)
                if text is None:
                    self.assertEqual(outcome.exit_code, 0)
                    self.assertEqual(outcome.received["command_line"],
                                     product.expected_command_line(["argument"]))
                else:
                    self.assertEqual(outcome.exit_code, 1)
                    self.assertEqual((outcome.dialog["title"], outcome.dialog["text"]), (harness.APP_TITLE, text))
                    self.assertIsNone(outcome.received)
                    self.assertEqual(outcome.report["total_processes"], 1)


class PlantedPrograms(harness.LauncherTestCase):
    def test_a_program_where_an_unquoted_path_would_lead_is_never_started(self):
        # Were the runtime started by its command line alone, the system
        # would try "<parent>\with.exe" for "<parent>\with space\..." (Wine
        # does, as Windows does).
        product = harness.Product(self.temp.path, "with space")
        planted = self.temp.path / "with.exe"
        shutil.copyfile(harness.tool("recorder.exe"), planted)
        outcome = launch(product)
        self.assertEqual(outcome.exit_code, 0)
        self.assertIsNotNone(outcome.received)
        self.assertFalse((self.temp.path / "received.json").exists())


class UnreadableAsRoot(harness.LauncherTestCase):
    """The tests run as root, for whom no permission bit denies anything:
    with every bit cleared the launch still goes ahead. (The launcher never
    opens the archive; it only asks whether it is there.)"""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.reopen)

    def reopen(self):
        for folder, _, _ in os.walk(self.temp.path):
            os.chmod(folder, 0o755)

    @unittest.skipUnless(os.geteuid() == 0, "about what root may do")
    def test_root_starts_the_runtime_whatever_the_permissions(self):
        product = harness.Product(self.temp.path)
        for path in (product.archive, product.archive.parent, product.javaw.parent.parent):
            path.chmod(0)
        outcome = launch(product)
        self.assertEqual(outcome.exit_code, 0)
        self.assertIsNotNone(outcome.received)


@unittest.skipIf(unprivileged_reason(), unprivileged_reason())
class UnreadableAsUnprivilegedUser(harness.LauncherTestCase):
    """What a user who may not read part of the install folder sees. Wine
    maps the Unix permissions: a folder without search permission cannot be
    queried, so it counts as missing; a file without read permission can
    still be queried but not started."""

    # (case, path to strip of every permission, the dialog's text or None
    # when the runtime starts)
    CASES = [
        ("unreadable archive", lambda p: p.archive, None),
        ("closed app folder", lambda p: p.archive.parent, NO_ARCHIVE_TEXT),
        ("closed runtime\\bin folder", lambda p: p.javaw.parent, NO_RUNTIME_TEXT),
        ("unreadable javaw.exe", lambda p: p.javaw, START_FAILED_TEXT),
    ]

    @classmethod
    def setUpClass(cls):
        # The world is ended whatever happens next, in the tests or in a
        # failed set-up of another class; a failed start ends itself.
        cls.world = UnprivilegedSession(harness.session())
        cls.addClassCleanup(cls.world.end)

    def test_each_unreadable_part_is_reported_or_left_to_the_runtime(self):
        for case, part, text in self.CASES:
            with self.subTest(case=case):
                product = harness.Product(self.world.new_folder())
                self.world.give_away(product.folder)
                part(product).chmod(0)
                watch = self.world.watch_dialog(product.folder.parent)
                result = self.world.wine(product.exe, ["argument"])
                dialog = watch.finish(text is not None, result.returncode)
                if text is None:
                    self.assertEqual(result.returncode, 0)
                    record = product.wait_received()
                    self.assertEqual(record["command_line"], product.expected_command_line(["argument"]))
                    continue
                self.assertEqual(result.returncode, 1)
                if text == START_FAILED_TEXT:
                    prefix = text + "fork/exec " + harness.dos_path(product.javaw) + ": "
                    self.assertTrue(dialog["text"].startswith(prefix), dialog["text"])
                else:
                    self.assertEqual(dialog["text"], text)


@unittest.skipIf(unprivileged_reason(), unprivileged_reason())
class UnprivilegedWorldPlace(harness.LauncherTestCase):
    """The unprivileged user's world must be reachable by that user; where
    it is not, the tests above are refused at once, naming the folder,
    rather than waiting for a desktop that never comes up."""

    def test_a_world_behind_a_closed_folder_is_refused_naming_it(self):
        closed = tempfile.mkdtemp(prefix="tobrilunex-closed-")
        self.addCleanup(shutil.rmtree, closed, ignore_errors=True)
        os.chmod(closed, 0o700)
        previous = tempfile.tempdir
        tempfile.tempdir = closed
        try:
            with self.assertRaisesRegex(RuntimeError, "cannot pass through %s " % re.escape(closed)):
                UnprivilegedSession(self.session)
        finally:
            tempfile.tempdir = previous
        self.assertEqual(os.listdir(closed), [], "the refused world was left behind")


if __name__ == "__main__":
    unittest.main()
