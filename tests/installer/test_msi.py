#!/usr/bin/python3
"""The per-user installer under Wine's msiexec, in the shared Wine world.

The installers are built by the build's own script (cmake/msi_build.cmake)
from the built launcher, a small archive and a runtime whose javaw.exe is
the recorder (a real Windows GUI program), at version 1.1.1 and 1.2.0.
Each test installs what it needs and uninstalls it again, so the prefix is
left as it was found.

Environment (set by tests/installer/CMakeLists.txt): TOBRILUNEX_CMAKE,
TOBRILUNEX_MSI_SCRIPT, TOBRILUNEX_MSI_SETTINGS, TOBRILUNEX_STAND_IN (the
demonstration's stand-in runtime folder), and the harness's variables.
"""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from harness import dos_path, hex_units, join_command_line, tool, wait_for

APP_NAME = harness.APP_TITLE
MAKER_NAME = harness.PRODUCT.get("makerName", "Corvane Workshop")
DOWNGRADE_MESSAGE = "A newer version of %s is already installed." % APP_NAME
# msiexec's ERROR_INSTALL_FAILURE; Wine hands exit statuses on cut to 8 bits.
INSTALL_FAILURE = (1603, 1603 & 0xFF)
NO_MENU_ENTRIES = {"WINEDLLOVERRIDES": "winemenubuilder.exe=d"}  # no .desktop files in the host's home

UNINSTALL_KEYS = [
    r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
    r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
]
INSTALLER_KEYS = UNINSTALL_KEYS + [
    r"HKCU\Software\Microsoft\Installer",
    r"HKLM\Software\Microsoft\Windows\CurrentVersion\Installer",
]
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"


def packed_guid(guid: str) -> str:
    """A GUID as Windows Installer writes it in registry key names."""
    parts = guid.strip("{}").upper().split("-")
    tail = "".join(parts[3:])
    return parts[0][::-1] + parts[1][::-1] + parts[2][::-1] + "".join(tail[i + 1] + tail[i] for i in range(0, 16, 2))


def msi_table(msi: Path, table: str) -> dict:
    """{first column: second column} of a table of the installer's database."""
    export = subprocess.run(["msiinfo", "export", str(msi), table], check=True, capture_output=True, text=True)
    rows = [line.rstrip("\r").split("\t") for line in export.stdout.splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) >= 2}


def msi_property(msi: Path, name: str) -> str:
    return msi_table(msi, "Property")[name]


def build_msi(out: Path, version: str, jar: Path, runtime: Path, work: Path = None, extra=()):
    """Runs the build's installer script; returns (result, installer path)."""
    output = out / ("%s-%s-windows-x64.msi" % (APP_NAME, version))
    command = [
        os.environ["TOBRILUNEX_CMAKE"], "-Dsettings=" + os.environ["TOBRILUNEX_MSI_SETTINGS"],
        "-Djar=%s" % jar, "-Druntime=%s" % runtime, "-DmsiVersion=" + version,
        "-Dwork=%s" % (work or out / ("work-" + version)), "-Doutput=%s" % output,
        *extra, "-P", os.environ["TOBRILUNEX_MSI_SCRIPT"],
    ]  # fmt: skip
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result, output


def make_parts(folder: Path, version: str) -> dict:
    """An archive and a runtime for `version`: {relative path: bytes} of the
    product folder they make with the launcher."""
    files = {
        "runtime/bin/javaw.exe": tool("recorder.exe").read_bytes(),
        "runtime/lib/modules": ("module image %s" % version).encode(),
        "runtime/legal/java.base/Lizenz für Ändern.txt": b"notice",
        "runtime/lib/only-in-%s.txt" % version: version.encode(),
    }
    for name, data in files.items():
        path = folder / "runtime" / name[len("runtime/"):]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (folder / "builder.jar").write_bytes(("PK\x05\x06 archive %s" % version).encode())
    files["app/builder.jar"] = (folder / "builder.jar").read_bytes()
    files[harness.LAUNCHER_NAME] = harness.launcher_exe().read_bytes()
    return files


def tree_digests(folder: Path) -> dict:
    """{relative path: SHA-256} of every file below `folder`, and
    {relative path/: None} of every folder."""
    return {
        path.relative_to(folder).as_posix() + ("" if path.is_file() else "/"):
            hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
        for path in folder.rglob("*")
    }  # fmt: skip


def digests(files: dict) -> dict:
    """What tree_digests gives for a product folder of `files`."""
    tree = {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}
    for name in files:
        parts = name.split("/")[:-1]
        tree.update({"/".join(parts[: i + 1]) + "/": None for i in range(len(parts))})
    return tree


def read_reg_export(path: Path) -> dict:
    """{key: {value name: text}} of a `reg export` file (string values as
    text, other values as written)."""
    keys = {}
    current = None
    for line in path.read_bytes().decode("utf-16").splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
        elif current is not None and line.startswith('"') and "=" in line:
            name, _, value = line.partition('"=')
            if value.startswith('"') and value.endswith('"'):
                value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            current[name[1:]] = value
    return keys


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.session()
        cls.builds = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-msi-")))
        cls.files = {}
        cls.msi = {}
        for version in ("1.1.1", "1.2.0"):
            parts = cls.builds / ("parts-" + version)
            cls.files[version] = make_parts(parts, version)
            result, msi = build_msi(cls.builds, version, parts / "builder.jar", parts / "runtime")
            if result.returncode != 0 or not msi.is_file():
                shutil.rmtree(cls.builds, ignore_errors=True)
                raise AssertionError("building the %s installer failed:\n%s%s"
                                     % (version, result.stdout, result.stderr))
            cls.msi[version] = msi
        cls.product_codes = {version: msi_property(msi, "ProductCode") for version, msi in cls.msi.items()}
        cls.upgrade_code = msi_property(cls.msi["1.1.1"], "UpgradeCode")

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get("TOBRILUNEX_E2E_KEEP"):
            shutil.rmtree(cls.builds, ignore_errors=True)

    def setUp(self):
        self.temp = harness.TempFolder()
        self.addCleanup(self.temp.cleanup)
        self.logs = 0

    # --- Wine-side helpers ---------------------------------------------------

    def shell_tool(self, *args) -> dict:
        result = self.session.wine(tool("shell_tool.exe"), list(args))
        self.assertEqual(result.returncode, 0, "shell_tool %s: %r" % (args, result.stdout))
        return json.loads(result.stdout)

    def unix_path(self, windows_path: str) -> Path:
        result = subprocess.run(["winepath", "-u", windows_path], env=self.session.unix_environment(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=harness.PROCESS_TIMEOUT)
        return Path(result.stdout.strip())

    def msiexec(self, *args):
        """Runs msiexec quietly with a verbose log; returns (exit status, log text)."""
        self.logs += 1
        log = self.temp.path / ("msiexec-%d.log" % self.logs)
        result = self.session.wine("msiexec", [*args, "/qn", "/l*v", dos_path(log)], extra_env=NO_MENU_ENTRIES)
        data = log.read_bytes() if log.exists() else b""
        # Wine writes the log's first lines in UTF-16 and the rest in the ANSI
        # code page: read as Latin-1 without the zeros, both are legible.
        return result.returncode, data.decode("latin-1").replace("\0", "")

    def install(self, version: str):
        self.addCleanup(self.remove_quietly)
        return self.msiexec("/i", dos_path(self.msi[version]))

    def remove_quietly(self):
        # Whatever a failed test left installed goes, so the next starts clean
        # (the recorder's record first: it would keep the folder).
        record = self.places()["install_unix"] / "runtime" / "bin" / "received.json"
        record.unlink(missing_ok=True)
        for code in self.product_codes.values():
            self.session.wine("msiexec", ["/x", code, "/qn"], extra_env=NO_MENU_ENTRIES)

    def registry(self, key: str) -> dict:
        export = self.temp.path / "export.reg"
        export.unlink(missing_ok=True)
        result = self.session.wine("reg", ["export", key, dos_path(export), "/y"])
        return read_reg_export(export) if result.returncode == 0 and export.exists() else {}

    def arp_entries(self) -> list:
        entries = []
        for key in UNINSTALL_KEYS:
            entries += [values for values in self.registry(key).values() if values.get("DisplayName") == APP_NAME]
        return entries

    def places(self) -> dict:
        folders = self.shell_tool("folders")
        install = folders["local_appdata"] + "\\Programs\\" + APP_NAME
        return {
            "install": install,
            "install_unix": self.unix_path(install),
            "programs_unix": self.unix_path(folders["local_appdata"] + "\\Programs"),
            "shortcut": folders["programs"] + "\\" + APP_NAME + ".lnk",
            "shortcut_unix": self.unix_path(folders["programs"] + "\\" + APP_NAME + ".lnk"),
        }

    # --- Checks ----------------------------------------------------------------

    def assert_installed(self, places: dict, version: str):
        self.assertEqual(tree_digests(places["install_unix"]), digests(self.files[version]),
                         "the installed files (path: SHA-256) differ from the product folder of %s" % version)
        link = self.shell_tool("link", hex_units(places["shortcut"]))
        self.assertTrue(link["loaded"], "no Start-menu shortcut at %s" % places["shortcut"])
        self.assertEqual(link["target"], places["install"] + "\\" + harness.LAUNCHER_NAME)
        self.assertEqual(link["arguments"], "")
        self.assertEqual(link["working_directory"].rstrip("\\"), places["install"])
        self.assertEqual(self.unix_path(link["icon"]).read_bytes(), self.files[version][harness.LAUNCHER_NAME],
                         "the shortcut's icon is not the launcher's")
        entries = self.arp_entries()
        self.assertEqual(len(entries), 1, "Add/Remove Programs entries named %s: %s" % (APP_NAME, entries))
        self.assertEqual(entries[0].get("Publisher"), MAKER_NAME)
        self.assertEqual(entries[0].get("DisplayVersion"), version)
        product_key = "HKCU\\Software\\Microsoft\\Installer\\Products\\" + packed_guid(self.product_codes[version])
        product = self.registry(product_key)
        icon = next(iter(product.values()), {}).get("ProductIcon", "")
        self.assertTrue(icon and self.unix_path(icon).read_bytes() == self.files[version][harness.LAUNCHER_NAME],
                        "the product's icon is not the launcher's: %r" % icon)

    def assert_starts_through_shortcut(self, places: dict):
        record = places["install_unix"] / "runtime" / "bin" / "received.json"
        opened = self.shell_tool("open", hex_units(places["shortcut"]))
        self.assertTrue(opened["opened"], "ShellExecuteExW on the shortcut failed: %s" % opened)
        self.assertTrue(wait_for(record.exists), "the installed launcher never started the runtime")
        received = json.loads(record.read_text(encoding="ascii"))
        # The recorder's record is no file of the product: it would keep its folder.
        record.unlink()
        install = places["install"]
        expected = join_command_line(
            [install + "\\runtime\\bin\\javaw.exe", *harness.RUNTIME_OPTIONS, install + "\\app\\builder.jar"])
        self.assertEqual(received["command_line"], expected)
        self.assertEqual(received["working_directory"], install)

    def assert_nothing_left(self, places: dict, programs_existed: bool):
        self.assertFalse(places["install_unix"].exists(), "the install folder is left: %s" % places["install_unix"])
        if not programs_existed:
            self.assertFalse(places["programs_unix"].exists(), "the Programs folder made by the installer is left")
        self.assertFalse(places["shortcut_unix"].exists(), "the Start-menu shortcut is left")
        names = [packed_guid(code) for code in self.product_codes.values()] + [packed_guid(self.upgrade_code)]
        names += [code.strip("{}") for code in self.product_codes.values()] + [APP_NAME]
        for key in INSTALLER_KEYS:
            for subkey, values in self.registry(key).items():
                text = (subkey + " " + json.dumps(values, ensure_ascii=False)).upper()
                found = [name for name in names if name.upper() in text]
                self.assertEqual(found, [], "registry key %s still names the product" % subkey)

    # --- Tests -----------------------------------------------------------------

    def test_install_start_and_uninstall(self):
        places = self.places()
        programs_existed = places["programs_unix"].exists()
        status, log = self.install("1.1.1")
        self.assertEqual(status, 0, "msiexec /i failed:\n" + log[-3000:])
        self.assert_installed(places, "1.1.1")
        self.assert_starts_through_shortcut(places)
        status, log = self.msiexec("/x", dos_path(self.msi["1.1.1"]))
        self.assertEqual(status, 0, "msiexec /x failed:\n" + log[-3000:])
        self.assert_nothing_left(places, programs_existed)

    def test_upgrade_replaces_the_older_version_and_a_downgrade_is_refused(self):
        places = self.places()
        programs_existed = places["programs_unix"].exists()
        self.assertEqual(self.install("1.1.1")[0], 0)
        status, log = self.install("1.2.0")
        self.assertEqual(status, 0, "the upgrade failed:\n" + log[-3000:])
        # Files of 1.1.1 alone are gone, the others hold 1.2.0's bytes.
        self.assert_installed(places, "1.2.0")

        # The refusal is a launch condition with the message for the user (Wine
        # does not write a quiet installation's message into the log).
        status, log = self.install("1.1.1")
        self.assertIn(status, INSTALL_FAILURE, "installing 1.1.1 over 1.2.0 was not refused:\n" + log[-3000:])
        self.assertIn("WIX_DOWNGRADE_DETECTED = " + self.product_codes["1.2.0"], log)
        self.assertEqual(msi_table(self.msi["1.1.1"], "LaunchCondition").get("NOT WIX_DOWNGRADE_DETECTED"),
                         DOWNGRADE_MESSAGE)
        self.assert_installed(places, "1.2.0")

        status, log = self.msiexec("/x", dos_path(self.msi["1.2.0"]))
        self.assertEqual(status, 0, "msiexec /x failed:\n" + log[-3000:])
        self.assert_nothing_left(places, programs_existed)

    def test_profile_path_with_spaces_and_letters(self):
        # The user's local application data moved into a folder whose path has
        # spaces and letters beyond ASCII, as a profile named so would have it.
        current = self.registry(SHELL_FOLDERS)
        original = next(iter(current.values()), {}).get("Local AppData")
        self.assertIsNotNone(original, "no Local AppData in %s" % SHELL_FOLDERS)
        local = self.temp.path / "Jürgen Ødegård Müller" / "AppData" / "Local"
        local.mkdir(parents=True)
        self.addCleanup(self.session.wine, "reg", ["import", dos_path(self.shell_folders_backup())])
        result = self.session.wine("reg", ["add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ",
                                           "/d", dos_path(local), "/f"])
        self.assertEqual(result.returncode, 0)
        places = self.places()
        self.assertEqual(places["install_unix"], local / "Programs" / APP_NAME)

        status, log = self.install("1.1.1")
        self.assertEqual(status, 0, "msiexec /i failed:\n" + log[-3000:])
        self.assert_installed(places, "1.1.1")
        self.assert_starts_through_shortcut(places)
        status, log = self.msiexec("/x", dos_path(self.msi["1.1.1"]))
        self.assertEqual(status, 0, "msiexec /x failed:\n" + log[-3000:])
        self.assert_nothing_left(places, programs_existed=False)

    def shell_folders_backup(self) -> Path:
        # reg import puts the exported values back as they were.
        backup = self.temp.path / "shell-folders.reg"
        self.session.wine("reg", ["export", SHELL_FOLDERS, dos_path(backup), "/y"])
        self.assertTrue(backup.exists(), "could not save %s" % SHELL_FOLDERS)
        return backup

    def test_two_builds_give_the_same_bytes(self):
        # The same parts, copied elsewhere and built in another work folder.
        copy = self.temp.path / "other place"
        shutil.copytree(self.builds / "parts-1.1.1", copy)
        result, msi = build_msi(self.temp.path, "1.1.1", copy / "builder.jar", copy / "runtime",
                                work=self.temp.path / "another work folder")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(hashlib.sha256(msi.read_bytes()).hexdigest(),
                         hashlib.sha256(self.msi["1.1.1"].read_bytes()).hexdigest(),
                         "two builds of the same installer differ")

    def test_parts_it_cannot_pack_are_refused(self):
        parts = self.builds / "parts-1.1.1"

        def runtime_with(name):
            runtime = self.temp.path / ("runtime with " + name)
            shutil.copytree(parts / "runtime", runtime)
            (runtime / "lib" / name).write_bytes(b"data")
            return runtime

        good = parts / "runtime"
        cases = [
            ("the demonstration's stand-in runtime", Path(os.environ["TOBRILUNEX_STAND_IN"]), [],
             "is not a Windows program"),
            # wixl would drop the letter and install a file without a name.
            ("a file name outside Windows-1252", runtime_with("Ωmega.txt"), [], "letters outside Latin-1"),
            # wixl would read it as a variable.
            ("a file name with $", runtime_with("price$list.txt"), [], 'with "$" in it'),
            # Windows Installer keeps 8 bits for the major and minor version.
            ("a version Windows Installer cannot compare", good, ["-DmsiVersion=256.0.0"],
             "must be major.minor.build"),
            ("an upgrade code that is no GUID", good, ["-DupgradeCode={F614BA9C-41A5-40FB-9938-911925BAB104}"],
             "TOBRILUNEX_MSI_UPGRADE_CODE must be a GUID"),
        ]  # fmt: skip
        for case, runtime, extra, message in cases:
            with self.subTest(case):
                earlier = self.temp.path / ("%s-1.1.1-windows-x64.msi" % APP_NAME)
                earlier.write_bytes(b"an installer of an earlier run")
                result, msi = build_msi(self.temp.path, "1.1.1", parts / "builder.jar", runtime, extra=extra)
                self.assertNotEqual(result.returncode, 0, "packed anyway")
                self.assertIn(message, " ".join((result.stdout + result.stderr).split()))
                self.assertFalse(msi.exists(), "a refused build left an installer behind")

    def test_signing_signs_the_launcher_before_packing_and_the_installer_last(self):
        key, cert = self.temp.path / "key.pem", self.temp.path / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-subj", "/CN=Installer test signer", "-days", "2"], check=True, capture_output=True)
        signer = Path(__file__).with_name("sign_with_test_key.cmake")
        sign = ["-DsignCommand=%s;-Dfile=<file>;-Dcert=%s;-Dkey=%s;-P;%s"
                % (os.environ["TOBRILUNEX_CMAKE"], cert, key, signer), "-DsignLauncher=ON"]
        parts = self.builds / "parts-1.1.1"
        built = []
        for name in ("a", "b"):
            result, msi = build_msi(self.temp.path / name, "1.1.1", parts / "builder.jar", parts / "runtime",
                                    extra=sign)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            built.append(msi)
        self.assertTrue(self.signed(built[0]), "the installer is not signed")
        extracted = self.temp.path / "extracted"
        subprocess.run(["msiextract", "-C", str(extracted), str(built[0])], check=True, capture_output=True)
        launchers = list(extracted.rglob(harness.LAUNCHER_NAME))
        self.assertEqual(len(launchers), 1, "launchers in the installer: %s" % launchers)
        self.assertTrue(self.signed(launchers[0]), "the launcher inside the installer is not signed")
        self.assertNotEqual(launchers[0].read_bytes(), self.files["1.1.1"][harness.LAUNCHER_NAME])
        # With a fixed signing time, signing keeps the build reproducible.
        self.assertEqual(built[0].read_bytes(), built[1].read_bytes(), "two signed builds differ")

    def signed(self, path: Path) -> bool:
        signature = self.temp.path / "signature.der"
        signature.unlink(missing_ok=True)
        result = subprocess.run(["osslsigncode", "extract-signature", "-in", str(path), "-out", str(signature)],
                                capture_output=True)
        return result.returncode == 0 and signature.exists() and signature.stat().st_size > 0


if __name__ == "__main__":
    unittest.main()
