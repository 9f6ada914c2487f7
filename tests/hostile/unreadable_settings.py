"""Path settings that name something the building user cannot read are
refused when configuring, naming the setting. Root reads every file, so the
check is run as the unprivileged user of the hostile tests, on a jar, a key
and a runtime folder of mode 000 (and, beside them, the same settings
readable, which pass). What runs is the configuration's own first check
(`tobrilunex_check_path_settings` of cmake/rules.cmake), in a copy of the
source's cmake folder that the user can read."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

from hostile_support import UNPRIVILEGED_USER, _as_user, first_closed_folder, unprivileged_reason

SOURCE = Path(__file__).resolve().parents[2]

CHECK = """include(${CMAKE_CURRENT_LIST_DIR}/cmake/rules.cmake)
tobrilunex_check_path_settings()
message(STATUS "all path settings pass")
"""


@unittest.skipIf(unprivileged_reason(), unprivileged_reason())
class UnreadablePathSettings(unittest.TestCase):
    def setUp(self):
        import pwd

        user = pwd.getpwnam(UNPRIVILEGED_USER)
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.work = Path(tempfile.mkdtemp(prefix="unreadable-settings-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.work.chmod(0o755)
        closed = first_closed_folder(self.work, self.uid, self.gid)
        self.assertIsNone(closed, f"{UNPRIVILEGED_USER} cannot pass {closed}: give TMPDIR an open folder")
        shutil.copytree(SOURCE / "cmake", self.work / "cmake")
        (self.work / "check.cmake").write_text(CHECK)
        for path in self.work.rglob("*"):
            path.chmod(0o755 if path.is_dir() else 0o644)
        # The user's own folder to run in, as a build folder is.
        os.chown(self.work, self.uid, self.gid)

    def configure(self, settings):
        defines = [f"-D{name}={value}" for name, value in settings.items()]
        return subprocess.run([*_as_user(self.uid, self.gid), "cmake", *defines, "-P", str(self.work / "check.cmake")],
                              cwd=self.work, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    def make(self, setting, mode):
        """A file or folder for `setting` with the given mode."""
        path = self.work / "inputs" / f"{setting}-{mode:o}"
        path.parent.mkdir(exist_ok=True)
        path.parent.chmod(0o755)
        if setting == "TOBRILUNEX_PACKAGE_RUNTIME":
            (path / "bin").mkdir(parents=True)
            (path / "bin" / "javaw.exe").write_bytes(b"MZ")
        else:
            if setting == "TOBRILUNEX_PACKAGE_JAR":
                with zipfile.ZipFile(path, "w") as jar:
                    jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: demo.Main\r\n\r\n")
            else:
                path.write_bytes(b"-----BEGIN")
        path.chmod(mode)
        return path

    def test_unreadable_paths_are_refused_naming_the_setting(self):
        for setting in ("TOBRILUNEX_PACKAGE_JAR", "TOBRILUNEX_SIGN_KEY", "TOBRILUNEX_PACKAGE_RUNTIME"):
            with self.subTest(setting):
                readable = self.make(setting, 0o755 if setting == "TOBRILUNEX_PACKAGE_RUNTIME" else 0o644)
                result = self.configure({setting: readable})
                self.assertEqual(result.returncode, 0, f"a readable {setting} was refused:\n{result.stderr}")
                self.assertIn("all path settings pass", result.stdout)

                unreadable = self.make(setting, 0o000)
                result = self.configure({setting: unreadable})
                message = " ".join(result.stderr.split())
                self.assertNotEqual(result.returncode, 0, f"{setting} of mode 000 passed as {UNPRIVILEGED_USER}")
                self.assertIn(setting, message)
                self.assertIn(f"{unreadable} is not readable by this user", message)


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    unittest.main(verbosity=2)
